// Index parsing: getIndexFromFile of a 200,000-line index against a
// Python 3 csv pass over the same file (best of three each).
//
//   bench_index [data-folder]

#include "content/index.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>

static QTextStream out(stdout);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ORVAN_BENCH_DATA_DIR);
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

    qint64 ours = std::numeric_limits<qint64>::max();
    int entries = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QSharedPointer<Index> index = getIndexFromFile(path);
        ours = std::min(ours, timer.nsecsElapsed());
        entries = index ? index->entries().size() : -1;
    }

    // The same rows through csv, with the numbers converted as we do.
    const QString script = QStringLiteral(
            "import csv, sys, time\n"
            "best = None\n"
            "for _ in range(3):\n"
            "    t = time.perf_counter()\n"
            "    with open(sys.argv[1], newline='') as f:\n"
            "        rows = [(r[0], r[1], r[2], int(r[3]), int(r[4]), int(r[5])) for r in csv.reader(f)]\n"
            "    d = time.perf_counter() - t\n"
            "    best = d if best is None or d < best else best\n"
            "print(int(best * 1e9), len(rows))\n");
    QProcess python;
    python.start(QStringLiteral("python3"), { QStringLiteral("-c"), script, path });
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        out << "python3 failed: " << python.readAllStandardError() << Qt::endl;
        return 1;
    }
    const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
    const qint64 theirs = fields.value(0).toLongLong();
    out << "entries: " << entries << " (csv " << fields.value(1) << ")" << Qt::endl;
    out << "getIndexFromFile: " << double(ours) / 1e6 << " ms" << Qt::endl;
    out << "python3 csv:      " << double(theirs) / 1e6 << " ms" << Qt::endl;
    out << "ratio (csv / ours): " << double(theirs) / double(ours) << Qt::endl;
    return 0;
}
