/*
 * Runs the file, resource, HTTP and HTTPS downloaders against real files and local test servers. A
 * test gets its downloader from create(), attaches an Outcome to record the signals, calls
 * download() and then waits in the event loop until the transfer has completed, aborted or been
 * canceled. Both shared servers serve the same folder, filled once in initTestCase; one behaves as
 * the request path says, the other as a JSON file says that httpBodies rewrites for each row. The
 * tests then compare content, checksum, error text and the file left on disk.
 */
#include "contentserver.h"
#include "metadata/downloaders.h"
#include "metadata/filedownloaderfactory.h"

#include "common/orvantest.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <limits>

using namespace Lumet;

namespace {

// Follows one download to its ending.
struct Outcome
{
    // Must be built before download() is called, since a spy records only what is emitted after it
    // is connected.
    explicit Outcome(FileDownloader *downloader)
        : completed(downloader, &FileDownloader::downloadCompleted)
        , aborted(downloader, &FileDownloader::downloadAborted)
        , canceled(downloader, &FileDownloader::downloadCanceled)
        , started(downloader, &FileDownloader::downloadStarted)
        , progress(downloader, QOverload<double>::of(&FileDownloader::downloadProgress))
    {}

    // Any one of the three endings counts, so a test waiting on this must still check which one it
    // was.
    bool ended() const { return completed.count() + aborted.count() + canceled.count() > 0; }
    // The text of the first abort, or an empty string when there was none, so it can be used in
    // failure messages without a check.
    QString abortText() const { return aborted.isEmpty() ? QString() : aborted.at(0).at(0).toString(); }

    QSignalSpy completed;
    QSignalSpy aborted;
    QSignalSpy canceled;
    QSignalSpy started;
    QSignalSpy progress;
};

// The raw 20-byte digest, not hex text, to match what sha1Sum() returns.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// A file that cannot be opened reads as empty. Where that difference matters, a test must check
// for the file itself.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The temporary folder is the first member and so is destroyed last, after the servers'
// destructors have stopped the processes that read from it.
class tst_Downloaders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Served by both servers, and also the source of the file transfers.
    QString m_root;
    QByteArray m_payload;
    ContentServer m_server;
    // Misbehaves as the file m_faults says (content_server.py --faults).
    ContentServer m_faulty;
    // Path of the JSON file that maps request paths to faults. It is rewritten while the server
    // runs, and "{}" means no faults.
    QString m_faults;

    // Also fails on a short write. The file is closed on return, so a server reading it next sees
    // all the data.
    bool writeFile(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    // The redirect setting belongs to the shared factory, so it is set just for this one creation
    // and put back right after. The downloader becomes a child of the test object: one that a test
    // does not delete lives until the whole run ends.
    FileDownloader *create(const QString &scheme, const QUrl &url, bool follow = false)
    {
        FileDownloaderFactory::instance().setFollowRedirects(follow);
        FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, this);
        FileDownloaderFactory::instance().setFollowRedirects(false);
        // Callers get the null pointer if the factory makes nothing for the scheme.
        if (downloader)
            downloader->setUrl(url);
        return downloader;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
        // The letters a to w in turn. The pattern repeats only every 23 bytes, so bytes lost or
        // doubled at a resume show up unless their number is a multiple of 23.
        for (int i = 0; i < 200000; ++i)
            m_payload.append(char('a' + i % 23));
        QVERIFY(writeFile(m_root + "/payload.bin", m_payload));
        QVERIFY(writeFile(m_root + "/small.txt", "small"));
        QVERIFY(writeFile(m_root + "/empty.txt", QByteArray()));
        QVERIFY(m_server.start(m_root));
        m_faults = m_dir.filePath(QStringLiteral("faults.json"));
        // The faults file exists with no faults in it before the server is started with its path.
        QVERIFY(writeFile(m_faults, "{}"));
        QVERIFY(m_faulty.start(m_root, { QStringLiteral("--faults"), m_faults }));
    }

