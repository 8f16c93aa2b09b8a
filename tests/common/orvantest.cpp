/*
 * Gives a test process a private world of folders and environment variables, runs programs in
 * worlds of their own, and copies build files to where an unprivileged user can run them. One
 * table of variables and folders feeds both the process's own environment, set as a Sandbox is
 * made, and the environments handed to child programs, which start as copies of the process's own.
 * File helpers write, read and time the files that tests compare. The last function wraps a QtTest
 * run in a second message handler, which must go on after QtTest's own and come off before its
 * cleanup.
 */
#include "common/orvantest.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <cstdio>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvanTest {

namespace {

// The variables that give a process its own world, and their folders.
const struct {
    const char *variable;
    const char *folder;
} isolatedFolders[] = {
    { "HOME", "home" },
    { "XDG_CONFIG_HOME", "home/.config" },
    { "XDG_DATA_HOME", "home/.local/share" },
    { "XDG_CACHE_HOME", "home/.cache" },
    { "ORVAN_REGISTRY_ROOT", "registry" },
    { "localappdata", "home/.local/share" },
};

const char OtherUser[] = "nobody";

// Mode 0755: only the owner writes. On a folder the execute bits are what let another user enter
// it.
const QFileDevice::Permissions OpenToAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::ExeOther;

// A shared library that program loads from the build tree, or an empty
// string. The project's own libraries are linked statically, so a copied
// program needs nothing else of the build tree; one that did would not load
// as the other user.
QString libraryFromBuildTree(const QString &program)
{
    const QString build = qEnvironmentVariable("ORVAN_TEST_BINARY_DIR");
    if (build.isEmpty())
        return QString();
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), { program });
    // An ldd that cannot start or takes over 30 seconds gives an empty string too, and add() then
    // goes on to copy.
    if (!ldd.waitForFinished(30000))
        return QString();
    // Both sides are compared with symbolic links resolved. The closing slash keeps a sibling such
    // as /b/build2 from matching /b/build.
    const QString prefix = QDir(build).canonicalPath() + QLatin1Char('/');
    for (const QByteArray &line : ldd.readAllStandardOutput().split('\n')) {
        // From "libx.so => /b/libx.so (0x7f00)" this takes what follows the arrow up to the next
        // space, "/b/libx.so". Lines without an arrow name no resolved library.
        const int arrow = line.indexOf("=> ");
        if (arrow < 0)
            continue;
        const QString library =
            QString::fromLocal8Bit(line.mid(arrow + 3)).section(QLatin1Char(' '), 0, 0);
        if (QFileInfo(library).canonicalFilePath().startsWith(prefix))
            return library;
    }
    return QString();
}

// The handler that workerDebugApart() covers during a run: it receives the messages not diverted,
// and is put back at the end.
QtMessageHandler testLogHandler = nullptr;

void workerDebugApart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Only debug and info lines of other threads are diverted; a worker's warnings still reach the
    // test log. Without an application object there is no main thread to compare with, so nothing
    // is diverted.
    if ((type == QtDebugMsg || type == QtInfoMsg) && app && QThread::currentThread() != app->thread()) {
        // Shared by all worker threads, so that one line is written at a time.
        static QBasicMutex mutex;
        const QMutexLocker locker(&mutex);
        fprintf(stderr, "%s : %s\n", type == QtDebugMsg ? "QDEBUG" : "QINFO ", qUtf8Printable(message));
        return;
    }
    testLogHandler(type, context, message);
}

} // namespace

QProcessEnvironment isolatedEnvironment(const QString &root)
{
    // TMPDIR and XDG_RUNTIME_DIR are not in the table, so a child keeps this process's values for
    // them, the sandbox's once there is one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &entry : isolatedFolders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(entry.folder);
        QDir().mkpath(path);
        env.insert(QLatin1String(entry.variable), path);
    }
    return env;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, int timeoutMs, Channels channels)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (channels == Channels::Merged)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun result;
    // The wait also fails when the program could not be started, so exitCode stays -1 in that case
    // as well. After a kill, the second wait lets the process end, and what it printed until then
    // is still returned.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else {
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

