/*
 * Rebuilds a file's text line by line and swaps in the replacement where a trimmed line begins
 * with the search text. editTextFile() supplies the content and the two texts, and takes the new
 * body from the function passed to it. That function splits, compares and joins with plain line
 * feeds, as characters for wide content and as bytes for the rest.
 */
#include "operations/linereplaceoperation.h"

#include "operations/textfileedit_p.h"

#include <QStringList>

namespace Korvex {

namespace {

// Lines as a text-mode read gives them: without "\n" or "\r\n", and no empty
// line after a last line ending.
template <typename Text, typename Char>
QList<Text> splitLines(const Text &text, Char lineFeed, Char carriageReturn)
{
    // For "a\r\nb\n" the split gives "a\r", "b" and an empty piece; the last is dropped and the
    // "\r" cut off. An empty text also splits into one empty piece, so it ends up with no lines.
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
    return editTextFile(this, "Korvex::LineReplaceOperation",
        [](const TextFileContent &content, const QString &lineStart, const QString &replacement) {
            QByteArray body;
            if (content.isWide()) {
                QString text;
                // Wide content is decoded as a whole before splitting, since a single-byte line
                // feed is no reliable separator there.
                const QStringList lines = splitLines(content.decode(content.body()),
                    QChar(QLatin1Char('\n')), QChar(QLatin1Char('\r')));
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
            return body;
        });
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
