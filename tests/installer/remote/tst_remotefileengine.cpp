/*
 * Tests a file engine that passes file operations to a server process, and the handler that
 * decides which file names get such an engine. While the client is inactive the engine works on
 * local files and the handler takes no name at all. Once activateRemote() has switched the client
 * on, engines talk to the server, whether a test drives them directly or QFile, QDir and
 * QDirIterator reach them through a living handler. The server is started once and shared, while
 * cleanup() switches the client off after every test, so each one has to activate it anew.
 */
#include "remotetest.h"

#include "remote/remoteclient.h"
#include "remote/remotefileengine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstring>

using namespace Korvex;

class tst_RemoteFileEngine : public QObject
{
    Q_OBJECT

    QScopedPointer<RemoteTest::DebugServer> m_server;
    // The server's working folder, kept apart from the test's own so that
    // relativeNameIsTheServers() can tell which side created a file.
    QTemporaryDir m_serverDir;

    // A real server process in a working folder of its own; the client is
    // switched on for the caller.
    bool activateRemote()
    {
        // Only the first call starts a process; later tests go straight to the activation below.
        if (!m_server) {
            m_server.reset(new RemoteTest::DebugServer(QStringLiteral("files-")));
            m_server->workingDirectory(m_serverDir.path());
            if (!m_server->startForClient())
                return false;
        }
        // Needed on every call, because cleanup() has switched the client off since the previous
        // test.
        return RemoteClient::instance()->setActive(true);
    }

private slots:
    void cleanup();
    void cleanupTestCase();
    void handlerRoutesNothingWhileInactive_data();
    void handlerRoutesNothingWhileInactive();
    void localWriteAndRead();
    void localFileOperations();
    void localDirectories();
    void iteratorWalksList();
    void handlerRoutesPlainPaths_data();
    void handlerRoutesPlainPaths();
    void fileCreatedThroughServer();
    void relativeNameIsTheServers();
    void remoteReadReturnsWhatIsThere();
    void largeReadComesBackWhole();
    void remoteDirectories();
    void engineOutlivesActivation();
};

// Qt Test calls this after every test function and every data row, passed or failed. Tests that
// activate the client without a guard of their own rely on it.
void tst_RemoteFileEngine::cleanup()
{
    RemoteClient::instance()->setActive(false);
}

// By now cleanup() has run for the last test, so the client is already inactive when it is shut
// down.
void tst_RemoteFileEngine::cleanupTestCase()
{
    RemoteClient::shutdown();
}

// Holds plain paths too, which handlerRoutesPlainPaths() expects to be routed once the client is
// active.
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
    // The caller owns what create() returns. Null tells Qt to go on with its own engine, which is
    // the wanted answer for every row here.
    QScopedPointer<QAbstractFileEngine> engine(handler.create(name));
    QVERIFY(engine.isNull());
}

void tst_RemoteFileEngine::localWriteAndRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.txt"));
    {
        // Driven directly, without a QFile on top, so that the results are the engine's own and
        // not those of QFile's buffer.
        RemoteFileEngine engine;
        engine.setFileName(path);
        QCOMPARE(engine.fileName(), path);
        QVERIFY(engine.open(QIODevice::WriteOnly));
        // Two lines of nine bytes each, newline included, make 18; the literal's closing zero is
        // not written.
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
    // Zeroed, so that the nine bytes of the first line are followed by a zero and can be compared
    // as a plain string.
    char buffer[100] = {};
    QCOMPARE(engine.readLine(buffer, sizeof buffer), qint64(9));
    QCOMPARE(QByteArray(buffer), QByteArray("line one\n"));
    // Leaves 18 - 5 = 13 bytes: "one\n" with four and "line two\n" with nine. The next read asks
    // for 100 and must return just these.
    QVERIFY(engine.seek(5));
    QCOMPARE(engine.pos(), qint64(5));
    QCOMPARE(engine.read(buffer, sizeof buffer), qint64(13));
    QCOMPARE(QByteArray(buffer, 13), QByteArray("one\nline two\n"));
    // At the end of the file a read gives 0, which is not the -1 of an error.
    QCOMPARE(engine.read(buffer, sizeof buffer), qint64(0));
    QVERIFY(!engine.isSequential());
    QVERIFY(engine.close());
}

