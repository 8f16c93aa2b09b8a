// The package's scripts in a bare script engine with stand-ins for the
// installer's objects (fakes.js): the component script's search for the C
// runtime and its operation set-up on the Windows versions this machine is
// not, and the control script's page, state and error mappings in both modes.

#include "common/orvantest.h"

#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

namespace {

// Copies a script array into a string list so it can be compared with the expected rows. A value
// that is not an object has an undefined length, which converts to 0, so a missing global gives an
// empty list, not an error. Elements that are not strings are converted the way the script would
// convert them.
QStringList toList(const QJSValue &array)
{
    QStringList result;
    const int length = array.property(QStringLiteral("length")).toInt();
    // The quint32 cast picks the overload of property() that takes an array index.
    for (int i = 0; i < length; ++i)
        result.append(array.property(quint32(i)).toString());
    return result;
}

} // namespace

// Each test function takes its rows from the function of the same name ending in _data. Each row
// builds its own QJSEngine, so whatever the fakes, a fixture or a script leave in the global
// object cannot reach the next row. run() and events() stay outside the private slots because Qt
// Test would otherwise run a slot without parameters as a test.
class tst_Scripts : public QObject
{
    Q_OBJECT

    // Runs the fakes, then the fixture code, then the script and code that
    // drives it; an error anywhere fails the calling test.
    static bool run(QJSEngine &engine, const QString &fixture, const QString &script,
                    const QString &driver)
    {
        // The order matters. Fixtures assign to objects such as systemInfo, values and fixture, so
        // the fakes have to exist first. The script comes after the fixture so that it finds the
        // altered state, and the driver comes last because it constructs the Component or
        // Controller the script defines.
        const struct {
            QString code;
            QString label;
        } steps[] = {
            { QString::fromUtf8(OrvanTest::readFile(
                  OrvanTest::sourcePath(QStringLiteral("tests/package/fakes.js")))),
              QStringLiteral("fakes.js") },
            { fixture, QStringLiteral("fixture") },
            { QString::fromUtf8(OrvanTest::readFile(OrvanTest::sourcePath(script))), script },
            { driver, QStringLiteral("driver") },
        };
        for (const auto &step : steps) {
            // The label is passed as the file name, so a script error names the step it came from.
            // An empty fixture or driver evaluates to undefined, which is not an error.
            const QJSValue result = engine.evaluate(step.code, step.label);
            if (result.isError()) {
                qWarning().noquote() << step.label << result.toString()
                                     << result.property(QStringLiteral("lineNumber")).toInt();
                // QVERIFY cannot be used here, since on failure it returns without a value and
                // this function returns bool. The callers wrap run() in QVERIFY instead.
                return false;
            }
        }
        return true;
    }

    // Looks the array up by name at each call. That matters in operationSetUp(), where the driver
    // replaces events with a new array: a value fetched earlier would still refer to the old one.
    static QStringList events(QJSEngine &engine)
    {
        return toList(engine.globalObject().property(QStringLiteral("events")));
    }

private slots:
    // In the RedistSearchConcluded lines the last number tells the outcomes apart: 1 not Windows,
    // 2 a Windows version that gets no update, 3 files found, 4 update found, 5 prerequisite
    // missing, 6 update needed. The number before it is 1 in the rows without an update file and
    // differs from 1 in the rows that name one.
    void runtimeSearch_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("expected");
        // An empty string here means that the script must leave RedistUpdateFile unset; see the
        // comparison in runtimeSearch().
        QTest::addColumn<QString>("updateFile");

