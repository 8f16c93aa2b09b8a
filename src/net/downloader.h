#ifndef LAUNCHER_DOWNLOADER_H
#define LAUNCHER_DOWNLOADER_H

#include "core/task.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class ReplyBody;

// The task that fetches one URL into memory (build information, indices,
// bundle information, test files). All downloaders share one network
// manager. A URL may carry tokens in its query: it leaves this object only
// without the query (log lines, error text, certificate decisions).
//
// The body is bounded (see ReplyBody): redirects, its length, its decoded
// size, its speed and the time to the final answer's head.
//
// Error codes: NoError, UnknownDownloadError for any failure without or
// with another HTTP status (time-outs, refused connections, TLS, a body
// refused), ContentNotFound for HTTP 404, AccessDenied for HTTP 401.
class Downloader : public Task
{
    Q_OBJECT
public:
    Downloader(const QUrl &url, QObject *parent = nullptr);
    ~Downloader() override;

    // Headers go out in the order they were first set; setting one again
    // (names compare without case) replaces its value in its place.
    void setHeader(const QString &name, const QString &value);
    QByteArray getContents() const { return m_contents; }
    QUrl url() const { return m_url; }
    // Null before the first downloader exists.
    static QNetworkAccessManager *getManager();

    // The transfer time-out of every request: a reply that receives nothing
    // for that long fails (edition setting "downloadTransferTimeoutMs",
    // 60000; 0 turns it off).
    static int transferTimeoutMs();

public slots:
    void go() override;
    // A running download cannot be stopped, paused or resumed.
    void cancel() override {}
    void pause() override {}
    void resume() override {}

    void getFinished(QNetworkReply *reply);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

signals:
    void progressUpdate(float percentage, QString msg);

protected slots:
    void onSslErrors(QNetworkReply *reply, QList<QSslError> errors);

private:
    void readBody();
    void checkSpeed();
    void refuseBody(const QUrl &plain);

    QUrl m_url;
    QByteArray m_contents;
    QList<QPair<QString, QString>> m_headers;
    QNetworkReply *m_reply = nullptr;
    // What has arrived of the running reply's body, decoded.
    QByteArray m_received;
    std::unique_ptr<ReplyBody> m_body;
    QTimer *m_speedTimer = nullptr;
    // Since the running request went out.
    QElapsedTimer m_asked;
};

// Logs a failed TLS handshake for diagnosis: the peer's certificate and
// what the host name resolves to.
void logHandshakeFailure(QNetworkReply *reply, const QUrl &url);

#endif // LAUNCHER_DOWNLOADER_H
