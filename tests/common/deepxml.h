#ifndef ORVAN_TEST_DEEPXML_H
#define ORVAN_TEST_DEEPXML_H

#include <QByteArray>
#include <QString>

namespace OrvanTest {

// Well-formed documents whose elements nest far deeper than any reader
// accepts: prefix, then depth elements inside one another, then suffix. tag
// is the element's start tag without its brackets, so it may carry
// attributes ("widget class=\"QWidget\""). Readers that build a tree
// recursively run out of stack on them.
inline QByteArray nestedXml(const QByteArray &prefix, const QByteArray &tag, int depth,
                            const QByteArray &suffix = QByteArray())
{
    const QByteArray open = '<' + tag + '>';
    const int space = tag.indexOf(' ');
    const QByteArray close = "</" + (space < 0 ? tag : tag.left(space)) + '>';
    QByteArray xml;
    xml.reserve(prefix.size() + depth * (open.size() + close.size()) + suffix.size());
    xml += prefix;
    for (int i = 0; i < depth; ++i)
        xml += open;
    for (int i = 0; i < depth; ++i)
        xml += close;
    xml += suffix;
    return xml;
}

// The message with which such documents are refused.
inline QString tooDeepMessage()
{
    return QStringLiteral("Elements are nested deeper than 256 levels.");
}

} // namespace OrvanTest

#endif // ORVAN_TEST_DEEPXML_H
