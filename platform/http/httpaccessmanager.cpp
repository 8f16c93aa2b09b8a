#include "http/httpaccessmanager.h"

#include "http/httpaccessmanager_p.h"
#include "http/httpreply_p.h"

#include <QFile>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <QSslCertificate>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// ---- HttpAccessManagerPrivate -----------------------------------------------

// The manager's child, and the timer its own, so that both go along when
// the manager moves to another thread.
HttpAccessManagerPrivate::HttpAccessManagerPrivate(HttpAccessManager *manager)
    : QObject(manager)
    , q(manager)
{
    initialiseCurl();
    m_multi = curl_multi_init();
    m_timer.setParent(this);
    m_timer.setSingleShot(true);
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, &HttpAccessManagerPrivate::timerFired);
    if (!m_multi)
        return;
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpAccessManagerPrivate::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpAccessManagerPrivate::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    setMaximumConnectionsPerHost(maxHostConnections);
}

HttpAccessManagerPrivate::~HttpAccessManagerPrivate()
{
    m_closing = true;
    const QSet<HttpReply *> replies = m_replies;
    for (HttpReply *reply : replies)
        reply->engineGone();
    for (CURL *easy : m_handles)
        curl_easy_cleanup(easy);
    if (m_multi)
        curl_multi_cleanup(m_multi);
    for (const int fd : m_bundleFds)
        ::close(fd);
}

void HttpAccessManagerPrivate::setMaximumConnectionsPerHost(int count)
{
    maxHostConnections = qMax(1, count);
    if (!m_multi)
        return;
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(maxHostConnections));
    // Enough idle connections kept for a few hosts at full width.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(qMax(32, 4 * maxHostConnections)));
    const QStringList keys = m_hosts.keys();
    for (const QString &key : keys)
        startWaiting(key);
}

namespace {

// Enough for the blocks of a few files in flight at full speed (a 512 KiB
// file comes in a dozen or more): fewer, and every file allocates some
// afresh. At most this many blocks of up to 100 KiB stay with a manager,
// those its readers still hold included.
constexpr std::size_t maxSpareBlocks = 64;

} // namespace

QByteArray HttpAccessManagerPrivate::takeSpare(qint64 n)
{
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        // The last reader (possibly on another thread) has let go of it;
        // what it did with the bytes comes before they are overwritten.
        if (it->isDetached() && it->capacity() >= n) {
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray block = std::move(*it);
            m_spares.erase(it);
            return block;
        }
    }
    return QByteArray();
}

void HttpAccessManagerPrivate::keepSpare(QByteArray block)
{
    if (block.capacity() <= 0)
        return;
    if (m_spares.size() >= maxSpareBlocks)
        m_spares.pop_front();
    m_spares.push_back(std::move(block));
}

void HttpAccessManagerPrivate::add(HttpReply *reply, CURL *easy, const QString &key, bool sendNow)
{
    m_replies.insert(reply);
    m_hostOf.insert(reply, key);
    Host &host = m_hosts[key];
    if (host.running >= maxHostConnections) {
        host.waiting.push_back(reply);
        m_waiting.insert(reply);
        return;
    }
    ++host.running;
    if (!sendNow) {
        curl_multi_add_handle(m_multi, easy);
        return;
    }
    m_adding = true;
    curl_multi_add_handle(m_multi, easy);
    m_adding = false;
    // Connects, or sends the request on a connection kept open. Nothing
    // of it is handed on here: curl's callbacks only keep what came, and
    // what it finished waits for the event loop.
    int running = 0;
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    queueAfterAction();
}

void HttpAccessManagerPrivate::queueAfterAction()
{
    if (m_afterActionQueued)
        return;
    m_afterActionQueued = true;
    QMetaObject::invokeMethod(this, &HttpAccessManagerPrivate::afterAction, Qt::QueuedConnection);
}

