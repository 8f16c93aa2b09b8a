/*
 * Checks that an installer can tell whether it is the only one running, first through LockFile
 * alone and then through SingleInstanceGuard, which can ask about processes, about the lock, or
 * both. A held lock is a file containing the holder's process id, so the tests compare the file's
 * content with a pid as well as looking at return values. Cases that need a real second process
 * start a fixture program, read its one-word answer and then end it by killing it or by closing
 * its input. The last test covers where the lock file is placed and the access rights of that
 * folder.
 */
#include "lockfile/lockfile.h"
#include "common/orvantest.h"
#include "foundation/singleinstanceguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fixturePath()
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/foundation/singleinstance_fixture"));
}

// A missing or unreadable file gives an empty array, so a comparison with a pid fails instead of
// needing a separate existence check.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ownPid()
{
    return QByteArray::number(qint64(::getpid()));
}

// Starts a fixture copy that asks a guard over the lock file; returns its
// first line ("alone", "unlocked" or "another").
QByteArray startInstance(QProcess *process, const QString &lockFile)
{
    process->start(fixturePath(), { QStringLiteral("instance"), lockFile });
    if (!process->waitForStarted(30000))
        return QByteArray();
    // One deadline covers the whole loop: output arriving in pieces cannot restart the 30 seconds.
    // The loop is needed because one read notification may bring only part of a line.
    QDeadlineTimer deadline(30000);
    while (!process->canReadLine()) {
        if (deadline.hasExpired() || !process->waitForReadyRead(int(deadline.remainingTime())))
            return QByteArray();
    }
    // The process may still be running and holding the lock on return; ending it is the caller's
    // job.
    return process->readLine().trimmed();
}

} // namespace

class tst_LockFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lockAndUnlock();
    void leftoverFileIsTakenOver();
    void secondHolderInThisProcess();
    void refusesWhatItCannotUse_data();
    void refusesWhatItCannotUse();
    void guardKeepsTheLockForItsLifetime();
    void secondInstanceIsDetected();
    void lockFolderIsTheUsersOwn_data();
    void lockFolderIsTheUsersOwn();

private:
    QTemporaryDir m_dir;
    QString m_lockFile;
};

// Qt Test calls this before each test function and each data row. The counter gives
// setuphost1.lock, setuphost2.lock and so on in the shared folder, so a file left by one test
// cannot disturb the next. Only the name is made here, not the file.
void tst_LockFile::init()
{
    QVERIFY(m_dir.isValid());
    static int n = 0;
    m_lockFile = m_dir.filePath(QStringLiteral("setuphost%1.lock").arg(++n));
}

void tst_LockFile::lockAndUnlock()
{
    LockFile lock(m_lockFile);
    QVERIFY(lock.unlock()); // nothing held yet
    QVERIFY(!QFile::exists(m_lockFile));

    QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
    QVERIFY(lock.errorString().isEmpty());
    QVERIFY(lock.lock()); // held already
    // Read after the second lock() call, so it also shows that repeating the call keeps the pid in
    // the file.
    QCOMPARE(contentOf(m_lockFile), ownPid());

    QVERIFY(lock.unlock());
    QVERIFY(!QFile::exists(m_lockFile));
    QVERIFY(lock.unlock());

    // And once more: unlocking leaves nothing in the way.
    QVERIFY(lock.lock());
    QVERIFY(lock.unlock());
}

void tst_LockFile::leftoverFileIsTakenOver()
{
    // As left by a process that ended without unlocking.
    QFile stale(m_lockFile);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // Too large for a 32-bit process id, so it names no running process. It is also longer than
    // any real pid: if lock() wrote over the text without truncating it, old digits would remain
    // and the comparison below would fail.
    stale.write("4294967295999");
    stale.close();

    LockFile lock(m_lockFile);
    QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
    QCOMPARE(contentOf(m_lockFile), ownPid());
    QVERIFY(lock.unlock());
}

