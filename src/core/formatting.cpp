/*
 * Turns byte counts and durations into short translated texts for display. The size overloads all
 * end in the float one, and the time estimates end in formatDuration(), whose empty result means
 * there is nothing to show.
 */
#include "core/formatting.h"

#include <QCoreApplication>

#include <cmath>

QString formatSize(float bytes)
{
    float value = bytes;
    const char *unit = "B";
    // Nothing to do below 1 KB, as value and unit already fit. Further up, 1536 bytes become 1536
    // / 1024 = "1.50 KB".
    if (bytes < 1024.0f) {
    } else if (bytes < 1048576.0f) {
        value = bytes * (1.0f / 1024.0f);
        unit = "KB";
    } else if (bytes < 1073741824.0f) {
        value = bytes * (1.0f / 1048576.0f);
        unit = "MB";
    } else {
        value = bytes * (1.0f / 1073741824.0f);
        unit = "GB";
    }
    return QStringLiteral("%1 %2").arg(double(value), 0, 'f', 2).arg(QCoreApplication::translate("formatSize", unit));
}

QString formatSize(double bytes)
{
    return formatSize(float(bytes));
}

QString formatSize(qint64 bytes)
{
    // A float keeps about seven digits, enough for two decimals, but it can round up to the next
    // unit: 1073741823 becomes 1073741824 and shows as "1.00 GB".
    return formatSize(float(bytes));
}

QString formatDuration(int seconds)
{
    if (seconds <= 0)
        return QString();
    if (seconds < 60)
        return QCoreApplication::translate("formatDuration", "\u2248 %1s").arg(seconds);
    if (seconds < 3600) {
        return QCoreApplication::translate("formatDuration", "\u2248 %1m %2s")
                .arg(seconds / 60)
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QCoreApplication::translate("formatDuration", "\u2248 %1h %2m %3s")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString formatTimeRemaining(const TransferProgress &progress)
{
    if (!progress.timer.isValid())
        return QString();
    return formatTimeRemaining(progress.timer.elapsed(), progress.done, progress.total);
}

QString formatTimeRemaining(qint64 elapsedMs, qint64 done, qint64 total)
{
    const qint64 elapsedSeconds = elapsedMs / 1000;
    // Guards the division by done, and gives no estimate during the first second, when the whole
    // seconds are still 0.
    if (done == 0 || elapsedSeconds == 0)
        return QString();
    // With 200 of 1000 units done in 10 s, 10 / 200 * 800 leaves 40 s. When done reaches or passes
    // total the result is 0 or negative, which formatDuration() turns into an empty text.
    const double remaining = double(elapsedSeconds) / double(done) * double(total - done);
    return formatDuration(int(std::lround(remaining)));
}
