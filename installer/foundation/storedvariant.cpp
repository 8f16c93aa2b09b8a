#include "foundation/storedvariant.h"

#include <QString>
#include <QVariant>

namespace Korvex {

namespace {

// Far deeper than anything this program writes; a damaged stream cannot
// recurse without end.
const int maximumDepth = 64;

bool readPlainVariant(QDataStream &stream, int depth)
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

    switch (type) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QVariantList: {
        quint32 count = 0;
        stream >> count;
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            if (!readPlainVariant(stream, depth + 1))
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
            if (!readPlainVariant(stream, depth + 1))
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
    // The core module's own types lie below the first GUI type; user types
    // (and the GUI and widget types above) are refused.
    if (type >= QMetaType::FirstGuiType)
        return false;
    QVariant value(int(type), nullptr);
    if (!value.isValid() || !QMetaType::load(stream, int(type), value.data()))
        return false;
    return stream.status() == QDataStream::Ok;
}

} // namespace

bool isPlainStoredVariant(const QByteArray &data, QDataStream::Version version)
{
    QDataStream stream(data);
    stream.setVersion(version);
    return readPlainVariant(stream, 0);
}

} // namespace Korvex