// Follows one file through its life: "a" is cut to two bytes, renamed to "c", moved over the
// existing "b" and removed. Its size tells it apart from the five-byte copy made on the way.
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
    // The mask keeps the comparison to three bits, since the system may report others as well.
    // ReadOther is in the mask but not in the expected value, so it has to be cleared.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner),
             QFile::ReadGroup | QFile::WriteOwner);
    QVERIFY(engine.setSize(2));
    QCOMPARE(QFileInfo(path).size(), qint64(2));
    QVERIFY(engine.rename(dir.filePath(QStringLiteral("c"))));
    QVERIFY(!QFile::exists(path));
    // The test points the engine at the new path itself, so the calls that follow act on "c".
    engine.setFileName(dir.filePath(QStringLiteral("c")));
    QVERIFY(engine.link(dir.filePath(QStringLiteral("l"))));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("l"))).symLinkTarget(),
             dir.filePath(QStringLiteral("c")));
    // "b" already exists as the copy of five bytes, so this has to replace it. The size of 2
    // checked below proves that the shortened file took its place.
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
    // With true the missing parents "x" and "x/y" are created too; with false the next call must
    // fail, as "p" does not exist.
    QVERIFY(engine.mkdir(dir.filePath(QStringLiteral("x/y/z")), true));
    QVERIFY(!engine.mkdir(dir.filePath(QStringLiteral("p/q")), false));
    QFile file(dir.filePath(QStringLiteral("f.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList entries = engine.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, {});
    entries.sort();
    // Also shows that the failed mkdir left no "p" behind.
    QCOMPARE(entries, (QStringList{QStringLiteral("f.txt"), QStringLiteral("x")}));
    QCOMPARE(engine.entryList(QDir::Files, {QStringLiteral("*.txt")}),
             QStringList{QStringLiteral("f.txt")});

    QScopedPointer<QAbstractFileEngineIterator> it(
        engine.beginEntryList(QDir::AllEntries | QDir::NoDotAndDotDot, {}));
    // Checks only that an iterator is handed out; the walking itself is tested in
    // iteratorWalksList().
    QVERIFY(it);

    // With true the parents go as well while they are empty: "z", then "y", then "x". The
    // temporary folder stays, because it still holds "f.txt".
    QVERIFY(engine.rmdir(dir.filePath(QStringLiteral("x/y/z")), true));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}

void tst_RemoteFileEngine::iteratorWalksList()
{
    // On an empty list next() has to give a null string, even when called without asking hasNext()
    // first.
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
    // Going past the end returns a null string and does not move the position, so the current name
    // remains "b".
    QCOMPARE(it.next(), QString());
    QCOMPARE(it.currentFileName(), QStringLiteral("b"));
}

void tst_RemoteFileEngine::handlerRoutesPlainPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("routed");
    QTest::newRow("absolute") << QStringLiteral("/tmp/some/file") << true;
    QTest::newRow("relative") << QStringLiteral("file.txt") << true;
    QTest::newRow("drive letter") << QStringLiteral("C:/Program Files/x") << true;
    QTest::newRow("capital scheme") << QStringLiteral("Installer://collection/x") << true;
    QTest::newRow("installer") << QStringLiteral("installer://collection/x") << false;
    QTest::newRow("url") << QStringLiteral("http://example.invalid/x") << false;
    QTest::newRow("digits") << QStringLiteral("7z2://x") << false;
    QTest::newRow("bare scheme") << QStringLiteral("://x") << false;
    QTest::newRow("resource") << QStringLiteral(":/metadata/x") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_RemoteFileEngine::handlerRoutesPlainPaths()
{
    QFETCH(QString, name);
    QFETCH(bool, routed);
    QVERIFY(activateRemote());
    RemoteFileEngineHandler handler;
    QScopedPointer<QAbstractFileEngine> engine(handler.create(name));
    QCOMPARE(!engine.isNull(), routed);
    if (engine) {
        // isConnectedToServer() is not part of Qt's engine interface, so the concrete type is
        // needed; the cast also proves which engine was made.
        auto *remote = dynamic_cast<RemoteFileEngine *>(engine.data());
        QVERIFY(remote);
        QVERIFY(remote->isConnectedToServer());
        // The name is kept as given: "file.txt" must not be turned into an absolute path on the
        // client's side.
        QCOMPARE(engine->fileName(), name);
    }
}

void tst_RemoteFileEngine::fileCreatedThroughServer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/created.txt"));
    {
        // While this object lives, Qt asks it for an engine for each name that QFile, QDir and
        // QFileInfo open below. It goes away with the block, so the checks after it read the disk
        // directly.
        RemoteFileEngineHandler handler;
        QVERIFY(activateRemote());
        auto off = qScopeGuard([] { RemoteClient::instance()->setActive(false); });
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The text has 21 characters and a newline, hence 22. The file is closed before its size
        // is asked for, so no bytes are left in QFile's buffer.
        QCOMPARE(file.write("written by the server\n"), qint64(22));
        file.close();
        QFileInfo info(path);
        QVERIFY(info.exists());
        QCOMPARE(info.size(), qint64(22));
        // Copies and then renames the copy, so that in the end "moved.txt" has the content and
        // "copy.txt" is gone, which is confirmed locally after the block.
        QVERIFY(QFile::copy(path, dir.filePath(QStringLiteral("copy.txt"))));
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("copy.txt")),
                              dir.filePath(QStringLiteral("moved.txt"))));

        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readLine(), QByteArray("written by the server\n"));
        QVERIFY(reader.atEnd());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("written by the server\n"));
    QFile moved(dir.filePath(QStringLiteral("moved.txt")));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("written by the server\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("copy.txt"))));
}

