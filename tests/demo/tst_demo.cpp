// The demo installer end to end: the assembled payload, an unattended install
// into the sandbox's home through demo/rundemo.sh, a reinstall that removes
// the first installation with its own maintenance tool, recovery from a
// killed install, and a home in which nothing can be created.

#include "common/killpoints.h"
#include "common/orvantest.h"
#include "foundation/errors.h"
#include "foundation/settings.h"
#include "metadata/updatesinfo.h"
#include "registry/registry.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <elf.h>
#include <signal.h>

namespace {

const char UninstallRoot[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char ProductName[] = "Orvan Demo";
const QStringList Components{QStringLiteral("org.orvan.demo.core"),
                             QStringLiteral("org.orvan.demo.extras")};

using Run = OrvanTest::ProgramRun;

// The perform page ends the run this way while the build has no installer run.
bool runIsMissing(const QString &output)
{
    return output.contains(QLatin1String("is not available in this build"));
}

// The sections of a 64-bit ELF file by name, with their contents (empty for
// sections that occupy no room in the file); empty when it is no such file.
QHash<QByteArray, QByteArray> elfSections(const QByteArray &image)
{
    QHash<QByteArray, QByteArray> sections;
    Elf64_Ehdr header;
    if (image.size() < int(sizeof(header)) || !image.startsWith(ELFMAG)
        || image.at(EI_CLASS) != ELFCLASS64)
        return sections;
    memcpy(&header, image.constData(), sizeof(header));
    const auto sectionAt = [&](int index, Elf64_Shdr *section) {
        const quint64 at = header.e_shoff + quint64(index) * sizeof(Elf64_Shdr);
        if (index >= header.e_shnum || at + sizeof(Elf64_Shdr) > quint64(image.size()))
            return false;
        memcpy(section, image.constData() + at, sizeof(Elf64_Shdr));
        return true;
    };
    const auto contents = [&](const Elf64_Shdr &section) {
        if (section.sh_type == SHT_NOBITS || section.sh_offset + section.sh_size > quint64(image.size()))
            return QByteArray();
        return image.mid(int(section.sh_offset), int(section.sh_size));
    };
    Elf64_Shdr names;
    if (!sectionAt(header.e_shstrndx, &names))
        return sections;
    const QByteArray table = contents(names);
    for (int i = 1; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!sectionAt(i, &section) || section.sh_name >= quint64(table.size()))
            return {};
        sections.insert(QByteArray(table.constData() + section.sh_name), contents(section));
    }
    return sections;
}

// How many points of a run are killed at, spread evenly over its calls.
const int KillPoints = 10;
// And each of an uninstall's last calls down to this one from the end,
// where it takes its tool (the very last is in the sample already).
const int LastUninstallKillCalls = 3;

const char RunMissing[] = "the installer run or the package tree of the payload is not in this "
                          "build yet: the demo cannot be installed";

} // namespace

class tst_Demo : public QObject
{
    Q_OBJECT

    QString m_demo;
    QString m_script;
    QTemporaryDir m_worlds;

    static QString home() { return QDir::homePath(); }
    static QString logDir() { return QDir::temp().filePath(QStringLiteral("demo-logs")); }
    static QString installation(const QString &homeDir = home())
    {
        return homeDir + QLatin1String("/OrvanDemo/ORVAN");
    }

    // The demo folder and the script default to the build's and the checkout's.
    Run runScript(const QProcessEnvironment &env, const QStringList &prefix = QStringList(),
                  const QString &script = QString(), const QString &demo = QString()) const
    {
        const QStringList command = prefix + QStringList{QStringLiteral("bash"),
                                                         script.isEmpty() ? m_script : script,
                                                         demo.isEmpty() ? m_demo : demo};
        return OrvanTest::runProgram(command.first(), command.mid(1), env);
    }

