/*
 * Downloads two lists of URL prefixes and answers from them whether a link leaves the launcher's
 * pages. setUrl() checks the address, fetches at once and restarts a single-shot timer, which
 * refresh() arms again after each later fetch. Replies arrive asynchronously and replace the lists
 * under a mutex that the readers take too. Until a list has arrived, no link breaks out.
 */
#include "core/browserbreakoutfilter.h"

#include "core/editionconfig.h"
#include "core/settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

browserBreakoutFilter::browserBreakoutFilter(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_refreshTimer(new QTimer(this))
{
    connect(m_network, &QNetworkAccessManager::finished, this, &browserBreakoutFilter::onNetworkRequestFinished);
    m_refreshTimer->setSingleShot(true);
    connect(m_refreshTimer, &QTimer::timeout, this, &browserBreakoutFilter::refresh);
    // Without a URL, refresh() returns without arming the timer again, so it then rests until
    // setUrl() starts it.
    m_refreshTimer->start(m_refreshInterval);
}

bool browserBreakoutFilter::isAcceptedListUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    // Parsing the setting as a URL strips a port or path from it, so that only host names are
    // compared.
    const QUrl webHost(QStringLiteral("https://") + EditionConfig::instance().launcherWebHost);
    return url.host().compare(webHost.host(), Qt::CaseInsensitive) == 0 || Settings::isTrustedHost(url);
}

void browserBreakoutFilter::setUrl(const QUrl &url)
{
    // A refused URL changes nothing: the earlier URL, its lists and its timer stay in force.
    if (!isAcceptedListUrl(url)) {
        qWarning() << "browserBreakoutFilter: Ignoring list URL that is not https on a trusted host:"
                   << url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return;
    }
    m_refreshTimer->stop();
    m_url = url;
    fetch();
    m_refreshTimer->start(m_refreshInterval);
}

void browserBreakoutFilter::refresh()
{
    if (!m_url.isValid())
        return;
    fetch();
    m_refreshTimer->start(m_refreshInterval);
}

void browserBreakoutFilter::fetch()
{
    QNetworkRequest request(m_url);
    // Redirects are followed, but not from https down to http, which would undo the scheme check
    // in setUrl().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network->get(request);
}

void browserBreakoutFilter::onNetworkRequestFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const QString url = reply->url().toDisplayString(QUrl::RemoveQuery);
    // A failed fetch keeps the lists already loaded; the running timer brings the next attempt.
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "browserBreakoutFilter:" << url << "error" << reply->errorString();
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    qDebug() << "browserBreakoutFilter: Loading from" << url;
    {
        QMutexLocker locker(&m_mutex);
        applyList(object, m_whitelistKey, &m_whitelist, "browserBreakoutFilter: New whitelist loaded (");
        applyList(object, m_blacklistKey, &m_blacklist, "browserBreakoutFilter: New blacklist loaded (");
    }
    // Emitted after the lock is released, so slots do not run while other threads wait for the
    // lists.
    emit filterUpdated();
}

// The caller must hold m_mutex. A missing key keeps the old list, while a key whose value is not
// an array empties it.
void browserBreakoutFilter::applyList(const QJsonObject &object, const QString &key, QStringList *list,
                                      const char *name)
{
    if (!object.contains(key))
        return;
    const QJsonArray entries = object.value(key).toArray();
    list->clear();
    for (const QJsonValue &entry : entries) {
        // Anything but text would become an empty prefix, which matches
        // every URL: skip it instead.
        if (entry.isString())
            list->append(entry.toString());
    }
    qDebug() << name << entries.size() << "entries )";
}

// The blacklist wins over the whitelist, and an empty whitelist restricts nothing. With "ab"
// whitelisted and "abc" blacklisted, "abd" stays, "abc1" breaks out and so does "xyz". Case
// matters in the comparison.
bool browserBreakoutFilter::shouldBreakOut(const QString &url) const
{
    QMutexLocker locker(&m_mutex);
    bool result = false;
    if (!m_whitelist.isEmpty()) {
        result = true;
        for (const QString &prefix : m_whitelist) {
            if (url.startsWith(prefix)) {
                result = false;
                break;
            }
        }
    }
    for (const QString &prefix : m_blacklist) {
        if (url.startsWith(prefix))
            return true;
    }
    return result;
}

QStringList browserBreakoutFilter::whitelist() const
{
    QMutexLocker locker(&m_mutex);
    return m_whitelist;
}

QStringList browserBreakoutFilter::blacklist() const
{
    QMutexLocker locker(&m_mutex);
    return m_blacklist;
}
