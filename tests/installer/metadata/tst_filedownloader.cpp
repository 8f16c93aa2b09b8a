/*
 * Drives the base class FileDownloader through a subclass that performs no transfer, and compares
 * the signals it emits with worked values. Byte counts and speed samples are fed in by hand, then
 * one emit method is called and a signal spy holds the result. Speed has to be emitted before
 * status or remaining time, because both use the speed computed last. A second group of cases
 * feeds Sha1Hash and QCryptographicHash the same bytes and expects equal digests.
 */
#include "metadata/filedownloader.h"
#include "metadata/sha1hash_p.h"

#include "common/orvantest.h"

#include <QCryptographicHash>
#include <QSignalSpy>

using Lumet::FileDownloader;

namespace {

// Exposes the shared bookkeeping of the base class.
class ProbeDownloader : public FileDownloader
{
    Q_OBJECT
public:
    // Needs no arguments, so a test can build one on the stack and push numbers in through the
    // methods made public below.
    ProbeDownloader() : FileDownloader(QStringLiteral("probe")) {}
    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override {}
    FileDownloader *clone(QObject *) const override { return new ProbeDownloader; }

    using FileDownloader::addSample;
    using FileDownloader::emitDownloadSpeed;
    using FileDownloader::emitDownloadStatus;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setBytesReceived;
    using FileDownloader::setBytesToReceive;

    // Sets the speed to exactly bytesPerSecond (one sample of the default 100 ms).
    void setSpeed(qint64 bytesPerSecond)
    {
        // The base class scales a 100 ms sample up to a second, so the rate is divided by ten
        // here: 10 bytes per second becomes a sample of 1, which is emitted as 10. Integer
        // division drops any remainder, so rates should be multiples of ten.
        addSample(bytesPerSecond / 10);
        emitDownloadSpeed();
    }

protected:
    // The handlers stay empty because no transfer runs here; whatever the signals report comes
    // from the values a test has set.
    void onError() override {}
    void onSuccess() override {}
    void doDownload() override {}
};

} // namespace