void HttpAccessManagerPrivate::remove(HttpReply *reply, CURL *easy)
{
    const auto at = m_hostOf.find(reply);
    if (at == m_hostOf.end())
        return;
    const QString key = *at;
    m_hostOf.erase(at);
    const auto host = m_hosts.find(key);
    if (m_waiting.remove(reply)) {
        auto &waiting = host->waiting;
        waiting.erase(std::find(waiting.begin(), waiting.end(), reply));
    } else {
        curl_multi_remove_handle(m_multi, easy);
        --host->running;
        // curl is called for it with the other transfers' next steps.
        if (!m_closing)
            startWaiting(key);
    }
    if (host->running == 0 && host->waiting.empty())
        m_hosts.erase(host);
}

void HttpAccessManagerPrivate::startWaiting(const QString &key)
{
    const auto host = m_hosts.find(key);
    if (host == m_hosts.end())
        return;
    while (host->running < maxHostConnections && !host->waiting.empty()) {
        HttpReply *reply = host->waiting.front();
        host->waiting.pop_front();
        m_waiting.remove(reply);
        ++host->running;
        curl_multi_add_handle(m_multi, reply->handle());
    }
}

namespace {

// As many as the manager's connections can carry at once, about.
constexpr std::size_t maxSpareHandles = 64;

} // namespace

CURL *HttpAccessManagerPrivate::takeHandle()
{
    if (m_handles.empty())
        return curl_easy_init();
    CURL *easy = m_handles.back();
    m_handles.pop_back();
    return easy;
}

void HttpAccessManagerPrivate::keepHandle(CURL *easy)
{
    if (m_handles.size() >= maxSpareHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // Out of the multi handle, it calls back nobody; the next reply's
    // transfer resets it before it sets its own options. What pointed into
    // the reply that goes, or to its header list, points nowhere.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    m_handles.push_back(easy);
}

void HttpAccessManagerPrivate::forget(HttpReply *reply)
{
    m_replies.remove(reply);
}

void HttpAccessManagerPrivate::markDirty(HttpReply *reply)
{
    m_dirty.append(reply);
}

// Nothing thrown may pass through curl: -1 tells it the callback failed.
int HttpAccessManagerPrivate::socketCallback(CURL *, curl_socket_t fd, int what, void *self, void *)
{
    auto *d = static_cast<HttpAccessManagerPrivate *>(self);
    try {
        if (what == CURL_POLL_REMOVE)
            d->unwatch(fd);
        else
            d->watch(fd, what);
    } catch (...) {
        return -1;
    }
    return 0;
}

// curl moves its next deadline with nearly every step of every transfer.
// The timer is restarted only when the deadline comes earlier than it is
// set for; when it fires before a later one, it is set again for that.
int HttpAccessManagerPrivate::timerCallback(CURLM *, long timeoutMs, void *self)
{
    auto *d = static_cast<HttpAccessManagerPrivate *>(self);
    try {
        if (timeoutMs == 0 && d->m_adding)
            return 0;
        if (timeoutMs < 0) {
            d->m_due = -1;
            return 0;
        }
        d->m_due = d->m_clock.elapsed() + qMin<long>(timeoutMs, 24 * 3600 * 1000);
        if (!d->m_timer.isActive() || d->m_due < d->m_timerDue)
            d->armTimer();
    } catch (...) {
        return -1;
    }
    return 0;
}

void HttpAccessManagerPrivate::armTimer()
{
    m_timerDue = m_due;
    m_timer.start(int(qMax<qint64>(0, m_due - m_clock.elapsed())));
}

void HttpAccessManagerPrivate::timerFired()
{
    if (m_due < 0)
        return;
    if (m_due > m_clock.elapsed()) {
        armTimer();
        return;
    }
    m_due = -1;
    socketAction(CURL_SOCKET_TIMEOUT, 0);
}

void HttpAccessManagerPrivate::watch(curl_socket_t fd, int what)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        it = m_watches.insert(fd, m_idleWatches.take(fd));
    Watch &w = *it;
    const auto notifier = [this, fd](QSocketNotifier *&slot, QSocketNotifier::Type type, int event) {
        if (!slot) {
            // A child, so that it goes with this object, also in a thread
            // whose event loop has ended.
            slot = new QSocketNotifier(qintptr(fd), type, this);
            connect(slot, &QSocketNotifier::activated, this, [this, fd, event, n = slot] {
                // A socket curl let go of, still read: it is its own again.
                if (!m_watches.contains(fd)) {
                    n->setEnabled(false);
                    return;
                }
                socketAction(fd, event);
            });
        }
        return slot;
    };
    const bool reading = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool writing = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (reading || w.read)
        notifier(w.read, QSocketNotifier::Read, CURL_CSELECT_IN)->setEnabled(reading);
    if (writing || w.write)
        notifier(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT)->setEnabled(writing);
}

