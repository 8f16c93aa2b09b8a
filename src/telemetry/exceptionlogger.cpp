/*
 * Turns a handled failure into one JSON report and posts it over HTTPS without making the caller
 * wait. A report first has to pass a process-wide throttle, is then built on the calling thread
 * from the arguments, system facts and recent log history, and is finally handed to the logger's
 * own thread, where the network manager is used. The target address and key come from a DSN parsed
 * once, when the singleton is made.
 */
#include "telemetry/exceptionlogger.h"

#include "core/constants.h"
#include "core/editionconfig.h"
#include "telemetry/logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

namespace {

std::function<qint64()> &reportClock()
{
    static std::function<qint64()> now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return now;
}

QJsonObject breadcrumb(const LogEntry &entry)
{
    return QJsonObject{
        { QStringLiteral("type"), QStringLiteral("default") },
        { QStringLiteral("timestamp"), double(entry.timestamp.toMSecsSinceEpoch()) / 1000.0 },
        { QStringLiteral("category"), QStringLiteral("orvanlauncher") },
        { QStringLiteral("message"), entry.msg },
        { QStringLiteral("level"), logLevelName(entry.type) },
    };
}

} // namespace

ExceptionLogger *ExceptionLogger::instance()
{
    static ExceptionLogger *logger = [] {
        auto *created = new ExceptionLogger(
                EditionConfig::instance()
                        .value(QStringLiteral("exceptionReportDsn"),
                               QStringLiteral("https://5d2c8a1f0b3e4c6d9a7f1e2b3c4d5e6f@errors.telvargames.com/12"))
                        .toString());
        // The first report may come from a worker: the logger and its
        // network manager live on the GUI thread all the same.
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return logger;
}

// Splits the DSN into key, host and project: with the eight characters of the scheme dropped,
// key@host/12 gives the key, the base address of host and project 12. Another scheme, a second @
// or a longer path ends the parsing early, and the fields not yet reached stay empty.
ExceptionLogger::ExceptionLogger(const QString &dsn)
{
    if (!dsn.startsWith(QLatin1String("https://")))
        return;
    const QStringList at = dsn.mid(8).split(QLatin1Char('@'));
    if (at.size() != 2)
        return;
    m_publicKey = at.at(0);
    const QStringList slash = at.at(1).split(QLatin1Char('/'));
    if (slash.size() != 2)
        return;
    m_project = slash.at(1);
    m_baseUrl = QStringLiteral("https://") + slash.at(0);
}

// Moves the throttle only; the sentry_timestamp header keeps reading the system time. The swap
// takes no lock, so it belongs before other threads report.
void ExceptionLogger::setClock(std::function<qint64()> now)
{
    reportClock() = std::move(now);
}

QString ExceptionLogger::storeUrl() const
{
    return m_baseUrl + QStringLiteral("/api/") + m_project + QStringLiteral("/store/");
}

bool ExceptionLogger::shouldSend()
{
    // One step under the lock: reports come from several threads at once.
    QMutexLocker locker(&m_throttleMutex);
    const qint64 now = reportClock()();
    // -1 means nothing was reported yet. After a report at 1000 ms, one at 61000 is still refused
    // and one at 61001 passes. A refusal leaves the recorded time alone, so constant failures
    // still get through about once a minute.
    if (m_lastReportMs >= 0 && now - m_lastReportMs <= 60000)
        return false;
    m_lastReportMs = now;
    return true;
}

void ExceptionLogger::logException(const QString &type, const QString &message, const QString &function,
                                   const QString &file, int line)
{
    qDebug() << "ExceptionLogger::logException" << type << message;
    ExceptionLogger *logger = instance();
    // Asked before anything is built; a throttled failure leaves only debug lines in the log, not
    // the critical one below.
    if (!logger->shouldSend()) {
        qDebug() << "Exception throttled";
        return;
    }

    QNetworkRequest request{ QUrl(logger->storeUrl()) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QStringList auth{ QStringLiteral("Sentry sentry_version=7"), QStringLiteral("sentry_client=qt_cplusplus/1.0"),
                            QStringLiteral("sentry_timestamp=%1").arg(QDateTime::currentMSecsSinceEpoch()),
                            QStringLiteral("sentry_key=%1").arg(logger->m_publicKey) };
    request.setRawHeader("X-Sentry-Auth", auth.join(QLatin1Char(',')).toUtf8());

    QJsonObject body;
    body.insert(QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128));
    body.insert(QStringLiteral("tags"), QJsonObject{ { QStringLiteral("osname"), QSysInfo::prettyProductName() },
                                                     { QStringLiteral("osversion"), QSysInfo::productVersion() },
                                                     { QStringLiteral("qt_version"), QT_VERSION } });
    body.insert(QStringLiteral("release"), Launcher::buildNumber);
    QJsonArray breadcrumbs;
    // The history comes newest first; prepending turns it round, so the report lists the oldest
    // line first.
    for (const LogEntry &entry : recentLogEntries(100))
        breadcrumbs.prepend(breadcrumb(entry));
    body.insert(QStringLiteral("breadcrumbs"), breadcrumbs);
    const QJsonObject frame{ { QStringLiteral("filename"), file },
                             { QStringLiteral("function"), function },
                             { QStringLiteral("lineno"), line } };
    const QJsonObject exception{
        { QStringLiteral("type"), type },
        { QStringLiteral("value"), message },
        { QStringLiteral("module"), function },
        { QStringLiteral("stacktrace"), QJsonObject{ { QStringLiteral("frames"), QJsonArray{ frame } } } },
    };
    body.insert(QStringLiteral("exception"), QJsonArray{ exception });
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);

    // Logged after the breadcrumbs were collected, so this line does not repeat the failure inside
    // its own report.
    qCritical().noquote() << type << file << "in" << function << ":" << message;

    if (QThread::currentThread() == logger->thread()) {
        logger->post(request, data);
    } else {
        // The lambda holds copies of request and data, since this call returns before it runs.
        QMetaObject::invokeMethod(
                logger, [logger, request, data] { logger->post(request, data); }, Qt::QueuedConnection);
    }
}

void ExceptionLogger::post(const QNetworkRequest &request, const QByteArray &body)
{
    // Made here rather than in the constructor: post runs on the logger's thread, and a network
    // manager has to be used on the thread it was created on.
    if (!m_networkManager) {
        m_networkManager = new QNetworkAccessManager;
        connect(m_networkManager, &QNetworkAccessManager::finished, this, &ExceptionLogger::onPostFinished);
    }
    m_networkManager->post(request, body);
}

void ExceptionLogger::onPostFinished(QNetworkReply *reply)
{
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    qDebug() << "Response:" << reply->readAll();
}
