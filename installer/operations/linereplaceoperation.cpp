#include "operations/linereplaceoperation.h"

#include "operations/textfileedit_p.h"

#include <QDir>
#include <QFile>

namespace Korvex {

namespace {

// Lines as a text-mode read gives them: without "\n" or "\r\n", and no empty
// line after a last line ending.
template <typename Text, typename Char>
QList<Text> splitLines(const Text &text, Char lineFeed, Char carriageReturn)
{
    QList<Text> lines = text.split(lineFeed);
    if (text.isEmpty() || text.endsWith(lineFeed))
        lines.removeLast();
    for (Text &line : lines) {
        if (line.endsWith(carriageReturn))
            line.chop(1);
    }
    return lines;
}

} // namespace

LineReplaceOperation::LineReplaceOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    const QString lineStart = args.at(1);
    const QString replacement = args.at(2);

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    const TextFileContent content(file.readAll());
    file.close();

    QByteArray body;
    if (content.isWide()) {
        QString text;
        const QStringList lines = splitLines(content.decode(content.body()), QChar(QLatin1Char('\n')),
            QChar(QLatin1Char('\r')));
        for (const QString &line : lines) {
            text += line.trimmed().startsWith(lineStart) ? replacement : line;
            text += QLatin1Char('\n');
        }
        body = content.encode(text);
    } else {
        // Lines that stay are kept as bytes, whatever they hold.
        const QByteArray encodedReplacement = content.encode(replacement);
        const QList<QByteArray> lines = splitLines(content.body(), '\n', '\r');
        for (const QByteArray &line : lines) {
            body += content.decode(line).trimmed().startsWith(lineStart) ? encodedReplacement : line;
            body += '\n';
        }
    }

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    const QByteArray data = content.withMark(body);
    if (file.write(data) != data.size()) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    file.close();
    return true;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

} // namespace Korvex
