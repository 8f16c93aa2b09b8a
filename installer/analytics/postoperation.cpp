/*
 * Posts one form-encoded payload and blocks the caller until the exchange ends, by running a local
 * event loop that the manager's finished signal quits. The two slots merely log.
 * performOperation() gives false for a wrong argument count and true otherwise, whatever the
 * network did; backup, undo and test have no work to do.
 */
#include "analytics/postoperation.h"

#include "analytics/telemetrysettings.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QUrl>

namespace Korvex {

PostOperation::PostOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Post"));
}

void PostOperation::backup()
{
}

bool PostOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr(" (Url, Payload)")))
        return false;

    const QStringList args = arguments();
    const QString url = args.at(0);
    QString payload = args.at(1);
    // The payload ends at its first NUL character: "a=1", NUL, "b" is sent as "a=1".
    const int nul = payload.indexOf(QChar(0));
    if (nul >= 0)
        payload.truncate(nul);

    QScopedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
    QEventLoop loop;
    connect(manager.data(), &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QLatin1String("application/x-www-form-urlencoded"));
    // A server that accepts the connection and never answers must not hold
    // the installation for ever; running out of time counts as a failure.
    request.setTransferTimeout(TelemetrySettings::postTimeout());

    QNetworkReply *reply = manager->post(request, payload.toUtf8());
    connect(reply, &QNetworkReply::finished, this, &PostOperation::onFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &PostOperation::onError);

    // A quit() that arrives before exec() has no effect, so a reply that is already finished must
    // not enter the loop, which might then never end.
    if (!reply->isFinished())
        loop.exec();
    delete reply;
    return true;
}

bool PostOperation::undoOperation()
{
    return true;
}

bool PostOperation::testOperation()
{
    return true;
}

void PostOperation::onError(QNetworkReply::NetworkError code)
{
    qDebug() << "Failed to send HTTP POST, error code: " << code;
}

void PostOperation::onFinished()
{
    qDebug() << "HTTP POST sent";
}

} // namespace Korvex
