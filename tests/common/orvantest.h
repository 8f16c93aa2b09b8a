#ifndef ORVAN_TEST_H
#define ORVAN_TEST_H

#include <QProcessEnvironment>
#include <QString>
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
// was killed, -2 when it crashed) and its merged output.
struct ProgramRun
{
    int exitCode = -1;
    QString output;
};
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, int timeoutMs = 240000);

// Writes data to path, creating its folder first; a failure fails the
// calling test function.
void writeFile(const QString &path, const QByteArray &data);
// The bytes of the file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);

// The text as a UTF-16 little-endian file with a byte-order mark holds it.
QByteArray utf16le(const QString &text);

// Absolute path of a file in the source tree (for fixtures).
QString sourcePath(const QString &relative);
// Absolute path of a file in the build tree (for fixture programs).
QString binaryPath(const QString &relative);

} // namespace OrvanTest

// Like QTEST_MAIN, with the sandbox set up before the application object.
#define ORVAN_TEST_MAIN_IMPL(TestObject, AppClass)                         \
    int main(int argc, char *argv[])                                       \
    {                                                                      \
        OrvanTest::Sandbox sandbox;                                        \
        AppClass app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                           \
        TestObject tc;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                         \
        return QTest::qExec(&tc, argc, argv);                              \
    }

#define ORVAN_TEST_MAIN(TestObject) ORVAN_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define ORVAN_TEST_GUI_MAIN(TestObject) ORVAN_TEST_MAIN_IMPL(TestObject, QApplication)

#endif // ORVAN_TEST_H
