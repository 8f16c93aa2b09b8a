#ifndef LAUNCHER_PROTOCOLRECEIVER_H
#define LAUNCHER_PROTOCOLRECEIVER_H

#include <QObject>
#include <QString>

class QIODevice;
class QLocalServer;

// Receives the link queries that later launcher starts forward over the
// local server "LauncherProtocolServer": one string per connection.
class ProtocolReceiver : public QObject
{
    Q_OBJECT
public:
    explicit ProtocolReceiver(QObject *parent = nullptr);
    ~ProtocolReceiver() override;

    bool startServer();
    // How long a connection may take to send its whole message.
    static int readTimeoutMs();
    enum class ReadResult { Complete, Incomplete, Invalid };
    // Reads one link message (a string of a Qt 5.12 data stream) from
    // device. Incomplete consumes nothing; Invalid is data that is no string
    // (an odd byte count).
    static ReadResult readLinkMessage(QIODevice *device, QString *message);

signals:
    void readMessage(QString message);

protected slots:
    void connectSocket();

private:
    QLocalServer *m_server;
};

#endif // LAUNCHER_PROTOCOLRECEIVER_H
