/*
 * Gathers small helpers that keep no state between calls, apart from constant tables and patterns
 * built once. They cover the process's own arguments, starting programs, waiting with a live event
 * loop, and text work: Windows error texts, %NAME% references, locale names and list separators.
 * They do not call each other, except that the expansion of references looks its names up through
 * environmentValue.
 */
#include "foundation/utils.h"

#include "process/executable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace Korvex {

QStringList rawCommandLineArguments()
{
    // Read what the kernel holds for this process: the arguments exactly as
    // they reached main, before any application object took its own out.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray data = cmdline.readAll();
        // The kernel ends each argument with a NUL, so the split would add an empty argument at
        // the end. Only one is removed, which keeps a real empty last argument: "a\0\0" becomes
        // "a\0" and splits into "a" and "".
        if (data.endsWith('\0'))
            data.chop(1);
        QStringList arguments;
        if (!data.isEmpty()) {
            const QList<QByteArray> parts = data.split('\0');
            for (const QByteArray &part : parts)
                arguments.append(QString::fromLocal8Bit(part));
        }
        if (!arguments.isEmpty())
            return arguments;
    }
    // Reached when the file could not be opened or was empty. The application's list exists only
    // once there is an application object.
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    return QStringList();
}

bool startDetachedProcess(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, qint64 *processId)
{
    // Programs the installer starts may come out of an archive without their
    // executable bit; give it to them, as the system would need it.
    Platform::ensureExecutable(program);

    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, workingDirectory, &pid))
        return false;
    if (processId)
        *processId = pid;
    return true;
}

int processEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The body runs once even for 0 or a negative time. Handlers run inside this call, so a caller
    // must expect its own state to change meanwhile.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
        // processEvents returns as soon as nothing is pending; without the sleep the loop would
        // keep a processor busy. It also lets the result exceed the time asked for.
        QThread::msleep(10);
    } while (timer.elapsed() < milliseconds);
    return int(timer.elapsed());
}

QString describeWindowsError(quint32 code)
{
    // The system texts of the codes this program runs into; the system
    // appends a line break to each.
    static const struct {
        quint32 code;
        const char *text;
    } systemTexts[] = {
        {0, "The operation completed successfully."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {32, "The process cannot access the file because it is being used by another process."},
        {33, "The process cannot access the file because another process has locked a portion of the file."},
        {87, "The parameter is incorrect."},
        {112, "There is not enough space on the disk."},
        {183, "Cannot create a file when that file already exists."},
        {1223, "The operation was canceled by the user."},
    };

    QString text;
    for (const auto &entry : systemTexts) {
        if (entry.code == code) {
            // The line break comes before the number: code 5 gives "Access is denied.", the break,
            // then " (0x00000005)".
            text = QLatin1String(entry.text) + QLatin1String("\r\n");
            break;
        }
    }
    // Kept out of the table because this text is translated and gets no line break. A code without
    // text yields just the number with its leading blank.
    if (text.isEmpty() && code == 126)
        text = QCoreApplication::translate("Korvex", "The specified module could not be found.");
    return text + QStringLiteral(" (0x%1)").arg(code, 8, 16, QLatin1Char('0'));
}

namespace {

// Environment names are looked up as Windows does: without regard to case.
QString environmentValue(const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An exact match wins, since a Unix environment may hold both "Path" and "PATH"; the search
    // below would take whichever comes first.
    if (environment.contains(name))
        return environment.value(name);
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return environment.value(key);
    }
    return QString();
}

} // namespace

QString expandEnvironmentReferences(const QString &text)
{
    const QChar percent(QLatin1Char('%'));
    QString result;
    int pos = 0;
    while (true) {
        const int start = text.indexOf(percent, pos);
        if (start < 0) {
            result.append(text.midRef(pos));
            break;
        }
        const int end = text.indexOf(percent, start + 1);
        // A percent sign without a partner stays as written: with A set to "x", "%A%-%B" becomes
        // "x-%B".
        if (end < 0) {
            result.append(text.midRef(pos));
            break;
        }
        result.append(text.midRef(pos, start - pos));
        result.append(environmentValue(text.mid(start + 1, end - start - 1)));
        // Continues behind the closing sign in the source text, so percent signs inside an
        // inserted value are not expanded again. An unknown name leaves nothing in its place.
        pos = end + 1;
    }
    return result;
}

QStringList localeFallbackNames(const QString &name)
{
    QStringList names;
    QString current = name;
    names.append(current);
    int dash = current.lastIndexOf(QLatin1Char('-'));
    // Above 0 rather than from 0, so that a name starting with a dash is not cut down to an empty
    // one.
    while (dash > 0) {
        current.truncate(dash);
        names.append(current);
        dash = current.lastIndexOf(QLatin1Char('-'));
    }
    return names;
}

QRegExp commaSeparatorRegExp()
{
    static const QRegExp separator(QStringLiteral("(, |,)"));
    // Returned as a copy: a QRegExp stores the captures of its last match, which callers would
    // otherwise share.
    return separator;
}

} // namespace Korvex
