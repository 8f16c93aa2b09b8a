#include "foundation/storedvariant.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include <algorithm>

namespace Korvex {

namespace {

// Far deeper than anything this program writes; a damaged stream cannot
// recurse without end.
const int maximumDepth = 64;

// Type ids as streams before Qt 5 number them: the user-type marker, and
// the core types Qt 5 added to the first range, which such streams move up.
const quint32 qt4UserType = 127;
const quint32 qt4FirstMovedCoreType = 128;
const quint32 qt4MovedCoreTypeOffset = 97;

bool readPlainVariant(QDataStream &stream, const QVector<int> &allowed, int depth)
{
    if (depth > maximumDepth)
        return false;
    quint32 type = 0;
    stream >> type;
    if (stream.version() >= QDataStream::Qt_4_2) {
        qint8 isNull = 0;
        stream >> isNull;
    }
    if (stream.status() != QDataStream::Ok)
        return false;
    const bool oldStream = stream.version() < QDataStream::Qt_5_0;
    if (oldStream) {
        if (type == qt4UserType)
            type = QMetaType::User;
        else if (type >= qt4FirstMovedCoreType)
            type -= qt4MovedCoreTypeOffset;
    }

    if (type >= QMetaType::User) {
        QByteArray name;
        stream >> name;
        const int id = QMetaType::type(name.constData());
        if (stream.status() != QDataStream::Ok || !allowed.contains(id))
            return false;
        QVariant value(id, nullptr);
        return QMetaType::load(stream, id, value.data()) && stream.status() == QDataStream::Ok;
    }

    switch (type) {
    case QMetaType::UnknownType:
        if (oldStream) {
            QString unused;
            stream >> unused;
        }
        return stream.status() == QDataStream::Ok;
    case QMetaType::QVariantList: {
        quint32 count = 0;
        stream >> count;
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            if (!readPlainVariant(stream, allowed, depth + 1))
                return false;
        }
        return stream.status() == QDataStream::Ok;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        quint32 count = 0;
        stream >> count;
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            QString key;
            stream >> key;
            if (!readPlainVariant(stream, allowed, depth + 1))
                return false;
        }
        return stream.status() == QDataStream::Ok;
    }
    case QMetaType::QVariant:
        // A variant inside a variant could hold anything; nothing stores one.
        return false;
    default:
        break;
    }
    // The core module's own types lie below the first GUI type; the GUI and
    // widget types above are refused.
    if (type >= QMetaType::FirstGuiType)
        return false;
    QVariant value(int(type), nullptr);
    if (!value.isValid() || !QMetaType::load(stream, int(type), value.data()))
        return false;
    return stream.status() == QDataStream::Ok;
}

// QSettings decodes a value kept in a stream format when, after its own
// unescaping, the value or an item of a list starts with one of these
// prefixes and ends with ")". The data is the rest, one byte per character.
struct StreamPrefix
{
    QLatin1String text;
    QDataStream::Version version;
};
const StreamPrefix streamPrefixes[] = {
    { QLatin1String("@Variant("), QDataStream::Qt_4_0 },
    { QLatin1String("@DateTime("), QDataStream::Qt_5_6 },
};

// Marks every character of the file that QSettings would read as "@", so
// that no value starts with one and QSettings hands every value back as
// text: the marker goes in front of each "@", written or escaped. An "@" can
// only come from the byte itself or from a hexadecimal or octal escape,
// whose value QSettings takes greedily and cuts to 16 bits; the character
// after any other backslash is its own escape and never an "@" of the value.
const QByteArray atMarker("\\x1@");
const QChar atMarkerChar(0x1);

// The digit's value, or -1 for a character that is none.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

QByteArray markAts(const QByteArray &text)
{
    QByteArray marked;
    marked.reserve(text.size() + text.size() / 8);
    const int size = text.size();
    for (int i = 0; i < size;) {
        const char c = text.at(i);
        if (c == '@') {
            marked += atMarker;
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= size) {
            marked += c;
            ++i;
            continue;
        }
        const int start = i;
        const char code = text.at(i + 1);
        i += 2;
        quint32 value = 0;
        bool numeric = false;
        if (code == 'x') {
            numeric = true;
            for (; i < size && hexDigitValue(text.at(i)) >= 0; ++i)
                value = (value << 4) + quint32(hexDigitValue(text.at(i)));
        } else if (isOctalDigit(code)) {
            numeric = true;
            value = quint32(code - '0');
            for (; i < size && isOctalDigit(text.at(i)); ++i)
                value = (value << 3) + quint32(text.at(i) - '0');
        }
        if (numeric && (value & 0xffff) == '@')
            marked += atMarker;
        else
            marked += text.mid(start, i - start);
    }
    return marked;
}

// The text as QSettings would have read it without the markers.
QString withoutMarkers(QString text)
{
    for (int at = text.indexOf(QLatin1Char('@')); at > 0; at = text.indexOf(QLatin1Char('@'), at)) {
        if (text.at(at - 1) == atMarkerChar)
            text.remove(at - 1, 1);
        else
            ++at;
    }
    return text;
}

bool textIsPlain(const QString &marked, const QVector<int> &allowed)
{
    const QString text = withoutMarkers(marked);
    if (!text.endsWith(QLatin1Char(')')))
        return true;
    for (const StreamPrefix &prefix : streamPrefixes) {
        if (text.startsWith(prefix.text))
            return isPlainStoredVariant(text.mid(prefix.text.size()).toLatin1(), prefix.version, allowed);
    }
    return true;
}

bool valueIsPlain(const QVariant &value, const QVector<int> &allowed)
{
    if (value.userType() == QMetaType::QStringList) {
        const QStringList items = value.toStringList();
        return std::all_of(items.cbegin(), items.cend(),
                           [&allowed](const QString &item) { return textIsPlain(item, allowed); });
    }
    return value.userType() != QMetaType::QString || textIsPlain(value.toString(), allowed);
}

} // namespace

bool isPlainStoredVariant(const QByteArray &data, QDataStream::Version version,
                          const QVector<int> &allowedUserTypes)
{
    QDataStream stream(data);
    stream.setVersion(version);
    return readPlainVariant(stream, allowedUserTypes, 0);
}

bool iniHoldsOnlyPlainValues(const QString &path, const QVector<int> &allowedUserTypes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = file.readAll();
    // Without an "@" or an escape no value can start with one.
    if (!text.contains('@') && !text.contains('\\'))
        return true;
    // Read through QSettings itself, so that its unescaping and splitting of
    // lists stay its own, with every "@" marked so that it decodes nothing.
    const QByteArray marked = markAts(text);
    QTemporaryFile copy;
    if (!copy.open() || copy.write(marked) != marked.size() || !copy.flush())
        return false;
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    return std::all_of(keys.cbegin(), keys.cend(), [&settings, &allowedUserTypes](const QString &key) {
        return valueIsPlain(settings.value(key), allowedUserTypes);
    });
}

} // namespace Korvex
