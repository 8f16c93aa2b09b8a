/*
 * Checks the helper functions for command lines, processes, waiting, error texts, environment
 * references and locale names, mostly as tables of input and exact output. Splitting and building
 * a Windows command line are tested separately first and then chained, since what one writes the
 * other must read back unchanged. The test that starts a detached program runs a shell script and
 * so needs a system with /bin/sh.
 */
#include "foundation/utils.h"
#include "common/orvantest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("quotes of both kinds and an escaped quote")
            << QStringLiteral("setup.exe plain \"two words\" 'more words' say\\\"hi")
            << QStringList{"setup.exe", "plain", "two words", "more words", "say\"hi"};
        // A closing quote does not end the argument; it runs on to the next blank outside quotes.
        // The next row shows the same for a quote that opens inside a word.
        QTest::newRow("quoted part joined to letters")
            << QStringLiteral("p \"two words\"tail next")
            << QStringList{"p", "two wordstail", "next"};
        QTest::newRow("quote opening inside a word")
            << QStringLiteral("p a\"b c\"d") << QStringList{"p", "ab cd"};
        // A backslash is special just before a quote. The one before the blank does not join "end"
        // to the path, and the doubled one is not halved.
        QTest::newRow("backslashes not before a quote stay")
            << QStringLiteral("p C:\\dir\\\\sub\\ end\\")
            << QStringList{"p", "C:\\dir\\\\sub\\", "end\\"};
        // Before a quote, two backslashes stand for one, and the quote keeps its meaning. The
        // argument is closed here with one backslash at its end.
        QTest::newRow("even backslashes before a quote")
            << QStringLiteral("p \"a b\\\\\" next") << QStringList{"p", "a b\\", "next"};
        // Three backslashes and a quote: the first two give one backslash and the third makes the
        // quote literal, so the argument holds one backslash, then the quote.
        QTest::newRow("odd backslashes before a quote")
            << QStringLiteral("p a\\\\\\\"b") << QStringList{"p", "a\\\"b"};
        QTest::newRow("escaped single quote")
            << QStringLiteral("p it\\'s") << QStringList{"p", "it's"};
        // Inside one kind of quote the other kind is plain text, as the next row shows the other
        // way round.
        QTest::newRow("single quote inside double quotes")
            << QStringLiteral("p \"it's here\"") << QStringList{"p", "it's here"};
        QTest::newRow("double quote inside single quotes")
            << QStringLiteral("p 'say \"x\"'") << QStringList{"p", "say \"x\""};
        // A pair of quotes makes an argument even with nothing between them, where plain blanks do
        // not.
        QTest::newRow("empty quoted argument") << QStringLiteral("p \"\" ''")
                                               << QStringList{"p", "", ""};
        // Tab, line feed, no-break space (0xA0) and em space (0x2003) separate arguments as well.
        // The blank at the end does not produce an empty argument.
        QTest::newRow("other blanks")
            << QString(QStringLiteral("p\ta\nb") + QChar(0xA0) + QStringLiteral("c") + QChar(0x2003) + QStringLiteral("d "))
            << QStringList{"p", "a", "b", "c", "d"};
        // A quote left open runs to the end of the text and its content is kept.
        QTest::newRow("unterminated quote") << QStringLiteral("p \"a b") << QStringList{"p", "a b"};
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("blanks only") << QStringLiteral("  \t ") << QStringList();
    }
    void split()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, arguments);
        QCOMPARE(Korvex::splitWindowsCommandLine(commandLine), arguments);
    }

    void build_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("commandLine");
        // The program is quoted for its blank and its slashes become backslashes. One blank
        // follows the program and each argument brings one of its own, hence two blanks before x.
        QTest::newRow("program with blank and slashes, plain and empty argument")
            << QStringLiteral("C:/Program Files/x.exe") << QStringList{"x", ""}
            << QStringLiteral("\"C:\\Program Files\\x.exe\"  x \"\"");
        // Quotes already present are not doubled, though the slashes inside still change. Without
        // arguments the blank after the program remains.
        QTest::newRow("quoted program stays as it is")
            << QStringLiteral("\"C:/a b/x.exe\"") << QStringList()
            << QStringLiteral("\"C:\\a b\\x.exe\" ");
        // An empty program contributes neither quotes nor its blank, so just the one in front of
        // the argument is left.
        QTest::newRow("empty program") << QString() << QStringList{"a"} << QStringLiteral(" a");
        // The last backslash is doubled because a closing quote follows; a single one would escape
        // that quote and let the argument swallow what comes next.
        QTest::newRow("blank and trailing backslash")
            << QStringLiteral("p") << QStringList{"C:\\my dir\\"}
            << QStringLiteral("p  \"C:\\my dir\\\\\"");
        QTest::newRow("double quote") << QStringLiteral("p") << QStringList{"a\"b"}
                                      << QStringLiteral("p  a\\\"b");
        // Backslashes before a quote are doubled and one more escapes the quote itself: 2 become 2
        // * 2 + 1 = 5.
        QTest::newRow("backslashes before a double quote")
            << QStringLiteral("p") << QStringList{"a\\\\\"b"}
            << QStringLiteral("p  a\\\\\\\\\\\"b");
        QTest::newRow("backslashes elsewhere stay")
            << QStringLiteral("p") << QStringList{"C:\\dir\\", "\\\\server\\share"}
            << QStringLiteral("p  C:\\dir\\ \\\\server\\share");
        // The splitter treats single quotes as quotes too, so an argument with one has to be
        // enclosed in double quotes.
        QTest::newRow("single quote is quoted")
            << QStringLiteral("p") << QStringList{"it's"} << QStringLiteral("p  \"it's\"");
    }
    void build()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, commandLine);
        QCOMPARE(Korvex::buildWindowsCommandLine(program, arguments), commandLine);
    }

    // Whatever an argument holds, it comes back alone and whole: none splits
    // in two, none swallows the next one.
    void buildThenSplitRoundTrips_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QStringList nasty = {
            QString(), QStringLiteral(" "), QStringLiteral("plain"), QStringLiteral("two words"),
            QStringLiteral("\""), QStringLiteral("\"\""), QStringLiteral("\\"), QStringLiteral("\\\\"),
            QStringLiteral("\\\""), QStringLiteral("\\\\\""), QStringLiteral("a\\\\\"b c"),
            QStringLiteral("ends with \\"), QStringLiteral("ends with \\\\"),
            QStringLiteral("C:\\Program Files\\"), QStringLiteral("\\\\server\\share\\"),
            QStringLiteral("'"), QStringLiteral("it's"), QStringLiteral("'single quoted'"),
            QStringLiteral("\\'"), QStringLiteral("a\\'b"), QStringLiteral("\" --inject \""),
            QStringLiteral("x\" y"), QStringLiteral("tab\there"), QStringLiteral("line\nbreak"),
            QString(QStringLiteral("nb") + QChar(0xA0) + QStringLiteral("sp")),
            QStringLiteral("%PATH%"), QStringLiteral("Key=Value with \"quotes\" and \\")
        };
        // With no arguments at all, the program must come back alone.
        QTest::newRow("each alone, between two") << QStringList();
        for (const QString &argument : nasty) {
            QTest::newRow(qPrintable(QStringLiteral("[%1]").arg(argument)))
                << QStringList{QStringLiteral("before"), argument, QStringLiteral("after")};
        }
        QTest::newRow("all together") << nasty;
    }
    void buildThenSplitRoundTrips()
    {
        QFETCH(QStringList, arguments);
        const QString commandLine =
            Korvex::buildWindowsCommandLine(QStringLiteral("C:/Program Files/setup host.exe"), arguments);
        const QStringList split = Korvex::splitWindowsCommandLine(commandLine);
        // The program comes back without its quotes and with backslashes. value(0) gives an empty
        // string if the list is empty, so the test fails instead of crashing.
        QCOMPARE(split.value(0), QStringLiteral("C:\\Program Files\\setup host.exe"));
        QCOMPARE(split.mid(1), arguments);
    }

    void rawArgumentsAreTheProcessArguments()
    {
        const QStringList raw = Korvex::rawCommandLineArguments();
        QVERIFY(!raw.isEmpty());
        // The first argument may be a relative path, so just the file names are compared.
        QCOMPARE(QFileInfo(raw.first()).fileName(),
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(raw, QCoreApplication::arguments());
    }

    void startDetached()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A recognisable value that a failed start must leave untouched.
        qint64 pid = -7;
        QVERIFY(!Korvex::startDetachedProcess(dir.filePath(QStringLiteral("missing.exe")), {},
                                              dir.path(), &pid));
        QCOMPARE(pid, qint64(-7));

        // A program written without its executable bit is made runnable.
        const QString script = dir.filePath(QStringLiteral("tool.exe"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script writes to a temporary name and renames it, so once the output file exists it
        // is complete. "$1" is quoted because the argument passed below contains a blank.
        file.write("#!/bin/sh\npwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(Korvex::startDetachedProcess(script, {QStringLiteral("out file")}, dir.path(), &pid));
        QVERIFY(pid > 0);
        QVERIFY(QFileInfo(script).isExecutable());
        // Others had no access to the file before, and making it runnable must not give them the
        // right to execute it.
        QVERIFY(!(QFileInfo(script).permissions() & QFile::ExeOther));
        const QString out = dir.filePath(QStringLiteral("out file"));
        // A detached process can't be waited for, so its output file is polled for up to 20
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
        QFile result(out);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // Temporary directories can be reached through symbolic links, so both paths are resolved
        // first. Trimming removes the line end that pwd prints.
        QCOMPARE(QDir(QString::fromLocal8Bit(result.readAll()).trimmed()).canonicalPath(),
                 QDir(dir.path()).canonicalPath());
    }

    // The caller waits at least as long as asked, and queued work still runs.
    void processEventsWhileWaiting()
    {
        bool ran = false;
        // A queued call runs when events are processed, so the flag stays false if the wait merely
        // sleeps.
        QMetaObject::invokeMethod(this, [&ran]() { ran = true; }, Qt::QueuedConnection);
        QVERIFY(Korvex::processEventsFor(30) >= 30);
        QVERIFY(ran);
    }

    void describeWindowsError_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("text");
        // The code follows the text as eight hexadecimal digits: 126 is 0x0000007e.
        QTest::newRow("module not found")
            << quint32(126) << QStringLiteral("The specified module could not be found. (0x0000007e)");
        // A line break at the end of the message is kept, so it lands between the text and the
        // code.
        QTest::newRow("access denied")
            << quint32(5) << QStringLiteral("Access is denied.\r\n (0x00000005)");
        // Without a message just the code is left, still with the blank in front of it.
        QTest::newRow("unknown code") << quint32(0xDEADBEEF) << QStringLiteral(" (0xdeadbeef)");
    }
    void describeWindowsError()
    {
        QFETCH(quint32, code);
        QFETCH(QString, text);
        QCOMPARE(Korvex::describeWindowsError(code), text);
    }

    void expandEnvironment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("unset variable") << QStringLiteral("%KORVEX_TEST_UNSET%/x") << QStringLiteral("/x");
        QTest::newRow("unmatched percent") << QStringLiteral("50%") << QStringLiteral("50%");
        // Two percent signs in a row form a reference with an empty name and vanish; they are not
        // a way to write one percent sign.
        QTest::newRow("doubled percent") << QStringLiteral("a%%b") << QStringLiteral("ab");
        QTest::newRow("set variable") << QStringLiteral("<%KORVEX_TEST_VALUE%>") << QStringLiteral("<v a l>");
        // The variable is set in capitals and must be found by a small-letter name even where the
        // environment itself distinguishes letter case.
        QTest::newRow("any letter case") << QStringLiteral("%korvex_test_value%") << QStringLiteral("v a l");
        // Percent signs pair up from the left: the first four form two references, and the fifth
        // has no partner, so "%rest" stays as it is.
        QTest::newRow("two references, one unmatched")
            << QStringLiteral("%KORVEX_TEST_VALUE%-%KORVEX_TEST_VALUE%-%rest")
            << QStringLiteral("v a l-v a l-%rest");
        QTest::newRow("no reference") << QStringLiteral("plain") << QStringLiteral("plain");
    }
    void expandEnvironment()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        qputenv("KORVEX_TEST_VALUE", "v a l");
        qunsetenv("KORVEX_TEST_UNSET");
        QCOMPARE(Korvex::expandEnvironmentReferences(text), expanded);
    }

    void localeFallbacks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("names");
        // The last part is cut off at its hyphen again and again, which orders the names from the
        // most specific to the most general.
        QTest::newRow("three parts") << QStringLiteral("zh-Hant-TW")
                                     << QStringList{"zh-Hant-TW", "zh-Hant", "zh"};
        QTest::newRow("no hyphen") << QStringLiteral("de") << QStringList{"de"};
        // Cutting at a hyphen in first place would leave an empty name, so the list ends with the
        // full one.
        QTest::newRow("leading hyphen") << QStringLiteral("-de") << QStringList{"-de"};
        QTest::newRow("underscore is no separator") << QStringLiteral("de_DE") << QStringList{"de_DE"};
    }
    void localeFallbacks()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, names);
        QCOMPARE(Korvex::localeFallbackNames(name), names);
    }

    void commaSeparator()
    {
        const QRegExp separator = Korvex::commaSeparatorRegExp();
        QCOMPARE(separator.pattern(), QStringLiteral("(, |,)"));
        // A separator takes at most one blank with it. Of the two blanks after the last comma one
        // belongs to the separator, and the other stays in " d".
        QCOMPARE(QStringLiteral("a, b,c,  d").split(separator),
                 (QStringList{"a", "b", "c", " d"}));
    }
};

ORVAN_TEST_MAIN(tst_Utils)
#include "tst_utils.moc"
