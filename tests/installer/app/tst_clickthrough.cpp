// Runs payload'd copies of setuphost unattended, through a control script.

#include "apptest.h"
#include "binarycontent/lib7z.h"
#include "common/orvantest.h"
#include "foundation/singleinstanceguard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

namespace {

const char NeedsRun[] = "needs the installer run";

// Logs every callback it is given, and clicks on through the wizard; on the
// page that the value "Wait" names the click comes only after an hour, so
// the run stays there (a page with no click on its way would end the run).
// On the page that "Skip" names it clicks nothing, on the one that "Ask"
// names it first asks a question it never answered.
const char ControlScript[] = R"(
function log(text) {
    installer.performOperation("AppendFile", [installer.value("CallbackLog"), text + "\n"]);
}
function Controller() {
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.Yes);
    log("Key=" + installer.value("Key"));
    log("InstallerEvent=" + installer.operationExists("InstallerEvent"));
}
function step(page, button) {
    log(page);
    if (installer.value("Ask") === page)
        QMessageBox.question("Unanswered", "Question", "Go on with the installation?");
    if (installer.value("Skip") === page)
        return;
    gui.clickButton(button, installer.value("Wait") === page ? 3600000 : 0);
}
Controller.prototype.CustomIntroductionPageCallback = function() {
    step("CustomIntroductionPageCallback", buttons.CommitButton);
}
Controller.prototype.LicenseAgreementPageCallback = function() {
    log("LicenseAgreementPageCallback");
    log("Next=" + gui.isButtonEnabled(buttons.NextButton));
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    log("Next=" + gui.isButtonEnabled(buttons.NextButton));
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.PerformInstallationPageCallback = function() {
    log("PerformInstallationPageCallback");
    // A callback that takes its time still runs before the installation:
    // each operation waits for its thread in a local event loop.
    var start = Date.now();
    while (installer.value("SlowCallback") === "true" && Date.now() - start < 300)
        installer.performOperation("AppendFile", [installer.value("CallbackLog") + ".slow", "."]);
    if (installer.value("CancelRun") === "true")
        gui.cancelButtonClicked();
}
Controller.prototype.FinishedPageCallback = function() {
    step("FinishedPageCallback", buttons.FinishButton);
}
)";

using AppTest::Run;

} // namespace

