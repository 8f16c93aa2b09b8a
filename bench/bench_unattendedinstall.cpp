// The whole program: an unattended install by setuphost from start to exit
// against "7zz x" of the same archives, and the uninstall by the tool the
// install wrote.
//
//   bench_unattendedinstall [data-folder] [runs]
//
// The installer is assembled as the demo is: a copy of setuphost and the
// "installer.dat" that the payload writer makes from a package of three
// components (the archives of bench_installerrun, about 200 MB). It runs
// offscreen with a control script, into a fresh target on the same disk as
// the folder 7zz unpacks into. With hyperfine on the PATH the commands are
// timed by it; otherwise each is run the given number of times and the best
// time counts.

#include "installerbenchdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <functional>

static QTextStream out(stdout);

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

// A shell command's time in seconds: hyperfine's mean when it is there,
// else the best of the runs; prepare runs before each. -1 on failure.
double timeCommand(const QString &hyperfine, const QString &name, const QString &command,
                   const QString &prepare, int runs, const QString &dir)
{
    if (!hyperfine.isEmpty()) {
        const QString json = dir + QLatin1String("/hyperfine-") + name + QLatin1String(".json");
        QStringList arguments{ QStringLiteral("--runs"), QString::number(runs),
                               QStringLiteral("--export-json"), json,
                               QStringLiteral("--command-name"), name };
        if (!prepare.isEmpty())
            arguments << QStringLiteral("--prepare") << prepare;
        arguments << command;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(hyperfine, arguments);
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return -1;
        QFile file(json);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QJsonArray results =
            QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("results")).toArray();
        return results.isEmpty() ? -1 : results.at(0).toObject().value(QLatin1String("mean")).toDouble();
    }
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (!prepare.isEmpty()
            && !InstallerBench::exec(QStringLiteral("sh"), { QStringLiteral("-c"), prepare }, dir)) {
            return -1;
        }
        QElapsedTimer timer;
        timer.start();
        if (!InstallerBench::exec(QStringLiteral("sh"), { QStringLiteral("-c"), command }, dir))
            return -1;
        best = qMin(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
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
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 3;
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }
    const QString hyperfine = QStandardPaths::findExecutable(QStringLiteral("hyperfine"));
    out << (hyperfine.isEmpty() ? "hyperfine not found: timing each run here"
                                : "timing with hyperfine") << Qt::endl;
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
    const QString clearTarget = QLatin1String("rm -rf ") + quoted(target);

    const double installTime =
        timeCommand(hyperfine, QStringLiteral("install"), install, clearTarget, runs, work);
    if (installTime < 0) {
        out << "the unattended install failed" << Qt::endl;
        return 1;
    }
    const QPair<int, qint64> installed = InstallerBench::treeSize(target + QLatin1String("/ORVAN"));
    const double unpackTime = timeCommand(hyperfine, QStringLiteral("7zz-x"), unpack,
                                          QLatin1String("rm -rf ") + quoted(plain), runs, work);
    if (unpackTime < 0) {
        out << "7zz x failed" << Qt::endl;
        return 1;
    }
    const QPair<int, qint64> unpacked = InstallerBench::treeSize(plain);
    if (installed.first < unpacked.first || installed.second < unpacked.second) {
        out << "the install and 7zz unpacked different trees: " << installed.first
            << " files against " << unpacked.first << Qt::endl;
        return 1;
    }
    out << "unpacked: " << unpacked.first << " files, " << unpacked.second / (1024 * 1024) << " MB"
        << Qt::endl;

    const double uninstallTime = timeCommand(hyperfine, QStringLiteral("uninstall"), uninstall,
                                             clearTarget + QLatin1String(" && ") + install, runs,
                                             work);
    if (uninstallTime < 0 || QFileInfo::exists(tool)) {
        out << "the uninstall failed" << Qt::endl;
        return 1;
    }
    QDir(target).removeRecursively();
    QDir(plain).removeRecursively();

    out << QString::fromLatin1("install %1 s, 7zz x %2 s, uninstall %3 s, "
                               "time(7zz x) / time(install) %4")
               .arg(installTime, 0, 'f', 3)
               .arg(unpackTime, 0, 'f', 3)
               .arg(uninstallTime, 0, 'f', 3)
               .arg(unpackTime / installTime, 0, 'f', 2)
        << Qt::endl;
    return 0;
}
