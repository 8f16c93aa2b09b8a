#include "core/progresscoordinator.h"

namespace Korvex {

ProgressCoordinator *ProgressCoordinator::instance()
{
    // Created on first use, lives until the process ends.
    static ProgressCoordinator *const coordinator = new ProgressCoordinator;
    return coordinator;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal,
    double partProgressSize)
{
    if (!sender)
        return;
    m_parts.insert(sender, Part{ qBound(0.0, partProgressSize, 1.0), 0.0 });
    connect(sender, signal, this, SLOT(partProgressChanged(double)), Qt::UniqueConnection);
    connect(sender, &QObject::destroyed, this, [this](QObject *gone) {
        const Part part = m_parts.take(gone);
        m_finished += part.size * part.fraction;
    });
}

double ProgressCoordinator::progress() const
{
    double total = m_finished;
    for (const Part &part : m_parts)
        total += part.size * part.fraction;
    if (m_undoMode)
        return qMax(m_progressBeforeUndo * (1.0 - total), 0.0);
    return qMin(total, 1.0);
}

void ProgressCoordinator::forgetParts()
{
    for (auto it = m_parts.constBegin(); it != m_parts.constEnd(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_parts.clear();
    m_finished = 0;
}

void ProgressCoordinator::reset()
{
    forgetParts();
    m_undoMode = false;
    m_progressBeforeUndo = 0;
    m_labelText.clear();
}

void ProgressCoordinator::setUndoMode()
{
    const double reached = progress();
    forgetParts();
    m_progressBeforeUndo = reached;
    m_undoMode = true;
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    m_labelText = QString(text).remove(QLatin1Char('\n'));
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    auto it = m_parts.find(sender());
    if (it == m_parts.end())
        return;
    it->fraction = qBound(0.0, fraction, 1.0);
    emit progressChanged(progress());
}

} // namespace Korvex
