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

#include "benchpairs.h"
#include "installerbenchdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <functional>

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
    BenchPairs::runPairs(QStringLiteral("unattended install"), runs,
                         { { QStringLiteral("install"), installSide },
                           { QStringLiteral("7zz x"), unpackSide },
                           { QStringLiteral("uninstall"), uninstallSide, false } },
                         BenchPairs::Ratio::PeerOverOurs);
    return 0;
}
