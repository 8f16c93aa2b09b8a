/*
 * Streams log lines over TCP to a viewer as fixed-size binary records. m_connectionState steers
 * each line: 0 drops it, 1 holds it in m_pendingRecords, 2 sends it. A connection request sets 1,
 * the socket's connected signal sends the held records and sets 2, and an error or disconnect goes
 * back to 0. One recursive mutex guards this state, since socket signals can arrive while a method
 * here already holds it. The stream can also be installed as the Qt message handler.
 */
#include "telemetry/qskivloglogger.h"

#include "core/editionconfig.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <cstring>

namespace {

// The streamer whose handler is installed, and the handler it replaced.
QSkivlogLogger *g_installed = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void putInt32(QByteArray &record, int offset, qint32 value)
{
    qToLittleEndian(value, record.data() + offset);
}

void putInt64(QByteArray &record, int offset, qint64 value)
{
    qToLittleEndian(value, record.data() + offset);
}

} // namespace

QSkivlogLogger *QSkivlogLogger::instance()
{
    static QSkivlogLogger *streamer = new QSkivlogLogger;
    return streamer;
}

QSkivlogLogger::QSkivlogLogger(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    connect(m_socket, &QTcpSocket::connected, this, &QSkivlogLogger::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &QSkivlogLogger::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &QSkivlogLogger::onError);
}

QSkivlogLogger::~QSkivlogLogger()
{
    removeMessageHandler();
}

int QSkivlogLogger::severityOf(int type)
{
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    default: return 3;
    }
}

quint16 QSkivlogLogger::viewerPort()
{
    return quint16(EditionConfig::instance().value(QStringLiteral("skivlogPort"), 3273).toUInt());
}

void QSkivlogLogger::connectToViewer()
{
    connectToViewer(QStringLiteral("127.0.0.1"), QCoreApplication::applicationPid(), QHostInfo::localHostName(),
                    QCoreApplication::applicationFilePath());
}

void QSkivlogLogger::connectToViewer(qint64 processId, const QString &name, const QString &path)
{
    connectToViewer(QStringLiteral("127.0.0.1"), processId, name, path);
}