void tst_RemoteFileEngine::relativeNameIsTheServers()
{
    const QString relative = QStringLiteral("relative-remote.txt");
    // Without this a leftover file in the test's folder would make the same check after the block
    // fail for the wrong reason.
    QVERIFY(!QFile::exists(relative));
    {
        RemoteFileEngineHandler handler;
        QVERIFY(activateRemote());
        auto off = qScopeGuard([] { RemoteClient::instance()->setActive(false); });
        // Declared last and so destroyed first: its buffered text is written and the file closed
        // while the client is still active and the handler still there.
        QFile file(relative);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("server side");
    }
    QVERIFY(!QFile::exists(relative));
    QFile file(QDir(m_serverDir.path()).filePath(relative));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("server side"));
}

// One packet carries at most a piece; a read of more still gets it all.
void tst_RemoteFileEngine::largeReadComesBackWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    // Five bytes more than one piece holds, so a second, short piece is needed. The 'z' is the
    // first byte of that piece: if the first one were delivered again, "aaaaa" would stand where
    // "zaaaa" belongs.
    QByteArray data(Protocol::MaxDataPiece + 5, 'a');
    data[Protocol::MaxDataPiece] = 'z';
    OrvanTest::writeFile(path, data);

    QVERIFY(activateRemote());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray read = file.readAll();
    // Comparing the sizes first reports a short read as two numbers; the contents are then
    // compared without printing them.
    QCOMPARE(read.size(), data.size());
    QVERIFY(read == data);
}

