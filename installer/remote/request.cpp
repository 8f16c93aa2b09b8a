/*
 * Turns the payload of a client's command into a typed argument list and tests the numbers in it
 * against the ranges the server accepts. decodeRequest() finds the command's argument letters in a
 * table and reads the values in that order through one PayloadReader, which holds the position,
 * the first error and a running count of elements for the whole payload. The reader compares the
 * lengths and counts it reads itself with the bytes left before it allocates, and hands simple
 * variants to QDataStream. checkArguments() then takes the decoded list and applies a second table
 * of rules. Bytes that do not decode make decodeRequest() fail, while a number out of range yields
 * a Refusal, for some commands with a reply.
 */
#include "remote/request.h"

#include "remote/protocol.h"

#include <private/qabstractfileengine_p.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileDevice>
#include <QHash>
#include <QMetaType>
#include <QProcess>
#include <QSettings>
#include <QtEndian>

#include <limits>

namespace Protocol {

namespace {

// The length word that QDataStream writes for a null string or byte array. The readers test for it
// before any other check of the length: it is odd and larger than any payload, so a null value
// would otherwise be taken for damage.
const quint32 NullMarker = 0xffffffff;
// A QVariant's head in the stream: its type and its null flag.
const int VariantHeadSize = 4 + 1;

// The user types whose values settings carry (their stream operators read
// only strings, byte arrays and flags).
bool isCarriedUserType(const QByteArray &name)
{
    // QDataStream builds a user type from the name in the stream and runs that type's own
    // operator, so the name is compared here first. The caller has already cut the terminating
    // null, without which neither comparison would match.
    return name == "Korvex::Repository" || name == "Repository";
}

// Types whose stream form holds no count of their own, or only byte arrays
// and strings, which Qt reads in steps of at most 1 MiB: a damaged length in
// them costs no more than that before the read fails.
bool isCarriedLeafType(quint32 type)
{
    // Lists, maps and hashes are absent because readVariant() walks them itself, under its limits
    // on count and depth. A type added here is read by QDataStream without those limits.
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
        return true;
    default:
        return false;
    }
}

} // namespace

// -- PayloadReader

PayloadReader::PayloadReader(const QByteArray &data)
    : m_data(data)
{
}

// Keeps the first reason, since later failures are mostly consequences of it. The result is false
// in all cases, so that a reader can fail and return in one statement.
bool PayloadReader::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}

// Hands out the next bytes without copying them and moves past them. The pointer leads into
// m_data, so it is good only as long as that is. After a failure the result is null and the
// position stays where it was.
const char *PayloadReader::take(int size)
{
    if (failed())
        return nullptr;
    // Comparing with the bytes left, instead of adding size to the position, cannot overflow. With
    // 10 bytes and the position at 8, a size of 4 is refused because 4 > 2, while 2 is accepted
    // and ends exactly at the end.
    if (size < 0 || size > m_data.size() - m_position) {
        fail(QStringLiteral("a value of %1 bytes at offset %2 goes past the end of the %3 bytes")
                 .arg(size)
                 .arg(m_position)
                 .arg(m_data.size()));
        return nullptr;
    }
    const char *bytes = m_data.constData() + m_position;
    m_position += size;
    return bytes;
}

// Reads a number in big-endian order, QDataStream's default, from as many bytes as T has. T must
// therefore be a type of fixed width, or the position would drift between platforms.
template <typename T>
bool PayloadReader::readNumber(T *value)
{
    const char *bytes = take(int(sizeof(T)));
    if (!bytes)
        return false;
    *value = qFromBigEndian<T>(bytes);
    return true;
}

bool PayloadReader::readUInt32(quint32 *value)
{
    return readNumber(value);
}

// A bool takes one byte in the stream, and any value but zero counts as true.
bool PayloadReader::readBool(bool *value)
{
    quint8 byte = 0;
    if (!readNumber(&byte))
        return false;
    *value = byte != 0;
    return true;
}

bool PayloadReader::readInt32(qint32 *value)
{
    return readNumber(value);
}

