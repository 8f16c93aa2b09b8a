// Writes seed inputs for remote_packet_fuzzer into the folder given as the
// first argument: streams of real commands, written by the protocol's own
// packet writer.

#include "remote/protocol.h"

#include "foundation/repository.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QVariant>

#include <cstdio>

namespace {

using Protocol::payload;

// Collects commands back to back in one byte array. packet() returns the stream itself, so a chain
// of calls writes its packets in call order, and bytes() ends the chain with a QByteArray of its
// own, which outlives the temporary Stream the chain began with.
class Stream
{
public:
    Stream &packet(const char *command, const QByteArray &data = QByteArray())
    {
        // Each call opens a new buffer on the same array. Append makes it start at the end;
        // without it, writing would start at position 0, over the packets already there.
        QBuffer buffer(&m_bytes);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        Protocol::sendPacket(&buffer, command, data);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Replaces a seed of the same name. A failed open and a write that takes fewer bytes than given
// both return false, after the path is printed to stderr.
bool write(const QDir &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the settings stream is built: that stream holds a Repository inside a
    // QVariant, and Qt writes a custom type from a QVariant only when its meta-type system knows
    // how.
    Korvex::registerRepositoryMetaType();
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath creates missing parents and also succeeds when the folder is already there, so the
    // seeds can be written again into the same place.
    if (!QDir().mkpath(folder.path()))
        return 1;

    // Kept apart from the other streams because it is put in front of three of them below, so that
    // their commands follow an authorisation.
    const QByteArray authorize =
        Stream().packet(Protocol::Authorize, payload(QStringLiteral("{0c5e7a36-1b2f-4c1d-9e0a-5f3b2d1c4e6f}"))).bytes();

    // Mixes nested and plain types: a list holding a number, a string and a string list, a UTC
    // time, and raw bytes. It is used twice, inside a settings command and as a bare payload.
    QVariantMap map;
    map.insert(QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QStringList{QStringLiteral("3")}});
    map.insert(QStringLiteral("when"), QDateTime(QDate(2026, 12, 26), QTime(15, 30), Qt::UTC));
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    map.insert(QStringLiteral("bytes"), QByteArray("\0\1\2", 3));
    Korvex::Repository repository(QUrl(QStringLiteral("https://example.invalid/repo")), true, false);

    // Create comes first and Destroy last, both with the same type name. The key asked for is one
    // that no earlier command sets, so the default sent with it matters.
    const QByteArray settings =
        Stream()
            .packet(Protocol::Create,
                    payload(QStringLiteral("QSettings"), QVariant(QStringLiteral("app")),
                            QVariant(QStringLiteral("org")), QVariant(0), QVariant(1),
                            QVariant(QStringLiteral("/tmp/settings.ini"))))
            .packet(Protocol::QSettingsBeginGroup, payload(QStringLiteral("group")))
            .packet(Protocol::QSettingsSetValue, payload(QStringLiteral("map"), QVariant(map)))
            .packet(Protocol::QSettingsSetValue,
                    payload(QStringLiteral("repository"), QVariant::fromValue(repository)))
            .packet(Protocol::QSettingsValue, payload(QStringLiteral("missing"), QVariant(QStringLiteral("default"))))
            .packet(Protocol::QSettingsAllKeys)
            .packet(Protocol::Destroy, payload(QStringLiteral("QSettings")))
            .bytes();

    // The casts choose the exact integer type handed to payload(). The argument "a b" is one list
    // entry with a space in it, not two arguments.
    const QByteArray process =
        Stream()
            .packet(Protocol::Create, payload(QStringLiteral("QProcess")))
            .packet(Protocol::QProcessSetEnvironment,
                    payload(QStringList{QStringLiteral("PATH=/usr/bin"), QStringLiteral("LANG=C")}))
            .packet(Protocol::QProcessStart3,
                    payload(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("true")},
                            qint32(QIODevice::ReadWrite)))
            .packet(Protocol::QProcessWrite, payload(QByteArray("input\n")))
            .packet(Protocol::QProcessWaitForFinished, payload(qint32(1000)))
            .packet(Protocol::GetQProcessSignals)
            .packet(Protocol::QProcessStartDetached,
                    payload(QStringLiteral("/bin/true"), QStringList{QStringLiteral("a b")}, QStringLiteral("/tmp")))
            .bytes();

    // The text is 5 + 1 + 5 = 11 bytes with a zero in the middle, hence the explicit length. The
    // seek back to 0 puts the read at the start of what was written, and the read asks for 16
    // bytes, more than those 11.
    const QByteArray files =
        Stream()
            .packet(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")))
            .packet(Protocol::QAbstractFileEngineSetFileName, payload(QStringLiteral("/tmp/data.bin")))
            .packet(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::ReadWrite | QIODevice::Unbuffered)))
            .packet(Protocol::QAbstractFileEngineWrite, payload(QByteArray("hello\0world", 11)))
            .packet(Protocol::QAbstractFileEngineSeek, payload(qint64(0)))
            .packet(Protocol::QAbstractFileEngineRead, payload(qint64(16)))
            .packet(Protocol::QAbstractFileEngineMkdir, payload(QStringLiteral("/tmp/dir"), true))
            .packet(Protocol::QAbstractFileEngineEntryList,
                    payload(qint32(QDir::Files), QStringList{QStringLiteral("*.txt")}))
            .packet(Protocol::QAbstractFileEngineFileTime, payload(qint32(0)))
            .bytes();

    const QByteArray shutdown = Stream().packet(Protocol::Shutdown).bytes();

    // The first failed write skips the rest. The last two seeds are bare payloads with no packet
    // around them; the string list has a null string between two normal ones, which QDataStream
    // marks differently from an empty one.
    bool ok = write(folder, QStringLiteral("authorize"), authorize)
        && write(folder, QStringLiteral("settings"), authorize + settings)
        && write(folder, QStringLiteral("process"), authorize + process)
        && write(folder, QStringLiteral("files"), authorize + files + shutdown)
        && write(folder, QStringLiteral("value-map"), payload(QStringLiteral("map"), QVariant(map)))
        && write(folder, QStringLiteral("string-list"),
                 payload(qint32(QDir::Files), QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")}));
    return ok ? 0 : 1;
}