        // Fixture fragments are joined as plain text, so each one has to end with its own
        // semicolon.
        const QString windows = QStringLiteral("systemInfo.productType = 'windows';");
        // The backslashes are unescaped twice, first by C++ and then by the script engine: four in
        // this source become two in the script and one in the path, as in C:\Windows\System32.
        const QString dll = QStringLiteral(
            "fixture.files = ['C:\\\\Windows\\\\System32\\\\api-ms-win-crt-runtime-l1-1-0.dll'];");
        QTest::newRow("not windows") << QString()
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 1")} << QString();
        QTest::newRow("windows 10 carries it")
            << windows + QStringLiteral("systemInfo.productVersion = '10';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 2")} << QString();
        // Only the kernel build separates this row from the SP1 rows: 6.1.7600 is Windows 7 as
        // released, 6.1.7601 is Service Pack 1. Without the service pack the outcome is the same 2
        // as on Windows 10, and no update file is chosen.
        QTest::newRow("windows 7 without service pack")
            << windows + QStringLiteral("systemInfo.productVersion = '7';"
                                        "systemInfo.kernelVersion = '6.1.7600';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 2")} << QString();
        QTest::newRow("8.1 with the runtime files")
            << windows + dll + QStringLiteral("systemInfo.productVersion = '8.1';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 3")} << QString();
        // The update list has a heading line and CRLF line ends, so the script has to find the KB
        // number inside a longer text.
        QTest::newRow("7 SP1 with the update")
            << windows + QStringLiteral("systemInfo.productVersion = '7';"
                                        "systemInfo.kernelVersion = '6.1.7601';"
                                        "fixture.updates = 'HotFixID\\r\\nKB2999226\\r\\n';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 4")} << QString();
        // A different KB number in lower case must give the same outcome 4 as KB2999226, so the
        // search may not depend on case.
        QTest::newRow("8 with the later update")
            << windows + QStringLiteral("systemInfo.productVersion = '8';"
                                        "fixture.updates = 'kb3118401';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 1 4")} << QString();
        // The list is readable but holds neither the runtime update nor KB2919355, which the next
        // row adds. The error has to be reported before the search concludes, and no update file
        // may be set.
        QTest::newRow("8.1 without its prerequisite")
            << windows + QStringLiteral("systemInfo.productVersion = '8.1';"
                                        "fixture.updates = 'KB100';")
            << QStringList{QStringLiteral("installer ErrorEncountered 5 3 1"),
                           QStringLiteral("installer RedistSearchConcluded 1 5")} << QString();
        // With the prerequisite present and the runtime update absent, the outcome moves from 5 to
        // 6 and a file is named. The row sets no architecture and expects the x64 package; the
        // i386 row below expects the x86 one.
        QTest::newRow("8.1 x64 needs the update")
            << windows + QStringLiteral("systemInfo.productVersion = '8.1';"
                                        "fixture.updates = 'KB2919355';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 6 6")}
            << QStringLiteral("Windows8.1-KB2999226-x64.msu");
        QTest::newRow("7 SP1 x86 needs the update")
            << windows + QStringLiteral("systemInfo.productVersion = '7';"
                                        "systemInfo.kernelVersion = '6.1.7601';"
                                        "systemInfo.currentCpuArchitecture = 'i386';")
            << QStringList{QStringLiteral("installer RedistSearchConcluded 3 6")}
            << QStringLiteral("Windows6.1-KB2999226-x86.msu");
        // A null list stands for a query that failed. The script reports the error but still
        // concludes that the update is needed, so a failed query does not count as the update
        // being there.
        QTest::newRow("8 update list fails")
            << windows + QStringLiteral("systemInfo.productVersion = '8';"
                                        "fixture.updates = null;")
            << QStringList{QStringLiteral("installer ErrorEncountered 4 3 1"),
                           QStringLiteral("installer RedistSearchConcluded 4 6")}
            << QStringLiteral("Windows8-RT-KB2999226-x64.msu");
        // Here the search for the DLL throws. After the error the script must go on to the update
        // list, and it ends with the same 6 6 and the same file as the "8.1 x64 needs the update"
        // row.
        QTest::newRow("8.1 file search fails")
            << windows + QStringLiteral("systemInfo.productVersion = '8.1';"
                                        "fixture.fileExistsThrows = true;"
                                        "fixture.updates = 'KB2919355';")
            << QStringList{QStringLiteral("installer ErrorEncountered 3 3 1"),
                           QStringLiteral("installer RedistSearchConcluded 6 6")}
            << QStringLiteral("Windows8.1-KB2999226-x64.msu");
    }

    // Constructing the Component is all the driver does, so the search and its events have to come
    // from the constructor.
    void runtimeSearch()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, expected);
        QFETCH(QString, updateFile);
        QJSEngine engine;
        QVERIFY(run(engine, fixture,
                    QStringLiteral("package/packages/orvan.launcher/meta/installscript.qs"),
                    QStringLiteral("var launcher = new Component();")));
        // Joining the lines compares number, order and text at once, and a failure prints the
        // event lines themselves, where comparing the lists would point to the first differing
        // index.
        QCOMPARE(events(engine).join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        const QJSValue values = engine.globalObject().property(QStringLiteral("values"));
        // A property that was never set converts to the text "undefined". A script that stored an
        // empty string would therefore fail the rows without an update file.
        QCOMPARE(values.property(QStringLiteral("RedistUpdateFile")).toString(),
                 updateFile.isEmpty() ? QStringLiteral("undefined") : updateFile);
    }

    // The operations the component adds, and the errors of a refused one.
    void operationSetUp_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expected");

        // The same state as the "8.1 x64 needs the update" row, so the constructor has already
        // chosen Windows8.1-KB2999226-x64.msu when createOperations() runs.
        const QString windows81 = QStringLiteral(
            "systemInfo.productType = 'windows'; systemInfo.productVersion = '8.1';"
            "fixture.updates = 'KB2919355'; values.TargetDir = 'C:/Games/Orvan Online';"
            "values.InstallerDirPath = 'C:/Downloads';");
        // These two events end the expected list of each row, also after a refused operation: a
        // refusal is reported but does not keep the set-up from finishing.
        const QStringList finished{QStringLiteral("installer ComponentInitializationFinished 0"),
                                   QStringLiteral("installer ComponentInstallationStarted")};
        // Recorded operations are written as the name and its arguments joined with a bar. The
        // 6.4.10 in the body has to match the ProductVersion that operationSetUp() puts before
        // each fixture.
        const QString post = QStringLiteral(
            "Post|http://127.0.0.1:9/hook|{\r\n    \"type\": \"dev\",\r\n"
            "    \"version\": \"6-0-x/6.4.10\",\r\n    \"secret\": \"s3cret\"\r\n}");
        const QString provider = QStringLiteral(
            "GlobalConfig|HKEY_CURRENT_USER\\Software\\Telvar\\Orvan|InstallerProvider|");

        // The start menu folder reaches the script as /menu\Orvan Online, and the shortcut is
        // expected under /menu/Orvan Online, so the backslash has to be turned into a slash.
        QTest::newRow("linux")
            << QStringLiteral("values.TargetDir = '/opt/orvan'; values.StartMenuDir = "
                              "'/menu\\\\Orvan Online'; values.DesktopDir = '/desk';")
            << QStringList{post, provider,
                           QStringLiteral("GlobalConfig|HKEY_CURRENT_USER\\Software\\Telvar\\"
                                          "ORVANONLINE|CACHEFOLDER|/opt/orvan/SharedCache/"),
                           QStringLiteral("CreateShortcut|/opt/orvan/orvanlauncher|"
                                          "/menu/Orvan Online/Orvan Online.lnk|workingDirectory="
                                          "/opt/orvan|description=Orvan Online"),
                           QStringLiteral("CreateShortcut|/opt/orvan/orvanlauncher|"
                                          "/desk/Orvan Online.lnk|workingDirectory=/opt/orvan|"
                                          "description=Orvan Online")}
            << finished;
        // The cache folder must be written with backslashes although TargetDir has slashes:
        // C:/Games/Orvan Online becomes C:\Games\Orvan Online\SharedCache\. The path given to
        // wusa.exe keeps the slash of InstallerDirPath and adds one backslash before the file
        // name.
        QTest::newRow("windows adds the runtime update")
            << windows81
            << QStringList{post, provider,
                           QStringLiteral("GlobalConfig|HKEY_CURRENT_USER\\Software\\Telvar\\"
                                          "ORVANONLINE|CACHEFOLDER|C:\\Games\\Orvan Online\\"
                                          "SharedCache\\"),
                           QStringLiteral("Execute|wusa.exe|C:/Downloads\\Windows8.1-KB2999226-"
                                          "x64.msu|/quiet|/norestart")}
            << finished;
        // The empty operation list means that this row checks the events alone.
        QTest::newRow("refused update")
            << windows81 + QStringLiteral("fixture.refused = ['Execute'];")
            << QStringList()
            << QStringList{QStringLiteral("installer ErrorEncountered 2 9 6")} + finished;
        // The refused record is still in the expected list, so the list shows what was attempted,
        // not what was accepted. The CACHEFOLDER record that would come next must be missing.
        QTest::newRow("refused provider record skips the rest")
            << QStringLiteral("values.TargetDir = '/opt/orvan'; fixture.refused = ['GlobalConfig'];")
            << QStringList{post, provider}
            << QStringList{QStringLiteral("installer ErrorEncountered 1 9 1")} + finished;
        // A cache path is already recorded and the user answers Yes. No CACHEFOLDER record is
        // written, and the archive found beside the installer is extracted to the recorded /cache/
        // instead of a folder under TargetDir.
        QTest::newRow("kept shared cache")
            << QStringLiteral("values.TargetDir = '/opt/orvan'; fixture.answer = QMessageBox.Yes;"
                              "values['HKEY_CURRENT_USER\\\\Software\\\\Telvar\\\\ORVANONLINE"
                              "\\\\CACHEFOLDER'] = '/cache/';"
                              "fixture.files = ['/setup/OrvanResources.7z'];"
                              "values.InstallerDirPath = '/setup';")
            << QStringList{post, provider,
                           QStringLiteral("Extract|/setup/OrvanResources.7z|/cache/")}
            << QStringList{QStringLiteral("installer SharedCacheMessageShown"),
                           QStringLiteral("installer SharedCacheMessageClosed 1 0"),
                           QStringLiteral("installer ProvidedClientFound")} + finished;
        // The answer No closes the message with 2 where Yes gave 1, and the record is overwritten
        // with the folder under TargetDir, /opt/orvan/SharedCache/.
        QTest::newRow("replaced shared cache")
            << QStringLiteral("values.TargetDir = '/opt/orvan'; fixture.answer = QMessageBox.No;"
                              "values['HKEY_CURRENT_USER\\\\Software\\\\Telvar\\\\ORVANONLINE"
                              "\\\\CACHEFOLDER'] = '/cache/';")
            << QStringList{post, provider,
                           QStringLiteral("GlobalConfig|HKEY_CURRENT_USER\\Software\\Telvar\\"
                                          "ORVANONLINE|CACHEFOLDER|/opt/orvan/SharedCache/")}
            << QStringList{QStringLiteral("installer SharedCacheMessageShown"),
                           QStringLiteral("installer SharedCacheMessageClosed 2 0")} + finished;
    }

    void operationSetUp()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);
        QJSEngine engine;
        // The driver empties events after construction, which drops what the runtime search
        // reported and leaves the events of createOperations(). The Component must be constructed
        // first, because the search decides whether an update operation is added.
        QVERIFY(run(engine, QStringLiteral("values.ProductVersion = '6.4.10';") + fixture,
                    QStringLiteral("package/packages/orvan.launcher/meta/installscript.qs"),
                    QStringLiteral("var launcher = new Component(); events = [];"
                                   "launcher.createOperations();")));
        QCOMPARE(events(engine).join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        const QStringList added = toList(engine.globalObject().property(QStringLiteral("operations")));
        // An empty expected list switches this check off; it does not assert that no operation was
        // added.
        if (!operations.isEmpty())
            QCOMPARE(added, operations);
    }

    // The control script driven through the installer's signals.
    void controlScript_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("installer start")
            << QStringLiteral("values.StartMenuDir = 'Menu';") << QString()
            << QStringList{QStringLiteral("installer Started Menu 0")};
        // The two spaces in "Started  0" enclose an empty start menu field, where the row above
        // has Menu. controlScript() also looks for this fixture's text to decide whether a failure
        // must have been logged.
        QTest::newRow("failed telemetry start still starts")
            << QStringLiteral("fixture.initAccepted = false;") << QString()
            << QStringList{QStringLiteral("installer Started  0")};
        // The last number of the error is the 6 the fixture stores as RedistVersion.
        QTest::newRow("installer error keeps the runtime version")
            << QStringLiteral("values.RedistVersion = '6';")
            << QStringLiteral("installer.currentPageChanged.emit(Korvex.PerformInstallation);"
                              "installer.statusChanged.emit(Korvex.Unfinished);")
            << QStringList{QStringLiteral("installer Started  0"),
                           QStringLiteral("installer ExecutionPageDisplayed"),
                           QStringLiteral("installer ErrorEncountered 7 9 6")};
        // The uninstaller's events have fewer fields: no start menu after Started and no runtime
        // version after ErrorEncountered. The two statuses change the first number, 1 and then 3,
        // while the second stays the same because the page does. Showing the licence page sends no
        // event of its own.
        QTest::newRow("uninstaller error on the licence page")
            << QStringLiteral("fixture.uninstaller = true;")
            << QStringLiteral("installer.currentPageChanged.emit(Korvex.LicenseCheck);"
                              "installer.statusChanged.emit(Korvex.Failure);"
                              "installer.statusChanged.emit(Korvex.ForceUpdate);")
            << QStringList{QStringLiteral("uninstaller Started 0"),
                           QStringLiteral("uninstaller ErrorEncountered 1 1"),
                           QStringLiteral("uninstaller ErrorEncountered 3 1")};
        // The window goes, comes back and goes again, but only the first null may send ShutDown.
        // In these rows its second number is 1 after a finished run, 2 after an interrupted one
        // and 3 when neither was recorded.
        QTest::newRow("one shut-down however often the window goes")
            << QString()
            << QStringLiteral("installer.guiObjectChanged.emit(null);"
                              "installer.guiObjectChanged.emit({});"
                              "installer.guiObjectChanged.emit(null);")
            << QStringList{QStringLiteral("installer Started  0"),
                           QStringLiteral("installer ShutDown 1 3 false")};
        // The interruption emitted after the finish must change nothing: no event follows it and
        // the result stays 1. The finish button click is what turns the last ShutDown field to
        // true; the other rows do not click it and expect false.
        QTest::newRow("finished installation")
            << QStringLiteral("values.TargetDir = '/t'; values.SharedCachePath = '/t/SharedCache/';")
            << QStringLiteral("installer.installationStarted.emit();"
                              "installer.installationFinished.emit();"
                              "installer.installationInterrupted.emit();"
                              "installer.currentPageChanged.emit(Korvex.InstallationFinished);"
                              "installer.finishButtonClicked.emit();"
                              "installer.guiObjectChanged.emit(null);")
            << QStringList{QStringLiteral("installer Started  0"),
                           QStringLiteral("installer InstallationStarted /t 1"),
                           QStringLiteral("installer InstallationFinished /t/SharedCache/ 0"),
                           QStringLiteral("installer FinishedPageDisplayed"),
                           QStringLiteral("installer ShutDown 10 1 true")};
        // The same two signals as in the row above in the opposite order. Once interrupted,
        // installationFinished must be reported as InstallationFailed, and the final page as
        // FailedPageDisplayed. Of the two titles, Creating yields an event and Cancelling does
        // not.
        QTest::newRow("interrupted installation")
            << QStringLiteral("values.TargetDir = '/t';")
            << QStringLiteral("installer.installationStarted.emit();"
                              "installer.titleMessageChanged.emit('Creating');"
                              "installer.installationInterrupted.emit();"
                              "installer.titleMessageChanged.emit('Cancelling');"
                              "installer.installationFinished.emit();"
                              "installer.currentPageChanged.emit(Korvex.InstallationFinished);"
                              "installer.guiObjectChanged.emit(null);")
            << QStringList{QStringLiteral("installer Started  0"),
                           QStringLiteral("installer InstallationStarted /t 1"),
                           QStringLiteral("installer UninstallerCreationStarted"),
                           QStringLiteral("installer InstallationInterrupted 0"),
                           QStringLiteral("installer InstallationFailed 0"),
                           QStringLiteral("installer FailedPageDisplayed"),
                           QStringLiteral("installer ShutDown 11 2 false")};
        // The fixture holds the page, interruption and progress values an installer run has
        // stored. The uninstaller must start afresh: its ShutDown is 1 3, as in a run that showed
        // no page, and not the stored page. An interruption before any uninstallation has started
        // sends nothing.
        QTest::newRow("uninstaller forgets the installer run")
            << QStringLiteral("fixture.uninstaller = true; values.AnalyticsPage = '32768';"
                              "values.AnalyticsInterrupted = 'true';"
                              "values.AnalyticsProgress = 'running';")
            << QStringLiteral("installer.installationInterrupted.emit();"
                              "installer.guiObjectChanged.emit(null);")
            << QStringList{QStringLiteral("uninstaller Started 0"),
                           QStringLiteral("uninstaller ShutDown 1 3 false")};
        QTest::newRow("finished uninstallation")
            << QStringLiteral("fixture.uninstaller = true;")
            << QStringLiteral("installer.uninstallationStarted.emit();"
                              "installer.uninstallationFinished.emit();"
                              "installer.currentPageChanged.emit(Korvex.InstallationFinished);"
                              "installer.guiObjectChanged.emit(null);")
            << QStringList{QStringLiteral("uninstaller Started 0"),
                           QStringLiteral("uninstaller UninstallationStarted"),
                           QStringLiteral("uninstaller UninstallationFinished 0"),
                           QStringLiteral("uninstaller FinishedPageDisplayed"),
                           QStringLiteral("uninstaller ShutDown 6 1 false")};
    }

    // Unattended, the control script answers the question about a cache
    // already recorded by keeping it, and rejects every box it does not
    // answer; a run with a user answers nothing for the user.
    void unattendedAnswers_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("general");
        // 0x4000 is QMessageBox::Yes, the answer that keeps the recorded cache in the "kept shared
        // cache" row. With a user there is no entry, and an undefined value converts to 0.
        QTest::addColumn<int>("sharedCache");
        QTest::newRow("unattended") << QStringLiteral("values.Unattended = 'true';")
                                    << QStringLiteral("reject") << 0x4000;
        QTest::newRow("with a user") << QString() << QString() << 0;
    }
    void unattendedAnswers()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, general);
        QFETCH(int, sharedCache);
        QJSEngine engine;
        QVERIFY(run(engine, fixture, QStringLiteral("package/config/controlscript.qs"),
                    QStringLiteral("var controller = new Controller();")));
        const QJSValue answers = engine.globalObject().property(QStringLiteral("answers"));
        // The undefined case is handled separately because toString() would turn a missing entry
        // into the text "undefined", which would not match the empty string of the row with a
        // user.
        QCOMPARE(answers.property(QStringLiteral("*")).isUndefined() ? QString()
                     : answers.property(QStringLiteral("*")).toString(), general);
        QCOMPARE(answers.property(QStringLiteral("SharedCacheFolderInUse")).toInt(), sharedCache);
    }

    void controlScript()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, driver);
        QFETCH(QStringList, expected);
        QJSEngine engine;
        QVERIFY(run(engine, fixture, QStringLiteral("package/config/controlscript.qs"),
                    QStringLiteral("var controller = new Controller();") + driver));
        QCOMPARE(events(engine).join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        const QStringList logs = toList(engine.globalObject().property(QStringLiteral("logs")));
        // The expectation is read from the fixture's text, not from a column, so a row that makes
        // the start fail has to spell the assignment exactly like this, spaces included.
        const bool initFailed = fixture.contains(QLatin1String("initAccepted = false"));
        // Checks both directions: the message must be logged when the start was refused and must
        // not appear in the other rows.
        QCOMPARE(!logs.filter(QStringLiteral("Failed to initialize telemtry: ")).isEmpty(), initFailed);
    }
};

// The class is declared in this source file, so the generated moc code has to be included below,
// after the full class definition.
ORVAN_TEST_MAIN(tst_Scripts)
#include "tst_scripts.moc"
