#ifndef KORVEX_REQUEST_H
#define KORVEX_REQUEST_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The server's side of the wire protocol: what one received packet asks for.
// Packets come from another process, so nothing in them is trusted: every
// count and length is checked against the bytes of the packet before
// anything is allocated for it.
namespace Protocol {

// Values nest at most this deep inside one argument (lists in maps in lists).
const int MaxNesting = 32;
// A packet's arguments hold at most this many list, map and string-list
// elements in all.
const int MaxElements = 1 << 20;

// Reads the values of a payload as a data stream at the protocol's version
// wrote them. Each read checks what is left first and fails, without
// allocating, on a count or length the payload cannot hold, on a value type
// the protocol never carries and on nesting deeper than MaxNesting. After the
// first failure every read fails.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &data);

    bool atEnd() const { return m_position >= m_data.size(); }
    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    bool readBool(bool *value);
    bool readInt32(qint32 *value);
    bool readInt64(qint64 *value);
    bool readString(QString *value);
    bool readByteArray(QByteArray *value);
    bool readStringList(QStringList *value);
    bool readVariant(QVariant *value);

private:
    bool readVariant(QVariant *value, int depth);
    bool readLeafVariant(int start, QVariant *value);
    bool readCount(int minimumItemSize, int *count);
    bool readUInt32(quint32 *value);
    template <typename T>
    bool readNumber(T *value);
    const char *take(int size);
    bool fail(const QString &reason);

    QByteArray m_data;
    int m_position = 0;
    int m_elements = 0;
    QString m_error;
};

// A command as the server takes it from one packet: its name and its
// arguments in the types the command table gives them.
struct Request
{
    QString command;
    QVariantList arguments;
};

// Decodes one received packet. The arguments the payload ends before come
// out as defaults (false, 0, empty), as a data stream gives them; a command
// the table does not know gets none. Returns false for a malformed payload,
// with the reason in error.
bool decodeRequest(const QByteArray &command, const QByteArray &payload, Request *request,
                   QString *error = nullptr);

// Every command the server decodes arguments for, in no particular order.
QStringList serverCommands();

// Why a command's arguments may not reach the Qt call they are meant for,
// and what the command is answered in place of its result.
struct Refusal
{
    // Empty when the arguments may be used.
    QString reason;
    // The payload of the "Reply" a refused command gets: its failure value
    // (false, -1, nothing). Null for a command that has no reply.
    QByteArray reply;

    bool isRefused() const { return !reason.isEmpty(); }
};

// Checks the integers among a decoded command's arguments against what their
// Qt call takes: an enumeration's values, the bits of a flag set, a length
// that is not negative. A value outside them is undefined, or worse, once it
// is cast to the Qt type; such a command is refused whole.
Refusal checkArguments(const QString &command, const QVariantList &arguments);

} // namespace Protocol

#endif // KORVEX_REQUEST_H
