// The whole program: an unattended install by setuphost from start to exit
// against "7zz x" of the same archives, and the uninstall by the tool the
// install wrote.
//
//   bench_unattendedinstall [data-folder] [pairs]
//
// The installer is assembled as the demo is: a copy of setuphost stripped as
// installers ship it (the maintenance tool copies that program) and the
// "installer.dat" that the payload writer makes from a package of three
// components (the archives of bench_installerrun, about 200 MB). It runs
// offscreen with a control script, into a fresh target on the same disk as
// the folder 7zz unpacks into. Each round runs the install, "7zz x" and the
// uninstall of what that install wrote, in turn. Goal: time(7zz x) /
// time(install) at least 1.3 (aim 1.5), and the install within 1.15 of
// bench_installerrun's run on the same archives.
//
// Two more sides follow in each round: the install once more with "-v",
// its log lines stamped as they arrive, which splits its time into phases
// (printed per round and as min and median after the pairs); and the
// in-process run of bench_installerrun, against which the install's ratio
// is printed.
//
// Every side reads and writes the registry of its own folder in the data
// folder, put back before each install to what a first use seeds: each
// install adds an uninstall entry that only the uninstall side removes, so
// a shared registry would grow with every run of the bench (and of anything
// else that installs) and each later install would parse and rewrite more.

#include "benchpairs.h"
#include "installerbenchdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <functional>
#include <vector>

static QTextStream &out = BenchPairs::out();

namespace {

const char InstallScript[] = R"(
function Controller() {
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
}
Controller.prototype.CustomIntroductionPageCallback = function() {
    gui.clickButton(buttons.CommitButton);
}
Controller.prototype.FinishedPageCallback = function() {
    gui.clickButton(buttons.FinishButton);
}
)";

// Leaves a file that already holds the data alone, so that its time tells
// when the package last changed.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == data)
        return true;
    file.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString quoted(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + result + QLatin1Char('\'');
}

// The package of the bench installer: one component per archive, each
// unpacked into its own folder as 7zz does (the archives share paths).
bool writePackage(const QString &folder)
{
    for (const InstallerBench::Archive &archive : InstallerBench::archives()) {
        const QByteArray name = archive.name.toUtf8();
        const QByteArray script = "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.addOperation(\"Extract\", \"installer://bench." + name
            + "/1.0.0content.7z\", \"@TargetDir@/" + name + "\");\n}\n";
        if (!writeFile(folder + QLatin1String("/bench.") + archive.name
                           + QLatin1String("/installscript.qs"), script)) {
            return false;
        }
    }
    QByteArray updates = "<?xml version=\"1.0\"?>\n<Updates>\n"
                         "<ApplicationName>{AnyApplication}</ApplicationName>\n"
                         "<ApplicationVersion>1.0.0</ApplicationVersion>\n"
                         "<Checksum>false</Checksum>\n";
    for (const InstallerBench::Archive &archive : InstallerBench::archives()) {
        updates += "<PackageUpdate><Name>bench." + archive.name.toUtf8() + "</Name><DisplayName>"
            + archive.name.toUtf8() + "</DisplayName><Version>1.0.0</Version>"
            "<ReleaseDate>2026-12-01</ReleaseDate><Default>true</Default><Script>installscript.qs</Script><DownloadableArchives>content.7z</DownloadableArchives>"
            "<UpdateFile CompressedSize=\"0\" UncompressedSize=\"0\" OS=\"Any\"/>"
            "</PackageUpdate>\n";
    }
    updates += "</Updates>\n";
    return writeFile(folder + QLatin1String("/installer-config/config.xml"),
                     "<?xml version=\"1.0\"?>\n<Installer><Name>Orvan Bench</Name>"
                     "<Version>1.0.0</Version><Title>Orvan Bench</Title>"
                     "<Publisher>Orvan Games</Publisher></Installer>\n")
        && writeFile(folder + QLatin1String("/Updates.xml"), updates);
}

// A shell command's time in seconds, -1 when it fails.
double timeCommand(const QString &command, const QString &dir)
{
    return BenchPairs::timed(
        [&] { return InstallerBench::exec(QStringLiteral("sh"), { QStringLiteral("-c"), command }, dir); });
}

// The phases of one install, each ending where the verbose log first shows
// its marker; the last one ends with the process.
struct Phase
{
    const char *name;
    const char *endMarker;
};

