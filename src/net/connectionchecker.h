#ifndef LAUNCHER_CONNECTIONCHECKER_H
#define LAUNCHER_CONNECTIONCHECKER_H

#include <QAbstractSocket>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

// Tests whether a TLS connection to each host can be opened (the handshake
// only; nothing is sent), all hosts at once. Results per host: empty while
// running, "ok", "certErrorIgnored" (certificate errors while the user's
// ignore setting is on), or the error text, which is also reported.
class ConnectionChecker : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionChecker(QObject *parent = nullptr);

    void startSecureConnectionCheck(const QStringList &hosts);
    QMap<QString, QString> results() const { return m_results; }

    // The port checked (edition setting "connectionCheckPort", 443).
    static quint16 port();

signals:
    void connectionFailed(QString host, QString msg);
    void finished();

protected slots:
    void onEncrypted();
    void onError(QAbstractSocket::SocketError socketError);
    void onSslErrors(QList<QSslError> errors);

private:
    void fail(const QString &host, const QString &msg);
    void checkForEnd();

    QMap<QString, QString> m_results;
};

#endif // LAUNCHER_CONNECTIONCHECKER_H
