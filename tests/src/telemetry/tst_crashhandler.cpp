/*
 * Lets a separate fixture program crash and checks what it leaves behind: the dump, the two-line
 * note, the upload record and the request that reached a local store. crash() does the common
 * work: it empties the crash folder, opens the store or picks a port where nothing listens, writes
 * an edition file pointing there and waits for the fixture to die. The tests then read the crash
 * folder and the sink, and must do so before the next run, which empties the folder again. Only
 * the last test stays within its own process.
 */
#include "common/orvantest.h"
#include "common/sinkpeer.h"

#include "telemetry/crashhandler.h"
#include "telemetry/crashuploader.h"

#include "src/plantedlink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <csignal>
#include <functional>

namespace {
const char key[] = "0123456789abcdef0123456789abcdef";

// The fixture inherits XDG_DATA_HOME from this process, so both arrive at the same folder. The
// variable must be set: crash() removes this folder with all its contents, and an empty value
// would place it directly below the file system's root.
QString crashFolderOfFixture()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/LauncherCrashes");
}

// The value of one form field of a multipart body.
QByteArray formField(const QByteArray &body, const QByteArray &name)
{
    // The closing quote belongs to the marker, so a field is not mistaken for one whose name
    // merely begins the same.
    const QByteArray marker = "name=\"" + name + "\"";
    const int at = body.indexOf(marker);
    if (at < 0)
        return QByteArray();
    // The value starts after the blank line that ends the part's headers, four bytes further on,
    // and stops at the line break before the next boundary. A part with name="branch", a blank
    // line and CHINA gives CHINA. A value that itself holds a line starting with two hyphens would
    // be cut there.
    const int start = body.indexOf("\r\n\r\n", at) + 4;
    const int end = body.indexOf("\r\n--", start);
    return body.mid(start, end - start);
}
} // namespace

class tst_CrashHandler : public QObject
{
    Q_OBJECT

private:
    // Runs the fixture against a store answering status (0: nothing listens);
    // prepare, when given, fills the emptied crash folder first.
    void crash(const QStringList &arguments, int status, OrvanTest::SinkPeer &sink, int *exitSignal,
               const QString &userDomain = QString(), const std::function<void()> &prepare = {})
    {
        // Emptied before prepare runs, so that whatever prepare plants survives and the single
        // dump the tests expect can only come from this run.
        QDir(crashFolderOfFixture()).removeRecursively();
        if (prepare)
            prepare();
        int port = 0;
        if (status > 0) {
            // The sink belongs to the caller, because the tests read the received requests after
            // this function has returned.
            QVERIFY(sink.start(QDir::temp().filePath("minidumps.json"), status));
            port = sink.port();
        } else {
            // Listening without a port number makes the system pick a free one. The probe closes
            // at the end of this block, so the port is known but connections to it are refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QString edition = QDir::temp().filePath(QStringLiteral("edition.json"));
        // The 20 seconds allowed for the upload fit well within the 60 seconds the fixture is
        // given below. The domain is the one that USERDNSDOMAIN is compared with.
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{
                                                            { "minidumpUrl",
                                                              QStringLiteral("http://127.0.0.1:%1/api/37/minidump/?sentry_key=%2")
                                                                      .arg(port)
                                                                      .arg(key) },
                                                            { "crashUploadWaitSeconds", 20 },
                                                            { "internalDirectoryDomain", "CORP.TELVAR.TEST" },
                                                    })
                                              .toJson());
        QProcess fixture;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVAN_EDITION_CONFIG", edition);
        // A domain set on the machine that runs the tests would otherwise reach the fixture and
        // add annotations that some tests expect to be absent.
        environment.remove("USERDNSDOMAIN");
        if (!userDomain.isEmpty())
            environment.insert("USERDNSDOMAIN", userDomain);
        // The sanitizers' own crash handling would stand in for ours.
        environment.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0");
        fixture.setProcessEnvironment(environment);
        fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fixture.start(OrvanTest::binaryPath("tests/src/crashfixture"), arguments);
        QVERIFY(fixture.waitForFinished(60000));
        // After a crash QProcess gives the signal's number as the exit code on Unix, for example
        // 11 for SIGSEGV. A check that fails in here leaves only this helper, not the test, and
        // exitSignal then keeps the caller's 0.
        QCOMPARE(fixture.exitStatus(), QProcess::CrashExit);
        *exitSignal = fixture.exitCode();
    }