    void factoryCreatesTheTransferClasses()
    {
        FileDownloaderFactory &factory = FileDownloaderFactory::instance();
        // No parent is passed here, so the scoped pointers own the downloaders.
        QScopedPointer<FileDownloader> file(factory.create(QStringLiteral("file")));
        QScopedPointer<FileDownloader> http(factory.create(QStringLiteral("http")));
        QScopedPointer<FileDownloader> ftp(factory.create(QStringLiteral("ftp")));
        QScopedPointer<FileDownloader> resource(factory.create(QStringLiteral("resource")));
        QVERIFY(qobject_cast<LocalFileDownloader *>(file.data()));
        QVERIFY(qobject_cast<HttpDownloader *>(http.data()));
        // There is no class of its own for ftp; the HTTP downloader takes that scheme too.
        QVERIFY(qobject_cast<HttpDownloader *>(ftp.data()));
        QVERIFY(qobject_cast<ResourceFileDownloader *>(resource.data()));
        QCOMPARE(http->scheme(), QStringLiteral("http"));
        // A clone must keep the concrete class, not just the common base.
        QScopedPointer<FileDownloader> copy(http->clone());
        QVERIFY(qobject_cast<HttpDownloader *>(copy.data()));
    }

    void localFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("payload") << QStringLiteral("payload.bin");
        QTest::newRow("empty") << QStringLiteral("empty.txt");
    }

    void localFile()
    {
        QFETCH(QString, source);
        const QString target = m_dir.filePath(QStringLiteral("local-") + source);
        {
            FileDownloader *downloader = create(QStringLiteral("file"),
                                                QUrl::fromLocalFile(m_root + '/' + source));
            QVERIFY(downloader->canDownload());
            downloader->setDownloadedFileName(target);
            Outcome outcome(downloader);
            // Returns before anything has happened: even the started signal comes only once the
            // event loop runs, as the next check shows.
            downloader->download();
            QCOMPARE(outcome.started.count(), 0); // queued
            QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 30000);
            QCOMPARE(outcome.completed.count(), 1);
            QCOMPARE(outcome.started.count(), 1);
            // Progress starts with a report of 0, for the empty file too.
            QCOMPARE(outcome.progress.first().at(0).toDouble(), 0.0);
            QVERIFY(downloader->isDownloaded());
            QCOMPARE(downloader->downloadedFileName(), target);
            const QByteArray expected = readAll(m_root + '/' + source);
            QCOMPARE(readAll(target), expected);
            QCOMPARE(downloader->sha1Sum(), sha1(expected));
            // Deleting the downloader removes the file it fetched, so the content has to be read
            // before this.
            delete downloader;
        }
        QVERIFY(!QFile::exists(target)); // auto-remove
    }

    void localFileFailures()
    {
        FileDownloader *missing = create(QStringLiteral("file"),
                                         QUrl::fromLocalFile(m_root + "/none.bin"));
        // canDownload() already says no, but download() may be called all the same and must then
        // end with an abort instead of hanging.
        QVERIFY(!missing->canDownload());
        Outcome outcome(missing);
        missing->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 30000);
        // The text names just the file, without its folder, and errorString() has to hold the same
        // text as the signal.
        QVERIFY(outcome.abortText().startsWith(
            QStringLiteral("Cannot open file \"none.bin\" for reading: ")));
        QCOMPARE(missing->errorString(), outcome.abortText());

        FileDownloader *unwritable = create(QStringLiteral("file"),
                                            QUrl::fromLocalFile(m_root + "/small.txt"));
        // The folder does not exist, so the target cannot be created. The source is fine, which
        // puts the failure on the writing side.
        unwritable->setDownloadedFileName(m_dir.filePath(QStringLiteral("no/such/dir/x")));
        Outcome second(unwritable);
        unwritable->download();
        QTRY_VERIFY_WITH_TIMEOUT(second.ended(), 30000);
        QVERIFY(second.abortText().startsWith(QStringLiteral("Cannot open file \"x\" for writing: ")));
        QVERIFY(!unwritable->isDownloaded());
    }

    void resource()
    {
        const QString path = QStringLiteral(":/translations/korvex_de.qm");
        QVERIFY(QFile::exists(path));
        FileDownloader *downloader = create(QStringLiteral("resource"),
                                            QUrl(QStringLiteral("resource:/translations/korvex_de.qm")));
        QVERIFY(downloader->canDownload());
        // Has no effect for resources: nothing is copied, and downloadedFileName() stays the
        // resource path, with "resource:/" turned into ":/".
        downloader->setDownloadedFileName(m_dir.filePath(QStringLiteral("ignored")));
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 30000);
        QCOMPARE(outcome.completed.count(), 1);
        QCOMPARE(downloader->downloadedFileName(), path);
        QCOMPARE(downloader->sha1Sum(), sha1(readAll(path)));

        FileDownloader *missing = create(QStringLiteral("resource"),
                                         QUrl(QStringLiteral("resource:/nothing/here")));
        QVERIFY(!missing->canDownload());
        Outcome failed(missing);
        missing->download();
        QTRY_VERIFY_WITH_TIMEOUT(failed.ended(), 30000);
        QVERIFY(failed.abortText().startsWith(
            QStringLiteral("Cannot read resource file \":/nothing/here\": ")));
        // Progress reaches 1 even when the transfer fails, so it is no sign of success.
        QCOMPARE(failed.progress.last().at(0).toDouble(), 1.0);
    }

    void http_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<QByteArray>("content");

        // An empty content column stands for the whole payload, which http() fills in.
        QTest::newRow("plain") << QStringLiteral("/payload.bin") << false << QByteArray();
        QTest::newRow("redirect followed") << QStringLiteral("/redirect?to=/payload.bin") << true
                                           << QByteArray();
        QTest::newRow("relative redirect followed")
            << QStringLiteral("/redirect-relative?to=/small.txt") << true << QByteArray("small");
    }

    void http()
    {
        QFETCH(QString, path);
        QFETCH(bool, follow);
        QFETCH(QByteArray, content);
        if (content.isEmpty())
            content = m_payload;

        FileDownloader *downloader = create(QStringLiteral("http"), m_server.url(path), follow);
        QVERIFY(downloader);
        // create() has already reset the factory by now, so this shows that the downloader keeps
        // the setting it was made with.
        QCOMPARE(downloader->followRedirects(), follow);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY2(outcome.completed.count() == 1, qPrintable(outcome.abortText()));
        QVERIFY(downloader->isDownloaded());
        // No target was set, so the downloader chose the file itself. The name is kept because it
        // is needed after the delete.
        const QString file = downloader->downloadedFileName();
        QVERIFY(!file.isEmpty());
        QCOMPARE(readAll(file), content);
        QCOMPARE(downloader->sha1Sum(), sha1(content));
        QVERIFY(!outcome.progress.isEmpty());
        // A completed transfer must finish its progress at exactly 1.
        QCOMPARE(outcome.progress.last().at(0).toDouble(), 1.0);
        delete downloader;
        QVERIFY(!QFile::exists(file));
    }

    void httpFailures_data()
    {
        QTest::addColumn<QString>("path");
        // Each path makes the server fail in another way; the checks in httpFailures() are the
        // same for all of them.
        QTest::newRow("not found") << QStringLiteral("/none.bin");
        QTest::newRow("body cut off") << QStringLiteral("/abort/payload.bin");
        QTest::newRow("no credentials") << QStringLiteral("/auth/small.txt");
        // The redirect answer's own body is not the file.
        QTest::newRow("redirect not followed") << QStringLiteral("/redirect?to=/payload.bin");
    }

    void httpFailures()
    {
        QFETCH(QString, path);
        const QString target = m_dir.filePath(QStringLiteral("failed.bin"));
        // A repository behind a password: the texts name it without.
        QUrl url = m_server.url(path);
        // Put into the URL itself, from where it could slip into any text that quotes the address.
        url.setUserInfo(QStringLiteral("alice:s3cretPW"));
        FileDownloader *downloader = create(QStringLiteral("http"), url);
        downloader->setDownloadedFileName(target);
        QSignalSpy status(downloader, &FileDownloader::downloadStatus);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QCOMPARE(outcome.completed.count(), 0);
        QCOMPARE(outcome.aborted.count(), 1);
        QVERIFY(!outcome.abortText().isEmpty());
        // Collects the abort text, the error string and each status message, so that one loop can
        // search them all for the user name and the password.
        QStringList texts{ outcome.abortText(), downloader->errorString() };
        for (const QList<QVariant> &arguments : status)
            texts << arguments.at(0).toString();
        for (const QString &text : texts)
            QVERIFY2(!text.contains(QLatin1String("alice")) && !text.contains(QLatin1String("s3cretPW")),
                     qPrintable(text));
        QVERIFY(!downloader->isDownloaded());
        // The target name was set before the transfer, yet after a failure no file is reported.
        QVERIFY(downloader->downloadedFileName().isEmpty());
        delete downloader;
        // The rows share one target name, so what a failed transfer may have left is cleared for
        // the next row.
        QFile::remove(target);
    }

    // Bodies that must not pass: cut, coded unasked, endless, trickling, or
    // no answer to the request at all.
    void httpBodies_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<QString>("text");
        QTest::newRow("gzip cut short") << QByteArray(R"({"mode": "gzipcut"})") << false << QString();
        // The client did not ask for a coding, so a body that arrives as gzip is refused instead
        // of being stored in its coded form.
        QTest::newRow("coded unasked") << QByteArray(R"({"mode": "gzip"})") << false
                                       << "coded as \"gzip\", which was not asked for";
        QTest::newRow("endless") << QByteArray(R"({"mode": "endless"})") << false
                                 << "The body is larger than 1048576 bytes.";
        // An announced length is no licence: 100 GB announced and streamed.
        QTest::newRow("endless, 100 GB announced")
                << QByteArray(R"({"mode": "endless", "length": 107374182400})") << false
                << "The body is larger than 1048576 bytes.";
        // A byte every 100 ms keeps the stall timer from ever firing.
        QTest::newRow("trickle") << QByteArray(R"({"mode": "trickle", "ms": 100})") << false
                                 << "Fewer than 100 bytes a second arrived over";
        QTest::newRow("3xx without a target") << QByteArray(R"({"mode": "status", "code": 302})") << true
                                              << "The server answered with status 302.";
    }

    void httpBodies()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, follow);
        QFETCH(QString, text);
        // For the "gzip" row this gives {"/payload.bin": {"mode": "gzip"}}, so only the path
        // requested below misbehaves.
        QVERIFY(writeFile(m_faults, R"({"/payload.bin": )" + fault + "}"));
        FileDownloader *downloader = create(QStringLiteral("http"), m_faulty.url("/payload.bin"), follow);
        auto *http = qobject_cast<HttpDownloader *>(downloader);
        QVERIFY(http);
        // 1 << 20 is the 1048576 bytes named in the expected texts. It has to be set before the
        // download starts.
        http->setMaximumSize(1 << 20);
        // The trickle row sends a byte every 100 ms, about 10 a second, and so stays well under
        // the 100 required here.
        http->setMinimumSpeed(100, 1000);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        // Cleared before the checks, as a failing check returns at once and would leave the fault
        // in place for later requests.
        QVERIFY(writeFile(m_faults, "{}"));
        QCOMPARE(outcome.completed.count(), 0);
        QCOMPARE(outcome.aborted.count(), 1);
        // The abort text is looked through for a part only, as the full message also holds other
        // details.
        QVERIFY2(outcome.abortText().contains(text), qPrintable(outcome.abortText()));
        QVERIFY(!downloader->isDownloaded());
        delete downloader;
    }

    void httpCredentials()
    {
        FileDownloader *downloader = create(QStringLiteral("http"), m_server.url("/auth/small.txt"));
        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("user"));
        credentials.setPassword(QStringLiteral("secret"));
        // Given up front, so the server's demand for a login can be answered without a dialog.
        downloader->setAuthenticator(credentials);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY2(outcome.completed.count() == 1, qPrintable(outcome.abortText()));
        QCOMPARE(readAll(downloader->downloadedFileName()), QByteArray("small"));

        // Wrong credentials lead to the login form, which nobody can answer here.
        FileDownloader *wrong = create(QStringLiteral("http"), m_server.url("/auth/small.txt"));
        credentials.setPassword(QStringLiteral("wrong"));
        wrong->setAuthenticator(credentials);
        Outcome refused(wrong);
        wrong->download();
        // Waits for the cancel signal in particular. Refused credentials give both an abort text
        // and a cancel, and ended() would already be true at the first of the two.
        QTRY_VERIFY_WITH_TIMEOUT(refused.canceled.count() > 0, 60000);
        QCOMPARE(refused.abortText(), QStringLiteral("Authentication request canceled."));
        QCOMPARE(refused.completed.count(), 0);
        QVERIFY(!wrong->isDownloaded());
    }

    // Downloaders sharing a manager each answer only their own requests.
    void httpSharedManager()
    {
        const QSharedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
        // The one that needs credentials and the one that has none run at the same time, so a
        // login request that reached the wrong downloader would make the locked transfer fail.
        auto *locked = qobject_cast<HttpDownloader *>(create(QStringLiteral("http"), m_server.url("/auth/small.txt")));
        auto *open = qobject_cast<HttpDownloader *>(create(QStringLiteral("http"), m_server.url("/payload.bin")));
        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("user"));
        credentials.setPassword(QStringLiteral("secret"));
        locked->setAuthenticator(credentials);
        locked->setNetworkManager(manager);
        open->setNetworkManager(manager);
        Outcome lockedOutcome(locked), openOutcome(open);
        locked->download();
        open->download();
        QTRY_VERIFY_WITH_TIMEOUT(lockedOutcome.ended() && openOutcome.ended(), 60000);
        QCOMPARE(lockedOutcome.completed.count(), 1);
        QCOMPARE(openOutcome.completed.count(), 1);
        QCOMPARE(readAll(locked->downloadedFileName()), QByteArray("small"));
        QCOMPARE(open->sha1Sum(), sha1(m_payload));
        delete locked;
        delete open;
    }

    void httpCancel()
    {
        // The server sends part of this file and then holds the connection, so the transfer cannot
        // complete before it is canceled.
        FileDownloader *downloader = create(QStringLiteral("http"), m_server.url("/hold/payload.bin"));
        Outcome outcome(downloader);
        // Progress signals are throttled by the network layer; the speed
        // samples show that bytes arrived.
        QSignalSpy speed(downloader, &FileDownloader::downloadSpeed);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(!speed.isEmpty() && speed.last().at(0).toLongLong() > 0, 60000);
        // Makes sure that the cancel below hits a running transfer and not one that has already
        // ended.
        QVERIFY(!outcome.ended());
        downloader->cancelDownload();
        // Checked without waiting: the signal must have been emitted by the time cancelDownload()
        // returns.
        QCOMPARE(outcome.canceled.count(), 1);
        QCOMPARE(outcome.completed.count(), 0); // a canceled transfer never counts as done
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(downloader->downloadedFileName().isEmpty());
    }

    // A stalled transfer resumes with a range; only a 206 that continues
    // the file is appended. A server that answers 200 again makes the file
    // start over, and resumes that bring nothing new end the transfer.
    void httpResume_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("completes");
        // The first path stalls once and then honours the range, so the file gets finished. The
        // second stalls each time and ignores the range, so no attempt gets any further.
        QTest::newRow("range honoured") << QStringLiteral("/stallonce/payload.bin") << true;
        QTest::newRow("range ignored") << QStringLiteral("/hold/payload.bin") << false;
    }

    void httpResume()
    {
        QFETCH(QString, path);
        QFETCH(bool, completes);
        FileDownloader *downloader = create(QStringLiteral("http"), m_server.url(path));
        // A short stall limit in place of the default, so that the repeated attempts fit well
        // within the wait below.
        downloader->setTimeoutInterval(300);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        if (completes) {
            QVERIFY2(outcome.completed.count() == 1, qPrintable(outcome.abortText()));
            // Comparing the whole content catches a resume that skips or repeats bytes at the
            // seam.
            QCOMPARE(readAll(downloader->downloadedFileName()), m_payload);
            QCOMPARE(downloader->sha1Sum(), sha1(m_payload));
        } else {
            QCOMPARE(outcome.completed.count(), 0);
            // The limit counts attempts without progress, which is what keeps a server that
            // restarts each time from holding the download forever.
            QVERIFY2(outcome.abortText().contains(QLatin1String("made no progress after 5 attempts")),
                     qPrintable(outcome.abortText()));
        }
        delete downloader;
    }

    void httpRedirectLimits()
    {
        // Serves the same folder on a port of its own, so only the port sets it apart from
        // m_server. It is stopped when the test returns.
        ContentServer other;
        QVERIFY(other.start(m_root));
        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("user"));
        credentials.setPassword(QStringLiteral("secret"));

        // Same server: the credentials go along.
        FileDownloader *same = create(QStringLiteral("http"),
                                      m_server.url("/redirect?to=/auth/small.txt"), true);
        same->setAuthenticator(credentials);
        Outcome sameOutcome(same);
        same->download();
        QTRY_VERIFY_WITH_TIMEOUT(sameOutcome.ended(), 60000);
        QVERIFY2(sameOutcome.completed.count() == 1, qPrintable(sameOutcome.abortText()));

        // Another port is another server: they stay behind.
        FileDownloader *foreign = create(QStringLiteral("http"),
            m_server.url("/redirect-to?url=" + other.url("/auth/small.txt").toString()), true);
        foreign->setAuthenticator(credentials);
        Outcome foreignOutcome(foreign);
        foreign->download();
        QTRY_VERIFY_WITH_TIMEOUT(foreignOutcome.ended(), 60000);
        // The second server wants a login and gets none, so the transfer cannot complete.
        QCOMPARE(foreignOutcome.completed.count(), 0);
        // The request must have arrived at all, or the next check, that no request carried
        // credentials, would pass for the wrong reason.
        QVERIFY(!other.requests().isEmpty());
        QVERIFY(other.requests().filter(QStringLiteral("auth=1")).isEmpty());

        FileDownloader *loop = create(QStringLiteral("http"), m_server.url("/loop/a"), true);
        Outcome loopOutcome(loop);
        loop->download();
        QTRY_VERIFY_WITH_TIMEOUT(loopOutcome.ended(), 60000);
        // A redirect chain that never ends must be cut off by a limit and not by the test's
        // timeout.
        QVERIFY2(loopOutcome.abortText().endsWith(QLatin1String("Too many redirects.")),
                 qPrintable(loopOutcome.abortText()));
    }

    // A redirect that leaves http and https is refused, in the network
    // engine's words: a planted local file, data of the server's making or
    // another protocol is never the file asked for.
    void httpUnsupportedRedirect_data()
    {
        // The rows come from the server class, because the ftp target has to point at its port.
        m_server.addUnsupportedRedirectRows(m_root + "/small.txt");
    }

    void httpUnsupportedRedirect()
    {
        QFETCH(QString, target);
        const QString file = m_dir.filePath(QStringLiteral("redirected.bin"));
        // The target holds characters such as ":" and "/", so it is percent-encoded to travel as a
        // single query value.
        FileDownloader *downloader = create(QStringLiteral("http"),
            m_server.url("/redirect-to?url=" + QString::fromLatin1(QUrl::toPercentEncoding(target))),
            true);
        // A known name, so that the file can be looked for after the downloader is gone.
        downloader->setDownloadedFileName(file);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QCOMPARE(outcome.completed.count(), 0);
        // The refusal must name the exact target; a transfer that was tried and then failed would
        // give another text.
        QVERIFY2(outcome.abortText().endsWith(QStringLiteral("Unsupported redirect to ") + target),
                 qPrintable(outcome.abortText()));
        QVERIFY(!downloader->isDownloaded());
        delete downloader;
        // Nothing of the target came (the local file holds "small").
        const QByteArray written = readAll(file);
        QVERIFY2(!written.contains("small") && !written.contains("planted"), written.constData());
        // The next row uses the same name and must not find this row's bytes.
        QFile::remove(file);
    }

    // A maximum as large as a size can be (a CompressedSize near the top)
    // holds the body to it without overflowing.
    void httpLargestMaximumSize()
    {
        FileDownloader *downloader = create(QStringLiteral("http"), m_server.url("/payload.bin"));
        // With 9223372036854775807 as the limit, adding even one byte to it would overflow. The
        // 200,000 bytes of the payload must simply pass.
        qobject_cast<HttpDownloader *>(downloader)->setMaximumSize(std::numeric_limits<qint64>::max());
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY2(outcome.completed.count() == 1, qPrintable(outcome.abortText()));
        QCOMPARE(readAll(downloader->downloadedFileName()), m_payload);
        delete downloader;
    }

    void urlCredentialsStayOutOfTexts()
    {
        QUrl url = m_server.url("/small.txt");
        url.setUserInfo(QStringLiteral("someone:hunter2"));
        FileDownloader *downloader = create(QStringLiteral("http"), url);
        // The folder is missing, so the transfer fails and yields a text that quotes the address.
        downloader->setDownloadedFileName(m_dir.filePath(QStringLiteral("no/such/dir/x")));
        QSignalSpy status(downloader, &FileDownloader::downloadStatus);
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY(outcome.abortText().startsWith(QLatin1String("Cannot download http://127.0.0.1")));
        QVERIFY(!outcome.abortText().contains(QLatin1String("hunter2")));
        QVERIFY(!outcome.abortText().contains(QLatin1String("someone")));
    }

    void https()
    {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Makes a self-signed certificate that is its own authority. The address has to be in
        // subjectAltName because the URLs name 127.0.0.1. The openssl program must be installed
        // for this test.
        openssl.start(QStringLiteral("openssl"),
                      { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-addext",
                        "basicConstraints=critical,CA:TRUE" });
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);

        ContentServer server;
        // Passing --cert also makes the server's url() return https addresses.
        QVERIFY(server.start(m_root, { "--cert", cert, "--key", key }));

        // Not trusted yet: the peer is refused.
        FileDownloader *untrusted = create(QStringLiteral("https"), server.url("/small.txt"));
        QVERIFY(untrusted);
        Outcome refused(untrusted);
        untrusted->download();
        QTRY_VERIFY_WITH_TIMEOUT(refused.ended(), 60000);
        QCOMPARE(refused.completed.count(), 0);
        QCOMPARE(refused.aborted.count(), 1);

        // The default configuration holds for the whole process and is not put back. That affects
        // no other test as long as this is the last one; tests added after it would run with the
        // extra authority.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(cert);
        QSslConfiguration::setDefaultConfiguration(config);

        FileDownloader *downloader = create(QStringLiteral("https"), server.url("/payload.bin"));
        Outcome outcome(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY2(outcome.completed.count() == 1, qPrintable(outcome.abortText()));
        QCOMPARE(downloader->sha1Sum(), sha1(m_payload));

        // A redirect never leads from https to plain http.
        FileDownloader *downgrade = create(QStringLiteral("https"),
            server.url("/redirect-to?url=" + m_server.url("/small.txt").toString()), true);
        Outcome downgradeOutcome(downgrade);
        downgrade->download();
        QTRY_VERIFY_WITH_TIMEOUT(downgradeOutcome.ended(), 60000);
        QCOMPARE(downgradeOutcome.completed.count(), 0);
        QVERIFY2(downgradeOutcome.abortText().contains(QLatin1String("insecure address")),
                 qPrintable(downgradeOutcome.abortText()));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file and not
// in a header.
ORVAN_TEST_MAIN(tst_Downloaders)
#include "tst_downloaders.moc"
