#include "net/downloader.h"

#include "core/editionconfig.h"
#include "http/httpaccessmanager.h"
#include "net/diagnostics.h"
#include "net/replybody.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

QNetworkAccessManager *sharedManager = nullptr;

// The URL as it may leave this object: a user name and password in it are
// as secret as the tokens of the query.
QUrl withoutQuery(const QUrl &url)
{
    return HttpAccessManager::withoutUserInfo(url).adjusted(QUrl::RemoveQuery);
}

// How often the speed of a running body is looked at.
int speedCheckIntervalMs()
{
    return qBound(10, ReplyBody::minimumSpeedWindowMs() / 4, 1000);
}

} // namespace

void logHandshakeFailure(QNetworkReply *reply, const QUrl &url)
{
    qWarning().noquote() << reply->sslConfiguration().peerCertificate().toPem();
    const QHostInfo info = QHostInfo::fromName(url.host());
    qWarning() << "DNS lookup for" << url.host() << "returns" << info.addresses();
}

Downloader::Downloader(const QUrl &url, QObject *parent)
    : Task(parent)
    , m_url(url)
{
    qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
    if (!sharedManager) {
        sharedManager = new HttpAccessManager;
    } else {
        // A manager that once judged the network unreachable would refuse
        // every later request.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (sharedManager->networkAccessible() != QNetworkAccessManager::Accessible)
            sharedManager->setNetworkAccessible(QNetworkAccessManager::Accessible);
        QT_WARNING_POP
    }
}

Downloader::~Downloader() = default;

QNetworkAccessManager *Downloader::getManager()
{
    return sharedManager;
}

int Downloader::transferTimeoutMs()
{
    return EditionConfig::instance().value(QStringLiteral("downloadTransferTimeoutMs"), 60000).toInt();
}

void Downloader::setHeader(const QString &name, const QString &value)
{
    for (auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header = { name, value };
            return;
        }
    }
    m_headers.append({ name, value });
}

void Downloader::go()
{
    QNetworkRequest request(m_url);
    for (const auto &header : qAsConst(m_headers))
        request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());
    // Without it one stalled server would hold the scheduler, and with it
    // every other server's update, for good.
    request.setTransferTimeout(transferTimeoutMs());
    ReplyBody::prepare(request);

    m_body.reset(new ReplyBody);
    m_received.clear();
    m_reply = sharedManager->get(request);
    m_asked.start();
    QNetworkReply *reply = m_reply;
    // The reply's own signal: only this object hears about its reply.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { getFinished(reply); });
    connect(reply, &QNetworkReply::readyRead, this, &Downloader::readBody);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onDownloadProgress);
    connect(reply, &QNetworkReply::sslErrors, reply,
            [this, reply](const QList<QSslError> &errors) { onSslErrors(reply, errors); });

    if (!m_speedTimer) {
        m_speedTimer = new QTimer(this);
        connect(m_speedTimer, &QTimer::timeout, this, &Downloader::checkSpeed);
    }
    m_speedTimer->start(speedCheckIntervalMs());
}

// Taken as it arrives: a body that outgrows its limit is stopped there.
void Downloader::readBody()
{
    if (m_reply && !m_body->read(m_reply, m_received))
        m_reply->abort();
}

void Downloader::checkSpeed()
{
    if (!m_reply) {
        m_speedTimer->stop();
        return;
    }
    // Until the final answer's head is in, the answer time-out applies: a
    // server may think before it answers, but not for ever, and header
    // lines or interim answers that trickle in keep the silence time-out
    // from firing.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200) {
        if (!m_body->answeredInTime(m_asked.elapsed()))
            m_reply->abort();
        return;
    }
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    if (!m_body->fastEnough(clock.elapsed()))
        m_reply->abort();
}

void Downloader::refuseBody(const QUrl &plain)
{
    m_errorCode = UnknownDownloadError;
    m_contents.clear();
    m_errorString = tr("The download of %1 failed: %2.").arg(plain.toString(), m_body->errorText());
    qDebug() << "Unknown Error:" << m_body->errorText();
    qWarning() << "Downloader for" << plain << "failed:" << m_errorString;
}

void Downloader::getFinished(QNetworkReply *reply)
{
    if (reply != m_reply || !reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    m_speedTimer->stop();
    // Stopped by this object (too large, too slow, unreadable).
    const bool refused = !m_body->errorText().isEmpty();
    m_body->read(reply, m_received);

    const QUrl plain = withoutQuery(m_url);
    QByteArray contents;
    contents.swap(m_received);
    // A server that closes mid-body can leave the reply without an error;
    // half an index is worse than none. So is a redirect answer or a body
    // that was stopped (too large, too slow).
    if (refused || (reply->error() == QNetworkReply::NoError && !m_body->complete(reply))) {
        refuseBody(plain);
    } else if (reply->error() == QNetworkReply::NoError) {
        m_contents = contents;
        m_errorCode = NoError;
        m_errorString.clear();
        qDebug() << "Successfully downloaded" << plain;
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isNull()) {
            m_errorCode = UnknownDownloadError;
            qDebug() << "Unknown Error";
        } else if (status.toInt() == 401) {
            m_errorCode = AccessDenied;
            qDebug() << "Content Access Denied Error";
        } else if (status.toInt() == 404) {
            m_errorCode = ContentNotFound;
            qDebug() << "Content Not Found Error";
        } else {
            m_errorCode = UnknownDownloadError;
            qDebug() << "Unknown Error: " << status.toInt();
        }
        m_contents.clear();
        QString text = HttpAccessManager::errorString(reply);
        for (const QUrl &url : { m_url, reply->url() })
            text = HttpAccessManager::hideUrl(text, url, plain.toString());
        m_errorString = text;
        qWarning() << "Downloader for" << withoutQuery(reply->url()) << "failed:" << m_errorString;
        if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            logHandshakeFailure(reply, m_url);
    }
    emit finished(this);
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    const float fraction = bytesTotal > 0 ? float(bytesReceived) / float(bytesTotal) : 0.0f;
    emit progressUpdate(fraction, QString());
}

void Downloader::onSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    const QUrl plain = withoutQuery(m_url);
    qWarning() << "Downloader for" << plain << "got ssl errors:" << errors;
    if (errors.isEmpty())
        return;
    // The question may wait for the user: that time is not the server's, so
    // no rule runs while it is asked, and the answer time-out starts again.
    m_speedTimer->stop();
    if (Diagnostics::handleCertificateError(errors.first().error(), errors.first().errorString(),
                                            plain.toDisplayString()))
        reply->ignoreSslErrors();
    m_asked.restart();
    if (m_reply)
        m_speedTimer->start(speedCheckIntervalMs());
}
