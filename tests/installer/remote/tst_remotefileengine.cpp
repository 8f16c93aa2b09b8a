#include "orvantest.h"

#include <remotefileengine.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Korvex;

class tst_RemoteFileEngine : public QObject
{
    Q_OBJECT

private slots:
    void handlerRoutesNothingWhileInactive_data();
    void handlerRoutesNothingWhileInactive();
    void localWriteAndRead();
    void localFileOperations();
    void localDirectories();
    void iteratorWalksList();
};

void tst_RemoteFileEngine::handlerRoutesNothingWhileInactive_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain path") << QStringLiteral("/tmp/file");
    QTest::newRow("relative") << QStringLiteral("file.txt");
    QTest::newRow("drive letter") << QStringLiteral("C:/Program Files/x");
    QTest::newRow("resource") << QStringLiteral(":/metadata/x");
    QTest::newRow("installer") << QStringLiteral("installer://collection/x");
}

void tst_RemoteFileEngine::handlerRoutesNothingWhileInactive()
{
    QFETCH(QString, name);
    RemoteFileEngineHandler handler;
    QScopedPointer<QAbstractFileEngine> engine(handler.create(name));
    QVERIFY(engine.isNull());
}

void tst_RemoteFileEngine::localWriteAndRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.txt"));
    {
        RemoteFileEngine engine;
        engine.setFileName(path);
        QCOMPARE(engine.fileName(), path);
        QVERIFY(engine.open(QIODevice::WriteOnly));
        QCOMPARE(engine.write("line one\nline two\n", 18), qint64(18));
        QVERIFY(engine.flush());
        QCOMPARE(engine.size(), qint64(18));
        QVERIFY(engine.close());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("line one\nline two\n"));

    RemoteFileEngine engine;
    engine.setFileName(path);
    QVERIFY(engine.open(QIODevice::ReadOnly));
    char buffer[100] = {};
    QCOMPARE(engine.readLine(buffer, sizeof buffer), qint64(9));
    QCOMPARE(QByteArray(buffer), QByteArray("line one\n"));
    QVERIFY(engine.seek(5));
    QCOMPARE(engine.pos(), qint64(5));
    QCOMPARE(engine.read(buffer, sizeof buffer), qint64(13));
    QCOMPARE(QByteArray(buffer, 13), QByteArray("one\nline two\n"));
    QCOMPARE(engine.read(buffer, sizeof buffer), qint64(0));
    QVERIFY(!engine.isSequential());
    QVERIFY(engine.close());
}

void tst_RemoteFileEngine::localFileOperations()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a"));
    QFile seed(path);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("12345");
    seed.close();

    RemoteFileEngine engine;
    engine.setFileName(path);
    const auto flags = engine.fileFlags(QAbstractFileEngine::FileInfoAll);
    QVERIFY(flags & QAbstractFileEngine::FileType);
    QVERIFY(flags & QAbstractFileEngine::ExistsFlag);
    QVERIFY(!engine.isRelativePath());
    QVERIFY(engine.caseSensitive());
    QVERIFY(engine.fileTime(QAbstractFileEngine::ModificationTime).isValid());
    QCOMPARE(engine.ownerId(QAbstractFileEngine::OwnerUser), QFileInfo(path).ownerId());

    // The plain engine cannot copy on this system (QFile copies by hand then).
    QVERIFY(QFile::copy(path, dir.filePath(QStringLiteral("b"))));
    QVERIFY(engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner),
             QFile::ReadGroup | QFile::WriteOwner);
    QVERIFY(engine.setSize(2));
    QCOMPARE(QFileInfo(path).size(), qint64(2));
    QVERIFY(engine.rename(dir.filePath(QStringLiteral("c"))));
    QVERIFY(!QFile::exists(path));
    engine.setFileName(dir.filePath(QStringLiteral("c")));
    QVERIFY(engine.link(dir.filePath(QStringLiteral("l"))));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("l"))).symLinkTarget(),
             dir.filePath(QStringLiteral("c")));
    QVERIFY(engine.renameOverwrite(dir.filePath(QStringLiteral("b"))));
    engine.setFileName(dir.filePath(QStringLiteral("b")));
    QCOMPARE(engine.size(), qint64(2));
    QVERIFY(engine.remove());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b"))));
    // A failure is a return value, not an exception.
    QVERIFY(!engine.remove());
}

void tst_RemoteFileEngine::localDirectories()
{
    QTemporaryDir dir;
    RemoteFileEngine engine;
    engine.setFileName(dir.path());
    QVERIFY(engine.mkdir(dir.filePath(QStringLiteral("x/y/z")), true));
    QVERIFY(!engine.mkdir(dir.filePath(QStringLiteral("p/q")), false));
    QFile file(dir.filePath(QStringLiteral("f.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList entries = engine.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, {});
    entries.sort();
    QCOMPARE(entries, (QStringList{QStringLiteral("f.txt"), QStringLiteral("x")}));
    QCOMPARE(engine.entryList(QDir::Files, {QStringLiteral("*.txt")}),
             QStringList{QStringLiteral("f.txt")});

    QScopedPointer<QAbstractFileEngineIterator> it(
        engine.beginEntryList(QDir::AllEntries | QDir::NoDotAndDotDot, {}));
    QVERIFY(it);

    QVERIFY(engine.rmdir(dir.filePath(QStringLiteral("x/y/z")), true));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}

void tst_RemoteFileEngine::iteratorWalksList()
{
    RemoteFileEngineIterator empty(QDir::AllEntries, {}, {});
    QVERIFY(!empty.hasNext());
    QCOMPARE(empty.next(), QString());

    RemoteFileEngineIterator it(QDir::AllEntries, {}, {QStringLiteral("a"), QStringLiteral("b")});
    // Without a path (QDirIterator sets it) the current path is the name.
    QVERIFY(it.hasNext());
    QCOMPARE(it.next(), QStringLiteral("a"));
    QCOMPARE(it.currentFileName(), QStringLiteral("a"));
    QVERIFY(it.hasNext());
    QCOMPARE(it.next(), QStringLiteral("b"));
    QVERIFY(!it.hasNext());
    QCOMPARE(it.next(), QString());
    QCOMPARE(it.currentFileName(), QStringLiteral("b"));
}

ORVAN_TEST_MAIN(tst_RemoteFileEngine)
#include "tst_remotefileengine.moc"
