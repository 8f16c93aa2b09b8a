#ifndef LAUNCHER_EXCEPTIONLOGGER_H
#define LAUNCHER_EXCEPTIONLOGGER_H

#include <QByteArray>
#include <QMutex>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Handled failures as reports to the error-tracking store: JSON with the
// failure, the system, the build and the last 100 log lines. At most one
// report per minute leaves the process; nothing waits for it.
class ExceptionLogger : public QObject
{
    Q_OBJECT
public:
    static ExceptionLogger *instance();

    // type is a short code word ("DownloadError"), function and file where
    // it was reported. Any thread; never fails towards the caller.
    static void logException(const QString &type, const QString &message, const QString &function,
                             const QString &file, int line);

    QString storeUrl() const;
    // The throttle: true (and the time recorded) when a report may go out.
    bool shouldSend();
    QString publicKey() const { return m_publicKey; }
    QString project() const { return m_project; }
    QString baseUrl() const { return m_baseUrl; }

    // The milliseconds since the epoch the throttle reads (tests move it).
    static void setClock(std::function<qint64()> clock);

public slots:
    void onPostFinished(QNetworkReply *reply);

private:
    explicit ExceptionLogger(const QString &dsn);
    void post(const QNetworkRequest &request, const QByteArray &body);

    QNetworkAccessManager *m_networkManager = nullptr;
    QString m_baseUrl;
    QString m_publicKey;
    QString m_project;
    qint64 m_lastReportMs = -1;
    QMutex m_throttleMutex;
};

#endif // LAUNCHER_EXCEPTIONLOGGER_H