bool PayloadReader::readInt64(qint64 *value)
{
    return readNumber(value);
}

// Reads the count of a container and refuses it if the payload cannot hold that many items, so
// that callers may reserve memory by it. minimumItemSize is the fewest bytes one item can take and
// must not be zero, as it is divided by.
bool PayloadReader::readCount(int minimumItemSize, int *count)
{
    quint32 value = 0;
    if (!readUInt32(&value))
        return false;
    const quint32 left = quint32(m_data.size() - m_position);
    // Dividing avoids the overflow that multiplying the count could cause. With 20 bytes left and
    // items of at least 5 bytes, a count of 4 passes and 5 fails.
    if (value > left / quint32(minimumItemSize)) {
        return fail(QStringLiteral("a count of %1 at offset %2 is more than the %3 bytes left hold")
                        .arg(value)
                        .arg(m_position - 4)
                        .arg(left));
    }
    // The limit holds for the whole payload, nested containers included, because an element can
    // take far more memory than its few bytes in the stream. m_elements grows only after this
    // test, which keeps the difference from going negative.
    if (value > quint32(MaxElements - m_elements))
        return fail(QStringLiteral("more than %1 elements").arg(MaxElements));
    m_elements += int(value);
    *count = int(value);
    return true;
}

// Reads a length in bytes, then UTF-16 in big-endian order: a length of 4 followed by 0061 0062
// gives "ab". Null and empty strings stay distinct, the first coming from the marker and the
// second from a length of 0.
bool PayloadReader::readString(QString *value)
{
    quint32 size = 0;
    if (!readUInt32(&size))
        return false;
    if (size == NullMarker) {
        *value = QString();
        return true;
    }
    if (size % 2 != 0)
        return fail(QStringLiteral("a string of an odd %1 bytes").arg(size));
    // Compared while still unsigned: a size of 0x80000000 or more would turn negative in the cast
    // to int below. Once this has passed, take() cannot fail, so its result needs no test.
    if (size > quint32(m_data.size() - m_position))
        return fail(QStringLiteral("a string of %1 bytes goes past the end").arg(size));
    const char *bytes = take(int(size));
    // The text may start uninitialised because the conversion below fills all size / 2 characters.
    QString text(int(size / 2), Qt::Uninitialized);
    qFromBigEndian<quint16>(bytes, size / 2, text.data());
    *value = text;
    return true;
}

bool PayloadReader::readByteArray(QByteArray *value)
{
    quint32 size = 0;
    if (!readUInt32(&size))
        return false;
    if (size == NullMarker) {
        *value = QByteArray();
        return true;
    }
    // As in readString(), this test comes before the cast to int and makes the result of take()
    // certain to be valid.
    if (size > quint32(m_data.size() - m_position))
        return fail(QStringLiteral("a byte array of %1 bytes goes past the end").arg(size));
    const char *bytes = take(int(size));
    // A copy: what the server keeps (settings values, a process's input)
    // must not point into a packet that is about to go.
    *value = QByteArray(bytes, int(size));
    return true;
}

// The list is built aside and assigned at the end, so a failed read leaves the caller's value as
// it was.
bool PayloadReader::readStringList(QStringList *value)
{
    int count = 0;
    // The shortest string is its length word alone, which makes 4 bytes the least an item can
    // take.
    if (!readCount(4, &count))
        return false;
    QStringList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString text;
        if (!readString(&text))
            return false;
        list.append(text);
    }
    *value = list;
    return true;
}

bool PayloadReader::readVariant(QVariant *value)
{
    return readVariant(value, 0);
}

