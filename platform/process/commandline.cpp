#include "process/commandline.h"

namespace Platform {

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

} // namespace Platform
