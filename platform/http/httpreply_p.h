#ifndef PLATFORM_HTTPREPLY_P_H
#define PLATFORM_HTTPREPLY_P_H

#include <QAuthenticator>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <optional>

class HttpAccessManagerPrivate;
class HttpBodyDecoder;
class QSslSocket;
struct HttpTlsEnd;

// One request of an HttpAccessManager: a GET or HEAD run by curl, restarted
// for each redirect it follows and each set of credentials it is given.
class HttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    HttpReply(HttpAccessManagerPrivate *engine, QNetworkAccessManager::Operation operation,
              const QNetworkRequest &request, QNetworkAccessManager *manager);
    ~HttpReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;
    void ignoreSslErrors() override;

    // HttpAccessManager::readBlock.
    QByteArray readBlock(qint64 maxSize);

    // Called by the engine, outside curl.
    void deliver();
    // Counts the transfers the reply has started.
    quint64 transferNumber() const { return m_transfer; }
    CURL *handle() const { return m_easy; }
    void transferDone(quint64 transfer, CURLcode result);
    void engineGone();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    void timerEvent(QTimerEvent *event) override;
    void taken(qint64 n);
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;

private:
    // Hold: a challenge's answer, waiting (paused) for the slot that may
    // give credentials; Discard: a redirect's, of which a few KiB are read.
    // Negotiate: an answer to a challenge that curl itself answers on the
    // same transfer (Digest); its body is dropped, and if no answer follows
    // the challenge is the reply's as for Hold.
    enum class Body { Deliver, Hold, Discard, Negotiate };

    static curl_socket_t openSocketCallback(void *self, curlsocktype purpose, curl_sockaddr *address);
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    size_t bodyBlock(const char *data, size_t n);
    void headerLine(const QByteArray &line);
    void headersComplete();
    void watchCloseDelimitedTls();
    void setUpDecoding();
    // The answer has no body whatever its headers say.
    bool bodyless() const;
    size_t decodeBlock(const char *data, size_t n);
    void queueBlock(QByteArray &&block);
    void failDecoding(const QString &reason);

    void start();
    bool prepare(NetworkError *code, QString *text);
    void stopTransfer();
    bool configure(NetworkError *code, QString *text);
    bool chooseProxy(NetworkError *code, QString *text);
    void applyMetaData();
    void emitProgress(bool force);
    void restartTimeout();
    void followRedirect();
    bool authenticate();
    void failAuthentication();
    void checkCertificate(const QString &curlText);
    void certificateChecked(QSslSocket *socket, const QList<QSslError> &errors);
    bool sslErrorsIgnored(const QList<QSslError> &errors) const;
    QByteArray pinnedKey() const;
    void resumeTransfer();
    void fail(NetworkError code, const QString &text);
    void finishHttp();
    void finish();
    QString curlError(CURLcode result, NetworkError *code) const;
    QNetworkRequest::RedirectPolicy redirectPolicy() const;
    QString origin(const QUrl &url) const;
    QString proxyKey() const;
    QString hostKey() const;

    QPointer<HttpAccessManagerPrivate> m_engine;
    QPointer<QNetworkAccessManager> m_manager;
    QNetworkAccessManager::Operation m_operation;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    bool m_active = false;
    quint64 m_transfer = 0;
    bool m_done = false;
    bool m_dirty = false;
    bool m_paused = false;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    // errno of the socket curl could not open, 0 when none.
    int m_socketError = 0;

    // The response being read.
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_location;
    Body m_body = Body::Deliver;
    bool m_metaPending = false;
    // Headers of a challenge: the slot is asked before the body is read.
    bool m_challengePending = false;
    bool m_curlAnswersServer = false;
    bool m_curlAnswersProxy = false;
    // No credentials came: the challenge's answer is the reply's.
    bool m_authDeclined = false;
    qint64 m_discarded = 0;
    // Ended here (an unread body too long, or a callback that failed).
    bool m_bodyCut = false;
    bool m_callbackFailed = false;
    bool m_decoding = false;
    // Content-Length headers that do not give the body's length.
    bool m_badLength = false;
    // The answer's head has ended: what follows on its transfer is body
    // and trailers (or, for Negotiate, the next answer).
    bool m_headersFixed = false;
    // Of an https body that only the connection's close ends: how the
    // peer ended TLS (null for any other body).
    std::shared_ptr<HttpTlsEnd> m_tlsEnd;
    // The body's codings are undone here (also for a body that does not come).
    bool m_decoded = false;
    std::unique_ptr<HttpBodyDecoder> m_decoder;
    // Of the block curl holds while decoding waits, the bytes decoded.
    qint64 m_decodeSkip = 0;
    QString m_decodeError;
    // Blocks as curl handed them over, each below the allocator's mmap
    // threshold: a body never lands in one ever-growing array.
    std::deque<QByteArray> m_incoming;
    qint64 m_incomingBytes = 0;

    // What the reader has not taken yet.
    std::deque<QByteArray> m_chunks;
    qint64 m_chunkOffset = 0;
    qint64 m_buffered = 0;
    qint64 m_readBufferSize = 0;

    qint64 m_received = 0;
    qint64 m_total = -1;
    QElapsedTimer m_progressChoke;
    // The transfer time-out runs from the last sign of life; the timer is
    // not restarted for each header line and block, only looked at when
    // it fires.
    QBasicTimer m_timeout;
    QElapsedTimer m_lastActivity;
    int m_timeoutMs = 0;
    int m_redirectsLeft = 50;
    bool m_awaitingRedirect = false;
    bool m_redirectAllowedWatched = false;

    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    QAuthenticator m_auth;
    QString m_authOrigin;
    bool m_authCacheTried = false;
    // The scheme (CURLAUTH_BASIC or CURLAUTH_DIGEST) the last challenge asked for.
    long m_authScheme = 0;
    QAuthenticator m_proxyAuth;
    bool m_proxyAuthCacheTried = false;
    long m_proxyAuthScheme = 0;
    bool m_otherSchemeTried = false;

    const QSslConfiguration &requestSslConfiguration() const;

    // Made when first needed: even an empty configuration costs more than
    // a plain request does.
    mutable std::optional<QSslConfiguration> m_sslConfiguration;
    std::optional<QSslConfiguration> m_peerConfiguration;
    QList<QSslError> m_sslErrors;
    QList<QSslError> m_ignoredErrors;
    bool m_ignoreAllSslErrors = false;
    // Peer keys whose errors were ignored, by the origin they were ignored for.
    QHash<QString, QByteArray> m_pinnedKeys;
    QPointer<QSslSocket> m_probe;
};

#endif // PLATFORM_HTTPREPLY_P_H
