#ifndef KORVEX_TEXTFILEEDIT_P_H
#define KORVEX_TEXTFILEEDIT_P_H

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <functional>

namespace Lumet {
class UpdateOperation;
}

namespace Korvex {

// The text of a file as the replacement operations see it: the local 8-bit
// encoding unless a byte-order mark says otherwise, in which case that
// encoding (and the mark) is kept for writing too.
//
// Text in the local encoding or in UTF-8 is edited as bytes: only the parts
// that are replaced change, so bytes that do not decode (a file in another
// code page) come back exactly as they were.
class TextFileContent
{
public:
    explicit TextFileContent(const QByteArray &raw)
    {
        QTextCodec *bomCodec = QTextCodec::codecForUtfText(raw, nullptr);
        if (!bomCodec) {
            m_codec = QTextCodec::codecForLocale();
            m_body = raw;
            return;
        }
        m_codec = bomCodec;
        const int mib = bomCodec->mibEnum();
        const int bomLength = mib == 106 ? 3 : (mib == 1013 || mib == 1014 || mib == 1015) ? 2 : 4;
        m_bom = raw.left(bomLength);
        m_body = raw.mid(bomLength);
        m_wide = mib != 106;
    }

    // Wide encodings cannot be edited as bytes; they are decoded whole.
    bool isWide() const { return m_wide; }
    const QByteArray &body() const { return m_body; }

    QString decode(const QByteArray &bytes) const
    {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        return m_codec->toUnicode(bytes.constData(), bytes.size(), &state);
    }
    QByteArray encode(const QString &text) const
    {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        return m_codec->fromUnicode(text.constData(), text.size(), &state);
    }
    QByteArray withMark(const QByteArray &body) const { return m_bom + body; }

private:
    QTextCodec *m_codec = nullptr;
    QByteArray m_bom;
    QByteArray m_body;
    bool m_wide = false;
};

// The perform step of the replacement operations (arguments: file, search
// text, replacement): reads the file, lets edit make the new body from its
// content and the two texts, and writes it back with the file's mark. A file
// that cannot be read or written fails the operation, with messages in the
// operation's translation context.
using TextEdit = std::function<QByteArray(const TextFileContent &content, const QString &search,
    const QString &replacement)>;
bool editTextFile(Lumet::UpdateOperation *op, const char *context, const TextEdit &edit);

} // namespace Korvex

#endif // KORVEX_TEXTFILEEDIT_P_H
