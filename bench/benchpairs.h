// Shared by every benchmark: our side and its peers run in turn (ours,
// peer, ours, peer, ...) so that a change in the machine's load falls on
// both alike. Each pair is printed as it ends, then the minimum and median
// of each side and the ratio of the medians; the load average is printed
// before the first pair.
#ifndef BENCH_BENCHPAIRS_H
#define BENCH_BENCHPAIRS_H

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace BenchPairs {

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// One timed run: wall time in seconds (negative when it failed) and an
// optional remark printed beside it (peak memory, connections, ...).
struct Sample
{
    Sample(double s = -1, const QString &n = QString()) : seconds(s), note(n) { }
    double seconds;
    QString note;
};

struct Side
{
    QString name;
    std::function<Sample()> run;
    // False for a side timed alongside that is no peer of ours (no ratio).
    bool peer = true;
};

// The i-th command-line argument, or fallback when it is missing or empty
// (so that "" skips a folder argument to reach the ones after it).
inline QString argument(int argc, char **argv, int i, const QString &fallback)
{
    const QString value = i < argc ? QString::fromLocal8Bit(argv[i]) : QString();
    return value.isEmpty() ? fallback : value;
}

// Which way the printed ratio of the medians goes.
enum class Ratio { PeerOverOurs, OursOverPeer };

struct Summary
{
    QVector<QVector<double>> seconds; // per side, in run order

    static double minimum(QVector<double> v) { return v.isEmpty() ? 0 : *std::min_element(v.begin(), v.end()); }
    static double median(QVector<double> v)
    {
        if (v.isEmpty())
            return 0;
        std::sort(v.begin(), v.end());
        const int n = v.size();
        return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
    }
    double min(int side) const { return minimum(seconds.value(side)); }
    double median(int side) const { return median(seconds.value(side)); }
};

inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QStringList fields = QString::fromLatin1(file.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return fields.mid(0, 3).join(QLatin1Char(' '));
}

// Milliseconds, with decimals while they still tell something.
inline QString ms(double seconds)
{
    const double value = seconds * 1000;
    return QString::number(value, 'f', value < 10 ? 3 : value < 1000 ? 1 : 0) + QStringLiteral(" ms");
}

// Seconds a call took; -1 when it reports failure.
inline double timed(const std::function<bool()> &call)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = call();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return ok ? seconds : -1;
}

inline QString ratioText(double value)
{
    return QString::number(value, 'f', 2);
}

// Runs pairs rounds of every side in turn (sides[0] is ours) and prints
// the summary; a failing run ends the program. The ratio of each peer is
// taken against ours.
inline Summary runPairs(const QString &what, int pairs, const QVector<Side> &sides, Ratio ratio)
{
    Summary summary;
    summary.seconds.resize(sides.size());
    out() << what << ": " << pairs << (pairs == 1 ? " round" : " interleaved rounds") << ", load average at start " << loadAverage() << " ("
          << QThread::idealThreadCount() << " cores)" << Qt::endl;
    for (int pair = 0; pair < pairs; ++pair) {
        QStringList parts;
        for (int side = 0; side < sides.size(); ++side) {
            const Sample sample = sides.at(side).run();
            if (sample.seconds < 0) {
                out() << what << ": " << sides.at(side).name << " failed in pair " << pair + 1 << Qt::endl;
                std::exit(1);
            }
            summary.seconds[side].append(sample.seconds);
            parts.append(sides.at(side).name + QLatin1Char(' ') + ms(sample.seconds)
                         + (sample.note.isEmpty() ? QString() : QStringLiteral(" (") + sample.note + QLatin1Char(')')));
        }
        out() << "  pair " << pair + 1 << ": " << parts.join(QStringLiteral(", ")) << Qt::endl;
    }
    for (int side = 0; side < sides.size(); ++side) {
        out() << "  " << sides.at(side).name << ": min " << ms(summary.min(side)) << ", median "
              << ms(summary.median(side)) << Qt::endl;
    }
    for (int side = 1; side < sides.size(); ++side) {
        if (!sides.at(side).peer)
            continue;
        const double ours = summary.median(0), peer = summary.median(side);
        const bool peerOverOurs = ratio == Ratio::PeerOverOurs;
        const double value = peerOverOurs ? peer / std::max(ours, 1e-9) : ours / std::max(peer, 1e-9);
        out() << "  ratio of medians (" << (peerOverOurs ? sides.at(side).name : sides.at(0).name) << " / "
              << (peerOverOurs ? sides.at(0).name : sides.at(side).name) << "): " << ratioText(value) << Qt::endl;
    }
    return summary;
}

// The same for one side alone (a bench's "ours only" mode).
inline Summary runAlone(const QString &what, int runs, const Side &side)
{
    return runPairs(what, runs, { side }, Ratio::OursOverPeer);
}

} // namespace BenchPairs

#endif // BENCH_BENCHPAIRS_H
