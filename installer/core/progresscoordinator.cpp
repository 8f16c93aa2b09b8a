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
    return qMin(total, 1.0);
}

void ProgressCoordinator::reset()
{
    m_parts.clear();
    m_finished = 0;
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
