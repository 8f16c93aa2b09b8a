/*
 * Runs a download task against a local content server and checks what comes back: results, files
 * on disk, exception texts, log lines and progress. Most tests build a task from an address on the
 * server, run it through a future, and let a helper turn that future into a plain record of
 * results or exception, so that checks need no try blocks. The served folder, the test payload and
 * the running server are set up once and shared by the tests. The server's misbehaviour is driven
 * by a JSON fault file, which one test rewrites for each of its rows and then puts back.
 */
#include "contentserver.h"
#include "metadata/downloadfiletask.h"

#include "common/orvantest.h"
#include "src/logcapture.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <limits>

using namespace Korvex;

namespace {

// Outcome of one task, flattened so that a test can compare fields. The authType and authItem
// fields carry information only when authentication is true; otherwise they keep their defaults.
struct Run
{
    QList<FileTaskResult> results;
    QString exception;    // message of a TaskException, empty when none
    bool authentication = false;
    AuthenticationRequiredException::Type authType = AuthenticationRequiredException::Server;
    FileTaskItem authItem;
};

// Waits for the task and turns its outcome into a Run. It polls with qWait rather than blocking at
// once, so events of this thread are still handled while the task works. After 120 seconds the
// polling stops, but waitForFinished then blocks without a limit; a test that expects a possible
// hang calls endsWithin first.
Run finish(QFuture<FileTaskResult> future)
{
    Run run;
    // The task ends on its own within the server's answers.
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 120000)
        QTest::qWait(20);
    try {
        // An exception stored in the future is thrown again here, in the test's thread. A canceled
        // future without one just returns, which is what the cancel test relies on.
        future.waitForFinished();
    } catch (const AuthenticationRequiredException &e) {
        run.authentication = true;
        run.authType = e.type();
        run.authItem = e.taskItem();
        run.exception = e.message();
    } catch (const TaskException &e) {
        run.exception = e.message();
    }
    // The count is taken after the wait, when no further results can be added.
    const int count = future.resultCount();
    for (int i = 0; i < count; ++i)
        run.results.append(future.resultAt(i));
    return run;
}

// A task that does not end on its own within the wait is canceled, so that
// a test of a limit fails rather than hangs; false then.
bool endsWithin(QFuture<FileTaskResult> future, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < ms)
        QTest::qWait(20);
    if (future.isFinished())
        return true;
    // Canceling only asks the task to stop, so the wait that follows is needed before the caller
    // destroys the task. It returns once the task has reacted.
    future.cancel();
    future.waitForFinished();
    return false;
}

