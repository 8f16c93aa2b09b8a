// The installer run against 7zz on the same archives.
//
//   bench_installerrun [data-folder] [pairs]
//
// Three components, each one "Extract" of its own 7z archive (text, data
// that does not compress, and a mix; about 200 MB together, packed by 7zz in
// blocks of 16 MB), are installed by PackageManagerCore::runInstaller into a
// fresh target, and the same archives are unpacked with "7zz x". The
// archives are made once and kept in the data folder. Both run in
// interleaved pairs; the ratio printed is time(7zz x) / time(install).

#include "benchpairs.h"
#include "installerbenchdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <vector>

static QTextStream &out = BenchPairs::out();

using InstallerBench::treeSize;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    InstallerBench::prepareInstallRuns();
    const QString base = QFileInfo(BenchPairs::argument(argc, argv, 1, QStringLiteral(ORVAN_BENCH_DATA_DIR))).absoluteFilePath()
        + QLatin1String("/installerrun");
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 5;
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }

    using InstallerBench::Archive;
    using InstallerBench::exec;
    const std::vector<Archive> &archives = InstallerBench::archives();
    if (!InstallerBench::ensureArchives(base, sevenZip, out))
        return 1;
    qint64 total = 0;
    for (const Archive &archive : archives)
        total += QFileInfo(base + QLatin1Char('/') + archive.name + QLatin1String(".7z")).size();
    out << "archives: " << total / (1024 * 1024) << " MB packed" << Qt::endl;

    InstallerBench::BenchRegistry registry(base);
    if (!registry.make()) {
        out << "cannot seed the bench's registry" << Qt::endl;
        return 1;
    }
    const QString target = base + QLatin1String("/target");
    const QString plain = base + QLatin1String("/7zz");
    const auto install = [&] {
        if (!registry.restore())
            return BenchPairs::Sample(-1);
        return BenchPairs::Sample(InstallerBench::installRun(base, target));
    };
    bool first = true;
    const auto unpack = [&] {
        QDir(plain).removeRecursively();
        const double seconds = BenchPairs::timed([&] {
            for (const Archive &archive : archives) {
                if (!exec(sevenZip, { "x", "-y", "-bd", "-bso0", "-o" + plain + QLatin1Char('/') + archive.name,
                                      base + QLatin1Char('/') + archive.name + QLatin1String(".7z") }, base))
                    return false;
            }
            return true;
        });
        if (seconds < 0)
            return BenchPairs::Sample(-1);
        QPair<int, qint64> installed{ 0, 0 };
        for (const Archive &archive : archives) {
            const QPair<int, qint64> part = treeSize(target + QLatin1Char('/') + archive.name);
            installed.first += part.first;
            installed.second += part.second;
        }
        // The run may leave its own bookkeeping beside the files; it must
        // not miss any.
        const QPair<int, qint64> unpacked = treeSize(plain);
        if (installed.first < unpacked.first || installed.second < unpacked.second) {
            out << "the run and 7zz unpacked different trees: " << installed.first << " files against "
                << unpacked.first << Qt::endl;
            return BenchPairs::Sample(-1);
        }
        if (first)
            out << "unpacked: " << installed.first << " files, " << installed.second / (1024 * 1024) << " MB" << Qt::endl;
        first = false;
        QDir(target).removeRecursively();
        QDir(plain).removeRecursively();
        return BenchPairs::Sample(seconds);
    };
    BenchPairs::runPairs(QStringLiteral("installer run"), runs,
                         { { QStringLiteral("runInstaller"), install }, { QStringLiteral("7zz x"), unpack } },
                         BenchPairs::Ratio::PeerOverOurs);
    return 0;
}
