#include "metadata/sha1hash_p.h"

#include <openssl/evp.h>

namespace Lumet {

Sha1Hash::Sha1Hash()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha1Hash::~Sha1Hash()
{
    EVP_MD_CTX_free(m_context);
}

void Sha1Hash::addData(const char *data, qint64 size)
{
    m_ok = m_ok && (size <= 0 || EVP_DigestUpdate(m_context, data, size_t(size)) == 1);
}

void Sha1Hash::reset()
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) == 1;
}

QByteArray Sha1Hash::result() const
{
    if (!m_ok)
        return QByteArray();
    // The digest is finished on a copy, so that the running one goes on.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = copy && EVP_MD_CTX_copy_ex(copy, m_context) == 1
        && EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    return done ? QByteArray(reinterpret_cast<const char *>(digest), int(length)) : QByteArray();
}

} // namespace Lumet