class tst_ClickThrough : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    QString m_licensedInstaller;
    QString m_script;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QProcessEnvironment environment(const QString &answers = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!answers.isEmpty())
            env.insert(QStringLiteral("KORVEX_AUTOMATIC_ANSWERS"), answers);
        return env;
    }

    void start(QProcess *process, const QStringList &arguments, const QProcessEnvironment &env,
               const QString &program = QString()) const
    {
        process->setProcessEnvironment(env);
        process->start(program.isEmpty() ? m_installer : program,
                       QStringList{QStringLiteral("--no-automatic-logging")} + arguments);
    }

    Run run(const QStringList &arguments, const QString &answers = QString(),
            const QString &program = QString()) const
    {
        QProcess process;
        start(&process, arguments, environment(answers), program);
        return AppTest::finish(&process, 60000);
    }

    QStringList scripted(const QString &log, const QStringList &values = QStringList()) const
    {
        return QStringList{QStringLiteral("--script"), m_script,
                           QStringLiteral("CallbackLog=") + log}
            + values;
    }

    static QStringList lines(const QString &file)
    {
        return QString::fromUtf8(OrvanTest::readFile(file)).split(QLatin1Char('\n'),
                                                                  Qt::SkipEmptyParts);
    }

    static bool waitForLine(const QString &file, const QString &line)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            if (lines(file).contains(line))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        OrvanTest::writeFile(path(QStringLiteral("package/installer-config/config.xml")),
            "<?xml version=\"1.0\"?>\n<Installer><Name>Orvan Online</Name>"
            "<Version>1.0.0</Version><Title>Orvan Online Launcher</Title></Installer>\n");
        m_script = path(QStringLiteral("auto.qs"));
        OrvanTest::writeFile(m_script, ControlScript);
        m_installer = path(QStringLiteral("bin/setuphost"));
        writeInstaller(path(QStringLiteral("package")), {}, m_installer);
        if (QTest::currentTestFailed())
            return;

        // The same with one component that carries a licence.
        const QString licensed = path(QStringLiteral("licensed"));
        OrvanTest::writeFile(licensed + QLatin1String("/installer-config/config.xml"),
                             OrvanTest::readFile(path(QStringLiteral("package/installer-config/config.xml"))));
        OrvanTest::writeFile(licensed + QLatin1String("/Updates.xml"),
            "<?xml version=\"1.0\"?>\n<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>false</Checksum>"
            "<PackageUpdate><Name>org.test.game</Name><DisplayName>Game</DisplayName>"
            "<Version>1.0.0</Version><ReleaseDate>2026-12-01</ReleaseDate><Default>true</Default>"
            "<Licenses><License name=\"Game Licence\" file=\"license.txt\"/></Licenses>"
            "<DownloadableArchives>content.7z</DownloadableArchives>"
            "<UpdateFile CompressedSize=\"0\" UncompressedSize=\"0\" OS=\"Any\"/>"
            "</PackageUpdate></Updates>\n");
        OrvanTest::writeFile(licensed + QLatin1String("/org.test.game/license.txt"),
                             "You may play this game.\n");
        QTemporaryDir staging;
        OrvanTest::writeFile(staging.filePath(QStringLiteral("game/readme.txt")), "play\n");
        const QString archive = path(QStringLiteral("archives/1.0.0content.7z"));
        QDir().mkpath(path(QStringLiteral("archives")));
        Lib7z::createArchive(archive, {staging.filePath(QStringLiteral("game"))});
        m_licensedInstaller = path(QStringLiteral("licensed-bin/setuphost"));
        writeInstaller(licensed, {QStringLiteral("org.test.game=") + archive}, m_licensedInstaller);
    }

    void writeInstaller(const QString &package, const QStringList &archives, const QString &output)
    {
        QVERIFY(QDir().mkpath(QFileInfo(output).absolutePath()));
        QStringList arguments{QStringLiteral("--package"), package, QStringLiteral("--program"),
                              OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")),
                              QStringLiteral("--output"), output};
        for (const QString &archive : archives)
            arguments << QStringLiteral("--archive") << archive;
        QProcess writer;
        writer.start(OrvanTest::binaryPath(QStringLiteral("installer/tools/payloadwriter")),
                     arguments);
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }

    void clickThrough()
    {
        const QString log = path(QStringLiteral("clickthrough.log"));
        const QString target = path(QStringLiteral("games"));
        const Run result = run(scripted(log, {QStringLiteral("TargetDir=") + target,
                                              QStringLiteral("Key=a=b=c")}));
        // The text after a second "=" is dropped; the analytics operations
        // are there for the package's scripts.
        QCOMPARE(lines(log),
                 QStringList({"Key=a", "InstallerEvent=true", "CustomIntroductionPageCallback",
                              "PerformInstallationPageCallback", "FinishedPageCallback"}));
        if ((result.out + result.err).contains(QLatin1String("runInstaller is not available")))
            QSKIP(NeedsRun);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(QFileInfo(target + QLatin1String("/ORVAN")).isDir());
    }

    // A component's licence adds its page, whose Next waits for the accept.
    void clickThroughWithLicence()
    {
        const QString log = path(QStringLiteral("licence.log"));
        const QString target = path(QStringLiteral("licensed-games"));
        const Run result = run(scripted(log, {QStringLiteral("TargetDir=") + target}), QString(),
                               m_licensedInstaller);

        QCOMPARE(lines(log),
                 QStringList({"Key=", "InstallerEvent=true", "CustomIntroductionPageCallback",
                              "LicenseAgreementPageCallback", "Next=false", "Next=true",
                              "PerformInstallationPageCallback", "FinishedPageCallback"}));
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/ORVAN/game/readme.txt")),
                 QByteArray("play\n"));
    }

    void cancelDuringTheRun_data()
    {
        QTest::addColumn<bool>("slowCallback");
        QTest::newRow("at once") << false;
        QTest::newRow("after a slow callback") << true;
    }
    void cancelDuringTheRun()
    {
        QFETCH(bool, slowCallback);
        const QString name = QLatin1String(slowCallback ? "slow-cancel" : "cancel");
        const QString log = path(name + QLatin1String(".log"));
        const QString target = path(name);
        const Run result = run(scripted(log, {QStringLiteral("TargetDir=") + target,
                                              QStringLiteral("CancelRun=true"),
                                              QStringLiteral("SlowCallback=")
                                                  + QLatin1String(slowCallback ? "true" : "")}));
        if ((result.out + result.err).contains(QLatin1String("runInstaller is not available")))
            QSKIP(NeedsRun);
        QCOMPARE(result.exitCode, 3);
        QVERIFY(!result.err.contains(QLatin1String("installationError")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/ORVAN")));
    }

    // A run nobody can answer never waits: a page that nothing moves on,
    // or a box that nothing answers, ends it with its text on standard
    // error and 1, before anything is installed.
    void nothingAnswers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("page without a click") << QStringLiteral("Skip")
            << QStringLiteral("Nothing answers the page \"Setup - Orvan Online\" of the wizard.");
        QTest::newRow("question nobody answers") << QStringLiteral("Ask")
            << QStringLiteral("Go on with the installation?");
    }
    void nothingAnswers()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        const QString target = path(QLatin1String("unanswered-") + value);
        const Run result = run(scripted(path(value + QLatin1String(".log")),
                                        {QStringLiteral("TargetDir=") + target,
                                         value + QLatin1String("=CustomIntroductionPageCallback")}));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.split(QLatin1Char('\n')).contains(text), qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/ORVAN")));
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("updater") << QStringList{QStringLiteral("--updater")}
                                 << QStringLiteral("Cannot start installer binary as updater.");
        QTest::newRow("package manager") << QStringList{QStringLiteral("--manage-packages")}
            << QStringLiteral("Cannot start installer binary as package manager.");
        QTest::newRow("silent update") << QStringList{QStringLiteral("--silentUpdate")}
                                       << QStringLiteral("Cannot start installer binary as updater.");
        QTest::newRow("only commas") << QStringList{QStringLiteral("--addRepository"), QStringLiteral(",,")}
            << QStringLiteral("Empty repository list for option 'addRepository'.");
        QTest::newRow("temporary, only commas")
            << QStringList{QStringLiteral("--setTempRepository"), QStringLiteral(",")}
            << QStringLiteral("Empty repository list for option 'setTempRepository'.");
        QTest::newRow("missing script") << QStringList{QStringLiteral("--script"), QStringLiteral("/nope")}
                                        << QStringLiteral("Script file does not exist.");
        QTest::newRow("missing compressed repository")
            << QStringList{QStringLiteral("--installCompressedRepository"), QStringLiteral("/nope.7z")}
            << QStringLiteral("The file \"/nope.7z\" does not exist.");
        // A checked order: the mode comes before the repositories.
        QTest::newRow("updater before repositories")
            << QStringList{QStringLiteral("--addRepository"), QStringLiteral(","),
                           QStringLiteral("--updater")}
            << QStringLiteral("Cannot start installer binary as updater.");
    }
    void argumentErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run result = run(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.split(QLatin1Char('\n')).contains(message), qPrintable(result.err));
    }

    // Passwords of repository addresses stay out of the log.
    void passwordsAreHiddenInTheLog()
    {
        const QString log = path(QStringLiteral("password.log"));
        const Run result = run(QStringList{QStringLiteral("-v"), QStringLiteral("--addRepository"),
                                           QStringLiteral("https://alice:s3cr3t@127.0.0.1:9/repo")}
                               + scripted(log, {QStringLiteral("TargetDir=") + path("pw")}));
        const QString output = result.out + result.err;
        QVERIFY2(output.contains(QLatin1String("Arguments:")), qPrintable(output));
        QVERIFY(output.contains(QLatin1String("Adding custom repository:")));
        QVERIFY(!output.contains(QLatin1String("s3cr3t")));
    }

    void secondInstance()
    {
        // A lock file nobody holds does not stop a run.
        OrvanTest::writeFile(SingleInstanceGuard::lockFilePath(QStringLiteral("setuphost1234865.lock")), "");
        const QString firstLog = path(QStringLiteral("first.log"));
        QProcess first;
        start(&first, scripted(firstLog, {QStringLiteral("TargetDir=") + path("one"),
                                          QStringLiteral("Wait=CustomIntroductionPageCallback")}),
              environment());
        QVERIFY(waitForLine(firstLog, QStringLiteral("CustomIntroductionPageCallback")));

        const Run second = run(scripted(path(QStringLiteral("second.log"))),
                               QStringLiteral("AlreadyRunning=1024"));
        QCOMPARE(second.exitCode, 1);
        QVERIFY(!QFile::exists(path(QStringLiteral("second.log"))));

        // After a hard kill of the first the lock is free again.
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(30000));
        const QString thirdLog = path(QStringLiteral("third.log"));
        run(scripted(thirdLog, {QStringLiteral("TargetDir=") + path("three")}));
        QVERIFY(lines(thirdLog).contains(QStringLiteral("FinishedPageCallback")));
    }

    // A program the user may start but not read cannot reach its payload.
    void unreadablePayload()
    {
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        QVERIFY(QDir().mkpath(path(QStringLiteral("locked"))));
        const QString program = path(QStringLiteral("locked/setuphost"));
        QVERIFY(QFile::copy(m_installer, program));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        for (QString dir = path(QStringLiteral("locked")); dir != QLatin1String("/");
             dir = QFileInfo(dir).absolutePath()) {
            const QFileDevice::Permissions perms = QFileInfo(dir).permissions();
            if (!(perms & QFileDevice::ExeOther))
                QVERIFY(QFile::setPermissions(dir, perms | QFileDevice::ExeOther));
        }
        QProcess process;
        QProcessEnvironment env = environment(QStringLiteral("NoReadingPermissions=1024"));
        env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        process.setProcessEnvironment(env);
        OrvanTest::OtherUserFolder::start(process, program, {QStringLiteral("-v"),
                                          QStringLiteral("--no-automatic-logging")});
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()
                                                      + process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(output.contains(QLatin1String("NoReadingPermissions")), qPrintable(output));
    }

    // One run on a virtual X server, pictured as the screen shows it.
    void screenOfARealDisplay()
    {
        const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (xvfbRun.isEmpty() || import.isEmpty())
            QSKIP("xvfb-run and import are needed");
        const QString log = path(QStringLiteral("xvfb.log"));
        const QString picture =
            QCoreApplication::applicationDirPath() + QLatin1String("/screenshots/xvfb-introduction.png");
        QDir().mkpath(QFileInfo(picture).absolutePath());
        QStringList arguments = scripted(log, {QStringLiteral("TargetDir=") + path("xvfb"),
                                               QStringLiteral("Wait=CustomIntroductionPageCallback")});
        for (QString &argument : arguments)
            argument = QLatin1Char('\'') + argument + QLatin1Char('\'');
        const QString shell = QStringLiteral(
            "'%1' --no-automatic-logging %2 & pid=$!; "
            "for i in $(seq 1 300); do grep -q CustomIntroductionPageCallback '%3' 2>/dev/null && break; sleep 0.1; done; "
            "sleep 0.5; import -window root '%4'; status=$?; kill $pid; wait $pid; exit $status")
                                  .arg(m_installer, arguments.join(QLatin1Char(' ')), log, picture);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"),
                                QStringLiteral("-screen 0 1024x768x24"), QStringLiteral("sh"),
                                QStringLiteral("-c"), shell});
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QVERIFY(QFileInfo(picture).size() > 0);
    }
};

ORVAN_TEST_MAIN(tst_ClickThrough)
#include "tst_clickthrough.moc"
