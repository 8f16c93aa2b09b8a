// The cache verification kernel mapped over the global thread pool, as the
// cache dialog runs it, against md5sum of the same files: in parallel
// (find | xargs -P<cores> md5sum) and alone (md5sum -c). Best of three each
// with a warm cache; nothing is corrupt, so nothing is deleted.
//
//   bench_verify [size-MiB] [small-files] [data-folder]

#include "seededtree.h"

#include "content/index.h"
#include "ui/verifiergui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <limits>

static QTextStream out(stdout);

namespace {

// Twenty large files take half of the size, the small ones the rest.
QVector<QPair<QString, qint64>> layout(qint64 total, int smallCount)
{
    QVector<QPair<QString, qint64>> files;
    const qint64 large = total / 2 / 20;
    for (int i = 0; i < 20; ++i)
        files.append({ QStringLiteral("lg/large%1.dat").arg(i), large });
    const qint64 small = (total - 20 * large) / smallCount;
    for (int i = 0; i < smallCount; ++i)
        files.append({ QStringLiteral("%1/small%2.dat").arg(i % 256, 2, 16, QLatin1Char('0')).arg(i), small });
    return files;
}

qint64 runPeer(const QString &folder, const QString &command)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        QProcess peer;
        peer.setWorkingDirectory(folder);
        QElapsedTimer timer;
        timer.start();
        peer.start(QStringLiteral("bash"), { QStringLiteral("-c"), command });
        peer.waitForFinished(-1);
        best = std::min(best, timer.nsecsElapsed());
        if (peer.exitCode() != 0) {
            out << command << " failed: " << peer.readAllStandardError() << Qt::endl;
            return -1;
        }
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 4096;
    const int smallCount = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                    : QStringLiteral(ORVAN_BENCH_DATA_DIR "/verify");
    // As the settings keep it: ending with "/".
    const QString cache = folder + QStringLiteral("/cache/");
    const QString resFiles = cache + QStringLiteral("ResFiles/");

    // The cache and its index; files are made once and kept.
    auto index = QSharedPointer<Index>::create();
    const QString sums = folder + QStringLiteral("/md5sums.txt");
    const bool seeded = seedTree(resFiles, layout(mib * 1024 * 1024, std::max(1, smallCount)), sums,
                                 [&index](const QString &path, qint64 size, const QByteArray &md5) {
                                     index->entries().append(IndexEntry(QStringLiteral("res:/") + path, path,
                                                                        QString::fromLatin1(md5), size, size, 0));
                                 });
    if (!seeded)
        return 2;

    qint64 ours = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        std::atomic<int> corrupt{ 0 };
        QElapsedTimer timer;
        timer.start();
        QtConcurrent::blockingMap(index->entries(), [&](const IndexEntry &entry) {
            if (verifyCacheEntry(cache, entry))
                ++corrupt;
        });
        ours = std::min(ours, timer.nsecsElapsed());
        if (corrupt != 0) {
            out << "verification found " << corrupt << " corrupt files" << Qt::endl;
            return 1;
        }
    }

    const QString cores = QString::number(QThread::idealThreadCount());
    const qint64 parallel = runPeer(
            resFiles, QStringLiteral("find . -type f -print0 | xargs -0 -P%1 -n 64 md5sum > /dev/null").arg(cores));
    const qint64 alone = runPeer(resFiles, QStringLiteral("md5sum -c --quiet ") + sums);
    if (parallel < 0 || alone < 0)
        return 1;

    out << "cache: " << mib << " MiB in " << index->entries().size() << " files, " << cores << " threads"
        << Qt::endl;
    out << "verify kernel (global pool):       " << ours / 1000000 << " ms" << Qt::endl;
    out << "find | xargs -P" << cores << " -n 64 md5sum:    " << parallel / 1000000 << " ms" << Qt::endl;
    out << "md5sum -c:                         " << alone / 1000000 << " ms" << Qt::endl;
    out << "ratio (xargs md5sum / ours): " << QString::number(double(parallel) / double(ours), 'f', 2) << Qt::endl;
    return 0;
}
