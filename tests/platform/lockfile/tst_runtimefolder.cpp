/*
 * Checks which folder Platform::privateRuntimeFolder() returns when the session folder, the names
 * in the temporary folder or the folders above them are closed, open, linked or owned by someone
 * else. Each data row builds its layout under a fresh QTemporaryDir, points XDG_RUNTIME_DIR and
 * TMPDIR into it, calls the function and compares the path, the folder's owner and the captured
 * warnings. The environment belongs to the whole process, so it must be set before the call, and a
 * scope guard puts the saved values back. Rows that give a folder to another user are skipped
 * unless run as root.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "lockfile/lockfile.h"
#include "lockfile/runtimefolder.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends in a dash because the user id follows directly: for user 1000 the first name tried is
// test-runtime-1000, the next test-runtime-1000-1.
const char prefix[] = "test-runtime-";

// Puts at path what a row names: a folder of another user (closed, or open
// to all), one of ours writable or readable by others, a private one, or a
// link to a private folder elsewhere.
bool plant(const QString &path, const QString &what, const QString &elsewhere)
{
    // Nothing to plant counts as success, so callers can pass every row through QVERIFY.
    if (what.isEmpty())
        return true;
    if (what == QLatin1String("link"))
        return QFile::link(elsewhere, path);
    const QByteArray native = QFile::encodeName(path);
    // Stays 0700 for a private folder and for plain "other", which is thus closed to everyone but
    // its new owner.
    mode_t mode = 0700;
    if (what == QLatin1String("writable") || what == QLatin1String("other, open"))
        mode = 0777;
    else if (what == QLatin1String("readable"))
        mode = 0755;
    // mkdir() filters its mode through the umask: under 022 a request for 0777 would give 0755 and
    // the folder would not be writable by others. chmod() sets the exact bits. A path that already
    // exists makes this fail.
    if (::mkdir(native.constData(), 0700) != 0 || ::chmod(native.constData(), mode) != 0)
        return false;
    // Matches both "other" and "other, open". The owner changes last, after the mode is set; other
    // rows return true without calling chown().
    return !what.startsWith(QLatin1String("other"))
        || ::chown(native.constData(), 65534, 65534) == 0;
}

} // namespace

class tst_RuntimeFolder : public QObject
{
    Q_OBJECT

private slots:
    // The locks and sockets go to the session's runtime folder, else to the
    // temporary folder, which every user shares: a folder found in either
    // that is not this user's alone is passed over with a warning, and the
    // name in the temporary folder never depends on USER.
    void foldersNotTheUsersAloneAreRefused_data()
    {
        QTest::addColumn<QString>("session"); // what XDG_RUNTIME_DIR names
        QTest::addColumn<QString>("planted"); // what stands at the names in the temporary folder
        // "temporary" is the first name, ending in the user id; "next" is that name with "-1";
        // "this call's own" is a further name that can't be known beforehand.
        QTest::addColumn<QString>("expected");
        QTest::newRow("no session folder, nothing there") << "" << "" << "temporary";
        QTest::newRow("another user's") << "" << "other" << "next";
        QTest::newRow("another user's, open to all") << "" << "other, open" << "next";
        QTest::newRow("own, writable by others") << "" << "writable" << "next";
        QTest::newRow("a link to a folder") << "" << "link" << "next";
        // Being readable is tolerated here, but the folder must come back as 0700. The same mode
        // on a session folder is refused, see the row further down.
        QTest::newRow("own, readable by others") << "" << "readable" << "temporary";
        QTest::newRow("own and private") << "" << "private" << "temporary";
        QTest::newRow("every name taken") << "" << "every name" << "this call's own";
        QTest::newRow("session: own") << "private" << "" << "session";
        QTest::newRow("session: a link to an own folder") << "link" << "" << "session";
        QTest::newRow("session: another user's") << "other" << "" << "temporary";
        QTest::newRow("session: writable by others") << "writable" << "" << "temporary";
        QTest::newRow("session: readable by others") << "readable" << "" << "temporary";
        QTest::newRow("session: not absolute") << "relative" << "" << "temporary";
        // Both places fail, so two warnings are expected, one for each path.
        QTest::newRow("session and temporary refused") << "writable" << "link" << "next";
    }
    void foldersNotTheUsersAloneAreRefused()
    {
        QFETCH(QString, session);
        QFETCH(QString, planted);
        QFETCH(QString, expected);
        if ((session.startsWith(QLatin1String("other"))
                || planted.startsWith(QLatin1String("other")))
            && ::geteuid() != 0) {
            QSKIP("needs root to give a folder to another user");
        }
        const QByteArray savedSession = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        const QByteArray savedUser = qgetenv("USER");
        // A failing QVERIFY or QCOMPARE returns from the function at once, so restoring at the end
        // of the body would be missed.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", savedSession);
            qputenv("TMPDIR", savedTemporary);
            qputenv("USER", savedUser);
        });

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(elsewhere));
        // Private, so that a link to it in the temporary folder can be refused only for being a
        // link, and a session link to it can pass.
        QVERIFY(QFile::setPermissions(elsewhere,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Set after root exists, since QTemporaryDir also takes its place from QDir::tempPath(),
        // which reads TMPDIR on Unix.
        qputenv("TMPDIR", QFile::encodeName(tmp));

        const QString sessionFolder = root.filePath(QStringLiteral("session"));
        const QString named =
            session == QLatin1String("relative") ? QStringLiteral("session") : sessionFolder;
        if (session.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(named));
        // The relative row plants nothing: plant() doesn't know that word and would make a private
        // folder.
        if (session != QLatin1String("relative"))
            QVERIFY(plant(sessionFolder, session, elsewhere));

        // Where a folder may be planted: this user's name, the names earlier
        // builds took from USER, or every name in the order they are tried.
        const QString primary =
            tmp + QLatin1Char('/') + QLatin1String(prefix) + QString::number(::geteuid());
        // For user 1000 these are test-runtime-1000, test-runtime- and test-runtime-victim, the
        // last two matching the empty and the set USER below. All get the same kind of folder, so
        // a result that followed USER would differ from primary.
        QStringList taken { primary, tmp + QLatin1Char('/') + QLatin1String(prefix),
            tmp + QLatin1Char('/') + QLatin1String(prefix) + QLatin1String("victim") };
        if (planted == QLatin1String("every name")) {
            // Sixteen names in all: primary itself, then -1 to -15.
            taken = QStringList { primary };
            for (int i = 1; i < 16; ++i)
                taken.append(primary + QLatin1Char('-') + QString::number(i));
        }
        for (const QString &folder : qAsConst(taken))
            QVERIFY(plant(folder,
                planted == QLatin1String("every name") ? QStringLiteral("link") : planted,
                elsewhere));

        // A session folder that is set but not used must have been refused, the relative one
        // included.
        const bool sessionRefused = !session.isEmpty() && expected != QLatin1String("session");
        const bool temporaryRefused =
            expected == QLatin1String("next") || expected == QLatin1String("this call's own");
        // The second pass meets the folders the first one left, so it also covers finding an
        // existing folder again.
        for (const QByteArray &userName : { QByteArray("victim"), QByteArray() }) {
            if (userName.isEmpty())
                qunsetenv("USER");
            else
                qputenv("USER", userName);
            // Made anew in each pass and before the call, so the second pass must give its own
            // warnings.
            LogCapture log;
            const QString folder = Platform::privateRuntimeFolder(QLatin1String(prefix));
            // A session folder reached through a link is used by the path
            // that was checked.
            if (expected == QLatin1String("session"))
                QCOMPARE(folder, session == QLatin1String("link") ? elsewhere : sessionFolder);
            else if (expected == QLatin1String("temporary"))
                QCOMPARE(folder, primary);
            else if (expected == QLatin1String("next"))
                QCOMPARE(folder, primary + QLatin1String("-1"));
            else
                QVERIFY2(folder.startsWith(primary + QLatin1Char('-')) && !taken.contains(folder),
                    qPrintable(folder));

            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none
            // of those may be set either. The row planted as 0755 passes only if the call narrowed
            // it.
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            if (expected != QLatin1String("session")) {
                // stat() above follows links and would accept one to a private folder; lstat()
                // looks at the entry itself.
                QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
                QVERIFY2(S_ISDIR(info.st_mode), qPrintable(folder));
            }

            // Compared both ways: a warning must appear on refusal and be absent otherwise. The "
            // (" ends the path, so a message about test-runtime-1000-1 can't match
            // test-runtime-1000.
            QCOMPARE(log.contains(QStringLiteral("Refusing the runtime folder %1 (").arg(named)),
                sessionRefused);
            QCOMPARE(log.contains(QStringLiteral("Refusing the runtime folder %1 (").arg(primary)),
                temporaryRefused);
            if (expected == QLatin1String("this call's own")) {
                QVERIFY(log.contains(
                    QStringLiteral("Using the runtime folder %1 of this run only").arg(folder)));
            } else {
                // Every program of the user finds the same folder again.
                QCOMPARE(Platform::privateRuntimeFolder(QLatin1String(prefix)), folder);
            }

            // Shows that the folder is usable for a real lock. It is released before the next
            // pass, which may take the same file.
            LockFile lock(folder + QLatin1String("/runtime.lock"));
            QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
            QVERIFY(lock.unlock());
        }
    }

    // Whoever may rename the entries of a folder on the way could swap our
    // folder for his: every folder from the root down must be this user's
    // or root's and closed to others, unless it is sticky.
    void foldersOnTheWayAreChecked_data()
    {
        QTest::addColumn<QString>("folder"); // which folder is below the planted one
        QTest::addColumn<QString>("above"); // what holds it
        QTest::addColumn<QString>("expected");
        QTest::newRow("session below another user's") << "session" << "theirs" << "temporary";
        QTest::newRow("session below a folder open to all") << "session" << "open" << "temporary";
        // The link itself stands in a sound place; only the way to its target is at fault.
        QTest::newRow("session through a link to below another user's")
            << "session link" << "theirs" << "temporary";
        QTest::newRow("session below a sticky folder") << "session" << "sticky" << "session";
        // "none" means an empty path: all names in the temporary folder share the bad parent, so a
        // further suffix can't help.
        QTest::newRow("temporary below another user's") << "temporary" << "theirs" << "none";
        QTest::newRow("temporary below a folder open to all") << "temporary" << "open" << "none";
        QTest::newRow("temporary below a sticky folder") << "temporary" << "sticky" << "temporary";
    }
    void foldersOnTheWayAreChecked()
    {
        QFETCH(QString, folder);
        QFETCH(QString, above);
        QFETCH(QString, expected);
        if (above == QLatin1String("theirs") && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        const QByteArray savedSession = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", savedSession);
            qputenv("TMPDIR", savedTemporary);
        });

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString holder = root.filePath(QStringLiteral("holder"));
        const QString below = holder + QLatin1String("/below");
        QVERIFY(QDir().mkpath(below));
        // The inner folder is made private, so only its holder can be the cause of a refusal.
        QCOMPARE(::chmod(QFile::encodeName(below).constData(), 0700), 0);
        const QByteArray native = QFile::encodeName(holder);
        if (above == QLatin1String("theirs"))
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        // "theirs" gets 0755: others can't write there, yet its owner can still rename entries.
        // With 01777 anyone may add entries, but the sticky bit keeps users from renaming those of
        // others.
        QCOMPARE(::chmod(native.constData(), above == QLatin1String("open") ? 0777
                                             : above == QLatin1String("sticky") ? 01777 : 0755), 0);
        // The other names are private folders of this user's that pass.
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        QString named = below;
        if (folder == QLatin1String("session link")) {
            named = root.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(below, named));
        }
        if (folder == QLatin1String("temporary")) {
            // Without a session folder the outcome rests on the temporary folder alone.
            qunsetenv("XDG_RUNTIME_DIR");
            qputenv("TMPDIR", QFile::encodeName(below));
        } else {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(named));
            qputenv("TMPDIR", QFile::encodeName(tmp));
        }

        LogCapture log;
        const QString found = Platform::privateRuntimeFolder(QLatin1String(prefix));
        const QString uid = QString::number(::geteuid());
        if (expected == QLatin1String("session"))
            QCOMPARE(found, below);
        else if (expected == QLatin1String("temporary"))
            QCOMPARE(found, (folder == QLatin1String("temporary") ? below : tmp) + QLatin1Char('/')
                                + QLatin1String(prefix) + uid);
        else
            QCOMPARE(found, QString());
        // The warning names the path as the variable gave it, so for the link row the link and not
        // its target.
        if (folder != QLatin1String("temporary") && expected != QLatin1String("session"))
            QVERIFY(log.contains(QStringLiteral("Refusing the runtime folder %1 (").arg(named)));
        // What was found is left to this user alone.
        if (!found.isEmpty()) {
            struct stat info;
            QCOMPARE(::lstat(QFile::encodeName(found).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
        }
        QCOMPARE(::chmod(native.constData(), 0700), 0);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file; without
// it the meta-object code is missing at link time.
ORVAN_TEST_MAIN(tst_RuntimeFolder)
#include "tst_runtimefolder.moc"
