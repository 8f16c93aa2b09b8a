// Play's copy over an unchanged client folder: Copier::copyFiles (one MD5
// pass, nothing copied) against `md5sum -c` of the same files, in
// interleaved pairs with a warm cache. The copy runs on the GUI thread, so its
// time is how long play blocks the launcher's window.
//
//   bench_playcopy [size-MiB] [data-folder] [pairs]

#include "benchpairs.h"
#include "seededtree.h"

#include "content/copier.h"
#include "content/index.h"
#include "content/servermanager.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>


static QTextStream &out = BenchPairs::out();

namespace {

// Eight large files take three quarters of the size, 1,000 small ones the rest.
QVector<QPair<QString, qint64>> layout(qint64 total)
{
    QVector<QPair<QString, qint64>> files;
    const qint64 large = total * 3 / 4 / 8;
    for (int i = 0; i < 8; ++i)
        files.append({ QStringLiteral("bin64/large%1.dat").arg(i), large });
    const qint64 small = (total - 8 * large) / 1000;
    for (int i = 0; i < 1000; ++i)
        files.append({ QStringLiteral("res/set%1/small%2.dat").arg(i % 20).arg(i), small });
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString folder = BenchPairs::argument(argc, argv, 2, QStringLiteral(ORVAN_BENCH_DATA_DIR "/playcopy"));
    // Settings keep their store below the bench folder, not in the user's.
    qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(folder + "/registry"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    const int pairs = argc > 3 ? qMax(1, atoi(argv[3])) : 5;
    const QString cache = folder + QStringLiteral("/cache/");
    const QString client = cache + QStringLiteral("bench/");

    // The client folder and its index; files are made once and kept.
    auto index = QSharedPointer<Index>::create();
    const QString sums = folder + QStringLiteral("/md5sums.txt");
    const bool seeded = seedTree(client, layout(mib * 1024 * 1024), sums,
                                 [&index](const QString &path, qint64 size, const QByteArray &md5) {
                                     index->entries().append(IndexEntry(QStringLiteral("app:/") + path,
                                                                        QStringLiteral("x/") + md5, md5, size, size, 0));
                                 });
    if (!seeded)
        return 2;

    Settings *settings = Settings::instance();
    settings->setSharedCacheFolder(cache);
    settings->loadServerList(QJsonObject{
            { "servers", QJsonObject{ { "bench", QJsonObject{ { "displayName", "Bench" }, { "server", "bench" } } } } },
            { "order", QJsonArray{ "bench" } },
            { "main-servers", QJsonArray{ "bench" } },
    });

    out << "client folder: " << mib << " MiB in " << index->entries().size() << " files" << Qt::endl;
    const auto ours = [&] {
        int result = 0;
        const double seconds = BenchPairs::timed([&] {
            result = Copier(index, QStringLiteral("bench"), settings->serverManager(QStringLiteral("bench"))->clientFolder())
                             .copyFiles();
            return result == 0;
        });
        if (result != 0)
            out << "copyFiles failed: " << result << Qt::endl;
        return BenchPairs::Sample(seconds);
    };
    const auto peer = [&] {
        QProcess md5sum;
        md5sum.setWorkingDirectory(client);
        const double seconds = BenchPairs::timed([&] {
            md5sum.start(QStringLiteral("md5sum"), { QStringLiteral("-c"), QStringLiteral("--quiet"), sums });
            md5sum.waitForFinished(-1);
            return md5sum.exitStatus() == QProcess::NormalExit && md5sum.exitCode() == 0;
        });
        if (seconds < 0)
            out << "md5sum failed: " << md5sum.readAllStandardError() << Qt::endl;
        return BenchPairs::Sample(seconds);
    };
    BenchPairs::runPairs(QStringLiteral("play copy"), pairs,
                         { { QStringLiteral("Copier::copyFiles (play, GUI thread)"), ours },
                           { QStringLiteral("md5sum -c"), peer } },
                         BenchPairs::Ratio::PeerOverOurs);
    return 0;
}