// Both objects belong to one process, so the pid cannot tell them apart. A lock owned per process,
// such as a POSIX fcntl record lock, would let the second one through.
void tst_LockFile::secondHolderInThisProcess()
{
    LockFile first(m_lockFile);
    LockFile second(m_lockFile);
    QVERIFY(first.lock());
    QVERIFY(!second.lock());
    QVERIFY2(second.errorString().startsWith(QStringLiteral("Cannot create lock file \"%1\": ")
                                                 .arg(QDir::toNativeSeparators(m_lockFile))),
             qPrintable(second.errorString()));
    // The refused attempt must leave the holder's file in place with its content intact.
    QCOMPARE(contentOf(m_lockFile), ownPid());

    QVERIFY(first.unlock());
    QVERIFY2(second.lock(), qPrintable(second.errorString()));
    // A successful lock() clears the message left by the failed one.
    QVERIFY(second.errorString().isEmpty());
    QVERIFY(second.unlock());
}

void tst_LockFile::refusesWhatItCannotUse_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("link planted in its place") << "link";
    QTest::newRow("folder in its place") << "folder";
}

void tst_LockFile::refusesWhatItCannotUse()
{
    QFETCH(QString, kind);

    QString fileName = m_lockFile;
    // Only the link row creates this file; the other rows just compute its name.
    const QString victim = m_dir.filePath(QStringLiteral("victim-") + kind);
    if (kind == QLatin1String("missing")) {
        fileName = m_dir.filePath(QStringLiteral("no/such/folder/setuphost.lock"));
    } else if (kind == QLatin1String("link")) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
        file.close();
        // The link sits at the lock path and points to the victim, so a lock() that followed it
        // would write a pid over "precious".
        QVERIFY(QFile::link(victim, fileName));
    } else {
        QVERIFY(QDir().mkpath(fileName));
    }

    LockFile lock(fileName);
    QVERIFY(!lock.lock());
    QVERIFY2(lock.errorString().startsWith(QStringLiteral("Cannot create lock file \"%1\": ")
                                               .arg(QDir::toNativeSeparators(fileName))),
             qPrintable(lock.errorString()));
    // After a failed lock() nothing is held, and unlock() counts that as success.
    QVERIFY(lock.unlock());
    if (kind == QLatin1String("link"))
        QCOMPARE(contentOf(victim), QByteArray("precious"));
}

void tst_LockFile::guardKeepsTheLockForItsLifetime()
{
    {
        // The inner scope ends the guard's life before the last check, which shows that its
        // destructor removes the file.
        SingleInstanceGuard guard(m_lockFile);
        // With no condition set the guard answers "no" and does not touch the lock file.
        QVERIFY(!guard.anotherInstanceRunning(SingleInstanceGuard::Conditions()));
        QVERIFY(!QFile::exists(m_lockFile));
        // Only this copy of the test program runs.
        QVERIFY(!guard.anotherInstanceRunning(SingleInstanceGuard::ProcessCheck));
        // With both asked, only the processes count: the lock is not taken.
        QVERIFY(!guard.anotherInstanceRunning(SingleInstanceGuard::ProcessCheck
                                              | SingleInstanceGuard::LockFileCheck));
        QVERIFY(!QFile::exists(m_lockFile));

        QVERIFY(!guard.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck));
        QCOMPARE(contentOf(m_lockFile), ownPid());
        // Asking again while the guard holds the lock must not make it mistake its own lock for
        // another instance.
        QVERIFY(!guard.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck));

        LockFile other(m_lockFile);
        QVERIFY(!other.lock());
    }
    QVERIFY(!QFile::exists(m_lockFile));
}

