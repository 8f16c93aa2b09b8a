/*
 * Makes one session identifier for the run by hashing the operating system UUID with the creation
 * time, and logs how an analytics reply turned out.
 */
#include "telemetry/googleanalyticseventlogger.h"

#include "system/operatingsysteminformation.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>

GoogleAnalyticsEventLogger *GoogleAnalyticsEventLogger::instance()
{
    static GoogleAnalyticsEventLogger *logger = nullptr;
    if (!logger)
        logger = new GoogleAnalyticsEventLogger;
    return logger;
}

GoogleAnalyticsEventLogger::GoogleAnalyticsEventLogger()
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    // The time in milliseconds makes the identifier differ between runs on one machine; the
    // 16-byte digest becomes 32 hexadecimal digits.
    md5.addData(OperatingSystemInformation::instance()->GetOperatingSystemUuid().toUtf8());
    md5.addData(QString::number(QDateTime::currentMSecsSinceEpoch()).toLocal8Bit());
    m_sessionId = QString::fromLatin1(md5.result().toHex());
}

void GoogleAnalyticsEventLogger::checkReply(QNetworkReply *reply)
{
    reply->deleteLater();
    // Without an HTTP answer the attribute is empty and status becomes 0, which is logged as a
    // failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qDebug() << "GA StatusCode: " << status;
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        qWarning().noquote() << "Sending data to GA failed. StatusCode: " << status << " Error: "
                             << reply->errorString();
    }
}
