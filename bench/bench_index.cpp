// Index parsing: getIndexFromFile of a 200,000-line index against a
// Python 3 csv pass over the same file (the interpreter's start not
// counted), in interleaved rounds, then the peak memory of a process that
// holds one, three and ten parses of the file. Each round has the parse in
// this warm process and the first parse in a fresh one (what the launcher
// does at start: a new process per round times its own read and parse,
// with its peak memory). Goals: csv / ours at least 5 both ways, and the
// fresh parse within 1.3 times the warm one.
//
//   bench_index [data-folder] [pairs]
//   bench_index --hold <count> <index-file>   (the memory child)
//   bench_index --fresh <index-file>          (the fresh-process child)

#include "benchpairs.h"

#include "content/index.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

using BenchPairs::out;

namespace {

// The peak resident size of this process in KiB, from /proc.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Parses the file count times, keeping every index, and prints the peak.
int hold(int count, const QString &path)
{
    QVector<QSharedPointer<Index>> indices;
    for (int i = 0; i < count; ++i) {
        indices.append(getIndexFromFile(path));
        if (!indices.last())
            return 1;
    }
    out() << peakKiB() << Qt::endl;
    return 0;
}

// One parse, the first of this process: prints its nanoseconds, the entries
// and the peak memory in KiB, with the index still held.
int fresh(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const QSharedPointer<Index> index = getIndexFromFile(path);
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (!index)
        return 1;
    out() << nanoseconds << ' ' << index->entries().size() << ' ' << peakKiB() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0)
        return hold(qMax(1, atoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--fresh") == 0)
        return fresh(QString::fromLocal8Bit(argv[2]));
    const QString folder = BenchPairs::argument(argc, argv, 1, QStringLiteral(ORVAN_BENCH_DATA_DIR));
    const int pairs = argc > 2 ? qMax(1, atoi(argv[2])) : 11;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("index-200000.txt"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        for (int i = 0; i < 200000; ++i) {
            const QByteArray hash = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
            file.write("res:/textures/set" + QByteArray::number(i % 97) + "/tile_" + QByteArray::number(i) + ".dds,"
                       + hash.left(2) + "/" + hash + "_" + QByteArray::number(i) + "," + hash + ","
                       + QByteArray::number(1000 + i * 7) + "," + QByteArray::number(500 + i * 3) + ",0\n");
        }
    }

    // The same rows through csv, with the numbers converted as we do.
    const QString script = QStringLiteral(
            "import csv, sys, time\n"
            "t = time.perf_counter_ns()\n"
            "with open(sys.argv[1], newline='') as f:\n"
            "    rows = [(r[0], r[1], r[2], int(r[3]), int(r[4]), int(r[5])) for r in csv.reader(f)]\n"
            "print(time.perf_counter_ns() - t, len(rows))\n");

    int entries = -1;
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        const QSharedPointer<Index> index = getIndexFromFile(path);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        entries = index ? index->entries().size() : -1;
        return BenchPairs::Sample(entries == 200000 ? seconds : -1);
    };
    const auto csv = [&] {
        QProcess python;
        python.start(QStringLiteral("python3"), { QStringLiteral("-c"), script, path });
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            out() << "python3 failed: " << python.readAllStandardError() << Qt::endl;
            return BenchPairs::Sample(-1);
        }
        const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
        return BenchPairs::Sample(fields.value(1).toInt() == 200000 ? fields.value(0).toDouble() / 1e9 : -1);
    };
    const auto freshProcess = [&] {
        QProcess child;
        child.start(app.applicationFilePath(), { QStringLiteral("--fresh"), path });
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return BenchPairs::Sample(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.value(1).toInt() != 200000)
            return BenchPairs::Sample(-1);
        return BenchPairs::Sample(fields.value(0).toDouble() / 1e9,
                                  QStringLiteral("peak %1 MiB").arg(fields.value(2).toLongLong() / 1024));
    };
    // The fresh side counts as a peer of the warm one, so its ratio is
    // fresh / warm; csv / fresh follows.
    const QString freshName = QStringLiteral("getIndexFromFile in a fresh process");
    const BenchPairs::Summary summary = BenchPairs::runPairs(
            QStringLiteral("index of 200,000 lines"), pairs,
            { { QStringLiteral("getIndexFromFile"), ours }, { QStringLiteral("python3 csv"), csv }, { freshName, freshProcess } },
            BenchPairs::Ratio::PeerOverOurs);
    out() << "  ratio of medians (python3 csv / " << freshName << "): "
          << BenchPairs::ratioText(summary.median(1) / std::max(summary.median(2), 1e-9)) << Qt::endl;

    // Indices of one build share their texts: each further parse should
    // cost little more than its entries.
    for (const int count : { 1, 3, 10 }) {
        QProcess child;
        child.start(app.applicationFilePath(), { QStringLiteral("--hold"), QString::number(count), path });
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return 1;
        out() << "  peak memory holding " << count << (count == 1 ? " parse: " : " parses: ")
              << child.readAllStandardOutput().trimmed().toLongLong() / 1024 << " MiB" << Qt::endl;
    }
    return 0;
}
