// The cache verification kernel mapped over the global thread pool, as the
// cache dialog runs it, against md5sum of the same files: in parallel
// (find | xargs -P<cores> md5sum) and alone (md5sum -c), in interleaved
// rounds with a warm cache; nothing is corrupt, so nothing is deleted.
//
//   bench_verify [size-MiB] [small-files] [data-folder] [pairs]

#include "benchpairs.h"
#include "seededtree.h"

#include "content/index.h"
#include "ui/verifiergui.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

static QTextStream &out = BenchPairs::out();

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

// One run of a shell command in folder.
BenchPairs::Side peer(const QString &name, const QString &folder, const QString &command)
{
    return { name, [folder, command] {
                QProcess process;
                process.setWorkingDirectory(folder);
                const double seconds = BenchPairs::timed([&] {
                    process.start(QStringLiteral("bash"), { QStringLiteral("-c"), command });
                    process.waitForFinished(-1);
                    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
                });
                if (seconds < 0)
                    out << command << " failed: " << process.readAllStandardError() << Qt::endl;
                return BenchPairs::Sample(seconds);
            } };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 4096;
    const int smallCount = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;
    const int pairs = argc > 4 ? qMax(1, atoi(argv[4])) : 5;
    const QString folder = BenchPairs::argument(argc, argv, 3, QStringLiteral(ORVAN_BENCH_DATA_DIR "/verify"));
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

    const QString cores = QString::number(QThread::idealThreadCount());
    out << "cache: " << mib << " MiB in " << index->entries().size() << " files, " << cores << " threads"
        << Qt::endl;
    const auto ours = [&] {
        std::atomic<int> corrupt{ 0 };
        const double seconds = BenchPairs::timed([&] {
            QtConcurrent::blockingMap(index->entries(), [&](const IndexEntry &entry) {
                if (verifyCacheEntry(cache, entry))
                    ++corrupt;
            });
            return corrupt == 0;
        });
        if (corrupt != 0)
            out << "verification found " << corrupt << " corrupt files" << Qt::endl;
        return BenchPairs::Sample(seconds);
    };
    BenchPairs::runPairs(
            QStringLiteral("cache verification"), pairs,
            { { QStringLiteral("verify kernel (global pool)"), ours },
              peer(QStringLiteral("find | xargs -P%1 -n 64 md5sum").arg(cores), resFiles,
                   QStringLiteral("find . -type f -print0 | xargs -0 -P%1 -n 64 md5sum > /dev/null").arg(cores)),
              peer(QStringLiteral("md5sum -c"), resFiles, QStringLiteral("md5sum -c --quiet ") + sums) },
            BenchPairs::Ratio::PeerOverOurs);
    return 0;
}
