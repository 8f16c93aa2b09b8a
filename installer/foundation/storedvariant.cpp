#include "foundation/storedvariant.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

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

// QSettings' own prefix for a value kept in the variant format, and the one
// it does not know, under which it hands the same text back undecoded.
const QByteArray variantPrefix("@Variant(");
const QByteArray undecodedPrefix("@Variant_(");

bool valueIsPlain(const QVariant &value, const QVector<int> &allowed)
{
    if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!valueIsPlain(item, allowed))
                return false;
        }
        return true;
    }
    if (value.userType() != QMetaType::QString)
        return true;
    const QString text = value.toString();
    const QLatin1String prefix(undecodedPrefix.constData(), undecodedPrefix.size());
    if (!text.startsWith(prefix) || !text.endsWith(QLatin1Char(')')))
        return true;
    // The bytes QSettings would decode: the text between the parentheses,
    // one byte per character, read as a Qt 4.0 stream.
    const QByteArray data = text.mid(prefix.size(), text.size() - prefix.size() - 1).toLatin1();
    return isPlainStoredVariant(data, QDataStream::Qt_4_0, allowed);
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
    QByteArray text = file.readAll();
    if (!text.contains(variantPrefix))
        return true;
    // Read through QSettings itself, so its unescaping stays its own, but
    // under a prefix it does not decode.
    text.replace(variantPrefix, undecodedPrefix);
    QTemporaryFile copy;
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
        return false;
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        if (!valueIsPlain(settings.value(key), allowedUserTypes))
            return false;
    }
    return true;
}

} // namespace Korvex