private slots:
    // The crash note and the upload record are made anew: a link or another
    // name of a player's file at their names is replaced, and the player's
    // file is neither written nor made.
    void notesReplacePlantedNames_data()
    {
        PlantedLink::addKindRows();
    }
    void notesReplacePlantedNames()
    {
        QFETCH(QString, kind);
        const QDir folder(crashFolderOfFixture());
        const QString player = QDir::temp().filePath("player/");
        // Emptied for each kind, so that files made for the previous row cannot influence the
        // comparison.
        QDir(player).removeRecursively();
        const QStringList names{ "crash.txt", "crash_history.crs" };
        bool planted = false;
        OrvanTest::SinkPeer sink;
        int exitSignal = 0;
        // The names have to be planted through prepare: crash() removes the folder first, so
        // anything put there earlier would be gone before the fixture starts.
        crash({ "segv" }, 200, sink, &exitSignal, QString(), [&] {
            planted = PlantedLink::plant(folder.filePath(names.at(0)), player + names.at(0), kind)
                    && PlantedLink::plant(folder.filePath(names.at(1)), player + names.at(1), kind);
        });
        // Without this check, a planting that failed would let the test pass on ordinary files.
        QVERIFY(planted);
        QCOMPARE(exitSignal, SIGSEGV);
        for (const QString &name : names) {
            // Two checks are needed, because a second name of the same file is not a symbolic
            // link: only the state of the player's file shows whether it was written through.
            QVERIFY2(PlantedLink::playerUntouched(player + name, kind), qPrintable(name));
            QVERIFY2(!QFileInfo(folder.filePath(name)).isSymLink(), qPrintable(name));
        }
        const QList<QByteArray> note = OrvanTest::readFile(folder.filePath("crash.txt")).split('\n');
        QCOMPARE(note.size(), 3);
        QVERIFY(note.at(0).contains(" Crashed, minidump saved at "));
        QVERIFY(note.at(1).endsWith(" Crash dump uploaded - RESULT_SUCCEEDED"));
        QVERIFY(OrvanTest::readFile(folder.filePath("crash_history.crs")).endsWith("\t1\n"));
    }

    void crashLeavesDumpNoteAndUpload_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("result");
        // The three rows separate a store that accepts, one that answers with a refusal and one
        // that cannot be reached; status 0 makes crash() leave the port closed.
        QTest::newRow("segv, stored") << "segv" << 200 << SIGSEGV << "RESULT_SUCCEEDED";
        QTest::newRow("abort, refused") << "abort" << 403 << SIGABRT << "RESULT_REJECTED";
        QTest::newRow("segv, no store") << "segv" << 0 << SIGSEGV << "RESULT_FAILED";
    }

    void crashLeavesDumpNoteAndUpload()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(int, signal);
        QFETCH(QString, result);
        OrvanTest::SinkPeer sink;
        int exitSignal = 0;
        crash({ mode }, status, sink, &exitSignal);
        QCOMPARE(exitSignal, signal);

        const QDir folder(crashFolderOfFixture());
        const QStringList dumps = folder.entryList({ "*.dmp" }, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        // Dropping the four characters of ".dmp" leaves the dump's id, which has to reappear in
        // the dump, the note, the annotations and the upload.
        const QString id = dumps.first().chopped(4);
        // The pattern is that of a random UUID in lower case: the third group starts with the
        // version 4, the fourth with 8, 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                        .match(id)
                        .hasMatch());
        const QByteArray dump = OrvanTest::readFile(folder.filePath(dumps.first()));
        QVERIFY(dump.startsWith("ORVAN-CRASHDUMP 1\nid " + id.toLatin1() + "\nsignal " + QByteArray::number(signal)));
        // The leading line feed ties each name to the start of a line. Finding the end mark shows
        // that the dump was not cut off halfway.
        for (const char *section : { "\nregisters\nrip ", "\nbacktrace\n", "\nmaps\n", "\nannotations\n", "\nend\n" })
            QVERIFY2(dump.contains(section), section);
        QVERIFY(dump.contains("\nfull 0\n"));
        const QMap<QString, QString> annotations = CrashUploader::readAnnotations(dump);
        QCOMPARE(annotations.value("state"), QStringLiteral("starting"));
        QCOMPARE(annotations.value("branch"), QStringLiteral("CHINA"));
        QCOMPARE(annotations.value("build"), QStringLiteral("2430257"));
        QVERIFY(!annotations.contains("domain"));
        // This annotation is itself a JSON text and is parsed a second time. Its minidump_id must
        // equal the name of the dump file, so that the two can be matched.
        const QJsonObject context = QJsonDocument::fromJson(annotations.value("sentry").toUtf8()).object();
        QCOMPARE(context.value("tags").toObject().value("minidump_id").toString(), id);
        QCOMPARE(context.value("release").toString(), QStringLiteral("2430257"));
        QCOMPARE(context.value("environment").toString(), QStringLiteral("release"));

        const QList<QByteArray> note = OrvanTest::readFile(folder.filePath("crash.txt")).split('\n');
        QCOMPARE(note.size(), 3); // two lines and the final line feed
        QVERIFY(note.at(0).endsWith(" Crashed, minidump saved at " + QFile::encodeName(folder.filePath(id + ".dmp"))));
        // The time stamp takes exactly 24 characters: 10 for the date, the T, 8 for the time, the
        // dot, 3 for the milliseconds and the Z.
        QVERIFY(QDateTime::fromString(QString::fromLatin1(note.at(0).left(24)), "yyyy-MM-ddTHH:mm:ss.zzzZ").isValid());
        QVERIFY(note.at(1).endsWith(" Crash dump uploaded - " + result.toLatin1()));
        // The record is written for a stored dump only; a refused or failed upload leaves no such
        // file.
        QCOMPARE(folder.exists("crash_history.crs"), result == "RESULT_SUCCEEDED");

        if (status > 0) {
            // One request for the refused upload as well: a 403 is not followed by another
            // attempt.
            QCOMPARE(sink.count(), 1);
            const QJsonObject request = sink.requests().first();
            QCOMPARE(request.value("path").toString(), QStringLiteral("/api/37/minidump/?sentry_key=%1").arg(key));
            const QByteArray body = OrvanTest::SinkPeer::body(request);
            QCOMPARE(formField(body, "branch"), QByteArray("CHINA"));
            QCOMPARE(formField(body, "application"), QByteArray("Launcher"));
            QVERIFY(formField(body, "sentry").contains("\"minidump_id\":\"" + id.toLatin1() + "\""));
            QVERIFY(body.contains("name=\"upload_file_minidump\"; filename=\"" + id.toLatin1() + ".dmp\""));
            // formField() puts the name between quotes, so passing the text from the field's name
            // up to the end of the file name, inner quotes included, rebuilds the whole header.
            // The uploaded bytes must equal the dump on disk.
            QCOMPARE(formField(body, "upload_file_minidump\"; filename=\"" + id.toLatin1() + ".dmp"), dump);
        }
    }

    void fullDumpCarriesWritableMemory()
    {
        OrvanTest::SinkPeer sink;
        int exitSignal = 0;
        // The switch is recognised although it stands at the end of another argument. Status 0
        // will do, because this test looks at the dump and not at its upload.
        crash({ "segv", "--x=/fulldump" }, 0, sink, &exitSignal);
        QCOMPARE(exitSignal, SIGSEGV);
        const QDir folder(crashFolderOfFixture());
        const QStringList dumps = folder.entryList({ "*.dmp" }, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        const QByteArray dump = OrvanTest::readFile(folder.filePath(dumps.first()));
        QVERIFY(dump.contains("\nfull 1\n"));
        QVERIFY(dump.contains("\nmemory "));
    }

    void domainAnnotationsOnlyOnTheInternalDomain_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("annotated");
        QTest::newRow("internal") << "CORP.TELVAR.TEST" << true;
        // The domains are compared with regard to case, so the same name in small letters counts
        // as a foreign domain.
        QTest::newRow("other letter case") << "corp.telvar.test" << false;
    }

    void domainAnnotationsOnlyOnTheInternalDomain()
    {
        QFETCH(QString, domain);
        QFETCH(bool, annotated);
        OrvanTest::SinkPeer sink;
        int exitSignal = 0;
        crash({ "abort" }, 0, sink, &exitSignal, domain);
        const QDir folder(crashFolderOfFixture());
        const QStringList dumps = folder.entryList({ "*.dmp" }, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        const auto annotations = CrashUploader::readAnnotations(OrvanTest::readFile(folder.filePath(dumps.first())));
        // The computer name goes with the domain: both annotations are present or both are
        // missing.
        QCOMPARE(annotations.contains("domain"), annotated);
        QCOMPARE(annotations.contains("computerName"), annotated);
        if (annotated)
            QCOMPARE(annotations.value("domain"), domain);
    }

    void annotationsKeepTheLastValue()
    {
        setCrashAnnotation("state", "mainwindow");
        setCrashAnnotation("state", "closing");
        QCOMPARE(crashAnnotations().value("state"), QStringLiteral("closing"));
        // A count of 1 shows that the second call replaced the entry instead of adding another
        // beside it.
        QCOMPARE(crashAnnotations().count("state"), 1);
    }
};

ORVAN_TEST_MAIN(tst_CrashHandler)
#include "tst_crashhandler.moc"