Sandbox::Sandbox()
{
    // The folder was made by m_dir before this body runs, hence under the TMPDIR the caller had.
    // Without it the tests would work on the user's own files, so the process ends here.
    if (!m_dir.isValid())
        qFatal("cannot create the test sandbox");
    m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("ORVAN_KEEP_SANDBOX"));
    const QString root = m_dir.path();
    const auto make = [&](const char *var, const QString &sub) {
        const QString p = root + QLatin1Char('/') + sub;
        QDir().mkpath(p);
        qputenv(var, QFile::encodeName(p));
    };
    for (const auto &entry : isolatedFolders)
        make(entry.variable, QLatin1String(entry.folder));
    make("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    // The XDG runtime folder has to belong to its owner alone, and Qt checks its permissions.
    QFile::setPermissions(root + QLatin1String("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    make("TMPDIR", QStringLiteral("tmp"));
    // The launcher's telemetry sender, its refresh and its web page start on
    // their own; unless a test points them at its own peers, they go to a
    // refused loopback port.
    if (qEnvironmentVariableIsEmpty("ORVAN_EDITION_CONFIG")) {
        // Programs started with isolatedEnvironment() inherit the variable and so are pointed at
        // this same file.
        const QString edition = root + QLatin1String("/edition.json");
        QFile file(edition);
        if (file.open(QIODevice::WriteOnly))
            file.write("{\"telemetryGatewayHost\": \"127.0.0.1:9\",\n"
                       " \"contentHost\": \"127.0.0.1:9\", \"indexHost\": \"127.0.0.1:9\",\n"
                       " \"versionFilesBaseUrl\": \"http://127.0.0.1:9/orvan/\",\n"
                       " \"launcherWebHost\": \"127.0.0.1:9\", \"signedCdnHost\": \"127.0.0.1:9\"}\n");
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
    }
    if (qEnvironmentVariableIsEmpty("GRPC_VERBOSITY"))
        qputenv("GRPC_VERBOSITY", "ERROR");
    // Qt reads this as the GUI application object is made, so the sandbox has to come first. A
    // value set by the caller wins, for instance to see the windows on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Under /tmp itself: the sandbox's temporary folder lies in a folder of the
// test's own that the other user cannot enter.
OtherUserFolder::OtherUserFolder()
    : m_dir(QStringLiteral("/tmp/orvan-otheruser-XXXXXX"))
{
    // QTemporaryDir makes its folder for the owner alone. A folder that could not be made is
    // reported later, by add().
    if (m_dir.isValid())
        QFile::setPermissions(m_dir.path(), OpenToAll);
}

QString OtherUserFolder::unavailable()
{
    // The order matters: the last check runs a command as the other user, which needs root,
    // runuser and the user to be there.
    if (::geteuid() != 0)
        return QStringLiteral("needs root to run a program as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        return QStringLiteral("runuser is not available");
    if (!::getpwnam(OtherUser))
        return QStringLiteral("there is no user %1 to run a program as")
            .arg(QLatin1String(OtherUser));
    // A sanitized program reads the files its runtime's options name (the
    // suppressions in the checkout) as it starts, and ends when it cannot:
    // in a checkout below a folder only its owner may enter, the other user
    // cannot start any program of the build.
    for (const char *variable : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" }) {
        // "halt_on_error=1:suppressions=/src/a.supp" splits into two options, of which the second
        // gives /src/a.supp.
        const QStringList options = qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString &option : options) {
            const QString key = QStringLiteral("suppressions=");
            if (!option.startsWith(key))
                continue;
            const QString file = option.mid(key.size());
            const QStringList test = command() + QStringList{ QStringLiteral("test"), QStringLiteral("-r"), file };
            // Reading is tried as that user, since the rights of every folder on the way count and
            // not just the file's own. A command that crashes or cannot start counts as unreadable
            // too.
            if (QProcess::execute(test.first(), test.mid(1)) != 0) {
                return QStringLiteral("the user %1 cannot read %2, which the sanitizers read as a "
                                      "program of the build starts (the build lies below a folder "
                                      "only its owner may enter)")
                    .arg(QLatin1String(OtherUser), file);
            }
        }
    }
    return QString();
}

QString OtherUserFolder::add(const QString &file, const QString &relative)
{
    if (!m_dir.isValid()) {
        qWarning("cannot create a folder for another user: %s", qPrintable(m_dir.errorString()));
        return QString();
    }
    const QString library = libraryFromBuildTree(file);
    if (!library.isEmpty()) {
        qWarning("%s loads %s from the build tree, which another user may not reach",
            qPrintable(file), qPrintable(library));
        return QString();
    }
    const QString copy = m_dir.filePath(relative.isEmpty() ? QFileInfo(file).fileName() : relative);
    // Opens each folder between the copy and the temporary folder, as new ones get their rights
    // from the umask. For "a/b/tool" the first round makes and opens a/b, the second opens a, and
    // the third stops at the temporary folder, which the constructor opened.
    for (QString dir = QFileInfo(copy).absolutePath();
         dir.startsWith(m_dir.path() + QLatin1Char('/')); dir = QFileInfo(dir).absolutePath()) {
        QDir().mkpath(dir);
        QFile::setPermissions(dir, OpenToAll);
    }
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(copy);
    if (!QFile::copy(file, copy) || !QFile::setPermissions(copy, OpenToAll)) {
        qWarning("cannot copy %s to %s", qPrintable(file), qPrintable(copy));
        return QString();
    }
    return copy;
}

QStringList OtherUserFolder::command()
{
    // The "--" ends runuser's own options, so that dashes in the program's arguments are left to
    // the program.
    return { QStandardPaths::findExecutable(QStringLiteral("runuser")), QStringLiteral("-u"),
        QLatin1String(OtherUser), QStringLiteral("--") };
}

void OtherUserFolder::start(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Returns without waiting; the caller sets up the process beforehand and waits for it
    // afterwards.
    const QStringList line = command() + QStringList { program } + arguments;
    process.start(line.first(), line.mid(1));
}

static QString fromEnv(const char *var, const QString &relative)
{
    const QString base = qEnvironmentVariable(var);
    // Without the variable the path stays relative and depends on the current folder.
    return base.isEmpty() ? relative : QDir(base).filePath(relative);
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed check returns from this function only, so the caller runs on unless it asks
    // QTest::currentTestFailed().
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

namespace {

qint64 birthTime(const QString &path)
{
    struct statx info;
    // The mask tells whether the file system supplied a creation time; without one the result is
    // -1. Otherwise it is in nanoseconds: 2 s and 5 ns give 2000000005. A symbolic link is timed
    // itself, not its target.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME,
                &info) != 0
        || !(info.stx_mask & STATX_BTIME)) {
        return -1;
    }
    return qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
}

} // namespace

void waitUntilLaterThan(const QString &path)
{
    const qint64 then = birthTime(path);
    QVERIFY2(then >= 0, qPrintable(path));
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // The probe lies in the same folder, so that the same file system stamps it, and is
        // removed at the end of each round. An equal stamp is not yet later. With at least 1 ms a
        // round, giving up takes 2 seconds or more.
        QTemporaryFile probe(QFileInfo(path).absolutePath() + QLatin1String("/.probe-XXXXXX"));
        QVERIFY(probe.open());
        if (birthTime(probe.fileName()) > then)
            return;
        QThread::msleep(1);
    }
    QFAIL("the file system's clock stands still");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : text) {
        // Low byte first: U+20AC becomes AC 20. A character beyond U+FFFF is two QChars and so
        // comes out as a surrogate pair.
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString sourcePath(const QString &relative) { return fromEnv("ORVAN_TEST_SOURCE_DIR", relative); }
QString binaryPath(const QString &relative) { return fromEnv("ORVAN_TEST_BINARY_DIR", relative); }

int execWithWorkerDebugApart(QObject *test, int argc, char **argv)
{
    // qInit installs QtTest's own handler; ours goes over it for the run.
    QTest::qInit(test, argc, argv);
    testLogHandler = qInstallMessageHandler(workerDebugApart);
    const int result = QTest::qRun();
    // Handlers come off in the reverse order of going on, so QtTest's own is in place again when
    // its cleanup runs.
    qInstallMessageHandler(testLogHandler);
    QTest::qCleanup();
    return result;
}

} // namespace OrvanTest
