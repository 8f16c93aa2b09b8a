// The archive download job fetching 200 archives with their ".sha1" files,
// against curl fetching the same 400 URLs one after another, on the same
// loopback content server.
//
//   bench_downloadarchivesjob [data-folder] [runs] [ours]
//   ("ours": the job runs alone, for profiles and before/after pairs)

#include "repositorybench.h"

#include "components/component.h"
#include "core/downloadarchivesjob.h"
#include "core/packagemanagercore.h"
#include "metadata/updatesinfo.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace RepositoryBench;

namespace {

constexpr int kArchives = 200;
constexpr int kArchiveSize = 512 * 1024;

QString componentName(int i)
{
    return QStringLiteral("component%1").arg(i, 3, 10, QLatin1Char('0'));
}

// The "done" file is written last, so a run cut short makes the data again. Once it exists the
// folder is reused as it is: after a change of kArchives or kArchiveSize it has to be deleted by
// hand.
void makeRepository(const QString &repo)
{
    if (QFile::exists(repo + QStringLiteral("/done")))
        return;
    QRandomGenerator generator(20261226);
    for (int i = 0; i < kArchives; ++i) {
        // Archives do not compress; random bytes stand for them.
        QByteArray content(kArchiveSize, Qt::Uninitialized);
        // Fills whole 32-bit words: 524,288 / 4 = 131,072 of them cover the uninitialized buffer
        // exactly, which holds while kArchiveSize is a multiple of 4.
        generator.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString archive = QStringLiteral("%1/%2/1.0data.7z").arg(repo, componentName(i));
        writeFile(archive, content);
        writeFile(archive + QStringLiteral(".sha1"),
                  QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    }
    writeFile(repo + QStringLiteral("/done"), QByteArray());
    out() << "made " << kArchives << " archives in " << repo << Qt::endl;
}

qint64 runJob(const Server &server)
{
    Korvex::PackageManagerCore core;
    core.setTestChecksum(true);
    QTemporaryDir local;
    QList<QPair<QString, QString>> archives;
    for (int i = 0; i < kArchives; ++i) {
        // The core owns its components.
        auto *component = new Korvex::Component(&core);
        Lumet::PackageEntry entry;
        entry.data.insert(QStringLiteral("Name"), componentName(i));
        component->loadDataFromPackage(entry, QUrl::fromLocalFile(local.path()));
        core.appendRootComponent(component);
        archives.append(qMakePair(QStringLiteral("installer://%1/1.0data.7z").arg(componentName(i)),
                                  server.url(QStringLiteral("/repo/%1/1.0data.7z").arg(componentName(i)))));
    }

    // Setting up the core and its 200 components stays outside the measured time; creating the job
    // and handing it the list counts.
    QElapsedTimer timer;
    timer.start();
    Korvex::DownloadArchivesJob job(&core);
    // The job lives on the stack and its error and count are read after it finishes, so it must
    // not delete itself.
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    // The spy is connected before start() so that it sees the signal; its wait() then runs the
    // event loop the downloads need, for at most ten minutes.
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    if (!finished.wait(600000) || job.error() != 0 || job.downloadedArchiveCount() != kArchives)
        fail(QStringLiteral("archive job failed: ") + job.errorString());
    const qint64 elapsed = timer.elapsed();
    return elapsed;
}

// The process's peak resident memory so far.
qint64 peakMemoryMiB()
{
    rusage usage {};
    // Linux gives ru_maxrss in KiB, hence the division for MiB; -1 marks a failed call.
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss / 1024 : -1;
}

qint64 runPeer(const Server &server)
{
    QTemporaryDir dir;
    QByteArray config;
    for (int i = 0; i < kArchives; ++i) {
        const QString name = componentName(i);
        for (const QString &suffix : { QStringLiteral(".sha1"), QString() }) {
            // Every archive has the same file name, so the component's name goes in front to keep
            // the outputs apart in one flat folder: component007-1.0data.7z and
            // component007-1.0data.7z.sha1.
            config += "url = \"" + server.url(QStringLiteral("/repo/%1/1.0data.7z%2").arg(name, suffix)).toLatin1()
                + "\"\noutput = \"" + dir.filePath(name + QStringLiteral("-1.0data.7z") + suffix).toLatin1()
                + "\"\n";
        }
    }
    const QString configFile = dir.filePath(QStringLiteral("curl.cfg"));
    writeFile(configFile, config);
    // -f turns an HTTP error into a failure rather than a saved error page, and without -Z curl
    // takes the entries in order, one at a time.
    return timeShell(QStringLiteral("curl -sSf -K '%1'").arg(configFile));
}

} // namespace

int main(int argc, char **argv)
{
    const QString data = QStringLiteral(ORVAN_BENCH_DATA_DIR "/downloadarchivesjob");
    const QString what = QStringLiteral("archive job, %1 archives with checksums").arg(kArchives);
    if (argc > 3 && qstrcmp(argv[3], "ours") == 0) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        const QString folder = BenchPairs::argument(argc, argv, 1, data);
        // The server is given the folder itself, so the files must lie under "repo" to match the
        // /repo/ URLs.
        makeRepository(folder + QStringLiteral("/repo"));
        const Server server(folder);
        BenchPairs::runAlone(what, qMax(1, atoi(argv[2])),
                             { QStringLiteral("DownloadArchivesJob"), [&] {
                                  // The blocks in flight and those kept for reuse cost memory.
                                  const double seconds = double(runJob(server)) / 1000;
                                  // The peak belongs to the whole process and cannot fall, so a
                                  // later run shows the highest figure up to then.
                                  return BenchPairs::Sample(seconds, QStringLiteral("peak RSS %1 MiB").arg(peakMemoryMiB()));
                              } });
        return 0;
    }
    return RepositoryBench::run(argc, argv, data, what, QStringLiteral("DownloadArchivesJob"),
                                QStringLiteral("curl (one after another)"), makeRepository, runJob, runPeer);
}