    static QProcessEnvironment environment(const QString &logs)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVAN_DEMO_LOG_DIR"), logs);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    static QStringList demoUninstallKeys()
    {
        QStringList keys;
        const QString root = QLatin1String(UninstallRoot);
        for (const QString &key : Platform::Registry::subKeys(root)) {
            const QString path = root + QLatin1Char('\\') + key;
            if (Platform::Registry::value(path, QStringLiteral("DisplayName")).toString()
                == QLatin1String(ProductName)) {
                keys.append(key);
            }
        }
        return keys;
    }

    static QStringList stagedFiles(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, {QStringLiteral("*.new")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }

    // Runs the demo's installer from payload, unattended, and checks that it
    // is refused at start: exit code 1, a reason on standard error (into
    // err), nothing installed and nothing recorded.
    void refusedAtStart(const QByteArray &payload, QString *err) const
    {
        QTemporaryDir world;
        QVERIFY(world.isValid());
        const QString demo = world.filePath(QStringLiteral("demo"));
        QVERIFY(QDir().mkpath(demo));
        QVERIFY(QFile::copy(m_demo + QLatin1String("/setuphost"), demo + QLatin1String("/setuphost")));
        OrvanTest::writeFile(demo + QLatin1String("/installer.dat"), payload);

        QProcessEnvironment env = OrvanTest::isolatedEnvironment(world.filePath(QStringLiteral("root")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), world.path());
        const QString target = world.filePath(QStringLiteral("root/home/OrvanDemo"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(demo + QLatin1String("/setuphost"),
                      {QStringLiteral("--script"), OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
                       QStringLiteral("TargetDir=") + target});
        QVERIFY(process.waitForFinished(60000));
        *err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 1, qPrintable(*err));
        QVERIFY2(!err->trimmed().isEmpty(), "no reason given");
        QVERIFY(!QFileInfo::exists(target));
        QDirIterator hives(world.filePath(QStringLiteral("root/registry")), QDir::Files);
        while (hives.hasNext())
            QVERIFY(!OrvanTest::readFile(hives.next()).contains(ProductName));
    }

    // The position of the digest record's marker in a payload, -1 without one.
    static int digestMarkerAt(const QByteArray &payload)
    {
        QByteArray marker(8, '\0');
        qToLittleEndian<qint64>(Q_INT64_C(0x3f7e2a9c5b4d8e61), marker.data());
        return payload.lastIndexOf(marker);
    }

    // Everything a finished install leaves, checked against the repository.
    void verifyInstallation(const QString &dir)
    {
        for (const char *name : {"maintenancetool.exe", "maintenancetool.dat", "installer.dat",
                                 "maintenancetool.ini", "network.xml", "components.xml"}) {
            QVERIFY2(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name)), name);
        }
        QVERIFY(QFileInfo(dir + QLatin1String("/maintenancetool.exe")).isExecutable());
        QCOMPARE(QFileInfo(dir + QLatin1String("/installer.dat")).size(), qint64(48));
        QCOMPARE(stagedFiles(dir), QStringList());

        QDomDocument components;
        QVERIFY(components.setContent(OrvanTest::readFile(dir + QLatin1String("/components.xml"))));
        const QDomElement root = components.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("Packages"));
        QCOMPARE(root.firstChildElement(QStringLiteral("ApplicationVersion")).text(),
                 QStringLiteral("1.0.0"));
        QStringList installed;
        for (QDomElement package = root.firstChildElement(QStringLiteral("Package"));
             !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
            installed.append(package.firstChildElement(QStringLiteral("Name")).text());
            QCOMPARE(package.firstChildElement(QStringLiteral("InstallDate")).text(),
                     QDate::currentDate().toString(Qt::ISODate));
        }
        installed.sort();
        QCOMPARE(installed, Components);