// Reads the type and null flag, then either decodes the value here or has readLeafVariant() read
// it again from its head. Strings and containers are decoded here so that their lengths and counts
// are checked before memory is taken. depth is the number of containers around this value, 0 at
// the top.
bool PayloadReader::readVariant(QVariant *value, int depth)
{
    // Nesting is recursion, and a list inside a list costs just 9 bytes: 4 for the type, 1 for the
    // flag and 4 for the count. Without a limit a small payload could exhaust the thread's stack.
    if (depth > MaxNesting)
        return fail(QStringLiteral("values nested deeper than %1").arg(MaxNesting));
    const int start = m_position;
    quint32 type = 0;
    // The null flag is stepped over, as the value follows it in the stream. The cases decoded here
    // do not keep it; a leaf value gets it from QDataStream.
    if (!readUInt32(&type) || !take(1))
        return false;

    switch (type) {
    case QMetaType::QString: {
        QString text;
        if (!readString(&text))
            return false;
        *value = text;
        return true;
    }
    case QMetaType::QByteArray: {
        QByteArray bytes;
        if (!readByteArray(&bytes))
            return false;
        *value = bytes;
        return true;
    }
    case QMetaType::QStringList: {
        QStringList list;
        if (!readStringList(&list))
            return false;
        *value = list;
        return true;
    }
    case QMetaType::QVariantList: {
        int count = 0;
        // An item has at least its head of 5 bytes, so 20 bytes left allow no more than 4 items.
        if (!readCount(VariantHeadSize, &count))
            return false;
        QVariantList list;
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            QVariant item;
            if (!readVariant(&item, depth + 1))
                return false;
            list.append(item);
        }
        *value = list;
        return true;
    }
    // Both types have the same stream form, keys and values in turn, so one loop serves them and
    // fills the container that the type names. When a key comes twice, its last value stays.
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        int count = 0;
        // An entry takes at least 9 bytes: the length word of its key and the head of its value.
        if (!readCount(4 + VariantHeadSize, &count))
            return false;
        QVariantMap map;
        QVariantHash hash;
        for (int i = 0; i < count; ++i) {
            QString key;
            QVariant item;
            if (!readString(&key) || !readVariant(&item, depth + 1))
                return false;
            if (type == QMetaType::QVariantMap)
                map.insert(key, item);
            else
                hash.insert(key, item);
        }
        *value = type == QMetaType::QVariantMap ? QVariant(map) : QVariant(hash);
        return true;
    }
    case QMetaType::QDateTime: {
        // A date, a time, then the time spec; a named time zone would make
        // the server look the name up among its files: not carried.
        const int specOffset = m_position + 8 + 4;
        // The position is just past the head here, so for a value at offset 0 the spec is at 5 + 8
        // + 4 = 17. If the payload ends before that byte, the test is skipped and
        // readLeafVariant() reports the damage.
        if (specOffset < m_data.size() && m_data.at(specOffset) == char(Qt::TimeZone))
            return fail(QStringLiteral("a date and time in a named time zone"));
        return readLeafVariant(start, value);
    }
    case QMetaType::User: {
        QByteArray name;
        if (!readByteArray(&name))
            return false;
        // QDataStream writes a type name with its terminating null counted in the length.
        if (name.endsWith('\0'))
            name.chop(1);
        // The name comes from the client and can be long, so the message quotes at most its first
        // 64 bytes.
        if (!isCarriedUserType(name))
            return fail(QStringLiteral("a value of the type \"%1\", which the protocol does not carry")
                            .arg(QString::fromLatin1(name.left(64))));
        return readLeafVariant(start, value);
    }
    default:
        if (!isCarriedLeafType(type))
            return fail(QStringLiteral("a value of the type %1, which the protocol does not carry")
                            .arg(type));
        return readLeafVariant(start, value);
    }
}

// Lets QDataStream decode one whole variant, head included, which is why it goes back to start
// instead of using the current position. Call it only for types whose stream form has been judged
// beforehand: the reader's own limits do not apply inside.
bool PayloadReader::readLeafVariant(int start, QVariant *value)
{
    // Wraps the remaining bytes without copying them, so this array must not outlive m_data.
    const QByteArray rest =
        QByteArray::fromRawData(m_data.constData() + start, m_data.size() - start);
    QDataStream stream(rest);
    stream.setVersion(StreamVersion);
    QVariant variant;
    stream >> variant;
    if (stream.status() != QDataStream::Ok)
        return fail(QStringLiteral("a damaged value at offset %1").arg(start));
    // The stream's position tells how many bytes the value took. A 32-bit integer at offset 10
    // takes 4 + 1 + 4 bytes, so reading goes on at 19.
    m_position = start + int(stream.device()->pos());
    *value = variant;
    return true;
}

