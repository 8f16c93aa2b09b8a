#ifndef LAUNCHER_GOOGLEANALYTICSEVENTLOGGER_H
#define LAUNCHER_GOOGLEANALYTICSEVENTLOGGER_H

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The web UI sends its analytics itself; the launcher gives it a session
// identifier for this run (32 lower-case hexadecimal digits).
class GoogleAnalyticsEventLogger : public QObject
{
    Q_OBJECT
public:
    // Made on first use, on the GUI thread.
    static GoogleAnalyticsEventLogger *instance();
    QString sessionId() const { return m_sessionId; }

protected slots:
    void checkReply(QNetworkReply *reply);

private:
    GoogleAnalyticsEventLogger();
    friend class tst_GoogleAnalytics;

    QString m_sessionId;
    QNetworkAccessManager *m_networkManager = nullptr;
};

#endif // LAUNCHER_GOOGLEANALYTICSEVENTLOGGER_H
