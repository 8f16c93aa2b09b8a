#include "analytics/httpthreadcontroller.h"

#include "analytics/telemetrysettings.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace Korvex {

HttpThreadWorker::HttpThreadWorker() = default;

HttpThreadWorker::~HttpThreadWorker() = default;

bool HttpThreadWorker::hasPending() const
{
    return m_finished.load() < m_sent.load();
}

void HttpThreadWorker::process(const QByteArray &data, const QString &url,
                               const QString &contentType)
{
    qDebug() << "framework | HttpThreadWorker::process |" << data;
    ++m_sent;

    // Created here, on the worker thread, so that it belongs to it; one
    // manager for all posts keeps the connections to the gateway alive.
    if (!m_manager)
        m_manager.reset(new QNetworkAccessManager);

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    const QString caFile = TelemetrySettings::extraCaFile();
    if (!caFile.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(caFile));
        request.setSslConfiguration(configuration);
    }
    QNetworkReply *reply = m_manager->post(request, data);

    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        qDebug() << "framework | HttpThreadWorker::process | status ="
                 << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString();
        ++m_finished;
        reply->deleteLater();
    }, Qt::DirectConnection);
    // The reply is deleted only once it has finished: deleting it on error
    // could drop its finished signal and leave the post pending for ever.
    connect(reply, &QNetworkReply::errorOccurred, this, [](QNetworkReply::NetworkError) {
        qWarning() << "framework | HttpThreadWorker::process | Failed to send POST";
    }, Qt::DirectConnection);

    qDebug() << "framework | HttpThreadWorker::process | POST from worker thread "
             << QThread::currentThread();
}

HttpThreadController::HttpThreadController(QObject *parent)
    : QObject(parent)
    , m_worker(new HttpThreadWorker)
{
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &HttpThreadController::postTelemetry, m_worker, &HttpThreadWorker::process);
    m_thread.start(QThread::InheritPriority);
}

HttpThreadController::~HttpThreadController()
{
    m_thread.quit();
    m_thread.wait();
    // The worker's deleteLater at the thread's end is delivered only while
    // the application object exists; a logger that goes with the process
    // ends its thread after that.
    delete m_worker.data();
}

void HttpThreadController::waitForPending(int milliseconds)
{
    QThread::msleep(10);
    if (m_worker && m_worker->hasPending())
        QThread::msleep(static_cast<unsigned long>(qMax(0, milliseconds)));
}

} // namespace Korvex
