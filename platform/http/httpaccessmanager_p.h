#ifndef PLATFORM_HTTPACCESSMANAGER_P_H
#define PLATFORM_HTTPACCESSMANAGER_P_H

#include "http/httpaccessmanager.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <curl/curl.h>

#include <deque>
#include <vector>

class HttpReply;
class QSocketNotifier;

// The manager's multi handle and its plumbing into the event loop of the
// manager's thread: curl asks to watch sockets and to be called back after
// a while, the event loop tells it when either has come.
class HttpAccessManagerPrivate : public QObject
{
    Q_OBJECT

public:
    explicit HttpAccessManagerPrivate(HttpAccessManager *manager);
    ~HttpAccessManagerPrivate() override;

    bool isValid() const { return m_multi != nullptr; }
    // A reply's transfer handed to curl, or kept until a connection to
    // its host (the key) is free. Sent at once when sendNow (a new reply's
    // first, outside curl): what it does shows in the event loop's next
    // pass, never before the caller has returned.
    void add(HttpReply *reply, CURL *easy, const QString &key, bool sendNow);
    void remove(HttpReply *reply, CURL *easy);
    void forget(HttpReply *reply);
    // An easy handle for a new reply, one a reply that went had if any:
    // each transfer resets it, and a kept one comes without allocating
    // curl's state afresh. Null when curl has no memory.
    CURL *takeHandle();
    void keepHandle(CURL *easy);
    // The reply has headers or data to hand on once curl has returned.
    void markDirty(HttpReply *reply);
    // Hands on what curl left and ends the transfers it finished.
    void afterAction();
    void setMaximumConnectionsPerHost(int count);

    // A block of at least n bytes' room for curl's next one, kept before
    // and let go of by its readers since; null when none is free.
    QByteArray takeSpare(qint64 n);
    // A block a reader has emptied, or one handed out whole (free again
    // once its readers let go of it).
    void keepSpare(QByteArray block);

    // Closes a socket of curl's, not watched any longer: each transfer
    // names it (with this object as its data) for the connections it opens.
    static int closeSocketCallback(void *self, curl_socket_t fd);

    // The PEM bundle of the system's CA certificates and those of the
    // configuration, alive as long as this object; empty when the
    // configuration names none of its own.
    const QByteArray &caBundle(const QSslConfiguration &configuration);
    // The same bundle in a file of this object's, one with no name in any
    // folder; empty when the bundle is, or when no file could be written. curl reads the certificates of a
    // file once for all connections of the manager, those of a bundle in
    // memory anew for each one: hundreds of certificates parsed on the
    // replies' thread before every handshake goes on.
    QString caFile(const QSslConfiguration &configuration);

    struct Credentials
    {
        QString user;
        QString password;
    };
    // Credentials given once, for the later requests to the same server or
    // through the same proxy.
    QHash<QString, Credentials> serverCredentials;
    QHash<QString, Credentials> proxyCredentials;

    // The last Last-Modified text and what it was read as.
    QPair<QByteArray, QVariant> lastModified;

    HttpAccessManager *const q;
    int maxHostConnections = 6;
    // HttpAccessManager::mostBytesQueued.
    qint64 mostBytesQueued = 0;

private:
    int bundleOf(const QSslConfiguration &configuration);

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    static int socketCallback(CURL *easy, curl_socket_t fd, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t fd, int what);
    void unwatch(curl_socket_t fd);
    void socketAction(curl_socket_t fd, int events);

    void queueAfterAction();
    void startWaiting(const QString &key);
    void armTimer();
    void timerFired();

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // When curl wants to be called (-1: never), and what the timer is set for.
    qint64 m_due = -1;
    qint64 m_timerDue = -1;
    // While a handle is added: curl's call for a pass at once is answered
    // by the caller, not by the timer.
    bool m_adding = false;
    bool m_afterActionQueued = false;
    QHash<curl_socket_t, Watch> m_watches;
    // Notifiers of sockets curl no longer watches: off, but for the read
    // notifier of a socket curl let go of and has not closed.
    QHash<curl_socket_t, Watch> m_idleWatches;
    QSet<HttpReply *> m_replies;
    // curl walks the list of its transfers that wait for a connection each
    // time it lets go of one: with a thousand requests at once, most of
    // its time. They wait here instead, and curl gets as many transfers to
    // a host as it may open connections to it.
    struct Host
    {
        int running = 0;
        std::deque<HttpReply *> waiting;
    };
    QHash<QString, Host> m_hosts;
    // The host of each reply whose transfer is curl's or waits.
    QHash<HttpReply *, QString> m_hostOf;
    QSet<HttpReply *> m_waiting;
    bool m_closing = false;
    QList<QPointer<HttpReply>> m_dirty;
    // Kept for all the manager's replies: one after another they reuse the
    // same few blocks instead of growing and trimming the heap for each.
    // Oldest first, and the first to go when the list is full.
    std::deque<QByteArray> m_spares;
    std::vector<CURL *> m_handles;
    QByteArray m_systemBundle;
    bool m_systemBundleRead = false;
    QList<QSslConfiguration> m_bundleConfigurations;
    QList<QByteArray> m_bundles;
    QStringList m_bundleFiles;
    std::vector<int> m_bundleFds;
    const QByteArray m_noBundle;
};

#endif // PLATFORM_HTTPACCESSMANAGER_P_H
