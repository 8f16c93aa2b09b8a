#ifndef LAUNCHER_BROWSERBREAKOUTFILTER_H
#define LAUNCHER_BROWSERBREAKOUTFILTER_H

#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Decides which links of the web user interface's pop-up pages open in the
// system browser: a whitelist and a blacklist of URL prefixes, downloaded
// as JSON ({"whitelist": [...], "blacklist": [...]}) from a URL that the web
// user interface supplies, and fetched again every five minutes.
class browserBreakoutFilter : public QObject
{
    Q_OBJECT
public:
    explicit browserBreakoutFilter(QObject *parent = nullptr);

    // Only https URLs on the launcher web host or a trusted host are taken:
    // the lists decide where pages may go, so they must come from us.
    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }
    bool shouldBreakOut(const QString &url) const;

    QStringList whitelist() const;
    QStringList blacklist() const;
    int refreshInterval() const { return m_refreshInterval; }
    // Tests shorten the wait.
    void setRefreshInterval(int ms) { m_refreshInterval = ms; }
    static bool isAcceptedListUrl(const QUrl &url);

signals:
    void filterUpdated();

public slots:
    void refresh();

protected slots:
    void onNetworkRequestFinished(QNetworkReply *reply);

private:
    void fetch();
    void applyList(const QJsonObject &object, const QString &key, QStringList *list, const char *name);

    const QString m_whitelistKey = QStringLiteral("whitelist");
    const QString m_blacklistKey = QStringLiteral("blacklist");
    QNetworkAccessManager *m_network = nullptr;
    QStringList m_whitelist;
    QStringList m_blacklist;
    QUrl m_url;
    mutable QRecursiveMutex m_mutex;
    QTimer *m_refreshTimer = nullptr;
    int m_refreshInterval = 300000;
};

#endif // LAUNCHER_BROWSERBREAKOUTFILTER_H