void QSkivlogLogger::connectToViewer(const QString &host, qint64 processId, const QString &name, const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_processId = processId;
    m_hostName = name;
    m_applicationPath = path;
    // A connection that stands is kept: asking the socket again would leave
    // it connected while the state says "connecting" (records piling up).
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    // An attempt still under way is dropped first. State 1 is set after abort, which may run
    // onDisconnected at once and reset it to 0.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_connectionState = 1;
    m_socket->connectToHost(host, viewerPort(), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void QSkivlogLogger::disconnectFromViewer()
{
    QMutexLocker locker(&m_mutex);
    m_socket->disconnectFromHost();
}

bool QSkivlogLogger::isConnected() const
{
    QMutexLocker locker(&m_mutex);
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void QSkivlogLogger::flush()
{
    QMutexLocker locker(&m_mutex);
    // Each wait may block for up to 30 seconds with the mutex held. When waitForConnected
    // succeeds, onConnected has written the held records, and the second wait pushes them out.
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
        m_socket->waitForConnected(30000);
    m_socket->waitForBytesWritten(30000);
}

void QSkivlogLogger::copyToCharBuffer(char *field, int size, const QString &text)
{
    std::memset(field, 0, size_t(size));
    // A field of 32 keeps at most 31 bytes, so a NUL ends the text even when it is cut; size must
    // be at least 1.
    const QByteArray bytes = text.toLocal8Bit().left(size - 1);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

QByteArray QSkivlogLogger::connectionRecord() const
{
    QMutexLocker locker(&m_mutex);
    QByteArray record(recordSize, '\0');
    putInt32(record, 0, 0);
    putInt32(record, 8, 2);
    putInt64(record, 16, m_processId);
    copyToCharBuffer(record.data() + 24, 32, m_hostName);
    copyToCharBuffer(record.data() + 56, 260, m_applicationPath);
    return record;
}

// Splits the text into pieces of 255 bytes, each behind a full copy of the header. Kind 1 is a
// whole line, 2 the first piece, 3 a middle one and 4 the last: 600 bytes give 255 as kind 2, 255
// as kind 3 and 90 as kind 4.
QVector<QByteArray> QSkivlogLogger::messageRecords(int severity, const QDateTime &timestamp, const QString &module,
                                                   const QString &channel, const QString &msg)
{
    QByteArray header(recordSize, '\0');
    putInt64(header, 8, timestamp.toMSecsSinceEpoch());
    putInt32(header, 16, severity);
    copyToCharBuffer(header.data() + 20, 32, module);
    copyToCharBuffer(header.data() + 52, 32, channel);

    const QByteArray text = msg.toLocal8Bit();
    QVector<QByteArray> records;
    int offset = 0;
    // Runs at least once, so an empty message still gives one record of kind 1.
    do {
        const int length = qMin(pieceSize, text.size() - offset);
        QByteArray record = header;
        int kind = 1;
        if (offset == 0)
            kind = text.size() <= pieceSize ? 1 : 2;
        else
            kind = offset + length >= text.size() ? 4 : 3;
        putInt32(record, 0, kind);
        // The text starts at byte 84 and a full piece ends at 339, leaving the last five bytes
        // zero.
        std::memcpy(record.data() + 84, text.constData() + offset, size_t(length));
        records.append(record);
        offset += length;
    } while (offset < text.size());
    return records;
}

void QSkivlogLogger::send(const QByteArray &record)
{
    if (QThread::currentThread() == m_socket->thread()) {
        m_socket->write(record);
        return;
    }
    // The socket belongs to its own thread; lines from others go through its queue.
    QMetaObject::invokeMethod(m_socket, [socket = m_socket, record] { socket->write(record); }, Qt::QueuedConnection);
}

void QSkivlogLogger::writeRecord(int severity, const QDateTime &timestamp, const QString &module,
                                 const QString &channel, const QString &msg)
{
    QMutexLocker locker(&m_mutex);
    if (m_connectionState == 0)
        return;
    // The lock spans the whole line, so its pieces are either all sent or all held.
    for (const QByteArray &record : messageRecords(severity, timestamp, module, channel, msg)) {
        if (m_connectionState == 2)
            send(record);
        else
            m_pendingRecords.append(record);
    }
}

void QSkivlogLogger::onConnected()
{
    QMutexLocker locker(&m_mutex);
    // The order matters: the connection record goes first, then the held lines, and state 2 last.
    // The mutex keeps lines from other threads out until all of that is done.
    send(connectionRecord());
    for (const QByteArray &record : qAsConst(m_pendingRecords))
        send(record);
    m_pendingRecords.clear();
    m_connectionState = 2;
    emit connected();
}

void QSkivlogLogger::onDisconnected()
{
    {
        QMutexLocker locker(&m_mutex);
        m_connectionState = 0;
        m_pendingRecords.clear();
    }
    emit disconnected();
}

void QSkivlogLogger::onError(QAbstractSocket::SocketError)
{
    QMutexLocker locker(&m_mutex);
    // A refused connection raises no disconnected signal, so the state is reset here too;
    // otherwise records would go on piling up.
    m_connectionState = 0;
    m_pendingRecords.clear();
}

void QSkivlogLogger::installMessageHandler()
{
    // With a streamer already installed, the earlier handler goes back first; otherwise
    // skivlogMessageHandler would be saved as its own predecessor and removal would restore it.
    if (g_installed)
        qInstallMessageHandler(g_previousHandler);
    g_previousHandler = qInstallMessageHandler(skivlogMessageHandler);
    g_installed = this;
}

void QSkivlogLogger::removeMessageHandler()
{
    if (g_installed != this)
        return;
    qInstallMessageHandler(g_previousHandler);
    g_installed = nullptr;
    g_previousHandler = nullptr;
}

// Does not pass lines on to the replaced handler: while installed, the stream is their only way
// out. The source file serves as the module, cut to 31 bytes in the record.
void skivlogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    QSkivlogLogger *streamer = g_installed;
    if (!streamer)
        return;
    streamer->writeRecord(QSkivlogLogger::severityOf(type), QDateTime::currentDateTimeUtc(), QString::fromUtf8(context.file),
                          QString::fromLatin1(context.category), msg);
}