void HttpAccessManagerPrivate::unwatch(curl_socket_t fd)
{
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    // Kept for the next socket of that number: a kept-alive connection is
    // let go of at the end of every transfer on it and watched again by
    // the next one, mostly at once. Its read notifier stays on meanwhile,
    // since turning it off and on costs the event loop two wake-ups; if it
    // fires first (the server closed the connection), it goes off then,
    // and before curl closes the socket (closeSocketCallback) it goes off
    // anyway. Possibly the notifier whose signal is running, which must
    // not go before that ends.
    if (it->write)
        it->write->setEnabled(false);
    m_idleWatches.insert(fd, *it);
    m_watches.erase(it);
}

int HttpAccessManagerPrivate::closeSocketCallback(void *self, curl_socket_t fd)
{
    if (auto *d = static_cast<HttpAccessManagerPrivate *>(self)) {
        for (const Watch &w : { d->m_watches.value(fd), d->m_idleWatches.value(fd) }) {
            for (QSocketNotifier *notifier : { w.read, w.write }) {
                if (notifier)
                    notifier->setEnabled(false);
            }
        }
    }
    return ::close(fd);
}

void HttpAccessManagerPrivate::socketAction(curl_socket_t fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, events, &running);
    afterAction();
}

void HttpAccessManagerPrivate::afterAction()
{
    // Signals are emitted only here, outside curl: a slot may abort, start
    // or delete any reply, or run an event loop.
    // Or delete the manager.
    m_afterActionQueued = false;
    const QPointer<HttpAccessManagerPrivate> self(this);
    const QList<QPointer<HttpReply>> dirty = std::exchange(m_dirty, {});
    for (const QPointer<HttpReply> &reply : dirty) {
        if (reply)
            reply->deliver();
        if (!self)
            return;
    }
    struct Done
    {
        QPointer<HttpReply> reply;
        quint64 transfer;
        CURLcode result;
    };
    QList<Done> done;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpReply *reply = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&reply));
        if (reply && m_replies.contains(reply))
            done.append({ reply, reply->transferNumber(), message->data.result });
    }
    // A slot of one reply may have restarted another since: its end is
    // that of a transfer that is gone.
    for (const Done &d : done) {
        if (d.reply)
            d.reply->transferDone(d.transfer, d.result);
        if (!self)
            return;
    }
    if (!m_dirty.isEmpty())
        queueAfterAction();
}

const QByteArray &HttpAccessManagerPrivate::caBundle(const QSslConfiguration &configuration)
{
    return m_bundles.at(bundleOf(configuration));
}

QString HttpAccessManagerPrivate::caFile(const QSslConfiguration &configuration)
{
    return m_bundleFiles.at(bundleOf(configuration));
}

