#ifndef LUMET_SHA1HASH_P_H
#define LUMET_SHA1HASH_P_H

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace Lumet {

// The running SHA-1 of a download. OpenSSL's digest is more than twice as
// fast as Qt's; even so it is a large share of receiving an archive, so
// large blocks are hashed on a thread of their own while the next ones
// arrive. The blocks are hashed in the order they were added.
class Sha1Hash
{
    Q_DISABLE_COPY(Sha1Hash)
public:
    Sha1Hash();
    ~Sha1Hash();

    // Hashed before this returns, after every block handed on earlier.
    void addData(const char *data, qint64 size);
    // Shares the block (no copy) and hashes it on the hashing thread; a
    // small one is hashed here when nothing is pending.
    void addData(const QByteArray &block);
    // Starts over, as if nothing had been added.
    void reset();
    // The 20 raw bytes of the digest of everything added so far, once the
    // pending blocks are hashed; more data may be added afterwards. Empty
    // when the digest failed, which matches no checksum.
    QByteArray result() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace Lumet

#endif // LUMET_SHA1HASH_P_H