void tst_RemoteFileEngine::remoteReadReturnsWhatIsThere()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ten"));
    // Written before the activation, so the data is put there locally and only the reading is
    // remote.
    QFile seed(path);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("0123456789");
    seed.close();

    QVERIFY(activateRemote());
    // Used directly, so no handler is needed for it to reach the server.
    RemoteFileEngine engine;
    engine.setFileName(path);
    QVERIFY(engine.isConnectedToServer());
    QVERIFY(engine.open(QIODevice::ReadOnly));
    QCOMPARE(engine.size(), qint64(10));
    // Without this extension Qt has to work out the end of a file by other means, as
    // reader.atEnd() does in fileCreatedThroughServer().
    QVERIFY(!engine.supportsExtension(QAbstractFileEngine::AtEndExtension));
    char buffer[100];
    // Filled with a known letter so that a byte written too far can be seen: 100 bytes are asked
    // for, ten exist, and index 10 must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    QCOMPARE(engine.read(buffer, 100), qint64(10));
    QCOMPARE(QByteArray(buffer, 10), QByteArray("0123456789"));
    QCOMPARE(buffer[10], 'x'); // nothing copied past what was read
    QCOMPARE(engine.read(buffer, 100), qint64(0));
    QCOMPARE(engine.pos(), qint64(10));
    // From 8 only "89" is left, with no newline, so readLine() stops at the end of the file and
    // returns 2.
    QVERIFY(engine.seek(8));
    QCOMPARE(engine.readLine(buffer, 100), qint64(2));
    QVERIFY(engine.close());
    // Failures come back as results.
    engine.setFileName(dir.filePath(QStringLiteral("missing")));
    QVERIFY(!engine.open(QIODevice::ReadOnly));
    // Masked, because the result may carry other flags than the one asked for.
    QVERIFY(!(engine.fileFlags(QAbstractFileEngine::ExistsFlag) & QAbstractFileEngine::ExistsFlag));
}

void tst_RemoteFileEngine::remoteDirectories()
{
    QTemporaryDir dir;
    // The files are made before the handler exists and stay empty, since only their names matter
    // here.
    for (const char *name : {"a.txt", "b.txt", "c.dat"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    RemoteFileEngineHandler handler;
    QVERIFY(activateRemote());
    QDir base(dir.path());
    QVERIFY(base.mkpath(QStringLiteral("deep/er")));
    QStringList names = base.entryList({QStringLiteral("*.txt")}, QDir::Files);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

    QStringList walked;
    // Not recursive, so "deep" is listed but "er" inside it is not.
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext())
        walked.append(QFileInfo(it.next()).fileName());
    walked.sort();
    QCOMPARE(walked, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                  QStringLiteral("c.dat"), QStringLiteral("deep")}));

    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("c.dat"))));
    // Removes "er" and then the emptied "deep"; the base folder stays because "a.txt" and "b.txt"
    // are still in it.
    QVERIFY(base.rmpath(QStringLiteral("deep/er")));
    // The handler still exists but takes no names while the client is inactive, so the last two
    // checks see the disk from this process.
    RemoteClient::instance()->setActive(false);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("c.dat"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("deep"))));
}

// An engine that opened its file through the server must stay usable as an object after the client
// is switched off, with defined answers instead of a broken connection.
void tst_RemoteFileEngine::engineOutlivesActivation()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept"));
    QVERIFY(activateRemote());
    RemoteFileEngine engine;
    engine.setFileName(path);
    QVERIFY(engine.open(QIODevice::WriteOnly));
    QCOMPARE(engine.write("abc", 3), qint64(3));
    // Switched off, the engine's calls go to its local fallback, which knows
    // the name but has not opened the file.
    RemoteClient::instance()->setActive(false);
    QVERIFY(!engine.isConnectedToServer());
    QCOMPARE(engine.fileName(), path);
    // The file was neither flushed nor closed by the test, so the three bytes must have reached
    // the disk with the remote write itself.
    QCOMPARE(engine.size(), qint64(3));
    QCOMPARE(engine.write("def", 3), qint64(-1));
}

ORVAN_TEST_MAIN(tst_RemoteFileEngine)
#include "tst_remotefileengine.moc"
