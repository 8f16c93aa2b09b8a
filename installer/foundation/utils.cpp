#include "foundation/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace Korvex {

namespace {

const QChar DoubleQuote(QLatin1Char('"'));
const QChar SingleQuote(QLatin1Char('\''));
const QChar Backslash(QLatin1Char('\\'));

// Every blank the splitter skips between arguments: space, 9 to 13, 0x85,
// 0xA0 and the other Unicode space characters.
bool isBlank(QChar c)
{
    return c.isSpace();
}

// Whether a quote character that follows a run of backslashes is syntax at
// this point (and the backslashes before it are therefore escapes). Inside
// double quotes a single quote is an ordinary character.
bool isQuoteSensitive(QChar c, QChar openQuote)
{
    if (c == DoubleQuote)
        return true;
    return c == SingleQuote && openQuote != DoubleQuote;
}

} // namespace

QStringList rawCommandLineArguments()
{
    // Read what the kernel holds for this process: the arguments exactly as
    // they reached main, before any application object took its own out.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray data = cmdline.readAll();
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
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    return QStringList();
}

QStringList splitWindowsCommandLine(const QString &commandLine)
{
    QStringList arguments;
    const int length = commandLine.length();
    int pos = 0;
    while (true) {
        while (pos < length && isBlank(commandLine.at(pos)))
            ++pos;
        if (pos >= length)
            break;

        QString argument;
        QChar openQuote; // null while not quoted
        while (pos < length) {
            const QChar c = commandLine.at(pos);
            if (c == Backslash) {
                int end = pos;
                while (end < length && commandLine.at(end) == Backslash)
                    ++end;
                const int count = end - pos;
                if (end < length && isQuoteSensitive(commandLine.at(end), openQuote)) {
                    argument.append(QString(count / 2, Backslash));
                    if (count % 2 == 1) {
                        argument.append(commandLine.at(end)); // escaped: a literal quote
                        pos = end + 1;
                    } else {
                        pos = end; // the quote is syntax, handled below
                    }
                } else {
                    argument.append(QString(count, Backslash));
                    pos = end;
                }
                continue;
            }
            if (openQuote.isNull()) {
                if (isBlank(c))
                    break;
                if (c == DoubleQuote || c == SingleQuote)
                    openQuote = c;
                else
                    argument.append(c);
            } else if (c == openQuote) {
                // Closing quote: followed by a blank the argument ends there,
                // followed by anything else it just goes on unquoted.
                openQuote = QChar();
            } else {
                argument.append(c);
            }
            ++pos;
        }
        arguments.append(argument);
    }
    return arguments;
}

QString buildWindowsCommandLine(const QString &program, const QStringList &arguments)
{
    QString commandLine;
    if (!program.isEmpty()) {
        QString quotedProgram = program;
        const bool quoted = program.startsWith(DoubleQuote) || program.endsWith(DoubleQuote);
        bool needsQuotes = program.contains(SingleQuote);
        for (const QChar c : program)
            needsQuotes = needsQuotes || isBlank(c);
        if (!quoted && needsQuotes)
            quotedProgram = DoubleQuote + quotedProgram + DoubleQuote;
        quotedProgram.replace(QLatin1Char('/'), Backslash);
        commandLine = quotedProgram + QLatin1Char(' ');
    }

    for (const QString &argument : arguments) {
        bool needsQuotes = argument.isEmpty() || argument.contains(SingleQuote);
        for (const QChar c : argument)
            needsQuotes = needsQuotes || isBlank(c);

        // A run of n backslashes before a double quote becomes 2n+1 and the
        // quote; before the closing quote of a quoted argument it becomes 2n.
        // Elsewhere backslashes are literal and stay as they are.
        QString escaped;
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == Backslash) {
                ++backslashes;
                continue;
            }
            if (c == DoubleQuote) {
                escaped.append(QString(2 * backslashes + 1, Backslash));
            } else {
                escaped.append(QString(backslashes, Backslash));
            }
            backslashes = 0;
            escaped.append(c);
        }

        commandLine.append(QLatin1Char(' '));
        if (needsQuotes) {
            escaped.append(QString(2 * backslashes, Backslash));
            commandLine.append(DoubleQuote + escaped + DoubleQuote);
        } else {
            escaped.append(QString(backslashes, Backslash));
            commandLine.append(escaped);
        }
    }
    return commandLine;
}

bool startDetachedProcess(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, qint64 *processId)
{
    // Programs the installer starts may come out of an archive without their
    // executable bit; give it to them, as the system would need it.
    const QFileInfo info(program);
    if (info.isFile() && !info.isExecutable()) {
        QFile::Permissions permissions = info.permissions() | QFile::ExeOwner | QFile::ExeUser;
        if (permissions & QFile::ReadGroup)
            permissions |= QFile::ExeGroup;
        if (permissions & QFile::ReadOther)
            permissions |= QFile::ExeOther;
        QFile::setPermissions(program, permissions);
    }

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
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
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
            text = QLatin1String(entry.text) + QLatin1String("\r\n");
            break;
        }
    }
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
        if (end < 0) {
            result.append(text.midRef(pos));
            break;
        }
        result.append(text.midRef(pos, start - pos));
        result.append(environmentValue(text.mid(start + 1, end - start - 1)));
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
    return separator;
}

} // namespace Korvex
