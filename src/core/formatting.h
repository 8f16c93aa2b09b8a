#ifndef LAUNCHER_FORMATTING_H
#define LAUNCHER_FORMATTING_H

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// A transfer as far as it got: started when timer started, done of total units.
struct TransferProgress
{
    QElapsedTimer timer;
    qint64 done = 0;
    qint64 total = 0;
};

// "%1 %2": the count in the largest unit it reaches (B, KB, MB, GB), two decimals.
QString formatSize(float bytes);
QString formatSize(double bytes);
QString formatSize(qint64 bytes);
// "≈ 59s", "≈ 1m 00s", "≈ 1h 01m 01s"; empty for 0 or less.
QString formatDuration(int seconds);
// The time the rest will take at the speed so far; empty when not known.
QString formatTimeRemaining(const TransferProgress &progress);
QString formatTimeRemaining(qint64 elapsedMs, qint64 done, qint64 total);

#endif // LAUNCHER_FORMATTING_H
