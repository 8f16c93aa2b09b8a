/*
 * Checks the installer's logging by passing messages straight to Korvex::messageHandler and then
 * reading back where they went: the install log, the automatic log and the in-memory verbose
 * writer. Around that core it tests the formatting of a log line, the search for the automatic
 * log's folder through environment, registry and state folder, and the simple run settings. The
 * log paths and the verbose switch are process-wide, so init() sets them anew for each test, while
 * the writer's text keeps growing over the run. Console output and the end of a process are seen
 * from outside, by running a fixture program.
 */
#include "foundation/globals.h"
#include "foundation/loggingutils.h"
#include "common/orvantest.h"
#include "registry/registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

// These two registry keys are where Windows keeps the persistent environment variables of the user
// and of the machine. The lookup tests store values in them through Platform::Registry.
const QString userEnvironment = QStringLiteral("HKEY_CURRENT_USER\\Environment");
const QString machineEnvironment = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");

// The final line break is cut first so that it does not count as an extra empty line: "a\nb\n"
// gives two entries. A missing and an empty file both give an empty list, which lets callers check
// for "nothing logged" by size alone.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The writer is a single shared object and is not emptied between tests, so callers look for text
// unique to their test or take the last line.
QString writerText()
{
    return QString::fromLocal8Bit(Korvex::VerboseWriter::instance()->contents());
}

// The default context has no file or function, so the writer's line ends right after the message.
// Tests that need a source place call the handler with a context of their own.
void handle(QtMsgType type, const QString &message)
{
    const QMessageLogContext noContext;
    Korvex::messageHandler(type, noContext, message);
}

// Accepts all data and only counts the calls, so a test can prove that no write was attempted.
class RecordingOutput : public Korvex::VerboseWriterOutput
{
public:
    bool write(const QString &, QIODevice::OpenMode, const QByteArray &) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installLog;
    QString m_autoLog;

private slots:
    // Runs before each test function and each data row. The rising number gives every round two
    // log paths that do not exist yet, so a test can count lines or check that no file appeared.
    // Verbose is switched off because several tests leave it on.
    void init()
    {
        static int round = 0;
        ++round;
        m_installLog = m_dir.filePath(QStringLiteral("install-%1.log").arg(round));
        m_autoLog = m_dir.filePath(QStringLiteral("auto-%1.txt").arg(round));
        Korvex::setVerbose(false);
        Korvex::setLogFileName(m_installLog);
        Korvex::setAutomaticLogFilePath(m_autoLog);
    }
    // Clears both paths while the temporary folder still exists, so messages arriving after the
    // last test are not aimed at a folder about to be removed.
    void cleanupTestCase()
    {
        Korvex::setLogFileName(QString());
        Korvex::setAutomaticLogFilePath(QString());
    }

    void formatLogFileLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected"); // level word + "#" + cleaned message