const std::vector<Phase> &phases()
{
    static const std::vector<Phase> list = {
        // Process start, libraries, the application, the payload, the
        // script engine and the control script.
        { "start-up", "IntroductionPage::initializePage" },
        // The package tree and the pages up to the run (the perform page
        // starts the run 30 ms after it is entered).
        { "pages", "operation: Mkdir" },
        // The run's operations: what the in-process run does too.
        { "operations", "Writing maintenance tool" },
        // The tool, its data file, the configuration files and their
        // placing.
        { "maintenance tool", "Maintenance tool restart" },
        // The uninstall entry, the end of the run and the page's work.
        { "finishing", "JourneyId stored" },
        // Leaving the event loop, destructors and the process's end.
        { "exit", nullptr },
    };
    return list;
}

// Runs program with arguments and environment, stamping its output's lines
// as they arrive: the seconds each phase took, empty on failure.
QVector<double> phaseTimes(const QString &program, const QStringList &arguments, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QVector<double> ends;
    const auto take = [&] {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            const char *marker = phases().at(size_t(ends.size())).endMarker;
            if (marker && line.contains(marker))
                ends.append(double(timer.nsecsElapsed()) / 1e9);
        }
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        take();
    }
    take();
    ends.append(double(timer.nsecsElapsed()) / 1e9);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || ends.size() != int(phases().size())) {
        return {};
    }
    for (int i = ends.size() - 1; i > 0; --i)
        ends[i] -= ends.at(i - 1);
    return ends;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An empty folder argument means the default one too.
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString data =
        QFileInfo(given.isEmpty() ? QStringLiteral(ORVAN_BENCH_DATA_DIR) : given).absoluteFilePath();
    const QString base = data + QLatin1String("/installerrun");
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 5;
    InstallerBench::prepareInstallRuns();
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }
    if (!InstallerBench::ensureArchives(base, sevenZip, out))
        return 1;

    // The installer, assembled once for these archives and this setuphost.
    const QString work = data + QLatin1String("/unattended");
    const QString installer = work + QLatin1String("/installer/setuphost");
    const QString payload = work + QLatin1String("/installer/installer.dat");
    const QString program = QStringLiteral(ORVAN_SETUPHOST);
    QDir().mkpath(work + QLatin1String("/installer"));
    if (!writePackage(work + QLatin1String("/package")))
        return 1;
    const QDateTime payloadTime = QFileInfo(payload).lastModified();
    if (!QFileInfo::exists(payload) || payloadTime < QFileInfo(program).lastModified()
        || payloadTime < QFileInfo(work + QLatin1String("/package/Updates.xml")).lastModified()) {
        QStringList arguments{ QStringLiteral("--package"), work + QLatin1String("/package"),
                               QStringLiteral("--output"), payload };
        for (const InstallerBench::Archive &archive : InstallerBench::archives()) {
            // The payload names an archive "<version><archive name>".
            const QString named = work + QLatin1String("/archives/") + archive.name
                + QLatin1String("/1.0.0content.7z");
            QDir().mkpath(QFileInfo(named).absolutePath());
            QFile::remove(named);
            if (!QFile::link(InstallerBench::archivePath(base, archive), named))
                return 1;
            arguments << QStringLiteral("--archive")
                      << QStringLiteral("bench.") + archive.name + QLatin1Char('=') + named;
        }
        out << "writing the installer's payload..." << Qt::endl;
        QFile::remove(installer);
        if (!InstallerBench::exec(QStringLiteral(ORVAN_PAYLOADWRITER), arguments, work)
            || !QFile::copy(program, installer)) {
            out << "the payload writer failed" << Qt::endl;
            return 1;
        }
        QFile::setPermissions(installer, QFile::permissions(program));
    }
    const QString script = work + QLatin1String("/install.qs");
    if (!writeFile(script, InstallScript))
        return 1;
    InstallerBench::BenchRegistry registry(work);
    if (!registry.make()) {
        out << "cannot seed the bench's registry" << Qt::endl;
        return 1;
    }

    const QString target = work + QLatin1String("/target");
    const QString plain = work + QLatin1String("/7zz");
    const QString tool = target + QLatin1String("/ORVAN/maintenancetool.exe");
    const QString environment = QStringLiteral("QT_QPA_PLATFORM=offscreen ");
    const QString install = environment + quoted(installer)
        + QLatin1String(" --no-automatic-logging --script ") + quoted(script) + QLatin1String(" ")
        + quoted(QStringLiteral("TargetDir=") + target) + QLatin1String(" >/dev/null 2>&1");
    // The tool runs as an uninstaller when no mode option is given; its
    // custom introduction page is the "ready to uninstall" page.
    const QString uninstall = environment + quoted(tool)
        + QLatin1String(" --no-automatic-logging --script ") + quoted(script)
        + QLatin1String(" >/dev/null 2>&1");
    QString unpack;
    for (const InstallerBench::Archive &archive : InstallerBench::archives()) {
        if (!unpack.isEmpty())
            unpack += QLatin1String(" && ");
        unpack += quoted(sevenZip) + QLatin1String(" x -y -bd -bso0 -o")
            + quoted(plain + QLatin1Char('/') + archive.name) + QLatin1Char(' ')
            + quoted(InstallerBench::archivePath(base, archive));
    }
    bool first = true;
    const auto installSide = [&] {
        QDir(target).removeRecursively();
        if (!registry.restore())
            return BenchPairs::Sample(-1);
        return BenchPairs::Sample(timeCommand(install, work));
    };
    const auto unpackSide = [&] {
        QDir(plain).removeRecursively();
        const double seconds = timeCommand(unpack, work);
        if (seconds < 0)
            return BenchPairs::Sample(-1);
        const QPair<int, qint64> installed = InstallerBench::treeSize(target + QLatin1String("/ORVAN"));
        const QPair<int, qint64> unpacked = InstallerBench::treeSize(plain);
        if (installed.first < unpacked.first || installed.second < unpacked.second) {
            out << "the install and 7zz unpacked different trees: " << installed.first
                << " files against " << unpacked.first << Qt::endl;
            return BenchPairs::Sample(-1);
        }
        if (first) {
            out << "unpacked: " << unpacked.first << " files, " << unpacked.second / (1024 * 1024) << " MB"
                << Qt::endl;
        }
        first = false;
        QDir(plain).removeRecursively();
        return BenchPairs::Sample(seconds);
    };
    // Removes what the install of the same round wrote.
    const auto uninstallSide = [&] {
        const double seconds = timeCommand(uninstall, work);
        if (seconds < 0 || QFileInfo::exists(tool)) {
            out << "the uninstall failed" << Qt::endl;
            return BenchPairs::Sample(-1);
        }
        QDir(target).removeRecursively();
        return BenchPairs::Sample(seconds);
    };
    QVector<QVector<double>> phaseSeconds(int(phases().size()));
    const auto phasesSide = [&] {
        QDir(target).removeRecursively();
        if (!registry.restore())
            return BenchPairs::Sample(-1);
        QElapsedTimer timer;
        timer.start();
        const QVector<double> times = phaseTimes(installer,
            { QStringLiteral("--no-automatic-logging"), QStringLiteral("-v"), QStringLiteral("--script"),
              script, QStringLiteral("TargetDir=") + target }, work);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        QDir(target).removeRecursively();
        if (times.isEmpty()) {
            out << "the verbose install failed or its log missed a phase" << Qt::endl;
            return BenchPairs::Sample(-1);
        }
        QStringList parts;
        for (int i = 0; i < times.size(); ++i) {
            phaseSeconds[i].append(times.at(i));
            parts.append(QString::fromLatin1(phases().at(size_t(i)).name) + QLatin1Char(' ')
                         + BenchPairs::ms(times.at(i)));
        }
        return BenchPairs::Sample(seconds, parts.join(QStringLiteral(", ")));
    };
    const QString runTarget = base + QLatin1String("/target");
    const auto runSide = [&] {
        if (!registry.restore())
            return BenchPairs::Sample(-1);
        const double seconds = InstallerBench::installRun(base, runTarget);
        QDir(runTarget).removeRecursively();
        return BenchPairs::Sample(seconds);
    };
    const BenchPairs::Summary summary = BenchPairs::runPairs(QStringLiteral("unattended install"), runs,
                         { { QStringLiteral("install"), installSide },
                           { QStringLiteral("7zz x"), unpackSide },
                           { QStringLiteral("uninstall"), uninstallSide, false },
                           { QStringLiteral("install -v"), phasesSide, false },
                           { QStringLiteral("runInstaller"), runSide, false } },
                         BenchPairs::Ratio::PeerOverOurs);
    out << "  phases of install -v:" << Qt::endl;
    for (int i = 0; i < phaseSeconds.size(); ++i) {
        out << "    " << phases().at(size_t(i)).name << ": min "
            << BenchPairs::ms(BenchPairs::Summary::minimum(phaseSeconds.at(i))) << ", median "
            << BenchPairs::ms(BenchPairs::Summary::median(phaseSeconds.at(i))) << Qt::endl;
    }
    // The goal's ratio: the whole program against the in-process run.
    out << "  ratio of medians (install / runInstaller): "
        << BenchPairs::ratioText(summary.median(0) / std::max(summary.median(4), 1e-9)) << Qt::endl;
    return 0;
}