// Returns an empty array both for an empty file and for one that cannot be opened. Comparing with
// non-empty expected bytes therefore also proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Holds the fixture shared by the tests. Qt Test calls the private slots in the order they are
// declared, with initTestCase first, and feeds a test from the slot of the same name ending in
// _data. Served files and faults outlive a single test, so one that changes them has to restore
// them.
class tst_DownloadFileTask : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;
    // The bytes of payload.bin, kept in memory to compare with downloaded copies.
    QByteArray m_payload;
    ContentServer m_server;
    QString m_faults;
    // Faults in force outside limits(), keyed by request path. The paths must match those used in
    // singleItem_data().
    const QByteArray m_baseFaults = R"({"/moved.txt": {"mode": "status", "code": 302},
                                         "/gzcut.bin": {"mode": "gzipcut"}, "/gz.bin": {"mode": "gzip"}})";

    // Replaces the whole fault file; nothing of the earlier content is merged. The file is closed
    // when the local QFile goes out of scope, so the new text is on disk once this returns true.
    bool writeFaults(const QByteArray &faults) const
    {
        QFile file(m_faults);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(faults) == faults.size();
    }

    // Builds an item for a path on the plain http server. Without a target the task picks the file
    // itself, and a test has to read its path from the result's target().
    FileTaskItem item(const QString &path, const QString &target = QString())
    {
        return FileTaskItem(m_server.url(path).toString(), target);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
        // Gives 300000 bytes that repeat the letters A to Q, since index 16 gives Q and index 17
        // gives A again. The limits test depends on this exact size for its 299999 and 300000 byte
        // rows.
        for (int i = 0; i < 300000; ++i)
            m_payload.append(char('A' + i % 17));
        QFile file(m_root + "/payload.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_payload);
        // Closed before the copies below are made, because bytes still in the write buffer would
        // be missing from them.
        file.close();
        // The copies give the gzip faults paths of their own, so payload.bin itself stays free of
        // faults for the other tests.
        for (const char *name : { "/gzcut.bin", "/gz.bin" })
            QVERIFY(QFile::copy(m_root + "/payload.bin", m_root + name));
        QFile small(m_root + "/small.txt");
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("small");
        small.close();
        m_faults = m_dir.filePath(QStringLiteral("faults.json"));
        QVERIFY(writeFaults(m_baseFaults));
        // Comes last because the server is given the folder and the fault file, both of which must
        // exist by then.
        QVERIFY(m_server.start(m_root, { QStringLiteral("--faults"), m_faults }));
    }

    void singleItem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<int>("results");
        QTest::addColumn<bool>("mismatch");
        QTest::addColumn<QString>("exception"); // prefix
        QTest::addColumn<QString>("finalPath");

        // Lower-case hex of the SHA-1, 40 characters for its 20 bytes. That is the form in which a
        // checksum has to be given to the task.
        const QByteArray good = QCryptographicHash::hash(QByteArray("small"), QCryptographicHash::Sha1).toHex();
        QTest::newRow("checksum matches") << "/small.txt" << good << 1 << false << QString() << "/small.txt";
        // A wrong checksum is not an error of the task: the file is still delivered as one result
        // with its mismatch flag set, and the caller decides.
        QTest::newRow("checksum differs") << "/small.txt" << QByteArray(40, 'a') << 1 << true
                                          << QString() << "/small.txt";
        QTest::newRow("upper-case checksum never matches") << "/small.txt" << good.toUpper() << 1
                                                           << true << QString() << "/small.txt";
        // The address is encoded twice because each hop decodes once: the first redirect leads to
        // /redirect?to=%2Fsmall.txt, the second to /small.txt.
        QTest::newRow("redirect chain")
            << "/redirect?to=%2Fredirect%3Fto%3D%252Fsmall.txt" << good << 1 << false << QString()
            << "/small.txt";
        QTest::newRow("redirect loop") << "/loop/a" << QByteArray() << 0 << false
                                       << "Redirect loop detected for \"" << QString();
        // Ten is the last number of redirects accepted and the next row's eleven the first
        // refused, so the two rows pin the limit from both sides. The count in the path falls to 0
        // at the final address. The matching checksum proves the content here, since the file
        // comparison in singleItem() covers only /small.txt.
        QTest::newRow("ten redirects") << "/hops/10/small.txt" << good << 1 << false << QString()
                                       << "/hops/0/small.txt";
        QTest::newRow("eleven redirects") << "/hops/11/small.txt" << QByteArray() << 0 << false
                                          << "Too many redirects for \"" << QString();
        QTest::newRow("3xx without a target") << "/moved.txt" << QByteArray() << 0 << false
                                              << "Network error while downloading '" << QString();
        // Left to the network stack, half of a gzip body passed for a file.
        QTest::newRow("gzip cut short") << "/gzcut.bin" << QByteArray() << 0 << false
                                        << "Network error while downloading '" << QString();
        QTest::newRow("coded unasked") << "/gz.bin" << QByteArray() << 0 << false
                                       << "Network error while downloading '" << QString();
        QTest::newRow("not found") << "/none.bin" << QByteArray() << 0 << false
                                   << "Network error while downloading '" << QString();
        QTest::newRow("missing Updates.xml is left to the caller")
            << "/repo/Updates.xml" << QByteArray() << 1 << false << QString() << "/repo/Updates.xml";
    }

    void singleItem()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, checksum);
        QFETCH(int, results);
        QFETCH(bool, mismatch);
        QFETCH(QString, exception);
        QFETCH(QString, finalPath);

        // A repository behind a password: neither the texts nor the log
        // show it.
        QUrl source = m_server.url(path);
        // The user name and password go into the source address itself, so each row, failing or
        // not, also checks that messages leave them out.
        source.setUserInfo(QStringLiteral("alice:s3cretPW"));
        FileTaskItem request(source.toString());
        // Rows with an empty checksum set none at all, and such an item must not report a
        // mismatch.
        if (!checksum.isEmpty())
            request.insert(Checksum, checksum);
        DownloadFileTask task(request);
        // Has to exist before the task runs, or its early log lines would be missed.
        LogCapture log;
        const Run run = finish(runTask(&task));
        const QString logged = log.lines().join(QLatin1Char('\n'));
        for (const char *secret : { "alice", "s3cretPW" }) {
            QVERIFY2(!run.exception.contains(QLatin1String(secret)), qPrintable(run.exception));
            QVERIFY2(!logged.contains(QLatin1String(secret)), qPrintable(logged));
        }
        QVERIFY2(run.exception.startsWith(exception), qPrintable(run.exception));
        // Every string starts with an empty prefix, so the check above proves nothing for rows
        // that expect success; this one demands that no exception came.
        if (exception.isEmpty())
            QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
        QCOMPARE(run.results.count(), results);
        // Rows that expect no result end here, as first() must not be called on an empty list.
        if (!results)
            return;
        const FileTaskResult result = run.results.first();
        QCOMPARE(result.checksumMismatch(), mismatch);
        // The item in the result carries the address reached after the redirects, not the one
        // asked for.
        QCOMPARE(QUrl(result.taskItem().source()).path(), finalPath);
        if (finalPath == QLatin1String("/small.txt")) {
            QCOMPARE(readAll(result.target()), QByteArray("small"));
            QCOMPARE(result.checkSum().toHex(), good(QByteArray("small")));
        }
        // No target was given, so the task chose the file and the test removes it.
        QFile::remove(result.target());
    }

    // Checks files by their targets rather than by result index, so the order in which the two
    // downloads finish does not matter.
    void severalItemsWithTargets()
    {
        const QString first = m_dir.filePath(QStringLiteral("first.bin"));
        const QString second = m_dir.filePath(QStringLiteral("second.txt"));
        DownloadFileTask task({ item("/payload.bin", first), item("/small.txt", second) });
        QFuture<FileTaskResult> future = runTask(&task);
        const Run run = finish(future);
        QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
        QCOMPARE(run.results.count(), 2);
        QCOMPARE(readAll(first), m_payload);
        QCOMPARE(readAll(second), QByteArray("small"));
    }

    // A redirect never leads from https to plain http.
    void noInsecureRedirect()
    {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" });
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        ContentServer tls;
        QVERIFY(tls.start(m_root, { "--cert", cert, "--key", key }));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The certificate signs itself, so it has to be added as an authority for the handshake to
        // succeed. The default configuration is process-wide and must be set before the tasks
        // below make their connections; it stays set for later tests.
        config.addCaCertificates(cert);
        QSslConfiguration::setDefaultConfiguration(config);

        // The counterpart of the refusal below: a redirect that stays on https is followed.
        // Without it, a broken TLS setup could not be told from a refused redirect.
        DownloadFileTask secure(FileTaskItem(tls.url("/redirect?to=/small.txt").toString()));
        const Run kept = finish(runTask(&secure));
        QVERIFY2(kept.exception.isEmpty(), qPrintable(kept.exception));
        // value(0) yields a default result when the list is empty, so the comparison fails instead
        // of reading past the end.
        QCOMPARE(readAll(kept.results.value(0).target()), QByteArray("small"));

        // Earlier tests have already fetched /small.txt from this server. With the list cleared,
        // any such request found at the end must come from the task below.
        m_server.clearRequests();
        DownloadFileTask task(
                FileTaskItem(tls.url("/redirect-to?url=" + m_server.url("/small.txt").toString()).toString()));
        const Run run = finish(runTask(&task));
        QVERIFY2(run.exception.startsWith(QStringLiteral("Redirect to the insecure address \"")),
                 qPrintable(run.exception));
        QCOMPARE(run.results.count(), 0);
        // The message alone would not show when the redirect was refused; the empty list shows
        // that the plain http address was never requested.
        QVERIFY(m_server.requests().filter(QStringLiteral("/small.txt")).isEmpty());
    }

    // The task's progress is the finished items and the share of each one
    // in flight; a redirect's record leaves that sum with its hop, and the
    // value never passes 100.
    void progressAcrossRedirects()
    {
        // Two of the four items are redirected, one of them three times, so more requests are made
        // than there are items. There must still be one result for each item.
        DownloadFileTask task({ item("/hops/3/small.txt"), item("/redirect?to=%2Fpayload.bin"),
                                item("/payload.bin"), item("/small.txt") });
        QFuture<FileTaskResult> future = runTask(&task);
        const Run run = finish(future);
        QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
        QCOMPARE(run.results.count(), 4);
        // Checks only the range of the last value, not that it reaches 100.
        QVERIFY2(future.progressValue() > 0 && future.progressValue() <= 100,
                 qPrintable(QString::number(future.progressValue())));
        for (const FileTaskResult &result : run.results)
            QFile::remove(result.target());
    }

    // Covers a task without items, which ends with neither result nor exception, and a list with
    // one bad address between two good ones, which fails as a whole. The bracket opens an IPv6
    // host that is never closed, so QUrl rejects the address.
    void emptyAndInvalid()
    {
        DownloadFileTask empty;
        const Run none = finish(runTask(&empty));
        QVERIFY(none.exception.isEmpty());
        QCOMPARE(none.results.count(), 0);

        DownloadFileTask task({ item("/small.txt"), FileTaskItem(QStringLiteral("http://[bad")),
                                item("/payload.bin") });
        const Run run = finish(runTask(&task));
        QVERIFY2(run.exception.startsWith(QStringLiteral("Invalid source URL \"")),
                 qPrintable(run.exception));
    }

    // An existing folder given as the target must be reported by name and must not be replaced or
    // written into.
    void targetThatIsAFolder()
    {
        DownloadFileTask task(item("/small.txt", m_dir.path()));
        const Run run = finish(runTask(&task));
        QCOMPARE(run.exception, QStringLiteral("Target file \"%1\" already exists but is not a file.")
                                    .arg(m_dir.path()));
    }

    // Credentials travel with the item under the Authenticator key, as a QAuthenticator wrapped in
    // a QVariant. The first task answers the server's challenge with them and gets the file.
    void credentials()
    {
        FileTaskItem withCredentials = item("/auth/small.txt");
        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("user"));
        credentials.setPassword(QStringLiteral("secret"));
        withCredentials.insert(Authenticator, QVariant::fromValue(credentials));
        DownloadFileTask task(withCredentials);
        const Run run = finish(runTask(&task));
        QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
        QCOMPARE(readAll(run.results.value(0).target()), QByteArray("small"));

        // Wrong credentials answer the first challenge only; the second is
        // handed to the caller, who can ask the user.
        credentials.setPassword(QStringLiteral("wrong"));
        withCredentials.insert(Authenticator, QVariant::fromValue(credentials));
        DownloadFileTask wrong(withCredentials);
        const Run refused = finish(runTask(&wrong));
        QVERIFY(refused.authentication);
        QCOMPARE(refused.authType, AuthenticationRequiredException::Server);
        QCOMPARE(refused.exception, QStringLiteral("content at 127.0.0.1"));
        // The exception hands back the item with its source and its rejected credentials, so the
        // caller knows which download to repeat.
        QCOMPARE(refused.authItem.source(), withCredentials.source());
        QVERIFY(refused.authItem.value(Authenticator).isValid());
    }

    // Cancels in the middle of a transfer. The future must end as canceled, without a result and
    // without an exception escaping.
    void cancel()
    {
        // The server sends half the file and then holds the connection.
        const QString target = m_dir.filePath(QStringLiteral("held.bin"));
        DownloadFileTask task(item("/hold/payload.bin", target));
        QFuture<FileTaskResult> future = runTask(&task);
        // Waits until bytes have reached the disk, so that the cancel hits a running transfer. The
        // isFinished() part ends the wait early if the task stops by itself, which the next check
        // then reports.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0 || future.isFinished(), 60000);
        QVERIFY(!future.isFinished());
        future.cancel();
        const Run run = finish(future);
        QVERIFY(future.isCanceled());
        QCOMPARE(run.results.count(), 0);
        QVERIFY(QFileInfo(target).size() < m_payload.size()); // the partial file stays
    }

    // Every transfer is held to a size and to time limits: a body past the
    // maximum (announced or sent) stops one byte past it, a request without
    // an answer, an answer whose head never ends, a stalled body and a
    // trickle each end with their reason, and nothing of them is kept. A
    // repository's Updates.xml is then one that did not arrive, for the
    // caller to judge; any other file fails the task.
    void limits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("fault"); // for the path, none when empty
        QTest::addColumn<qint64>("maximumSize");
        QTest::addColumn<QString>("reason"); // none: the file arrives

        // 1048576 bytes, the number that the expected texts below spell out. It is larger than the
        // 300000 byte payload, so the rows about time are not ended by size.
        const qint64 mib = 1 << 20;
        QTest::newRow("endless body") << "/payload.bin" << QByteArray(R"({"mode": "endless"})") << mib
                                      << "the body is larger than 1048576 bytes";
        // Expects the same reason as an endless body without an announced length, so the text does
        // not depend on how the excess was noticed.
        QTest::newRow("100 GB announced")
            << "/payload.bin" << QByteArray(R"({"mode": "endless", "length": 107374182400})") << mib
            << "the body is larger than 1048576 bytes";
        QTest::newRow("one byte too many") << "/payload.bin" << QByteArray() << qint64(299999)
                                           << "the body is larger than 299999 bytes";
        // The maximum is inclusive: 300000 bytes pass with a limit of 300000, while the row above
        // fails with 299999.
        QTest::newRow("exactly the maximum") << "/payload.bin" << QByteArray() << qint64(300000)
                                             << QString();
        // Adding one to this maximum would overflow a qint64, so the row guards any arithmetic
        // done on the limit.
        QTest::newRow("largest maximum") << "/payload.bin" << QByteArray()
                                         << std::numeric_limits<qint64>::max() << QString();
        QTest::newRow("endless Updates.xml")
            << "/repo/Updates.xml" << QByteArray(R"({"mode": "endless"})") << mib
            << "the body is larger than 1048576 bytes";
        QTest::newRow("no answer") << "/never/payload.bin" << QByteArray() << mib
                                   << "no answer came within 2000 ms";
        // Parts of the head keep coming here, yet the reason must be the missing answer: the limit
        // covers the wait for a complete head, not the pause between bytes.
        QTest::newRow("head never ends")
            << "/payload.bin" << QByteArray(R"({"mode": "slowhead", "ms": 200})") << mib
            << "no answer came within 2000 ms";
        QTest::newRow("no answer to Updates.xml") << "/never/Updates.xml" << QByteArray() << mib
                                                  << "no answer came within 2000 ms";
        QTest::newRow("stalled body") << "/hold/payload.bin" << QByteArray() << mib
                                      << "no data came for 2000 ms";
        // Data keeps arriving, so the stall limit does not apply and the minimum speed has to end
        // the transfer. The text stops before the duration, which varies from run to run.
        QTest::newRow("trickle") << "/payload.bin" << QByteArray(R"({"mode": "trickle", "ms": 100})")
                                 << mib << "fewer than 1024 bytes a second arrived over ";
    }

    // Runs one transfer under the row's fault and limits, then checks one of three outcomes: the
    // file arrived whole, an Updates.xml failed quietly with a log line, or the task failed with
    // an exception.
    void limits()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, fault);
        QFETCH(qint64, maximumSize);
        QFETCH(QString, reason);
        // Writes a fault file with just this row's entry, for example {"/payload.bin": {"mode":
        // "endless"}}, or an empty object. The base faults are gone until they are written back
        // below.
        QVERIFY(writeFaults(fault.isEmpty() ? QByteArray("{}")
                                            : "{\"" + path.toUtf8() + "\": " + fault + "}"));

        const QString target = m_dir.filePath(QStringLiteral("limited.bin"));
        DownloadFileTask task(item(path, target));
        TransferLimits limits;
        limits.maximumSize = maximumSize;
        // Short time limits only where they are the point: elsewhere a
        // loaded machine must not make them the reason.
        if (!reason.isEmpty() && !reason.startsWith(QLatin1String("the body"))) {
            // The expected texts contain these 2000 ms values, so both must change together. The
            // speed window is longer than the stall limit, and the stalled row expects the stall
            // as its reason.
            limits.answerTimeout = 2000;
            limits.transferTimeout = 2000;
            limits.minimumSpeedWindow = 3000;
        }
        task.setLimits(limits);
        LogCapture log;
        QFuture<FileTaskResult> future = runTask(&task);
        // Comes before finish(), whose last wait has no limit. A transfer that ignores its limits
        // is canceled here and reported as a failure.
        QVERIFY2(endsWithin(future, 60000), "the transfer did not end");
        const Run run = finish(future);
        // Put back before the checks below, since a failing check leaves the function at once and
        // the next tests would run with this row's fault.
        QVERIFY(writeFaults(m_baseFaults));

        if (reason.isEmpty()) {
            QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
            QCOMPARE(run.results.count(), 1);
            QCOMPARE(readAll(target), m_payload);
            return;
        }
        // Named by its address, with the reason.
        const QString failure = QStringLiteral("Network error while downloading '%1': %2")
                                    .arg(m_server.url(path).toString(), reason);
        // Holds for both kinds of failure: a transfer ended by a limit leaves no partial file,
        // unlike a canceled one.
        QVERIFY(!QFileInfo::exists(target));
        if (path.endsWith(QLatin1String("Updates.xml"))) {
            QVERIFY2(run.exception.isEmpty(), qPrintable(run.exception));
            QCOMPARE(run.results.count(), 1);
            // The empty target is how the caller learns that Updates.xml did not arrive. The
            // reason appears in the log instead of an exception.
            QCOMPARE(run.results.first().target(), QString());
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(failure),
                     qPrintable(log.lines().join(QLatin1Char('\n'))));
            return;
        }
        // Compares only the start, because the trickle reason goes on with a measured duration.
        QVERIFY2(run.exception.startsWith(failure), qPrintable(run.exception));
        QCOMPARE(run.results.count(), 0);
    }

    // A redirect that leaves http and https is refused, in the network
    // engine's words: a planted local file, data of the server's making or
    // another protocol is never the file asked for.
    void unsupportedRedirect_data()
    {
        // The rows come from the server helper and have to supply the "target" column that the
        // test fetches. The path passed is that of a real file, so following a redirect to it
        // would find something to read.
        m_server.addUnsupportedRedirectRows(m_root + "/small.txt");
    }

    void unsupportedRedirect()
    {
        QFETCH(QString, target);
        // Updates.xml gets no leniency here: a refused redirect fails the task for it just as for
        // any other file.
        for (const char *path : { "/payload.bin", "/repo/Updates.xml" }) {
            // The target is percent-encoded so that its own special characters stay inside the url
            // parameter. The file parameter comes last, so the requested address ends in the path,
            // including Updates.xml.
            DownloadFileTask task(item(QStringLiteral("/redirect-to?url=")
                                       + QString::fromLatin1(QUrl::toPercentEncoding(target))
                                       + QLatin1String("&file=") + QLatin1String(path)));
            QFuture<FileTaskResult> future = runTask(&task);
            QVERIFY2(endsWithin(future, 60000), "the redirected transfer did not end");
            const Run run = finish(future);
            QCOMPARE(run.exception, QStringLiteral("Unsupported redirect to ") + target);
            QCOMPARE(run.results.count(), 0);
        }
    }

private:
    // Takes the raw bytes, not a digest. It is kept out of the private slots so that Qt Test does
    // not run it as a test.
    static QByteArray good(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it; without that include its meta-object code would be missing at link time.
ORVAN_TEST_MAIN(tst_DownloadFileTask)
#include "tst_downloadfiletask.moc"
