#ifndef ORVAN_TEST_H
#define ORVAN_TEST_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace OrvanTest {

// Gives the test process a private world: HOME, the XDG folders, the registry
// root, the temporary folder and "localappdata" all point into one temporary
// folder, so no test touches the user's files or another test's.
class Sandbox
{
public:
    Sandbox();
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// The environment of a program run in a private world under root: HOME, the
// XDG folders, the registry root and "localappdata" point below it (the
// folders are made), everything else is this process's environment.
QProcessEnvironment isolatedEnvironment(const QString &root);

// A program run to its end: the exit code (-1 when it ran out of time and
// was killed, -2 when it crashed) and its merged output, or with separate
// channels its standard output and, apart, its standard error.
struct ProgramRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};
enum class Channels { Merged, Separate };
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, int timeoutMs = 240000,
                      Channels channels = Channels::Merged);

// Writes data to path, creating its folder first; a failure fails the
// calling test function.
void writeFile(const QString &path, const QByteArray &data);
// The bytes of the file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);
// Returns once a file made now comes into being later than the file at
// path did: file systems stamp new files from a clock that moves in ticks
// of a few milliseconds.
void waitUntilLaterThan(const QString &path);

// The text as a UTF-16 little-endian file with a byte-order mark holds it.
QByteArray utf16le(const QString &text);

// Absolute path of a file in the source tree (for fixtures).
QString sourcePath(const QString &relative);
// Absolute path of a file in the build tree (for fixture programs).
QString binaryPath(const QString &relative);

// Tests that need a user without root's rights run their program as
// "nobody". The checkout may sit below a folder only its owner can enter (a
// home folder, a "mktemp -d" folder), so what that user runs or reads is
// first copied into a fresh folder that everyone can read and enter, and run
// from there.
class OtherUserFolder
{
public:
    OtherUserFolder();

    // Why nothing of the build can be run as the other user here, or an
    // empty string.
    static QString unavailable();

    QString path() const { return m_dir.path(); }
    // Copies file to relative in the folder (under its own name when
    // relative is empty), readable and runnable by everyone, and gives the
    // copy's path; an empty string, with a warning, when it cannot.
    QString add(const QString &file, const QString &relative = QString());

    // The command line that runs what follows it as the other user.
    static QStringList command();
    // Starts program with arguments as the other user.
    static void start(QProcess &process, const QString &program, const QStringList &arguments);

private:
    QTemporaryDir m_dir;
};

} // namespace OrvanTest

// Skips the calling test function where no program can run as the other
// user: the tests are not root, runuser is missing or the user is, or the
// user cannot reach what a program of the build reads as it starts.
#define ORVAN_SKIP_WITHOUT_OTHER_USER()                                    \
    do {                                                                   \
        const QString why = OrvanTest::OtherUserFolder::unavailable();     \
        if (!why.isEmpty())                                                \
            QSKIP(qPrintable(why));                                        \
    } while (false)

// Like QTEST_MAIN, with the sandbox set up before the application object.
namespace OrvanTest {
// QTest::qExec, with the debug and info lines of threads other than the main
// one written straight to standard error. QtTest's logger reads the current
// test's name and data row without a lock, so a worker's line written while
// the main thread moves on to the next row read freed memory (seen under
// AddressSanitizer with the launcher's telemetry sender).
int execWithWorkerDebugApart(QObject *test, int argc, char **argv);
} // namespace OrvanTest

// Where worker threads log while tests run and no test waits for their debug
// lines (the launcher's), the test programs define ORVAN_TEST_WORKER_DEBUG_APART.
#ifdef ORVAN_TEST_WORKER_DEBUG_APART
#define ORVAN_TEST_EXEC(tc, argc, argv) OrvanTest::execWithWorkerDebugApart(&(tc), argc, argv)
#else
#define ORVAN_TEST_EXEC(tc, argc, argv) QTest::qExec(&(tc), argc, argv)
#endif

#define ORVAN_TEST_MAIN_IMPL(TestObject, AppClass)                         \
    int main(int argc, char *argv[])                                       \
    {                                                                      \
        OrvanTest::Sandbox sandbox;                                        \
        AppClass app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                           \
        TestObject tc;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                         \
        return ORVAN_TEST_EXEC(tc, argc, argv);                            \
    }

#define ORVAN_TEST_MAIN(TestObject) ORVAN_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define ORVAN_TEST_GUI_MAIN(TestObject) ORVAN_TEST_MAIN_IMPL(TestObject, QApplication)

#endif // ORVAN_TEST_H