int HttpAccessManagerPrivate::bundleOf(const QSslConfiguration &configuration)
{
    for (int i = 0; i < m_bundleConfigurations.size(); ++i) {
        if (m_bundleConfigurations.at(i) == configuration)
            return i;
    }
    const QList<QSslCertificate> certificates = configuration.caCertificates();
    QByteArray bundle;
    if (!certificates.isEmpty()) {
        if (!m_systemBundleRead) {
            m_systemBundleRead = true;
            CURL *probe = curl_easy_init();
            char *path = nullptr;
            if (probe && curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
                QFile file(QFile::decodeName(path));
                if (file.open(QIODevice::ReadOnly))
                    m_systemBundle = file.readAll();
            }
            if (probe)
                curl_easy_cleanup(probe);
        }
        bundle = m_systemBundle;
        if (!bundle.isEmpty() && !bundle.endsWith('\n'))
            bundle += '\n';
        for (const QSslCertificate &certificate : certificates)
            bundle += certificate.toPem();
    }
    QString path;
    if (!bundle.isEmpty()) {
        // A file in memory, without a name in any folder: a program ended
        // by a signal leaves nothing behind. curl opens it by its name in
        // /proc each time it reads the certificates, which lasts as long as
        // the descriptor, so until the manager goes.
        const int fd = memfd_create("orvan-ca", MFD_CLOEXEC);
        if (fd >= 0) {
            QFile file;
            if (file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
                && file.write(bundle) == bundle.size() && file.flush()) {
                m_bundleFds.push_back(fd);
                path = QStringLiteral("/proc/self/fd/%1").arg(fd);
            } else {
                ::close(fd);
            }
        }
    }
    m_bundleConfigurations.append(configuration);
    m_bundles.append(bundle);
    m_bundleFiles.append(path);
    return m_bundles.size() - 1;
}

// ---- HttpAccessManager ------------------------------------------------------

HttpAccessManager::HttpAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , d(new HttpAccessManagerPrivate(this))
{
}

HttpAccessManager::~HttpAccessManager()
{
    // The replies are children of the base class and outlive this body.
    d.reset();
}

void HttpAccessManager::setMaximumConnectionsPerHost(int count)
{
    d->setMaximumConnectionsPerHost(count);
}

int HttpAccessManager::maximumConnectionsPerHost() const
{
    return d->maxHostConnections;
}

qint64 HttpAccessManager::mostBytesQueued() const
{
    return d->mostBytesQueued;
}

QByteArray HttpAccessManager::readBlock(QNetworkReply *reply, qint64 maxSize)
{
    if (!reply || maxSize <= 0)
        return QByteArray();
    if (auto *ours = qobject_cast<HttpReply *>(reply))
        return ours->readBlock(maxSize);
    return reply->read(qMin(maxSize, reply->bytesAvailable()));
}

QString HttpAccessManager::errorString(const QNetworkReply *reply)
{
    if (!reply)
        return QString();
    QString text = reply->errorString();
    for (const QUrl &url : { reply->url(), reply->request().url() })
        text = hideUrl(text, url);
    return text;
}

QUrl HttpAccessManager::withoutUserInfo(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo);
}

QString HttpAccessManager::hideUrl(QString text, const QUrl &url, const QString &shown)
{
    const QUrl plain = withoutUserInfo(url);
    const QString replacement = shown.isNull() ? plain.toString() : shown;
    QList<QUrl> named;
    if (!url.userInfo().isEmpty())
        named.append(url);
    if (replacement != plain.toString())
        named.append(plain);
    for (const QUrl &form : qAsConst(named)) {
        const QByteArray encoded = form.toEncoded();
        for (const QString &written : { form.toString(), QString::fromUtf8(encoded),
                                        QUrl::fromPercentEncoding(encoded), form.toDisplayString() }) {
            if (!written.isEmpty())
                text.replace(written, replacement);
        }
    }
    return text;
}

QNetworkReply *HttpAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    const QString scheme = request.url().scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!http || !d->isValid() || outgoingData || (op != GetOperation && op != HeadOperation))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    return new HttpReply(d.data(), op, request, this);
}
