/*
 * Exercises DataProtection through its key file on disk: secrets must survive a round trip, while
 * altered blobs, a different key file and a spoiled key file must all make it fail. The tests
 * share the key file and the ORVAN_DATAPROTECTION_KEY variable, so init() resets both before each
 * test function and data row. Each test therefore calls protect() first, which leaves a new key
 * file for the later steps to inspect, swap or damage.
 */
#include "common/orvantest.h"

#include "dataprotection/dataprotection.h"

#include <QFile>
#include <QFileInfo>

using Platform::DataProtection;

class tst_DataProtection : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Cleared before the path is asked for, since an earlier test may have left it naming
        // other.key.
        qunsetenv("ORVAN_DATAPROTECTION_KEY");
        QFile::remove(DataProtection::keyFilePath());
    }

    void roundTripMakesAPrivateKey_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("password") << QByteArray("s3cr\xc3\xa9t");
        // The explicit length keeps the leading zero byte, which would otherwise end the string at
        // once.
        QTest::newRow("binary") << QByteArray("\0\1\2\xff", 4);
    }
    void roundTripMakesAPrivateKey()
    {
        QFETCH(QByteArray, secret);
        const QByteArray blob = DataProtection::protect(secret);
        QVERIFY(DataProtection::looksProtected(blob));
        // Every byte array contains the empty one, so the empty row is exempt.
        QVERIFY(!blob.contains(secret) || secret.isEmpty());
        // Filled beforehand so that the empty row shows unprotect() really overwrites it.
        QByteArray back("untouched");
        QVERIFY(DataProtection::unprotect(blob, &back));
        QCOMPARE(back, secret);

        const QFileInfo key(DataProtection::keyFilePath());
        QVERIFY(key.isFile());
        QCOMPARE(key.size(), 32);
        // Qt may report the current user's rights beside the owner's, so those bits are masked
        // out; any group, other or execute bit still fails.
        QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // The same secret twice gives two blobs: the nonce is fresh each time.
        QVERIFY(DataProtection::protect(secret) != blob);
    }

    void changedOrForeignBlobsDoNotOpen()
    {
        const QByteArray blob = DataProtection::protect("password");
        QByteArray out("kept");
        for (int i = 0; i < blob.size(); ++i) {
            QByteArray changed = blob;
            // Flips the lowest bit of one byte per round, so no position in the blob may go
            // unchecked.
            changed[i] = char(changed.at(i) ^ 0x01);
            QVERIFY2(!DataProtection::unprotect(changed, &out), qPrintable(QString::number(i)));
        }
        QVERIFY(!DataProtection::unprotect(blob.left(blob.size() - 1), &out));
        QVERIFY(!DataProtection::unprotect("password", &out));
        // Failed calls must leave the caller's buffer alone.
        QCOMPARE(out, QByteArray("kept"));

        // Another user's key (another key file) cannot open it.
        qputenv("ORVAN_DATAPROTECTION_KEY", QFile::encodeName(
            QFileInfo(DataProtection::keyFilePath()).absolutePath() + QLatin1String("/other.key")));
        QVERIFY(!DataProtection::unprotect(blob, &out));
    }

    void unsafeKeyFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("readable by others") << QStringLiteral("mode");
        QTest::newRow("link") << QStringLiteral("link");
        QTest::newRow("wrong size") << QStringLiteral("size");
    }
    void unsafeKeyFilesAreRefused()
    {
        QFETCH(QString, kind);
        const QString path = DataProtection::keyFilePath();
        // Made while the key file is still good, so a later failure to open it comes from the
        // damage below.
        const QByteArray blob = DataProtection::protect("password");
        QVERIFY(!blob.isEmpty());
        if (kind == QLatin1String("mode")) {
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::rename(path, path + QLatin1String(".real")));
            // The link leads to the right key, so only its being a link can cause the refusal.
            QVERIFY(QFile::link(path + QLatin1String(".real"), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            // One byte more makes 33 instead of 32; the file is closed, and so flushed, at the end
            // of this block.
            file.write("x");
        }
        QString error;
        QVERIFY(DataProtection::protect("password", &error).isEmpty());
        QVERIFY(!error.isEmpty());
        QByteArray out;
        QVERIFY(!DataProtection::unprotect(blob, &out));
        // Only the link row creates this file, and init() does not remove it.
        QFile::remove(path + QLatin1String(".real"));
    }
};

ORVAN_TEST_MAIN(tst_DataProtection)
#include "tst_dataprotection.moc"