// -- Commands

namespace {

// The arguments of each command, one letter per argument in stream order:
// b bool, i 32-bit integer, l 64-bit integer, s string, a byte array,
// t string list, v variant. Commands without arguments are listed too, so
// that the table names every command the server serves.
struct CommandArguments
{
    const char *command;
    const char *types;
};

// A row gives the order of the arguments in the payload and so their indexes in the decoded list:
// "sti" yields a string at 0, a string list at 1 and an integer at 2. The rules in argumentRules
// refer to these indexes, so a changed row may need its rules changed too. A command should have
// one row, as a later one would replace the earlier in the lookup table.
const CommandArguments commandTable[] = {
    {Authorize, "s"},
    {Create, "s"}, // "QSettings" is followed by five variants, see below
    {Destroy, "s"},
    {Shutdown, ""},
    {GetQProcessSignals, ""},

    {QProcessCloseWriteChannel, ""},
    {QProcessExitCode, ""},
    {QProcessExitStatus, ""},
    {QProcessKill, ""},
    {QProcessReadAll, ""},
    {QProcessReadAllStandardOutput, ""},
    {QProcessReadAllStandardError, ""},
    {QProcessStartDetached, "sts"},
    {QProcessSetWorkingDirectory, "s"},
    {QProcessSetEnvironment, "t"},
    {QProcessEnvironment, ""},
    {QProcessStart3, "sti"},
    {QProcessStart2, "si"},
    {QProcessState, ""},
    {QProcessTerminate, ""},
    {QProcessWaitForFinished, "i"},
    {QProcessWaitForStarted, "i"},
    {QProcessWorkingDirectory, ""},
    {QProcessErrorString, ""},
    {QProcessReadChannel, ""},
    {QProcessSetReadChannel, "i"},
    {QProcessWrite, "a"},
    {QProcessProcessChannelMode, ""},
    {QProcessSetProcessChannelMode, "i"},
    {QProcessSetNativeArguments, "s"},

    {QSettingsAllKeys, ""},
    {QSettingsBeginGroup, "s"},
    {QSettingsBeginWriteArray, "si"},
    {QSettingsBeginReadArray, "s"},
    {QSettingsChildGroups, ""},
    {QSettingsChildKeys, ""},
    {QSettingsClear, ""},
    {QSettingsContains, "s"},
    {QSettingsEndArray, ""},
    {QSettingsEndGroup, ""},
    {QSettingsFallbacksEnabled, ""},
    {QSettingsFileName, ""},
    {QSettingsGroup, ""},
    {QSettingsIsWritable, ""},
    {QSettingsRemove, "s"},
    {QSettingsSetArrayIndex, "i"},
    {QSettingsSetFallbacksEnabled, "b"},
    {QSettingsStatus, ""},
    {QSettingsSync, ""},
    {QSettingsSetValue, "sv"},
    {QSettingsValue, "sv"},
    {QSettingsOrganizationName, ""},
    {QSettingsApplicationName, ""},

    {QAbstractFileEngineAtEnd, ""},
    {QAbstractFileEngineCaseSensitive, ""},
    {QAbstractFileEngineClose, ""},
    {QAbstractFileEngineCopy, "s"},
    {QAbstractFileEngineEntryList, "it"},
    {QAbstractFileEngineError, ""},
    {QAbstractFileEngineErrorString, ""},
    {QAbstractFileEngineFileFlags, "i"},
    {QAbstractFileEngineFileName, "i"},
    {QAbstractFileEngineFlush, ""},
    {QAbstractFileEngineHandle, ""},
    {QAbstractFileEngineIsRelativePath, ""},
    {QAbstractFileEngineIsSequential, ""},
    {QAbstractFileEngineLink, "s"},
    {QAbstractFileEngineMkdir, "sb"},
    {QAbstractFileEngineOpen, "i"},
    {QAbstractFileEngineOwner, "i"},
    {QAbstractFileEngineOwnerId, "i"},
    {QAbstractFileEnginePos, ""},
    {QAbstractFileEngineRead, "l"},
    {QAbstractFileEngineReadLine, "l"},
    {QAbstractFileEngineRemove, ""},
    {QAbstractFileEngineRename, "s"},
    {QAbstractFileEngineRmdir, "sb"},
    {QAbstractFileEngineSeek, "l"},
    {QAbstractFileEngineSetFileName, "s"},
    {QAbstractFileEngineSetPermissions, "i"},
    {QAbstractFileEngineSetSize, "l"},
    {QAbstractFileEngineSize, ""},
    {QAbstractFileEngineSupportsExtension, ""},
    {QAbstractFileEngineExtension, ""},
    {QAbstractFileEngineWrite, "a"},
    {QAbstractFileEngineSyncToDisk, ""},
    {QAbstractFileEngineRenameOverwrite, "s"},
    {QAbstractFileEngineFileTime, "i"},
};

// Built on the first call and not changed afterwards. The initialisation of a local static is
// thread-safe, so threads can share the table without a lock.
const QHash<QString, QByteArray> &argumentTypes()
{
    static const QHash<QString, QByteArray> table = [] {
        QHash<QString, QByteArray> types;
        for (const CommandArguments &entry : commandTable)
            types.insert(QString::fromLatin1(entry.command), QByteArray(entry.types));
        return types;
    }();
    return table;
}

// Gives a missing argument the same type as a decoded one, so users of the list need not tell them
// apart. A missing variant becomes an invalid QVariant.
QVariant defaultValue(char type)
{
    switch (type) {
    case 'b':
        return false;
    case 'i':
        return qint32(0);
    case 'l':
        return qlonglong(0);
    case 's':
        return QString();
    case 'a':
        return QByteArray();
    case 't':
        return QStringList();
    default:
        return QVariant();
    }
}

// Reads one argument by its letter; a new letter needs a case both here and in defaultValue().
// Letters without a case, "v" among them, are read as variants.
bool readArgument(PayloadReader &reader, char type, QVariant *value)
{
    switch (type) {
    case 'b': {
        bool b = false;
        if (!reader.readBool(&b))
            return false;
        *value = b;
        return true;
    }
    case 'i': {
        qint32 i = 0;
        if (!reader.readInt32(&i))
            return false;
        *value = i;
        return true;
    }
    case 'l': {
        qint64 l = 0;
        if (!reader.readInt64(&l))
            return false;
        *value = qlonglong(l);
        return true;
    }
    case 's': {
        QString s;
        if (!reader.readString(&s))
            return false;
        *value = s;
        return true;
    }
    case 'a': {
        QByteArray a;
        if (!reader.readByteArray(&a))
            return false;
        *value = a;
        return true;
    }
    case 't': {
        QStringList t;
        if (!reader.readStringList(&t))
            return false;
        *value = t;
        return true;
    }
    default:
        return reader.readVariant(value);
    }
}

// Appends one value per letter, whatever the payload's length: for "sti" a payload that ends after
// the string gives that string, an empty list and 0. Because it appends, a second call with the
// same reader continues both the payload and the list.
bool readArguments(PayloadReader &reader, const QByteArray &types, QVariantList *arguments)
{
    for (const char type : types) {
        QVariant value = defaultValue(type);
        // Values the payload ends before come out as a data stream's
        // defaults; a value that begins and does not fit is damage.
        if (!reader.atEnd() && !readArgument(reader, type, &value))
            return false;
        arguments->append(value);
    }
    return true;
}

} // namespace

