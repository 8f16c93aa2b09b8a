/*
 * Exercises the payload file engine through ordinary Qt classes: paths under the installer scheme
 * must act as read-only files and folders for QFile, QFileInfo and QDir. One slot writes a payload
 * file and registers two collections with the process-wide handler, and the later slots read
 * through that registration. QtTest runs slots in the order they are declared, so the slot that
 * clears the handler has to stay last, or those after it would find no collection.
 */
#include "binarycontent/fileengine.h"
#include "common/orvantest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Korvex;

class tst_FileEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_payload;

    // A failed open yields a marker text instead of an empty array, so a comparison shows the
    // difference between a file that cannot be opened and one without content.
    static QByteArray readAll(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot open>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One payload file holding two resources side by side.
        m_payload = m_dir.filePath("payload.bin");
        QFile file(m_payload);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literals join to 33 bytes: 6 of header, 16 of archive from offset 6, 11 of readme
        // from offset 22. The two ranges below repeat these numbers and must change with the text.
        file.write("HEADER" "7z-archive-bytes" "readme text");
        file.close();

        ResourceCollection coll("coll");
        auto archive = QSharedPointer<Resource>::create(m_payload, Range::fromStartAndLength(6, 16));
        archive->setName("file.7z");
        coll.appendResource(archive);
        auto readme = QSharedPointer<Resource>::create(m_payload, Range::fromStartAndLength(22, 11));
        readme->setName("readme.txt");
        coll.appendResource(readme);
        // Stays empty on purpose: the listing of the root has to show a collection even when it
        // holds no resource.
        ResourceCollection other("other");
        BinaryFormatEngineHandler::instance()->registerCollections({ coll, other });
    }

    void selectsTheResource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "installer://coll/file.7z";
        QTest::newRow("upper-case scheme") << "INSTALLER://coll/file.7z";
        QTest::newRow("extra slashes") << "installer:////coll/file.7z";
        QTest::newRow("extra section") << "installer://coll/file.7z/extra";
    }
    void selectsTheResource()
    {
        QFETCH(QString, path);
        QCOMPARE(readAll(path), QByteArray("7z-archive-bytes"));
        const QFileInfo info(path);
        QVERIFY(info.exists());
        QVERIFY(info.isFile());
        QCOMPARE(info.size(), qint64(16));
        // The same resource object: one open path blocks the plain one.
        QFile first(path);
        // While this handle is open, a second open of the same resource must fail. If the odd
        // spelling had led to some other object, the plain path would still open.
        QVERIFY(first.open(QIODevice::ReadOnly));
        QFile second("installer://coll/file.7z");
        QVERIFY(!second.open(QIODevice::ReadOnly));
    }

    void directories()
    {
        const QFileInfo coll("installer://coll");
        QVERIFY(coll.exists());
        QVERIFY(coll.isDir());
        QCOMPARE(QDir("installer://coll").entryList(QDir::Files),
                 QStringList({ "file.7z", "readme.txt" }));
        // The upper-case pattern has to find the lower-case name, so name filters ignore case
        // here.
        QCOMPARE(QDir("installer://coll").entryList({ "*.7Z" }, QDir::Files), QStringList({ "file.7z" }));

        // An unknown collection is reported as an existing but empty folder, while the bare root
        // further down is a folder that does not exist.
        const QFileInfo nosuch("installer://nosuch");
        QVERIFY(nosuch.exists());
        QVERIFY(nosuch.isDir());
        QCOMPARE(QDir("installer://nosuch").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());

        const QFileInfo root("installer://");
        QVERIFY(!root.exists());
        QVERIFY(root.isDir());
        QStringList names;
        QDirIterator it("installer://", QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext())
            names << it.next();
        names.sort();
        QCOMPARE(names, QStringList({ "installer://coll", "installer://other" }));

        QFileInfo missing("installer://coll/missing.bin");
        QVERIFY(!missing.isFile());
        QFile cannot("installer://coll/missing.bin");
        QVERIFY(!cannot.open(QIODevice::ReadOnly));
    }

    void namesOfAResource()
    {
        const QFileInfo info("installer://coll/file.7z");
        QCOMPARE(info.fileName(), QString("file.7z"));
        QCOMPARE(info.absoluteFilePath(), QString("installer://coll/file.7z"));
        // The engine gets an empty map, so the names asked for below can come from the path alone.
        BinaryFormatEngine engine(ResourceCollectionMap(), "installer://coll/file.7z");
        QCOMPARE(engine.fileName(QAbstractFileEngine::BaseName), QString("file.7z"));
        QCOMPARE(engine.fileName(QAbstractFileEngine::PathName), QString("installer://coll"));
        QCOMPARE(engine.fileName(QAbstractFileEngine::LinkName), QString());
    }

    void readOnly()
    {
        QFile file("installer://coll/readme.txt");
        // Opening for writing succeeds and the write itself is refused. Without Unbuffered, QFile
        // would take the byte into its own buffer and report 1 instead of passing on the engine's
        // -1.
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        QCOMPARE(file.write("x"), qint64(-1));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        // In "readme text" the word "text" begins at index 7.
        QVERIFY(file.seek(7));
        QCOMPARE(file.readAll(), QByteArray("text"));
        file.close();
        QVERIFY(!QFile::remove("installer://coll/readme.txt"));
        QVERIFY(!QFile::rename("installer://coll/readme.txt", "installer://coll/x"));
        QVERIFY(!QDir().mkdir("installer://coll/sub"));
    }

    void copy()
    {
        const QString existing = m_dir.filePath("existing.txt");
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        QVERIFY(!QFile::copy("installer://coll/file.7z", existing));
        QCOMPARE(readAll(existing), QByteArray("keep me"));

        const QString fresh = m_dir.filePath("copied.7z");
        QVERIFY(QFile::copy("installer://coll/file.7z", fresh));
        QCOMPARE(readAll(fresh), QByteArray("7z-archive-bytes"));
    }

    void registerFileAndClear()
    {
        const QString local = m_dir.filePath("download.7z");
        {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("downloaded");
        }
        QFileInfo before("installer://downloads/download.7z");
        QVERIFY(!before.isFile());
        BinaryFormatEngineHandler::instance()->registerFile("installer://downloads/download.7z", local);
        QCOMPARE(readAll("installer://downloads/download.7z"), QByteArray("downloaded"));
        QCOMPARE(QDir("installer://downloads").entryList(QDir::Files), QStringList({ "download.7z" }));

        // An engine keeps the collections it was created with.
        QFile kept("installer://downloads/download.7z");
        QCOMPARE(kept.size(), qint64(10)); // creates its engine
        // Drops the collections from the first slot along with the registered file, which is why
        // file.7z is gone below as well.
        BinaryFormatEngineHandler::instance()->clear();
        QVERIFY(kept.open(QIODevice::ReadOnly));
        kept.close();
        QFile gone("installer://downloads/download.7z");
        QVERIFY(!gone.open(QIODevice::ReadOnly));
        QVERIFY(!QFileInfo("installer://coll/file.7z").isFile());
        // Plain paths still reach the local file system.
        QCOMPARE(readAll(local), QByteArray("downloaded"));
    }
};

ORVAN_TEST_MAIN(tst_FileEngine)
#include "tst_fileengine.moc"