        // The payload's files arrive byte for byte, the launcher script
        // still executable.
        for (const QString &component : Components) {
            const QString source = OrvanTest::sourcePath(QStringLiteral("demo/data/") + component);
            QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                const QString copy = dir + QLatin1Char('/') + QDir(source).relativeFilePath(file);
                QVERIFY2(OrvanTest::readFile(copy) == OrvanTest::readFile(file), qPrintable(copy));
            }
        }
        QVERIFY(QFileInfo(dir + QLatin1String("/bin/orvan-demo.sh")).isExecutable());
        const QByteArray entry = OrvanTest::readFile(dir + QLatin1String("/orvan-demo.desktop"));
        QVERIFY2(entry.contains(QString(QStringLiteral("Exec=\"") + dir
                                        + QStringLiteral("/bin/orvan-demo.sh\"")).toUtf8()),
                 entry.constData());
    }

    // Installs the demo into the home folder through the script unless it is
    // there already; false when this build cannot install it.
    bool ensureInstalled()
    {
        if (QFileInfo::exists(installation() + QLatin1String("/maintenancetool.exe")))
            return true;
        const Run first = runScript(environment(logDir()));
        if (runIsMissing(first.output))
            return false;
        [&] { QVERIFY2(first.exitCode == 0, qPrintable(first.output)); }();
        return true;
    }

    // A world of its own below root (home, registry, temporary folder) with
    // the demo installed into its home, and how to kill and finish runs there.
    OrvanTest::KillPoints killPoints(const QString &root) const
    {
        OrvanTest::KillPoints points;
        points.fixture = QStringLiteral(KILL_AT_CALL_FIXTURE);
        points.root = root;
        QProcessEnvironment env = OrvanTest::isolatedEnvironment(root);
        env.insert(QStringLiteral("TMPDIR"), root + QLatin1String("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QDir().mkpath(root + QLatin1String("/tmp"));
        points.environment = env;
        // The test reads the same registry as the programs it runs.
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(env.value(QStringLiteral("ORVAN_REGISTRY_ROOT"))));
        const QString homeDir = env.value(QStringLiteral("HOME"));
        const QString target = homeDir + QLatin1String("/OrvanDemo");
        points.installation = installation(homeDir);
        points.tool = points.installation + QLatin1String("/maintenancetool.exe");
        points.data = points.installation + QLatin1String("/maintenancetool.dat");
        const auto runner = [](const Run &result, QString *output) {
            *output += result.output;
            return result.exitCode;
        };
        const QString program = m_demo + QLatin1String("/setuphost");
        const QString control = QFileInfo(OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")))
                                    .absolutePath() + QLatin1Char('/');
        points.install = [=](const QProcessEnvironment &runEnv, QString *output) {
            return runner(OrvanTest::runProgram(program,
                              {QStringLiteral("--script"), control + QLatin1String("install.qs"),
                               QStringLiteral("TargetDir=") + target}, runEnv, 60000), output);
        };
        const QString tool = points.tool;
        points.uninstall = [=](const QProcessEnvironment &runEnv, QString *output) {
            return runner(OrvanTest::runProgram(tool,
                              {QStringLiteral("--script"), control + QLatin1String("uninstall.qs")},
                              runEnv, 60000), output);
        };
        points.entries = [] { return int(demoUninstallKeys().size()); };
        points.leftovers = [=] {
            QStringList left;
            if (QFileInfo::exists(target)) {
                QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    left.append(it.next());
                left.append(target);
            }
            left += QDir(root + QLatin1String("/tmp")).entryList(
                {QStringLiteral("deferredrename*"), QStringLiteral("uninstall.vbs")}, QDir::Files | QDir::Hidden);
            left += demoUninstallKeys();
            return left.join(QLatin1Char(' '));
        };
        points.createdParent = target;
        return points;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_worlds.isValid());
        m_demo = OrvanTest::binaryPath(QStringLiteral("demo"));
        m_script = OrvanTest::sourcePath(QStringLiteral("demo/rundemo.sh"));
        QVERIFY2(QFileInfo(m_demo + QLatin1String("/setuphost")).isExecutable(),
                 "the demo target assembles build/demo");
        QVERIFY(QFileInfo::exists(m_demo + QLatin1String("/installer.dat")));
    }

    // The payload lives beside the program, which carries none of its own:
    // the start-up reads "installer.dat" only in that case.
    void assembledPayload()
    {
        const QByteArray data = OrvanTest::readFile(m_demo + QLatin1String("/installer.dat"));
        QVERIFY(data.size() > 16);
        QCOMPARE(data.right(8).toHex(' '), QByteArray("f8 68 d6 99 1c 0a 63 c2"));
        QCOMPARE(qFromLittleEndian<quint64>(data.constData() + data.size() - 16),
                 quint64(0x12023233));
        // The size field before the marker spans the whole file.
        QCOMPARE(qFromLittleEndian<quint64>(data.constData() + data.size() - 24),
                 quint64(data.size()));

        const QByteArray program = OrvanTest::readFile(m_demo + QLatin1String("/setuphost"));
        QVERIFY(program.size() > 8);
        QVERIFY(program.right(8) != data.right(8));
    }

    // The program ships stripped, so every tool it writes is small; its debug
    // information stays beside it, where its debug link leads a debugger.
    void strippedProgram()
    {
        const QHash<QByteArray, QByteArray> built = elfSections(
            OrvanTest::readFile(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost"))));
        const QHash<QByteArray, QByteArray> program =
            elfSections(OrvanTest::readFile(m_demo + QLatin1String("/setuphost")));
        const QHash<QByteArray, QByteArray> debug =
            elfSections(OrvanTest::readFile(m_demo + QLatin1String("/setuphost.debug")));
        QVERIFY(built.contains(".debug_info"));
        QVERIFY(program.contains(".text"));
        QVERIFY(!program.contains(".debug_info"));
        QVERIFY(!program.contains(".symtab"));
        QVERIFY(!debug.value(".debug_info").isEmpty());
        QVERIFY(!debug.value(".symtab").isEmpty());
        // The link: the file's name, padded to four bytes, then its checksum.
        const QByteArray link = program.value(".gnu_debuglink");
        QCOMPARE(QByteArray(link.constData()), QByteArray("setuphost.debug"));
        QCOMPARE(link.size(), 20);
    }

    // The package is read strictly, and every file it names is there: a typo
    // here would only show once the installer builds its component tree.
    void demoPackage()
    {
        const QString package = OrvanTest::sourcePath(QStringLiteral("demo/package"));
        const QString config = package + QLatin1String("/installer-config/");
        Korvex::Settings settings;
        try {
            settings = Korvex::Settings::readConfigFile(config + QLatin1String("config.xml"),
                                                        config, Korvex::Settings::Strict);
        } catch (const Korvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(settings.applicationName(), QString::fromLatin1(ProductName));
        QCOMPARE(settings.title(), QString::fromLatin1(ProductName));
        QVERIFY(!settings.publisher().isEmpty());

        Lumet::UpdatesInfo updates;
        updates.setFileName(package + QLatin1String("/Updates.xml"));
        QVERIFY2(updates.isValid(), qPrintable(updates.errorString()));
        QHash<QString, QVariantHash> byName;
        for (const Lumet::PackageEntry &entry : updates.packages())
            byName.insert(entry.data.value(QStringLiteral("Name")).toString(), entry.data);
        QStringList names = byName.keys();
        names.sort();
        QCOMPARE(names, Components);
        QCOMPARE(byName.value(Components.at(1)).value(QStringLiteral("Dependencies")).toString(),
                 Components.at(0));
        for (const QString &name : Components) {
            const QVariantHash data = byName.value(name);
            const QString folder = package + QLatin1Char('/') + name + QLatin1Char('/');
            QVERIFY2(QFileInfo::exists(folder + data.value(QStringLiteral("Script")).toString()),
                     qPrintable(name));
            const QVariantHash licences = data.value(QStringLiteral("Licenses")).toHash();
            for (const QVariant &file : licences)
                QVERIFY2(QFileInfo::exists(folder + file.toString()), qPrintable(file.toString()));
            QVERIFY(QFileInfo(OrvanTest::sourcePath(QStringLiteral("demo/data/") + name)).isDir());
        }
        QCOMPARE(byName.value(Components.at(1)).value(QStringLiteral("Licenses")).toHash().size(), 1);
    }

    void installIntoHome()
    {
        const Run result = runScript(environment(logDir()));
        if (runIsMissing(result.output))
            QSKIP(RunMissing);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        verifyInstallation(installation());
        // The tool is the shipped program, stripped as it is.
        QCOMPARE(OrvanTest::readFile(installation() + QLatin1String("/maintenancetool.exe")),
                 OrvanTest::readFile(m_demo + QLatin1String("/setuphost")));
        QCOMPARE(demoUninstallKeys().size(), 1);
        // It says where the tool is and how to remove the demo again.
        QVERIFY(result.output.contains(installation() + QLatin1String("/maintenancetool.exe")));
        QVERIFY(result.output.contains(QLatin1String("control/uninstall.qs")));
    }

    // A second run removes the first installation with its own tool, then
    // installs again: still exactly one uninstall entry.
    void reinstallOverAnInstallation()
    {
        if (!ensureInstalled())
            QSKIP(RunMissing);
        if (QTest::currentTestFailed())
            return;
        const Run result = runScript(environment(logDir()));
        if (runIsMissing(result.output))
            QSKIP(RunMissing);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(OrvanTest::readFile(logDir() + QLatin1String("/uninstall.log"))
                    .contains("Uninstallation completed successfully."));
        verifyInstallation(installation());
        QCOMPARE(demoUninstallKeys().size(), 1);
    }

    // The installer itself run again over the installation, as nobody
    // watches it: the target page refuses, and the run ends at once with
    // the refusal on standard error, changing nothing.
    void installerRunOverItsInstallation()
    {
        if (!ensureInstalled())
            QSKIP(RunMissing);
        if (QTest::currentTestFailed())
            return;
        const auto contents = [](const QString &folder) {
            QMap<QString, QByteArray> files;
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                files.insert(QDir(folder).relativeFilePath(file), OrvanTest::readFile(file));
            }
            return files;
        };
        const QMap<QString, QByteArray> before = contents(installation());
        QProcessEnvironment env = environment(logDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run again = OrvanTest::runProgram(m_demo + QLatin1String("/setuphost"),
            {QStringLiteral("--script"), OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
             QStringLiteral("TargetDir=") + home() + QLatin1String("/OrvanDemo")},
            env, 60000);
        QVERIFY2(again.exitCode == 1, qPrintable(again.output));
        QVERIFY2(again.output.split(QLatin1Char('\n')).contains(QStringLiteral(
                     "The directory you selected already exists and contains an installation. "
                     "Choose a different target for installation.")),
                 qPrintable(again.output));
        QCOMPARE(contents(installation()), before);
        QCOMPARE(demoUninstallKeys().size(), 1);
    }

    // An install killed halfway leaves a stale lock and a half-filled target;
    // the next run is not blocked and installs over the leftovers.
    void installAfterAKilledInstall()
    {
        const QString killedHome = QDir::temp().filePath(QStringLiteral("killed-home"));
        QVERIFY(QDir().mkpath(killedHome));
        QProcessEnvironment env = environment(logDir());
        env.insert(QStringLiteral("HOME"), killedHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess killed;
        killed.setProcessEnvironment(env);
        killed.setProcessChannelMode(QProcess::MergedChannels);
        killed.start(m_demo + QLatin1String("/setuphost"),
                     {QStringLiteral("--verbose"), QStringLiteral("--script"),
                      OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
                      QStringLiteral("TargetDir=") + killedHome + QLatin1String("/OrvanDemo")});
        QVERIFY(killed.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        const QDir target(installation(killedHome));
        while (killed.state() == QProcess::Running && timer.elapsed() < 60000
               && target.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) {
            QTest::qWait(5);
        }
        if (killed.state() == QProcess::Running)
            ::kill(pid_t(killed.processId()), SIGKILL);
        killed.waitForFinished();
        if (runIsMissing(QString::fromLocal8Bit(killed.readAll())))
            QSKIP(RunMissing);

        const Run result = runScript(env);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        verifyInstallation(installation(killedHome));
    }

    // Killed at a sample of its file-system calls, and at the last of an
    // uninstall's, where it takes its tool, an install or uninstall of the
    // demo is finished by running the installer or the tool again, and then
    // nothing of the demo is left.
    void killedAtAnyCall_data()
    {
        OrvanTest::KillPoints::addRows(KillPoints, 0, LastUninstallKillCalls);
    }
    void killedAtAnyCall()
    {
        QFETCH(bool, uninstalling);
        QFETCH(int, point);
        const QString failure = OrvanTest::KillPoints::row(
            [this](const QString &name) { return killPoints(m_worlds.filePath(name)); }, uninstalling, point, KillPoints);
        if (runIsMissing(failure))
            QSKIP(RunMissing);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A payload with one flipped byte, at a sample of offsets over its
    // parts (resources, digest, trailer), is refused at
    // start: exit code 1, the reason on standard error, nothing installed
    // and nothing recorded.
    void damagedPayload_data()
    {
        QTest::addColumn<int>("fromEnd"); // offset counted back from the end; 0: from the start
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("digestSaysSo");
        QTest::newRow("first byte") << 0 << 0 << true;
        QTest::newRow("resource header") << 0 << 8 << true;
        QTest::newRow("inside the resources") << 0 << 3500 << true;
        QTest::newRow("digest") << 100 << 0 << true;
        QTest::newRow("content size") << 20 << 0 << false;
        QTest::newRow("marker") << 16 << 0 << true;
    }
    void damagedPayload()
    {
        QFETCH(int, fromEnd);
        QFETCH(int, offset);
        QFETCH(bool, digestSaysSo);
        QByteArray payload = OrvanTest::readFile(m_demo + QLatin1String("/installer.dat"));
        const int at = fromEnd ? payload.size() - fromEnd : offset;
        QVERIFY(at >= 0 && at < payload.size());
        payload[at] = char(payload.at(at) ^ 0x5a);
        QString err;
        refusedAtStart(payload, &err);
        if (QTest::currentTestFailed())
            return;
        if (digestSaysSo)
            QVERIFY2(err.contains(QLatin1String("is damaged: its digest does not match.")), qPrintable(err));
    }

    // The digest record's marker damaged too: the trailer still says that
    // the payload has a record, so the install is refused as damaged
    // instead of copying an archive raw or installing nothing.
    void damagedDigestMarker_data()
    {
        QTest::addColumn<QByteArray>("payload");
        const QByteArray payload = OrvanTest::readFile(m_demo + QLatin1String("/installer.dat"));
        const int marker = digestMarkerAt(payload);
        const int archive = payload.indexOf(QByteArray::fromHex("377abcaf271c"));
        QVERIFY2(marker > 0 && archive > 0, "the demo payload lacks its record or an archive");
        const auto flipped = [&](int also) {
            QByteArray bytes = payload;
            for (const int at : {marker, also})
                bytes[at] = char(bytes.at(at) ^ 0x5a);
            return bytes;
        };
        QTest::newRow("and the first archive's signature") << flipped(archive + 1);
        QTest::newRow("and the first resource byte") << flipped(0);
    }
    void damagedDigestMarker()
    {
        QFETCH(QByteArray, payload);
        QString err;
        refusedAtStart(payload, &err);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(err.contains(QLatin1String("is damaged: its digest does not match.")), qPrintable(err));
    }

    // Without its digest record (as payloads written before it were) a
    // payload whose component script is damaged is refused all the same,
    // by the component tree, instead of installing nothing and succeeding.
    void damagedScriptWithoutDigest()
    {
        QByteArray payload = OrvanTest::readFile(m_demo + QLatin1String("/installer.dat"));
        const int record = digestMarkerAt(payload) - 32;
        QVERIFY2(record > 0, "the demo payload has no digest record");
        // Taken out as the writer never wrote it: the content size shrinks
        // by the record's 40 bytes, all else stays where it was.
        payload.remove(record, 40);
        const int sizeAt = payload.size() - 24;
        qToLittleEndian<qint64>(qFromLittleEndian<qint64>(payload.constData() + sizeAt) - 40,
                                payload.data() + sizeAt);
        const QByteArray script = QByteArrayLiteral("function Component()\n{\n}");
        const int at = payload.indexOf(script);
        QVERIFY2(at > 0, "no component script stored as it is written");
        payload[at + script.size() - 1] = '(';
        QString err;
        refusedAtStart(payload, &err);
    }

    // Run as an unprivileged user whose home cannot be written: the install
    // fails with the operation's error and leaves no product folder behind.
    void unwritableHome()
    {
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        // The script, its control scripts and the assembled demo, copied
        // where the user nobody can read them.
        OrvanTest::OtherUserFolder others;
        const QString checkout = QFileInfo(m_script).absolutePath() + QLatin1Char('/');
        for (const QString &file : {QStringLiteral("rundemo.sh"), QStringLiteral("control/install.qs"),
                                    QStringLiteral("control/uninstall.qs")}) {
            QVERIFY(!others.add(checkout + file, file).isEmpty());
        }
        for (const QString &file : {QStringLiteral("setuphost"), QStringLiteral("installer.dat")}) {
            const QString copy = QLatin1String("demo/") + file;
            QVERIFY(!others.add(m_demo + QLatin1Char('/') + file, copy).isEmpty());
        }
        QTemporaryDir world(QStringLiteral("/tmp/orvan-demo-nobody-XXXXXX"));
        QVERIFY(world.isValid());
        const QFileDevice::Permissions open = QFileDevice::Permissions(0x7777);
        QVERIFY(QFile::setPermissions(world.path(), open));
        const QString readOnlyHome = world.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(readOnlyHome));
        QVERIFY(QFile::setPermissions(readOnlyHome, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
        for (const char *name : {"logs", "tmp", "registry"}) {
            const QString folder = world.filePath(QLatin1String(name));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, open));
        }
        const QStringList prefix = OrvanTest::OtherUserFolder::command() + QStringList{
            QStringLiteral("env"), QStringLiteral("HOME=") + readOnlyHome,
            QStringLiteral("TMPDIR=") + world.filePath(QStringLiteral("tmp")),
            QStringLiteral("ORVAN_REGISTRY_ROOT=") + world.filePath(QStringLiteral("registry")),
            QStringLiteral("XDG_CONFIG_HOME=") + readOnlyHome + QLatin1String("/.config"),
            QStringLiteral("XDG_DATA_HOME=") + readOnlyHome + QLatin1String("/.local/share"),
            QStringLiteral("XDG_CACHE_HOME=") + readOnlyHome + QLatin1String("/.cache"),
            QStringLiteral("XDG_RUNTIME_DIR=") + world.filePath(QStringLiteral("tmp"))};
        const Run result = runScript(environment(world.filePath(QStringLiteral("logs"))), prefix,
                                     others.path() + QLatin1String("/rundemo.sh"),
                                     others.path() + QLatin1String("/demo"));
        if (runIsMissing(result.output))
            QSKIP(RunMissing);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.output.contains(QLatin1String("installationError")), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(installation(readOnlyHome)));
    }
};

ORVAN_TEST_MAIN(tst_Demo)
#include "tst_demo.moc"
