#ifndef LAUNCHER_QSKIVLOGLOGGER_H
#define LAUNCHER_QSKIVLOGLOGGER_H

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVector>

class QTcpSocket;

// The client side of the stream to the local log viewer: a connection
// record, then every line as fixed 344-byte records (little-endian). Lines
// made while connecting are sent right after the connection record; while
// not connected they are dropped.
class QSkivlogLogger : public QObject
{
    Q_OBJECT
public:
    static constexpr int recordSize = 344;
    static constexpr int pieceSize = 255;

    // The process-wide streamer.
    static QSkivlogLogger *instance();
    explicit QSkivlogLogger(QObject *parent = nullptr);
    ~QSkivlogLogger() override;

    // Connection requests; they return at once.
    void connectToViewer();
    void connectToViewer(qint64 processId, const QString &name, const QString &path);
    void connectToViewer(const QString &host, qint64 processId, const QString &name, const QString &path);
    void disconnectFromViewer();
    bool isConnected() const;
    void flush();

    void writeRecord(int severity, const QDateTime &timestamp, const QString &module, const QString &channel,
                     const QString &msg);
    void debug(const QString &msg) { writeRecord(0, QDateTime::currentDateTimeUtc(), m_moduleName, m_channelName, msg); }
    void info(const QString &msg) { writeRecord(1, QDateTime::currentDateTimeUtc(), m_moduleName, m_channelName, msg); }
    void warning(const QString &msg) { writeRecord(2, QDateTime::currentDateTimeUtc(), m_moduleName, m_channelName, msg); }
    void error(const QString &msg) { writeRecord(3, QDateTime::currentDateTimeUtc(), m_moduleName, m_channelName, msg); }

    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &name) { m_moduleName = name; }
    QString channelName() const { return m_channelName; }
    void setChannelName(const QString &name) { m_channelName = name; }

    void installMessageHandler();
    void removeMessageHandler();

    // The viewer's severity of a Qt message type: debug 0, info 1, warning 2, else 3.
    static int severityOf(int type);
    // The viewer's port: 3273 unless the edition names another.
    static quint16 viewerPort();
    // A text field: local 8-bit, cut to size - 1 bytes, NUL-filled.
    static void copyToCharBuffer(char *field, int size, const QString &text);
    // The records of one line, as written to the viewer.
    static QVector<QByteArray> messageRecords(int severity, const QDateTime &timestamp, const QString &module,
                                              const QString &channel, const QString &msg);
    QByteArray connectionRecord() const;

signals:
    void connected();
    void disconnected();

private slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError socketError);

private:
    void send(const QByteArray &record);

    QTcpSocket *m_socket = nullptr;
    qint64 m_processId = 0;
    QString m_hostName;
    QString m_applicationPath;
    QString m_moduleName;
    QString m_channelName;
    QVector<QByteArray> m_pendingRecords;
    mutable QRecursiveMutex m_mutex;
    int m_connectionState = 0;
};

void skivlogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

#endif // LAUNCHER_QSKIVLOGLOGGER_H
