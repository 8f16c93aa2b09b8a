/*
 * Turns the fractions that registered senders report into one percentage for the run. A report
 * becomes points by the sender's weight; these are combined with the finished points in m_base and
 * the other senders' unfinished points, and the result is kept in m_current. A report of exactly 1
 * moves the sender's points into the base. setUndoMode() takes the value reached as the new start,
 * and senders for the rollback have to be registered after it, because it drops the earlier ones.
 */
#include "core/progresscoordinator.h"

#include <QCoreApplication>
#include <QDebug>

namespace Korvex {

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
{
}

ProgressCoordinator *ProgressCoordinator::instance()
{
    // Created on first use as a child of the application object; a new one
    // only if a later application replaced the first.
    static QPointer<ProgressCoordinator> coordinator;
    // The QPointer turns null when the application object deletes its child, so a stale address is
    // never returned.
    if (!coordinator)
        coordinator = new ProgressCoordinator(QCoreApplication::instance());
    return coordinator;
}

int ProgressCoordinator::nearest(double x)
{
    // The cast cuts off the fraction, so half is added first: 2.5 becomes 3.0 and gives 3.
    if (x >= 0)
        return int(x + 0.5);
    // The cast cuts towards zero, so the value is first measured from a lower integer: for -2.5
    // that is -3, the rest 0.5 plus 0.5 gives 1, and the result is -2.
    return int(x - 1) + int(x - int(x - 1) + 0.5);
}

ProgressCoordinator::SenderValue *ProgressCoordinator::find(SenderValues &values,
    const QObject *sender)
{
    // Entries of deleted senders hold null as well, so a null search would match one of them.
    if (!sender)
        return nullptr;
    for (SenderValue &entry : values) {
        if (entry.sender.data() == sender)
            return &entry;
    }
    return nullptr;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal, double weight)
{
    if (!sender)
        return;
    if (SenderValue *entry = find(m_weights, sender))
        entry->value = weight;
    else
        m_weights.append({ sender, weight });
    // Registered again, the sender is a new part that may report anew.
    if (SenderValue *pending = find(m_pending, sender))
        pending->complete = false;
    // A report emitted in another thread is queued to the coordinator's thread; one from the same
    // thread runs at once.
    connect(sender, signal, this, SLOT(partProgressChanged(double)), Qt::AutoConnection);
}

void ProgressCoordinator::disconnectAllSenders()
{
    for (const SenderValue &entry : qAsConst(m_weights)) {
        if (entry.sender)
            entry.sender->disconnect(this);
    }
    // With the weights gone, a report that was already queued finds no weight and is dropped.
    m_weights.clear();
    m_pending.clear();
}

void ProgressCoordinator::reset()
{
    disconnectAllSenders();
    m_labelText = QString();
    m_current = 0;
    m_base = 0;
    m_beforeUndo = 0;
    m_manualPoints = 0;
    m_reservedPoints = 0;
    m_undoMode = false;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    m_undoMode = true;
    // Unfinished points may be cleared here because m_current already contains them and the new
    // base is taken from it.
    disconnectAllSenders();
    // The undo parts share this value, not 100: a run stopped at 62.4 counts down from 62.
    m_beforeUndo = nearest(m_current);
    m_base = m_beforeUndo;
}

QString ProgressCoordinator::labelText() const
{
    return m_labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    if (m_labelText == text)
        return;
    m_labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    return nearest(m_current);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    if (fraction < 0 || fraction > 1) {
        qWarning() << "The fraction is outside from possible value:" << fraction;
        return;
    }
    // Nothing done yet changes no sum, so no pending entry is made either.
    if (fraction == 0)
        return;

    QObject *const from = sender();
    SenderValue *pending = find(m_pending, from);
    // Once complete, a part's points are in the base: a report still on its
    // way (a worker's queued report arrives after the last one) would count
    // them a second time.
    if (pending && pending->complete)
        return;

    // A call without a sender, an unregistered sender and a weight of 0 all end in the warning
    // below.
    const SenderValue *weightEntry = find(m_weights, from);
    const double weight = weightEntry ? weightEntry->value : 0;
    if (weight == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:" << from;
        return;
    }

    // The sender's own earlier points are left out, as the new fraction replaces them. Completed
    // parts hold 0 here.
    double others = 0;
    for (const SenderValue &entry : qAsConst(m_pending)) {
        if (&entry != pending)
            others += entry.value;
    }

    double points = 0;
    double next = 0;
    if (m_undoMode) {
        // With 60 reached before the undo, weight 0.5 and fraction 0.5 this is 15 points, so a
        // sole part brings the progress to 45.
        points = weight * m_beforeUndo * fraction;
        next = (m_base - points) + others;
    } else {
        // With 10 points reserved and no manual ones, 90 are left to the parts: weight 0.5 and
        // fraction 0.4 give 18 points.
        const int available = 100 - m_reservedPoints - m_manualPoints;
        points = weight * available * fraction;
        next = m_manualPoints + m_base + points + others;
    }

    if (next < 0) {
        qDebug() << next << "is smaller than 0 - this should not happen more than once";
        next = 0;
    } else if (next > 100) {
        qDebug() << next << "is bigger than 100 - this should not happen more than once";
        next = 100;
    }

    // A step in the wrong direction is only logged; the new value is stored all the same.
    const bool backwards = m_undoMode ? nearest(m_current) < nearest(next)
                                      : nearest(m_current) > nearest(next);
    if (backwards)
        qDebug() << "Something is wrong with the calculation of the progress.";
    m_current = next;

    double pendingValue = points;
    // The points go over to the base and the pending value becomes 0, or the next report of
    // another sender would count them twice.
    if (fraction == 1) {
        m_base = m_undoMode ? m_base - points : m_base + points;
        pendingValue = 0;
    }
    // The insertion may move the vector's storage, so the pointer is taken from the returned
    // iterator.
    if (!pending)
        pending = &*m_pending.insert(m_pending.end(), { from, 0 });
    pending->value = pendingValue;
    pending->complete = fraction == 1;
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    m_manualPoints += value;
    // The undo formula does not use manual points, so the progress stays where it is.
    if (m_undoMode)
        return;
    m_current = qMin(m_current + value, 100.0);
    // Lets the window repaint during long work; other slots may run before this returns.
    QCoreApplication::processEvents();
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // Shows only with the next part report, which then has fewer points to share out.
    m_reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    // The label is one line, while the detail text keeps its line breaks.
    setLabelText(QString(text).remove(QLatin1Char('\n')));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

} // namespace Korvex
