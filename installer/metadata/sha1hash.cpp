#include "metadata/sha1hash_p.h"

#include <QThreadPool>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Lumet {

namespace {

// Below this a block costs less to hash than to hand to another thread.
constexpr int kInlineBlock = 16 * 1024;
// A hashing thread that falls behind holds up the reader beyond this.
constexpr qint64 kMaxPending = 4 * 1024 * 1024;

// Its own threads: the global pool's may all be taken by tasks that wait
// for work of their own, and a hash must never queue behind them.
Q_GLOBAL_STATIC(QThreadPool, hashingThreads)

} // namespace

struct Sha1Hash::State
{
    State() : context(EVP_MD_CTX_new()) { init(); }
    ~State() { EVP_MD_CTX_free(context); }

    void init() { ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1; }
    void update(const char *data, qint64 size)
    {
        ok = ok && (size <= 0 || EVP_DigestUpdate(context, data, size_t(size)) == 1);
    }
    // With the lock held: until the hashing thread has taken every block.
    void waitIdle(std::unique_lock<std::mutex> &lock)
    {
        idle.wait(lock, [this] { return !running; });
    }

    EVP_MD_CTX *context;
    bool ok = false;

    std::mutex mutex;
    std::condition_variable idle;
    std::condition_variable room;
    std::deque<QByteArray> pending;
    qint64 pendingBytes = 0;
    // A hashing thread owns the context until it has emptied pending.
    bool running = false;
};

Sha1Hash::Sha1Hash()
    : m_state(std::make_shared<State>())
{
    static bool configured = [] {
        hashingThreads()->setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
        return true;
    }();
    Q_UNUSED(configured)
}

// A block still pending keeps the state alive on the hashing thread.
Sha1Hash::~Sha1Hash() = default;

void Sha1Hash::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->waitIdle(lock);
    m_state->update(data, size);
}

void Sha1Hash::addData(const QByteArray &block)
{
    if (block.isEmpty())
        return;
    State *state = m_state.get();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->running && block.size() < kInlineBlock) {
        state->update(block.constData(), block.size());
        return;
    }
    state->room.wait(lock, [state] { return state->pendingBytes < kMaxPending; });
    state->pending.push_back(block);
    state->pendingBytes += block.size();
    if (state->running)
        return;
    state->running = true;
    lock.unlock();
    hashingThreads()->start([shared = m_state] {
        State *s = shared.get();
        std::unique_lock<std::mutex> lock(s->mutex);
        while (!s->pending.empty()) {
            QByteArray next = std::move(s->pending.front());
            s->pending.pop_front();
            const qint64 size = next.size();
            lock.unlock();
            s->update(next.constData(), size);
            // Let go before the lock: the block may be the reader's again.
            next = QByteArray();
            lock.lock();
            s->pendingBytes -= size;
            s->room.notify_all();
        }
        s->running = false;
        s->idle.notify_all();
    });
}

void Sha1Hash::reset()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->waitIdle(lock);
    m_state->init();
}

QByteArray Sha1Hash::result() const
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->waitIdle(lock);
    if (!m_state->ok)
        return QByteArray();
    // The digest is finished on a copy, so that the running one goes on.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = copy && EVP_MD_CTX_copy_ex(copy, m_state->context) == 1
        && EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    return done ? QByteArray(reinterpret_cast<const char *>(digest), int(length)) : QByteArray();
}

} // namespace Lumet