void tst_LockFile::secondInstanceIsDetected()
{
    QProcess first;
    QCOMPARE(startInstance(&first, m_lockFile), QByteArray("alone"));
    // The pid in the file is the child's, which shows that the fixture itself took the lock.
    QCOMPARE(contentOf(m_lockFile), QByteArray::number(first.processId()));

    // This process is not a copy of the fixture: it cannot lock, but nothing
    // else runs its executable.
    LockFile mine(m_lockFile);
    QVERIFY(!mine.lock());
    QVERIFY2(mine.errorString().startsWith(QStringLiteral("Cannot create lock file")),
             qPrintable(mine.errorString()));

    // A second copy can neither lock nor miss the first.
    QProcess second;
    QCOMPARE(startInstance(&second, m_lockFile), QByteArray("another"));
    QVERIFY(second.waitForFinished(30000));
    // A copy that finds another instance ends by itself, with 3 as its exit code, so its input
    // need not be closed first.
    QCOMPARE(second.exitCode(), 3);
    QVERIFY(second.readAllStandardError().contains("Cannot create lock file"));

    // The first one dies without unlocking: its file stays, its lock goes.
    first.kill();
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(QFile::exists(m_lockFile));
    // Polled instead of asked once, so a lock that is released slightly after the process ends
    // still passes.
    QTRY_VERIFY_WITH_TIMEOUT(mine.lock(), 30000);
    QCOMPARE(contentOf(m_lockFile), ownPid());

    // Held by a process that does not run the fixture: a copy that cannot
    // lock still finds itself alone.
    QProcess third;
    QCOMPARE(startInstance(&third, m_lockFile), QByteArray("unlocked"));
    // Closing its standard input is how the test lets a waiting fixture end normally.
    third.closeWriteChannel();
    QVERIFY(third.waitForFinished(30000));
    QCOMPARE(third.exitCode(), 0);
    // The third copy never held the lock, so its normal exit must not remove or rewrite this
    // process's file.
    QCOMPARE(contentOf(m_lockFile), ownPid());
    QVERIFY(mine.unlock());

    // A copy that ends normally removes its file.
    QProcess fourth;
    QCOMPARE(startInstance(&fourth, m_lockFile), QByteArray("alone"));
    QVERIFY(QFile::exists(m_lockFile));
    fourth.closeWriteChannel();
    QVERIFY(fourth.waitForFinished(30000));
    QCOMPARE(fourth.exitCode(), 0);
    QVERIFY(!QFile::exists(m_lockFile));
}

// The installer's locks live in the user's private runtime folder: the
// session's, else the installer's own name in the temporary folder. Which
// folders are refused on the way is the shared helper's test.
void tst_LockFile::lockFolderIsTheUsersOwn_data()
{
    QTest::addColumn<bool>("session");
    QTest::newRow("session folder") << true;
    QTest::newRow("no session folder") << false;
}

void tst_LockFile::lockFolderIsTheUsersOwn()
{
    QFETCH(bool, session);
    const QString sessionDir = m_dir.filePath(QStringLiteral("session-") + QTest::currentDataTag());
    const QString temporary = m_dir.filePath(QStringLiteral("tmp-") + QTest::currentDataTag());
    QVERIFY(QDir().mkpath(sessionDir) && QDir().mkpath(temporary));
    // mkpath() creates folders with rights that depend on the umask, while the check further down
    // expects exactly 0700.
    QVERIFY(::chmod(QFile::encodeName(sessionDir).constData(), 0700) == 0);

    const QByteArray savedSession = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    if (session)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sessionDir));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const QString path = SingleInstanceGuard::lockFilePath(QStringLiteral("setuphost1234865.lock"));
    // The saved values are written back before the first comparison, because a failing check
    // returns from the function at once and later tests would then see this row's folders.
    qputenv("XDG_RUNTIME_DIR", savedSession);
    qputenv("TMPDIR", savedTemporary);

    // For user id 1000 without a session folder this gives korvex-runtime-1000 inside the row's
    // temporary folder. That folder was not created above, so lockFilePath() has to make it.
    const QString folder = session
        ? sessionDir
        : temporary + QStringLiteral("/korvex-runtime-") + QString::number(::geteuid());
    QCOMPARE(path, folder + QStringLiteral("/setuphost1234865.lock"));
    struct stat st;
    // lstat() does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    QVERIFY(::lstat(QFile::encodeName(folder).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    // The mask drops the file type bits, leaving only the rights of user, group and others.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    LockFile lock(path);
    QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
    QVERIFY(lock.unlock());
}

ORVAN_TEST_MAIN(tst_LockFile)
#include "tst_lockfile.moc"
