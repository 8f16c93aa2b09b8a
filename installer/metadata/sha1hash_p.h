#ifndef LUMET_SHA1HASH_P_H
#define LUMET_SHA1HASH_P_H

#include <QByteArray>
#include <QtGlobal>

struct evp_md_ctx_st;

namespace Lumet {

// The running SHA-1 of a download. OpenSSL's digest is more than twice as
// fast as Qt's, and hashing is a large share of receiving an archive.
class Sha1Hash
{
    Q_DISABLE_COPY(Sha1Hash)
public:
    Sha1Hash();
    ~Sha1Hash();

    void addData(const char *data, qint64 size);
    // Starts over, as if nothing had been added.
    void reset();
    // The 20 raw bytes of the digest of everything added so far; more data
    // may be added afterwards. Empty when the digest failed, which matches
    // no checksum.
    QByteArray result() const;

private:
    evp_md_ctx_st *m_context;
    bool m_ok = false;
};

} // namespace Lumet

#endif // LUMET_SHA1HASH_P_H
