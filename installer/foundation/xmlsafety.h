#ifndef KORVEX_XMLSAFETY_H
#define KORVEX_XMLSAFETY_H

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QByteArray;
class QDomDocument;
class QIODevice;
class QString;
QT_END_NAMESPACE

namespace Korvex {

// The deepest element nesting accepted in XML read from repositories, the
// payload or files the programs wrote. The DOM reads, copies and frees
// documents recursively, one call per level, so a file nested some thousand
// levels deep exhausts the stack (a Windows main thread has 1 MiB). Metadata,
// installed-packages files, operations and forms nest a few levels to a few
// dozen; 256 leaves ample room for any of them and keeps the recursion of a
// document that passes to a few hundred frames.
constexpr int MaximumXmlDepth = 256;

// Scans the document without building anything and without recursion.
// Returns false, with the reason and its position, when elements nest deeper
// than MaximumXmlDepth or when the document is not well-formed (the scan
// cannot vouch for the rest of such a document). Undeclared entities and
// namespace prefixes pass, as the DOM reader lets them pass.
bool checkXmlDepth(const QByteArray &data, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);
bool checkXmlDepth(const QString &text, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);

// QDomDocument::setContent after checkXmlDepth: the same results and error
// outputs, so that a refused document is reported like a malformed one. The
// device form reads the device to its end.
bool setDomContent(QDomDocument *document, QIODevice *device, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);
bool setDomContent(QDomDocument *document, const QString &text, bool namespaceProcessing,
                   QString *errorMessage = nullptr, int *errorLine = nullptr,
                   int *errorColumn = nullptr);

} // namespace Korvex

#endif // KORVEX_XMLSAFETY_H