        QTest::newRow("debug") << int(QtDebugMsg) << "copying" << "debug | #copying";
        QTest::newRow("info") << int(QtInfoMsg) << "started" << "info | #started";
        QTest::newRow("warning") << int(QtWarningMsg) << "w" << "warning | #w";
        QTest::newRow("critical") << int(QtCriticalMsg) << "c" << "critical | #c";
        QTest::newRow("fatal") << int(QtFatalMsg) << "f" << "fatal | #f";
        // 42 is not a value of QtMsgType; such a type falls back to the debug word.
        QTest::newRow("unknown type is debug") << 42 << "x" << "debug | #x";
        // The trailing blank goes first, and only then are the quotes the outermost characters and
        // removed as a pair. In the opposite order the closing quote would be hidden behind the
        // blank.
        QTest::newRow("quoted with trailing blank") << int(QtInfoMsg) << "\"C:/x y\" "
                                                    << "info | #C:/x y";
        QTest::newRow("only quotes") << int(QtInfoMsg) << "\"\"" << "info | #";
        // A lone quote is both the first and the last character, so the result must be empty.
        // Cutting one character from each end without looking at the length would go wrong here.
        QTest::newRow("one quote") << int(QtInfoMsg) << "\"" << "info | #";
        // Quotes are removed only when both ends have one, so this one stays.
        QTest::newRow("opening quote only") << int(QtInfoMsg) << "\"a" << "info | #\"a";
        QTest::newRow("one blank removed") << int(QtInfoMsg) << "a  " << "info | #a ";
        // Only the outermost pair is cut, leaving the two quotes around the inner blank.
        QTest::newRow("inner quotes kept") << int(QtInfoMsg) << "\"a\" \"b\""
                                           << "info | #a\" \"b";
        QTest::newRow("empty") << int(QtInfoMsg) << "" << "info | #";
    }
    void formatLogFileLine()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // Splits at the first "#": for "info | #started" the word is "info | " and the text is
        // "started". The real line has a time stamp between the two, which the table cannot know
        // in advance.
        const QString word = expected.section(QLatin1Char('#'), 0, 0);
        const QString text = expected.section(QLatin1Char('#'), 1);

        // The two clock readings enclose the call, so the stamp can be checked as a range without
        // a fixed tolerance.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QString line = Korvex::formatLogFileLine(QtMsgType(type), message);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QVERIFY2(line.startsWith(word), qPrintable(line));
        const QString rest = line.mid(word.size());
        // For "info | 1700000000000 | started" the rest begins at the number, bar is 13, and the
        // message starts three characters later, after " | ". A bar of 0 would mean that the
        // number is missing.
        const int bar = rest.indexOf(QLatin1String(" | "));
        QVERIFY(bar > 0);
        bool ok = false;
        const qint64 ms = rest.left(bar).toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(ms >= before && ms <= after);
        QCOMPARE(rest.mid(bar + 3), text);
    }

    // Debug messages reach the install log only in verbose mode. The automatic log and the writer
    // receive every row, so they need no column.
    void routing_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("inInstallLog");
        QTest::addColumn<QString>("word");

        QTest::newRow("debug") << int(QtDebugMsg) << false << false << "debug | ";
        QTest::newRow("debug, verbose") << int(QtDebugMsg) << true << true << "debug | ";
        QTest::newRow("info") << int(QtInfoMsg) << false << true << "info | ";
        QTest::newRow("warning") << int(QtWarningMsg) << false << true << "warning | ";
        QTest::newRow("critical") << int(QtCriticalMsg) << false << true << "critical | ";
    }
    void routing()
    {
        QFETCH(int, type);
        QFETCH(bool, verbose);
        QFETCH(bool, inInstallLog);
        QFETCH(QString, word);
        Korvex::setVerbose(verbose);
        // The row's name makes the message unique, since the writer still holds the messages of
        // earlier rows.
        const QString message = QStringLiteral("routed %1").arg(QTest::currentDataTag());
        handle(QtMsgType(type), message);

        // Matches a line such as "[12] info | 1700000000000 | routed info". The level word must be
        // escaped because it contains "|", which would otherwise split the pattern into
        // alternatives.
        const QRegularExpression shape(QLatin1String("^\\[\\d+\\] ")
                                       + QRegularExpression::escape(word)
                                       + QLatin1String("\\d+ \\| ")
                                       + QRegularExpression::escape(message) + QLatin1Char('$'));
        const QStringList automatic = fileLines(m_autoLog);
        QCOMPARE(automatic.size(), 1);
        QVERIFY2(shape.match(automatic.first()).hasMatch(), qPrintable(automatic.first()));

        const QStringList install = fileLines(m_installLog);
        QCOMPARE(install.size(), inInstallLog ? 1 : 0);
        if (inInstallLog)
            QVERIFY2(shape.match(install.first()).hasMatch(), qPrintable(install.first()));

        // The line break directly after the message shows that no source place was added. This
        // holds for the non-verbose debug row too: the writer keeps the message although the
        // install log does not.
        QVERIFY(writerText().contains(message + QLatin1Char('\n')));
    }

    // A message containing this Qt phrase is dropped completely. Verbose is on so that the switch
    // cannot be the reason for its absence, and as init() chose fresh names, even a created but
    // empty file would fail the test.
    void propagateSizeHintsReachesNothing()
    {
        Korvex::setVerbose(true);
        handle(QtWarningMsg, QStringLiteral(
            "QWidgetWindow(0x1) This plugin does not support propagateSizeHints() here"));
        QVERIFY(!QFile::exists(m_autoLog));
        QVERIFY(!QFile::exists(m_installLog));
        QVERIFY(!writerText().contains(QLatin1String("propagateSizeHints")));
    }

    // A registered secret is shown as "****" wherever the message goes.
    void hiddenSecretReachesNoOutput()
    {
        const QString key = QStringLiteral("s3cr3t-key-0123456789");
        // Registration has to come before the message; the handler can only mask what it already
        // knows.
        Korvex::hideInLog(key);
        Korvex::setVerbose(true);
        handle(QtWarningMsg, QStringLiteral("run \"setuphost --startserver PRODUCTION,sock,%1\" by hand").arg(key));
        for (const QString &text : { fileLines(m_installLog).join(QLatin1Char('\n')),
                                     fileLines(m_autoLog).join(QLatin1Char('\n')), writerText() }) {
            QVERIFY(!text.contains(key));
        }
        // Missing the key would also be true of a message that was dropped. This shows that the
        // line was written and that only the key itself was replaced.
        QVERIFY(fileLines(m_autoLog).value(0).endsWith(
            QLatin1String("run \"setuphost --startserver PRODUCTION,sock,****\" by hand")));
    }

    // The source place belongs to the console form of a line only, and there to each of these
    // levels except debug. The console also spells out "Warning: " and "Critical: ", where the
    // files use the level word.
    void sourceContext_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("consoleStart");
        QTest::addColumn<bool>("suffix");
        QTest::newRow("warning") << int(QtWarningMsg) << "Warning: ctx warning" << true;
        QTest::newRow("critical") << int(QtCriticalMsg) << "Critical: ctx critical" << true;
        QTest::newRow("info") << int(QtInfoMsg) << "ctx info" << true;
        QTest::newRow("debug") << int(QtDebugMsg) << "ctx debug" << false;
    }
    void sourceContext()
    {
        QFETCH(int, type);
        QFETCH(QString, consoleStart);
        QFETCH(bool, suffix);
        Korvex::setVerbose(true);
        // The "%1" in the file name is deliberate: a line built by chained QString::arg() calls
        // would fill it with the next argument and garble the output.
        const QMessageLogContext context("src/%1file.cpp", 12, "void f()", "korvex.test");
        // Takes the part after the last ": ", so "Warning: ctx warning" gives "ctx warning". "ctx
        // info" has no separator and is used whole.
        const QString message = consoleStart.section(QLatin1String(": "), -1);
        Korvex::messageHandler(QtMsgType(type), context, message);

        const QStringList lines = writerText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString expected = consoleStart
            + (suffix ? QStringLiteral(" (src/%1file.cpp:12, void f())") : QString());
        const QRegularExpression shape(QLatin1String("^\\[\\d+\\] ")
                                       + QRegularExpression::escape(expected) + QLatin1Char('$'));
        // The last line is the one just logged; the lines before it come from earlier tests and
        // rows.
        QVERIFY2(shape.match(lines.last()).hasMatch(), qPrintable(lines.last()));

        for (const QString &path : {m_autoLog, m_installLog}) {
            const QStringList fileLine = fileLines(path);
            QCOMPARE(fileLine.size(), 1);
            QVERIFY2(!fileLine.first().contains(QLatin1String("file.cpp")), qPrintable(path));
            QVERIFY2(!fileLine.first().contains(QLatin1String("Warning: ")), qPrintable(path));
            // Ending in the bare message proves that the files carry no source suffix at all, not
            // just a different one.
            QVERIFY(fileLine.first().endsWith(QLatin1String(" | ") + message));
        }
    }

    // The log's folder does not exist, so the install log cannot be opened. The failure must stay
    // with that one output: the automatic log and the writer still get the message.
    void unwritableLogFileLosesOnlyItsLine()
    {
        Korvex::setLogFileName(m_dir.filePath(QStringLiteral("missing/folder/install.log")));
        handle(QtWarningMsg, QStringLiteral("still logged"));
        QCOMPARE(fileLines(m_autoLog).size(), 1);
        QVERIFY(writerText().contains(QLatin1String("Warning: still logged")));
    }

    void concurrentLinesStayWhole()
    {
        // The long payload makes mixed output from two threads likely to show if lines were not
        // written as a unit.
        const QString payload(500, QLatin1Char('x'));
        const int perThread = 200;
        // The lambda holds references to payload and perThread, so both threads must be finished
        // before this function returns; the waits below ensure that.
        auto work = [&](QChar tag) {
            for (int i = 0; i < perThread; ++i)
                handle(QtInfoMsg, QString(tag) + payload + QString::number(i));
        };
        QThread *a = QThread::create(work, QLatin1Char('a'));
        QThread *b = QThread::create(work, QLatin1Char('b'));
        a->start();
        b->start();
        QVERIFY(a->wait());
        QVERIFY(b->wait());
        delete a;
        delete b;

        // A whole line has one thread tag, exactly 500 x and the loop index. A line torn by the
        // other thread breaks this shape.
        const QRegularExpression whole(QLatin1String("^\\[\\d+\\] info \\| \\d+ \\| [ab]x{500}\\d+$"));
        for (const QString &path : {m_autoLog, m_installLog}) {
            const QStringList lines = fileLines(path);
            // 400 lines in each file: the count finds lost lines, which the pattern alone could
            // not.
            QCOMPARE(lines.size(), 2 * perThread);
            for (const QString &line : lines)
                QVERIFY2(whole.match(line).hasMatch(), qPrintable(path));
        }
    }

    // Environment names are case-sensitive on Linux, so the two rows are different variables
    // there. The lookup has to find either one.
    void automaticLogFilePath_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("lower case") << QByteArray("localappdata");
        QTest::newRow("other case") << QByteArray("LOCALAPPDATA");
    }
    void automaticLogFilePath()
    {
        QFETCH(QByteArray, variable);
        const QByteArray saved = qgetenv("localappdata");
        qunsetenv("localappdata");
        const QString base = m_dir.filePath(QStringLiteral("appdata-") + QString::fromLatin1(variable));
        qputenv(variable.constData(), QFile::encodeName(base));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QString path = Korvex::defaultAutomaticLogFilePath();
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // The row's variable is removed before the saved value goes back. In the first row both
        // have the same name, and the opposite order would delete the value just put back.
        qunsetenv(variable.constData());
        qputenv("localappdata", saved);

        const QString folder = base + QStringLiteral("/Telvar/Orvan/Installer");
        // Nothing here created the base folder, so its presence shows that asking for the default
        // path also makes the folders.
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY2(path.startsWith(folder + QStringLiteral("/installerlog-")), qPrintable(path));
        QVERIFY(path.endsWith(QLatin1String(".txt")));
        // 14 is the length of "/installerlog-" and 4 that of ".txt", which leaves only the time
        // stamp.
        const QString stamp = path.mid(folder.size() + 14).chopped(4);
        QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz"));
        // The text names no time zone and is parsed as local time. This keeps the digits and
        // declares them UTC, as needed for the comparison with the UTC readings taken above.
        when.setTimeSpec(Qt::UTC);
        QVERIFY2(when.isValid(), qPrintable(stamp));
        QVERIFY(when >= before.addMSecs(-1) && when <= after);
    }

    // With the variable gone from the process environment, the lookup has to fall through to the
    // user's registry key.
    void automaticLogFromUserRegistry()
    {
        const QByteArray saved = qgetenv("localappdata");
        qunsetenv("localappdata");
        const QString base = m_dir.filePath(QStringLiteral("registry-appdata"));
        QVERIFY(Platform::Registry::setValue(userEnvironment, QStringLiteral("LOCALAPPDATA"), base));
        const QString path = Korvex::defaultAutomaticLogFilePath();
        QVERIFY(Platform::Registry::removeValue(userEnvironment, QStringLiteral("LOCALAPPDATA")));
        qputenv("localappdata", saved);

        QVERIFY2(path.startsWith(base + QStringLiteral("/Telvar/Orvan/Installer/installerlog-")),
                 qPrintable(path));
        // Computing the default path does not switch logging to it; it must be set explicitly.
        Korvex::setAutomaticLogFilePath(path);
        // A debug message is enough, since the automatic log takes them without verbose mode. Its
        // arrival proves that the folder exists and can be written to.
        handle(QtDebugMsg, QStringLiteral("under the registry folder"));
        QCOMPARE(fileLines(path).size(), 1);
    }

    // The process comes first, then the user's key, then the machine's, and the first one with a
    // value wins. An empty column means that the place is left unset.
    void environmentLookupOrder_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("userExpandable");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("expected");

        QTest::newRow("process") << "p" << "" << false << "" << "p";
        QTest::newRow("process before user") << "p" << "u" << false << "m" << "p";
        QTest::newRow("user before machine") << "" << "u" << false << "m" << "u";
        QTest::newRow("machine") << "" << "" << false << "m" << "m";
        // An expandable registry value is returned as stored, with %TEMP% left in place.
        QTest::newRow("expandable unexpanded") << "" << "%TEMP%\\x" << true << ""
                                               << "%TEMP%\\x";
        QTest::newRow("nowhere") << "" << "" << false << "" << "";
    }
    void environmentLookupOrder()
    {
        QFETCH(QString, process);
        QFETCH(QString, user);
        QFETCH(bool, userExpandable);
        QFETCH(QString, machine);
        QFETCH(QString, expected);
        // Three spellings are in play: this one in the registry, upper case in the process
        // environment and lower case in the request. Each row therefore also tests that case is
        // ignored.
        const QString name = QStringLiteral("Korvex_Test_Variable");
        if (!process.isEmpty())
            qputenv("KORVEX_TEST_VARIABLE", process.toLocal8Bit());
        if (!user.isEmpty()) {
            QVERIFY(Platform::Registry::setValue(userEnvironment, name, user,
                                                 userExpandable
                                                     ? Platform::RegistryType::ExpandString
                                                     : Platform::RegistryType::String));
        }
        if (!machine.isEmpty())
            QVERIFY(Platform::Registry::setValue(machineEnvironment, name, machine));

        const QString found = Korvex::environmentVariable(QStringLiteral("korvex_test_variable"));
        // All three places are cleared before the comparison, so a failing row leaves nothing
        // behind for the next one.
        qunsetenv("KORVEX_TEST_VARIABLE");
        Platform::Registry::removeValue(userEnvironment, name);
        Platform::Registry::removeValue(machineEnvironment, name);
        QCOMPARE(found, expected);
    }

    // Without a local application-data folder (a plain Linux session) the
    // log goes with the user's other state.
    void automaticLogInStateFolder_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expectedBase");
        // "@" stands for the row's own root folder, filled in by the test because the temporary
        // path is not a constant.
        QTest::newRow("XDG_STATE_HOME") << QByteArray("@/state") << QStringLiteral("@/state");
        // The null array means that the variable is not set at all; the expected folder is then
        // the default below HOME.
        QTest::newRow("unset") << QByteArray() << QStringLiteral("@/home/.local/state");
        // Taken literally, "state" would depend on the current folder. A relative value is treated
        // like an unset one.
        QTest::newRow("relative is ignored") << QByteArray("state") << QStringLiteral("@/home/.local/state");
    }
    void automaticLogInStateFolder()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expectedBase);
        const QString root = m_dir.filePath(QStringLiteral("state-") + QLatin1String(QTest::currentDataTag()));
        stateHome.replace('@', QFile::encodeName(root));
        expectedBase.replace(QLatin1Char('@'), root);

        const QByteArray savedAppData = qgetenv("localappdata");
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        // The variable has to be gone from the process and from both registry keys: found in any
        // of them, it would decide the folder and the state folder would not be reached.
        qunsetenv("localappdata");
        QVERIFY(Platform::Registry::removeValue(userEnvironment, QStringLiteral("localappdata")));
        QVERIFY(Platform::Registry::removeValue(machineEnvironment, QStringLiteral("localappdata")));
        if (stateHome.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
        const QString folder = Korvex::automaticLogFolder();
        const QString path = Korvex::defaultAutomaticLogFilePath();
        // The environment is put back before the checks below, any of which may end the function
        // early.
        qputenv("localappdata", savedAppData);
        qputenv("XDG_STATE_HOME", savedState);
        qputenv("HOME", savedHome);

        const QString expectedFolder = expectedBase + QStringLiteral("/Telvar/Orvan/Installer");
        QCOMPARE(folder, expectedFolder);
        QVERIFY(QFileInfo(expectedFolder).isDir());
        QVERIFY2(path.startsWith(expectedFolder + QStringLiteral("/installerlog-")), qPrintable(path));
        // An empty name finds nothing and gives an empty result.
        QCOMPARE(Korvex::environmentVariable(QString()), QString());
    }

    // flush() reports success but never calls the output it is given. The writer also keeps its
    // text, so messages from before and after the call are both still there.
    void verboseWriterFlushWritesNothing()
    {
        handle(QtInfoMsg, QStringLiteral("kept in memory"));
        RecordingOutput output;
        QVERIFY(Korvex::VerboseWriter::instance()->flush(&output));
        QCOMPARE(output.calls, 0);
        // Still keeping the log: nothing was written out.
        handle(QtInfoMsg, QStringLiteral("after flush"));
        QVERIFY(writerText().contains(QLatin1String("kept in memory")));
        QVERIFY(writerText().contains(QLatin1String("after flush")));
    }

    void plainVerboseWriterOutput()
    {
        Korvex::PlainVerboseWriterOutput output;
        const QString path = m_dir.filePath(QStringLiteral("verbose.log"));
        // Append makes the second write() follow the first; without it "two" would land on top of
        // "one".
        const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;
        QVERIFY(output.write(path, mode, "one\n"));
        QVERIFY(output.write(path, mode, "two\n"));
        QCOMPARE(fileLines(path), QStringList({QStringLiteral("one"), QStringLiteral("two")}));
        // The mask keeps the user, group and other bits and drops Qt's separate owner bits. What
        // remains must equal 0644: everybody may read, only the user may write.
        QCOMPARE(QFile::permissions(path) & 0x0fff,
                 QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
        // A missing folder is not created; write() reports the failure by returning false.
        QVERIFY(!output.write(m_dir.filePath(QStringLiteral("none/verbose.log")), mode, "x"));
    }

    // init() does not reset these settings, so the first three checks hold only as long as no
    // earlier test sets an endpoint or a journey id.
    void runSettings()
    {
        QVERIFY(!Korvex::hasTelemetryEndpoint());
        QVERIFY(!Korvex::hasProtoMessagesEndpoint());
        QVERIFY(Korvex::journeyId().isNull());
        Korvex::setTelemetryEndpoint(QStringLiteral("https://127.0.0.1:1/t"));
        Korvex::setProtoMessagesEndpoint(QStringLiteral("https://127.0.0.1:1/p"));
        Korvex::setInstallerFileName(QStringLiteral("/x/installer.dat"));
        const QUuid id = QUuid::createUuid();
        Korvex::setJourneyId(id);
        QVERIFY(Korvex::hasTelemetryEndpoint());
        QCOMPARE(Korvex::telemetryEndpoint(), QStringLiteral("https://127.0.0.1:1/t"));
        QVERIFY(Korvex::hasProtoMessagesEndpoint());
        QCOMPARE(Korvex::protoMessagesEndpoint(), QStringLiteral("https://127.0.0.1:1/p"));
        QCOMPARE(Korvex::installerFileName(), QStringLiteral("/x/installer.dat"));
        QCOMPARE(Korvex::journeyId(), id);
        // On because init() has set both paths; clearing a path further down is what switches that
        // log off.
        QVERIFY(Korvex::isLogToFileEnabled());
        QVERIFY(Korvex::isAutomaticLogEnabled());
        Korvex::setLogFileName(QString());
        Korvex::setAutomaticLogFilePath(QString());
        QVERIFY(!Korvex::isLogToFileEnabled());
        QVERIFY(!Korvex::isAutomaticLogEnabled());
        // An empty address counts as having no endpoint.
        Korvex::setTelemetryEndpoint(QString());
        QVERIFY(!Korvex::hasTelemetryEndpoint());
    }

    void loggingCategories()
    {
        // The comparison includes the order of the names, not just which ones are present.
        QCOMPARE(Korvex::loggingCategories(),
                 QStringList({QStringLiteral("korvex.componentChecker"),
                              QStringLiteral("korvex.resources"),
                              QStringLiteral("korvex.translations"),
                              QStringLiteral("korvex.network")}));
        for (const QLoggingCategory *category :
             {&Korvex::lcComponentChecker(), &Korvex::lcNetwork(), &Korvex::lcResources(),
              &Korvex::lcTranslations()}) {
            QVERIFY(category->isDebugEnabled());
            QVERIFY(category->isInfoEnabled());
            QVERIFY(category->isWarningEnabled());
            QVERIFY(category->isCriticalEnabled());
        }
        // Filter rules apply to the whole process. The wildcard switches off every level of these
        // categories, warnings included, and the empty rule set below brings the defaults back for
        // later tests.
        QLoggingCategory::setFilterRules(QStringLiteral("korvex.* = false"));
        QVERIFY(!Korvex::lcNetwork().isWarningEnabled());
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(Korvex::lcNetwork().isWarningEnabled());
    }

    // A separate process, to see the console and the end of the process.
    void processOutputs_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("fatal");
        QTest::newRow("plain") << QStringList() << false << false;
        QTest::newRow("verbose") << QStringList({QStringLiteral("--verbose")}) << true << false;
        QTest::newRow("fatal") << QStringList({QStringLiteral("--fatal")}) << false << true;
    }
    void processOutputs()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, verbose);
        QFETCH(bool, fatal);
        QProcess fixture;
        fixture.setProgram(OrvanTest::binaryPath(
            QStringLiteral("tests/installer/foundation/logging_fixture")));
        fixture.setArguments(options + QStringList({QStringLiteral("--log-file"), m_installLog,
                                                    QStringLiteral("--auto-log"), m_autoLog}));
        fixture.start();
        QVERIFY(fixture.waitForFinished());
        // A fatal message may end the process by a signal or by a failure code, depending on the
        // platform and build; either is accepted.
        if (fatal)
            QVERIFY(fixture.exitStatus() == QProcess::CrashExit || fixture.exitCode() != 0);
        else
            QCOMPARE(fixture.exitCode(), 0);

        const QStringList console = QString::fromLocal8Bit(fixture.readAllStandardOutput())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!console.isEmpty());
        // The clock starts with the first message (normally "[0] "; a busy
        // machine may show a millisecond or two) and never goes back.
        const QRegularExpression elapsed(QStringLiteral("^\\[(\\d+)\\] "));
        // Builds that record the message context (Debug) end every line but
        // a debug one with the fixture's source place; others carry none.
        const QRegularExpression first(verbose
            ? QStringLiteral("^\\[\\d+\\] fixture debug$")
            : QStringLiteral("^\\[\\d+\\] fixture info( \\(\\S*logging_fixture\\.cpp:\\d+, .*main.*\\))?$"));
        // With --verbose the console opens with the debug line. Without it debug lines are held
        // back, so the info line comes first.
        QVERIFY2(first.match(console.first()).hasMatch(), qPrintable(console.first()));
        qint64 previous = 0;
        for (const QString &line : console) {
            const QRegularExpressionMatch match = elapsed.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // Equal values are allowed, since several messages can fall within the same
            // millisecond.
            QVERIFY(match.captured(1).toLongLong() >= previous);
            previous = match.captured(1).toLongLong();
        }
        const QString text = console.join(QLatin1Char('\n'));
        QCOMPARE(text.contains(QLatin1String("fixture debug")), verbose);
        QVERIFY(text.contains(QLatin1String("] fixture info")));
        QVERIFY(text.contains(QLatin1String("] Warning: fixture warning")));
        QVERIFY(text.contains(QLatin1String("] Critical: fixture critical")));

        const QString install = fileLines(m_installLog).join(QLatin1Char('\n'));
        const QString automatic = fileLines(m_autoLog).join(QLatin1Char('\n'));
        // The install log follows the verbose switch just as the console does, while the automatic
        // log has the debug line in every row.
        QCOMPARE(install.contains(QLatin1String("debug | ")), verbose);
        QVERIFY(automatic.contains(QLatin1String("debug | ")));
        for (const QString &log : {install, automatic}) {
            QVERIFY(log.contains(QLatin1String("info | ")));
            QVERIFY(log.contains(QLatin1String("warning | ")));
            QVERIFY(log.contains(QLatin1String("critical | ")));
            QVERIFY(!log.contains(QLatin1String("Warning: ")));
        }
        for (const QString &output : {text, install, automatic})
            QVERIFY(!output.contains(QLatin1String("propagateSizeHints")));
        // The fatal line must have reached the console and both files before the process ended, so
        // none of them may depend on an orderly shutdown.
        if (fatal) {
            QVERIFY(text.contains(QLatin1String("] Fatal: fixture fatal")));
            QVERIFY(install.contains(QLatin1String("fatal | ")));
            QVERIFY(automatic.contains(QLatin1String("fatal | ")));
        } else {
            // Logged after the verbose writer was destroyed at exit.
            const QString late = QStringLiteral("late message, writer gone");
            QVERIFY(text.contains(QLatin1String("] Warning: ") + late));
            // Each log must end with this message, which shows that the handler still writes to
            // the files without the writer and that nothing is logged after it.
            QVERIFY(install.endsWith(late));
            QVERIFY(automatic.endsWith(late));
        }
    }
};

ORVAN_TEST_MAIN(tst_Logging)
#include "tst_logging.moc"