// On failure the argument list is empty and the reader's reason goes to error, which may be null.
// A command that is not in the table is no failure here: it finds no letters and decodes with no
// arguments.
bool decodeRequest(const QByteArray &command, const QByteArray &payload, Request *request,
                   QString *error)
{
    request->command = QString::fromLatin1(command);
    request->arguments.clear();
    PayloadReader reader(payload);
    bool ok = readArguments(reader, argumentTypes().value(request->command), &request->arguments);
    // What follows depends on the value of the first argument, which the table cannot express. The
    // same reader goes on after the kind, so settings end up with six arguments, the scope at
    // index 3 and the format at 4.
    if (ok && request->command == QLatin1String(Create)
        && request->arguments.value(0).toString() == QLatin1String(KindQSettings)) {
        // Application, organization, scope, format, file name.
        ok = readArguments(reader, QByteArrayLiteral("vvvvv"), &request->arguments);
    }
    if (!ok) {
        request->arguments.clear();
        if (error)
            *error = reader.errorString();
    }
    return ok;
}

// The names come in the order of the hash, which is not that of the table and must not be relied
// on.
QStringList serverCommands()
{
    return argumentTypes().keys();
}

// -- Argument checks

namespace {

// Both bounds are accepted. They are template parameters so that each instance is a plain
// function, which the rules table can point to.
template <qint64 First, qint64 Last>
bool within(qint64 value)
{
    return value >= First && value <= Last;
}

// A flag set of the type whose bits the mask holds.
template <qint64 Mask>
bool flagsOf(qint64 value)
{
    // Zero, the empty set, passes. With the mask 0x0f, 0x05 is accepted, while 0x12 is refused for
    // its bit 0x10.
    return value >= 0 && (value & ~Mask) == 0;
}

constexpr qint64 OpenModeMask = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Truncate
    | QIODevice::Text | QIODevice::Unbuffered | QIODevice::NewOnly | QIODevice::ExistingOnly;

constexpr qint64 PermissionsMask = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
    | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;

// QDir::NoFilter is -1, which flagsOf() refuses as negative, so it is compared separately.
bool dirFilters(qint64 value)
{
    constexpr qint64 mask = QDir::AllEntries | QDir::NoSymLinks | QDir::PermissionMask
        | QDir::Modified | QDir::Hidden | QDir::System | QDir::AllDirs | QDir::CaseSensitive
        | QDir::NoDotAndDotDot;
    return value == QDir::NoFilter || flagsOf<mask>(value);
}

// The formats this server can open; custom formats would have to be
// registered in the server, and none is.
bool settingsFormat(qint64 value)
{
    // Qt declares the registry formats on Windows only, so naming them elsewhere would not
    // compile.
    switch (value) {
    case QSettings::NativeFormat:
    case QSettings::IniFormat:
#ifdef Q_OS_WIN
    case QSettings::Registry32Format:
    case QSettings::Registry64Format:
#endif
        return true;
    default:
        return false;
    }
}

// The index of the array's next entry is one more: it must fit.
bool arrayIndex(qint64 value)
{
    // The greatest index accepted is 2147483646. The comparison is made in 64 bits, so a larger
    // number from a variant is refused too, not cut down to fit.
    return value < std::numeric_limits<int>::max();
}

bool notNegative(qint64 value)
{
    return value >= 0;
}

// One test of one argument; a command with several tested arguments has a row for each. accepts
// takes 64 bits so that flags, enum values and lengths share one signature, and what begins the
// text of the refusal.
struct ArgumentRule
{
    const char *command;
    int index; // in the decoded arguments
    bool (*accepts)(qint64 value);
    const char *what;
    QByteArray (*failure)(); // the reply of a refused command; none for commands without one
};

QByteArray replyFalse()
{
    return payload(false);
}

QByteArray replyNoText()
{
    return payload(QString());
}

// Used for both read commands. The 32-bit zero is the length word of an empty array, as
// readByteArray() expects it; a default QByteArray would be streamed as the null marker instead.
QByteArray replyNothingRead()
{
    // The form of a read's reply: the count, then a byte array of no bytes.
    return payload(qint64(-1), quint32(0));
}

// Commands without a row pass unchecked. Where a command has two rows, as settings creation does,
// the first that fails decides the reason and the reply, so their order matters.
const ArgumentRule argumentRules[] = {
    {QProcessSetReadChannel, 0, within<QProcess::StandardOutput, QProcess::StandardError>,
     "process channel", nullptr},
    {QProcessSetProcessChannelMode, 0,
     within<QProcess::SeparateChannels, QProcess::ForwardedErrorChannel>, "process channel mode",
     nullptr},
    {QProcessStart3, 2, flagsOf<OpenModeMask>, "open mode", nullptr},
    {QProcessStart2, 1, flagsOf<OpenModeMask>, "open mode", nullptr},
    {QSettingsSetArrayIndex, 0, arrayIndex, "array index", nullptr},
    // A "Create" of settings: the kind, application, organization, scope,
    // format and file name.
    {Create, 3, within<QSettings::UserScope, QSettings::SystemScope>, "settings scope", nullptr},
    {Create, 4, settingsFormat, "settings format", nullptr},
    {QAbstractFileEngineOpen, 0, flagsOf<OpenModeMask>, "open mode", replyFalse},
    {QAbstractFileEngineEntryList, 0, dirFilters, "directory filter",
     [] { return payload(QStringList()); }},
    {QAbstractFileEngineFileFlags, 0, flagsOf<QAbstractFileEngine::FileInfoAll>, "file flag",
     [] { return payload(qint32(0)); }},
    {QAbstractFileEngineFileName, 0,
     within<QAbstractFileEngine::DefaultName, QAbstractFileEngine::BundleName>, "file name kind",
     replyNoText},
    {QAbstractFileEngineOwner, 0,
     within<QAbstractFileEngine::OwnerUser, QAbstractFileEngine::OwnerGroup>, "owner kind",
     replyNoText},
    // -2 is what an engine answers for an owner it cannot tell.
    {QAbstractFileEngineOwnerId, 0,
     within<QAbstractFileEngine::OwnerUser, QAbstractFileEngine::OwnerGroup>, "owner kind",
     [] { return payload(qint32(-2)); }},
    {QAbstractFileEngineFileTime, 0,
     within<QAbstractFileEngine::AccessTime, QAbstractFileEngine::ModificationTime>,
     "file time kind", [] { return payload(QDateTime()); }},
    {QAbstractFileEngineSetPermissions, 0, flagsOf<PermissionsMask>, "permission set",
     replyFalse},
    {QAbstractFileEngineRead, 0, notNegative, "length", replyNothingRead},
    {QAbstractFileEngineReadLine, 0, notNegative, "length", replyNothingRead},
};

// A whole number as the argument gives it: 0 for what is no number, as a
// data stream's default would be. A fraction is none: its conversion is
// undefined past the range of an integer.
bool integerArgument(const QVariant &value, qint64 *number)
{
    // The type matters for arguments sent as variants, such as the scope and format of settings,
    // where the client chooses it. Text like "abc" and an invalid variant both become 0, which
    // then has to pass the rule like any other number.
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return false;
    *number = value.toLongLong();
    return true;
}

} // namespace

// Expects the list as decodeRequest() leaves it and goes through the rules until one fails. If
// none does, the Refusal is returned just as it was constructed.
Refusal checkArguments(const QString &command, const QVariantList &arguments)
{
    Refusal refusal;
    for (const ArgumentRule &rule : argumentRules) {
        // The test of the index keeps at() within the list: a "Create" of another kind than
        // settings has one argument, yet the rows for indexes 3 and 4 bear its name.
        if (rule.index >= arguments.size() || command != QLatin1String(rule.command))
            continue;
        const QVariant &argument = arguments.at(rule.index);
        qint64 number = 0;
        // The order counts: number is set only when integerArgument() succeeds, and a fraction is
        // refused without asking the rule.
        if (integerArgument(argument, &number) && rule.accepts(number))
            continue;
        // Both texts go into one arg() call, so a "%1" within the client's value is not replaced
        // in turn. An open mode of 256 gives "open mode out of range: 256".
        refusal.reason = QStringLiteral("%1 out of range: %2")
                             .arg(QLatin1String(rule.what), argument.toString());
        if (rule.failure)
            refusal.reply = rule.failure();
        break;
    }
    return refusal;
}

} // namespace Protocol