// Qt Test calls each slot with a matching _data slot once per row, so a failure names the row at
// fault.
class tst_FileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void status_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("status");

        // Being qint64, it makes 10 * mb a qint64 as well; a row value must have exactly the type
        // of its column.
        const qint64 mb = 1024 * 1024;
        // With nothing received and no total the amount part is empty, so the text starts with the
        // space before the bracket.
        QTest::newRow("nothing") << qint64(0) << qint64(0) << qint64(0)
                                 << " (0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("no total") << qint64(2048) << qint64(0) << qint64(0)
                                  << "2.00 KB downloaded. (0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("same unit") << qint64(1.5 * mb) << 10 * mb << qint64(0)
                                   << "1.50 of 10.00 MB (0.00 bytes/sec) - unknown time remaining.";
        // The unit is written twice when the two amounts differ in unit, and once, after the
        // total, when they share it.
        QTest::newRow("other unit") << qint64(900 * 1024) << 10 * mb << qint64(0)
                                    << "900.00 KB of 10.00 MB (0.00 bytes/sec) - unknown time remaining.";
        // 37250 bytes at 10 bytes per second take 3725 seconds, which is 1 hour, 2 minutes and 5
        // seconds; once hours are shown, the seconds are left out.
        QTest::newRow("hours and minutes") << qint64(0) << qint64(3725 * 10) << qint64(10)
                                           << "0.00 bytes of 36.38 KB (10.00 bytes/sec) - 1 hour(s), 2 minute(s) remaining.";
        QTest::newRow("seconds") << qint64(0) << qint64(590) << qint64(10)
                                 << "0.00 of 590.00 bytes (10.00 bytes/sec) - 59 second(s) remaining.";
        QTest::newRow("done") << qint64(590) << qint64(590) << qint64(10)
                              << "590.00 of 590.00 bytes (10.00 bytes/sec) - 1 second(s) remaining.";
        // 172830 seconds are 2 days and 30 seconds. Hours and minutes are zero and are skipped
        // rather than printed as 0.
        QTest::newRow("days") << qint64(0) << qint64((2 * 86400 + 30) * 10) << qint64(10)
                              << "0.00 bytes of 1.65 MB (10.00 bytes/sec) - 2 day(s), 30 second(s) remaining.";
        // 500 bytes too many give -50 seconds, for which no time part is printed.
        QTest::newRow("more than announced") << qint64(1000) << qint64(500) << qint64(10)
                                             << "1000.00 of 500.00 bytes (10.00 bytes/sec) -  remaining.";
        QTest::newRow("more than announced, whole minute") << qint64(1100) << qint64(500) << qint64(10)
                                             << "1.07 KB of 500.00 bytes (10.00 bytes/sec) - 1 second(s) remaining.";
    }

    void status()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        QFETCH(QString, status);

        ProbeDownloader downloader;
        downloader.setSpeed(speed);
        downloader.setBytesReceived(received);
        downloader.setBytesToReceive(total);
        // Attached after the setters, so entry 0 can only come from the emit call that follows.
        QSignalSpy spy(&downloader, &FileDownloader::downloadStatus);
        downloader.emitDownloadStatus();
        QCOMPARE(spy.value(0).value(0).toString(), status);

        QSignalSpy eta(&downloader, &FileDownloader::estimatedDownloadTime);
        downloader.emitEstimatedDownloadTime();
        // The number is the plain quotient, unlike the text: the "done" row gives 0 here and the
        // -50 of an overrun is passed on. Without a total or a speed it is -1, meaning unknown.
        const int expected = (total > 0 && speed > 0) ? int((total - received) / speed) : -1;
        QCOMPARE(eta.value(0).value(0).toInt(), expected);
    }

    void speedAveragesTheLastFiftySamples()
    {
        ProbeDownloader downloader;
        QSignalSpy speed(&downloader, &FileDownloader::downloadSpeed);
        // Each emitDownloadSpeed() closes one sample, and the average runs over the samples closed
        // so far: 100 / 1 * 10 = 1000, then (100 + 300) / 2 * 10 = 2000.
        downloader.addSample(100);
        downloader.emitDownloadSpeed();
        downloader.addSample(300);
        downloader.emitDownloadSpeed();
        QCOMPARE(speed.at(0).at(0).toLongLong(), qint64(1000));
        QCOMPARE(speed.at(1).at(0).toLongLong(), qint64(2000));

        // Two samples are closed already, so 48 empty ones fill the window of 50 and the speed
        // drops to 400 / 50 * 10 = 80. One more pushes out the 100 and leaves 300 / 50 * 10 = 60.
        for (int i = 2; i < 50; ++i)
            downloader.emitDownloadSpeed(); // empty samples
        QCOMPARE(speed.last().at(0).toLongLong(), qint64(400 / 50 * 10));
        downloader.emitDownloadSpeed(); // overwrites the oldest (100)
        QCOMPARE(speed.last().at(0).toLongLong(), qint64(300 / 50 * 10));
    }

    // The running digest over blocks hashed here and on the hashing thread
    // is that of the bytes in the order they were added. Steps: "L" a
    // shared block of 1 MiB, "s" a shared one of 100 bytes, "r" 5000 bytes
    // by pointer, "R" reset, "?" the digest so far, "w" a shared block the
    // caller overwrites once it has handed it on.
    void runningDigest_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("large blocks") << "LLLLLLLL?";
        QTest::newRow("small and by pointer between large ones") << "LsrLsLrrs?";
        QTest::newRow("digest midway, then more") << "LL?Ls?rL?";
        QTest::newRow("reset with blocks pending") << "LLLLRsL?";
        QTest::newRow("caller overwrites its block") << "LwwL?";
        QTest::newRow("nothing") << "?";
    }

    void runningDigest()
    {
        QFETCH(QString, steps);
        Lumet::Sha1Hash hash;
        QCryptographicHash expected(QCryptographicHash::Sha1);
        int round = 0;
        for (const QChar step : steps) {
            ++round;
            // Each step gets its own fill byte, 'b' for the first, so blocks hashed in the wrong
            // order change the digest.
            const char fill = char('a' + round);
            switch (step.toLatin1()) {
            case 'L':
            case 's': {
                const QByteArray block(step == QLatin1Char('L') ? 1 << 20 : 100, fill);
                hash.addData(block);
                expected.addData(block);
                break;
            }
            case 'w': {
                QByteArray block(1 << 20, fill);
                hash.addData(block);
                expected.addData(QByteArray(block));
                // The digest must still cover the original fill. If the hash saw the caller's
                // later writes, the '!' bytes would show up at the next "?".
                block.fill('!');
                break;
            }
            case 'r': {
                const QByteArray bytes(5000, fill);
                // The buffer is destroyed at the end of this case, so the pointer may not be used
                // once addData() has returned.
                hash.addData(bytes.constData(), bytes.size());
                expected.addData(bytes);
                break;
            }
            case 'R':
                hash.reset();
                expected.reset();
                break;
            case '?':
                // Taking the digest must not end the run, since some rows add more data afterwards
                // and ask again.
                QCOMPARE(hash.result().toHex(), expected.result().toHex());
                break;
            }
        }
    }

    void authenticatorChangesOnce()
    {
        ProbeDownloader downloader;
        QSignalSpy changed(&downloader, &FileDownloader::authenticatorChanged);
        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("u"));
        credentials.setPassword(QStringLiteral("p"));
        downloader.setAuthenticator(credentials);
        // Equal credentials set a second time must not emit the signal again.
        downloader.setAuthenticator(credentials);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(downloader.authenticator().user(), QStringLiteral("u"));
    }
};

ORVAN_TEST_MAIN(tst_FileDownloader)
#include "tst_filedownloader.moc"
