// The metadata job fetching and unpacking a repository of 2,000 packages,
// each with a meta archive, against curl --parallel fetching the same 2,001
// files followed by 7zz x over the archives (xargs -P nproc), on the same
// nginx on loopback.
//
// Each run notes its fetch and unpack times.
//
//   bench_metadatajob [data-folder] [runs] [ours]   ("ours": the job alone)

#include "nginxserver.h"

#include "binarycontent/lib7z.h"
#include "core/metadatajob.h"
#include "core/packagemanagercore.h"
#include "foundation/settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace RepositoryBench;

namespace {

// Builds a repository of small 7z meta archives in the data folder, then times two clients that
// download and unpack it from nginx. makeRepository fills the folder; runJob and runPeer each take
// the running server and return one sample, the total in seconds with a note that splits it into
// fetch and unpack. All three build their paths from packageName, so the files served, requested
// and checked agree. main hands them to the shared runner.
constexpr int kPackages = 2000;

// Pads the number to four digits, so 7 gives package0007 and the last of 2,000 gives package1999.
// Both sides look for that last name as a literal, so it has to follow a change of kPackages.
QString packageName(int i)
{
    return QStringLiteral("package%1").arg(i, 4, 10, QLatin1Char('0'));
}

void makeRepository(const QString &repo)
{
    // The index is written after the last archive, so its presence marks a finished repository and
    // an interrupted build is done again. A changed count or script takes effect once the old
    // index is removed.
    if (QFile::exists(repo + QStringLiteral("/Updates.xml")))
        return;
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion><Checksum>false</Checksum>\n";
    QTemporaryDir staging;
    for (int i = 0; i < kPackages; ++i) {
        const QString name = packageName(i);
        QByteArray script = "function Component() {}\n";
        for (int line = 0; line < 50; ++line)
            script += "// " + name.toLatin1() + " line " + QByteArray::number(line) + "\n";
        writeFile(staging.filePath(name + QStringLiteral("/installscript.qs")), script);
        const QString archive = QStringLiteral("%1/%2/1.0meta.7z").arg(repo, name);
        QDir().mkpath(QFileInfo(archive).absolutePath());
        // The package's folder is packed, not the bare script, so unpacking yields
        // package0007/installscript.qs and the packages can share one output folder without
        // overwriting each other.
        Lib7z::createArchive(archive, { staging.filePath(name) });
        xml += "<PackageUpdate><Name>" + name.toLatin1() + "</Name><Version>1.0</Version>"
               "<DisplayName>x</DisplayName><Script>installscript.qs</Script></PackageUpdate>\n";
    }
    writeFile(repo + QStringLiteral("/Updates.xml"), xml + "</Updates>\n");
    out() << "made " << kPackages << " packages in " << repo << Qt::endl;
}

BenchPairs::Sample runJob(const Nginx &server)
{
    Korvex::PackageManagerCore core;
    Korvex::Settings settings = core.settings();
    settings.setDefaultRepositories({ Korvex::Repository(QUrl(server.url(QStringLiteral("/repo"))), true) });
    core.setSettings(settings);

    QElapsedTimer timer;
    timer.start();
    Korvex::MetadataJob job;
    // The job is a local variable and is still asked for its error and metadata after it finishes,
    // so it must not delete itself.
    job.setAutoDelete(false);
    job.setCore(&core);
    QSignalSpy finished(&job, &Job::finished);
    // The fetch ends where the unpacking is announced.
    qint64 fetched = -1;
    // The split depends on this exact text. If the job words it differently, fetched stays at -1
    // and the note is wrong, while the total remains right.
    QObject::connect(&job, &Job::infoMessage, [&](Job *, const QString &message) {
        if (message == QLatin1String("Extracting meta information..."))
            fetched = timer.elapsed();
    });
    job.start();
    // The wait runs the event loop and gives up after 600,000 ms, ten minutes.
    if (!finished.wait(600000) || job.error() != 0)
        fail(QStringLiteral("metadata job failed: ") + job.errorString());
    const qint64 elapsed = timer.elapsed();
    const QList<Korvex::RepositoryMetadata> metadata = job.metadata();
    // One repository was set, so one metadata entry is expected. The clock has been read already,
    // which keeps this check out of the result.
    if (metadata.size() != 1
            || !QFile::exists(metadata.first().directory + QStringLiteral("/package1999/installscript.qs"))) {
        fail(QStringLiteral("metadata job left an incomplete folder"));
    }
    // With fetched at 600 and elapsed at 900, the sample is 0.9 s with "fetch 600 ms, unpack 300
    // ms".
    return BenchPairs::Sample(double(elapsed) / 1000,
                              QStringLiteral("fetch %1 ms, unpack %2 ms").arg(fetched).arg(elapsed - fetched));
}

BenchPairs::Sample runPeer(const Nginx &server)
{
    QTemporaryDir dir;
    QByteArray config = "url = \"" + server.url(QStringLiteral("/repo/Updates.xml")).toLatin1()
        + "\"\noutput = \"" + dir.filePath(QStringLiteral("Updates.xml")).toLatin1() + "\"\n";
    for (int i = 0; i < kPackages; ++i) {
        const QString name = packageName(i);
        config += "url = \"" + server.url(QStringLiteral("/repo/%1/1.0meta.7z").arg(name)).toLatin1()
            + "\"\noutput = \"" + dir.filePath(name + QStringLiteral("-1.0-meta.7z")).toLatin1() + "\"\n";
    }
    const QString configFile = dir.filePath(QStringLiteral("curl.cfg"));
    writeFile(configFile, config);
    // The transfers come from a config file, which keeps 2,001 addresses and output names off the
    // command line; -f turns an HTTP error into a failure instead of a saved error page.
    const qint64 fetch = timeShell(
        QStringLiteral("curl --parallel --no-progress-meter -sSf -K '%1'").arg(configFile));
    // Each 7zz gets one archive, because it would take a second name as a file to extract from the
    // first. The shell expands nproc, and both %1 become the folder.
    const qint64 unpack = timeShell(
        QStringLiteral("find '%1' -name '*-meta.7z' -print0 | xargs -0 -P \"$(nproc)\" -n 1 7zz x -y -bso0 -bsp0 -o'%1'")
            .arg(dir.path()));
    if (!QFile::exists(dir.filePath(QStringLiteral("package1999/installscript.qs"))))
        fail(QStringLiteral("peer left an incomplete folder"));
    return BenchPairs::Sample(double(fetch + unpack) / 1000,
                              QStringLiteral("fetch %1 ms, unpack %2 ms").arg(fetch).arg(unpack));
}

} // namespace

int main(int argc, char **argv)
{
    return RepositoryBench::runOn<Nginx>(argc, argv, QStringLiteral(ORVAN_BENCH_DATA_DIR "/metadatajob"),
                                         QStringLiteral("metadata job, %1 packages").arg(kPackages),
                                         QStringLiteral("MetadataJob"), QStringLiteral("curl --parallel + 7zz x"),
                                         makeRepository, runJob, runPeer);
}
