/*
 * Puts a depth check in front of QDomDocument. Each setDomContent passes its input to
 * checkXmlDepth, which runs scan over a stream reader, and builds the DOM only if that succeeds.
 * The input is therefore parsed twice, and the error outputs come from whichever pass failed.
 */
#include "foundation/xmlsafety.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QIODevice>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

namespace Korvex {

namespace {

// The DOM reader keeps an undeclared entity as a reference node and reads
// on; the scan has to read on as well, or it would stop short of what
// follows and vouch for a document it never saw.
class UndeclaredEntitiesPass : public QXmlStreamEntityResolver
{
public:
    QString resolveUndeclaredEntity(const QString &) override { return QLatin1String(""); }
};

void setIfWanted(QString *target, const QString &value)
{
    if (target)
        *target = value;
}

void setIfWanted(int *target, qint64 value)
{
    // The stream reader counts lines and columns in qint64, while the DOM's error outputs are int.
    if (target)
        *target = int(value);
}

bool scan(QXmlStreamReader &reader, QString *errorMessage, int *errorLine, int *errorColumn)
{
    UndeclaredEntitiesPass entities;
    reader.setEntityResolver(&entities);
    // With namespace processing on, an undeclared prefix would be an error and end the scan.
    reader.setNamespaceProcessing(false);

    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Counted before the comparison, so the root is level 1: level 256 passes and 257 is
            // refused.
            if (++depth > MaximumXmlDepth) {
                // Raising the error on the reader lets the exit below report excess depth and
                // malformed input in the same way, with the reader's position.
                reader.raiseError(QCoreApplication::translate(
                    "Korvex", "Elements are nested deeper than %1 levels.").arg(MaximumXmlDepth));
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // An empty element also yields an end token, so siblings do not add up:
            // <r><a/><b/></r> never gets beyond 2.
            --depth;
        }
    }
    // The resolver is local to this function while the reader belongs to the caller, so the
    // pointer must not outlive it.
    reader.setEntityResolver(nullptr);
    if (!reader.hasError())
        return true;
    setIfWanted(errorMessage, reader.errorString());
    setIfWanted(errorLine, reader.lineNumber());
    setIfWanted(errorColumn, reader.columnNumber());
    return false;
}

} // namespace

bool checkXmlDepth(const QByteArray &data, QString *errorMessage, int *errorLine,
                   int *errorColumn)
{
    QXmlStreamReader reader(data);
    return scan(reader, errorMessage, errorLine, errorColumn);
}

bool checkXmlDepth(const QString &text, QString *errorMessage, int *errorLine, int *errorColumn)
{
    QXmlStreamReader reader(text);
    return scan(reader, errorMessage, errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, QIODevice *device, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    // Like the DOM's own form, which opens a closed device itself.
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
        // Only the message is set here; line and column keep what the caller put in them.
        setIfWanted(errorMessage, device->errorString());
        return false;
    }
    // Held in memory because two passes need the same bytes and a sequential device cannot be
    // rewound.
    const QByteArray data = device->readAll();
    if (!checkXmlDepth(data, errorMessage, errorLine, errorColumn))
        return false;
    return document->setContent(data, errorMessage, errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, const QString &text, bool namespaceProcessing,
                   QString *errorMessage, int *errorLine, int *errorColumn)
{
    if (!checkXmlDepth(text, errorMessage, errorLine, errorColumn))
        return false;
    // namespaceProcessing matters to this pass only; the scan works without it either way.
    return document->setContent(text, namespaceProcessing, errorMessage, errorLine,
                                errorColumn);
}

} // namespace Korvex
