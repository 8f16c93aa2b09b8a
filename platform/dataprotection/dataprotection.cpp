/*
 * Encrypts and decrypts byte arrays with AES-256-GCM under one key per user, kept in a file that
 * is created on first use. Both protect and unprotect fetch the key from disk through loadKey on
 * each call, so no key stays in memory between calls. A blob is the magic, a random nonce, the
 * ciphertext and the tag, in that order. The magic is authenticated along with the data, so a blob
 * decrypts only with the same key and with none of its parts changed.
 */
#include "dataprotection/dataprotection.h"
#include "testswitches/testswitches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Platform {

namespace {

const QByteArray Magic("ODP1");
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    // Callers that need no reason pass null, as unprotect does.
    if (error)
        *error = text;
}

// Moves all size bytes, retrying short and interrupted transfers.
template <typename Buffer, typename Transfer>
bool transferAll(int fd, Buffer *buffer, int size, Transfer transfer)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read means the file ended before size bytes came, which counts as failure just
        // like an error.
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

bool readAll(int fd, char *buffer, int size)
{
    return transferAll(fd, buffer, size, ::read);
}

bool writeAll(int fd, const char *buffer, int size)
{
    return transferAll(fd, buffer, size, ::write);
}

// Reads an existing key. A key file that is a link, belongs to someone else,
// can be read by others or has the wrong size is refused: a key anyone else
// could have read or planted protects nothing.
enum class KeyState { Read, Missing, Refused };

KeyState readKey(const QByteArray &path, QByteArray *key, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist may lead to a new key. Other failures, such as the one
        // O_NOFOLLOW gives for a link, are refusals, so loadKey never tries to create a key over
        // something already there.
        if (errno == ENOENT)
            return KeyState::Missing;
        setError(error, QStringLiteral("Cannot open the key file %1: %2")
                            .arg(QString::fromLocal8Bit(path), systemError(errno)));
        return KeyState::Refused;
    }
    struct stat info;
    KeyState state = KeyState::Refused;
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read below even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        setError(error, QStringLiteral("Cannot examine the key file %1: %2")
                            .arg(QString::fromLocal8Bit(path), systemError(errno)));
    } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
               || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_size != KeySize) {
        setError(error, QStringLiteral("The key file %1 is not a private key file of this user.")
                            .arg(QString::fromLocal8Bit(path)));
    } else {
        key->resize(KeySize);
        if (readAll(fd, key->data(), KeySize)) {
            state = KeyState::Read;
        } else {
            setError(error, QStringLiteral("Cannot read the key file %1.")
                                .arg(QString::fromLocal8Bit(path)));
        }
    }
    ::close(fd);
    return state;
}

// Makes the key under a private temporary name and links it into place, so
// that a process reading at the same moment sees no key or the whole key,
// and two processes making one at once agree on the first.
bool createKey(const QByteArray &path, QString *error)
{
    const QString folder = QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("Cannot create the folder %1.").arg(folder));
        return false;
    }
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), KeySize) != 1) {
        setError(error, QStringLiteral("The random generator failed."));
        return false;
    }
    // mkostemp overwrites the X characters in place, so temp then holds the real name. It lies in
    // the key's own folder because a hard link cannot cross file systems.
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Cannot create the key file %1: %2")
                            .arg(QString::fromLocal8Bit(path), systemError(errno)));
        return false;
    }
    // The bytes are flushed to disk before the key gets its final name, so a crash should not
    // leave a key file there with missing contents.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key.constData(), KeySize)
        && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link never replaces an existing file. EEXIST means another process was first,
    // and that is success: this key is dropped and loadKey reads the winner's from disk.
    if (ok && ::link(temp.constData(), path.constData()) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("Cannot create the key file %1: %2")
                            .arg(QString::fromLocal8Bit(path), systemError(errno)));
        ok = false;
    }
    ::unlink(temp.constData());
    return ok;
}

// Creating a key does not fill in key; it always comes from a later readKey, so competing
// processes end up with the same one. If the file vanishes again after the first creation, one
// more is made, and the read after the loop decides.
bool loadKey(QByteArray *key, QString *error)
{
    const QByteArray path = QFile::encodeName(DataProtection::keyFilePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (readKey(path, key, error)) {
        case KeyState::Read:
            return true;
        case KeyState::Refused:
            return false;
        case KeyState::Missing:
            if (!createKey(path, error))
                return false;
            break;
        }
    }
    return readKey(path, key, error) == KeyState::Read;
}

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

QString DataProtection::keyFilePath()
{
    const QString explicitPath = TestSwitches::dataProtectionKeyFile();
    if (!explicitPath.isEmpty())
        return explicitPath;
    // An empty variable counts as unset.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QLatin1String("/.config");
    return config + QLatin1String("/orvan/dataprotection.key");
}

bool DataProtection::looksProtected(const QByteArray &blob)
{
    // The three fixed parts take 4 + 12 + 16 = 32 bytes, which is also the size of a blob made
    // from empty data. This tests the form only; whether the blob decrypts is known only after
    // unprotect.
    return blob.size() >= Magic.size() + NonceSize + TagSize && blob.startsWith(Magic);
}

QByteArray DataProtection::protect(const QByteArray &data, QString *error)
{
    QByteArray key;
    if (!loadKey(&key, error))
        return QByteArray();

    QByteArray blob = Magic;
    // Each call needs a new nonce: repeating one under the same key breaks GCM's secrecy and its
    // authentication. It also makes equal data give different blobs.
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(bytes(nonce), NonceSize) != 1) {
        setError(error, QStringLiteral("The random generator failed."));
        return QByteArray();
    }
    blob += nonce;

    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray cipher(data.size() + 16, '\0');
    int length = 0;
    int total = 0;
    QByteArray tag(TagSize, '\0');
    // The order matters: the nonce length is set before the nonce, the magic goes in without an
    // output buffer as authenticated data before the plaintext, and the tag exists only after the
    // final step. total saves the first length because EVP_EncryptFinal_ex overwrites it.
    const bool ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(Magic), Magic.size()) == 1
        && EVP_EncryptUpdate(context.get(), bytes(cipher), &length, bytes(data), data.size()) == 1
        && (total = length, EVP_EncryptFinal_ex(context.get(), bytes(cipher) + total, &length) == 1)
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) == 1;
    if (!ok) {
        setError(error, QStringLiteral("Encryption failed."));
        return QByteArray();
    }
    // GCM does not pad, so 100 bytes of data leave 100 of the 116 allocated and give a blob of
    // 132.
    cipher.resize(total + length);
    return blob + cipher + tag;
}

bool DataProtection::unprotect(const QByteArray &blob, QByteArray *data)
{
    if (!looksProtected(blob))
        return false;
    QByteArray key;
    if (!loadKey(&key, nullptr))
        return false;

    const QByteArray nonce = blob.mid(Magic.size(), NonceSize);
    // For a 132-byte blob this is 132 - 4 - 12 - 16 = 100 bytes; looksProtected has ensured it is
    // not negative.
    const QByteArray cipher = blob.mid(Magic.size() + NonceSize,
                                       blob.size() - Magic.size() - NonceSize - TagSize);
    QByteArray tag = blob.right(TagSize);

    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size() + 16, '\0');
    int length = 0;
    int total = 0;
    // Mirrors the steps in protect, except that the tag is supplied before the final step, which
    // is where it is compared. Until that succeeds, the bytes in plain are unverified.
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(Magic), Magic.size()) == 1
        && EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(cipher), cipher.size()) == 1
        && (total = length,
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1)
        && EVP_DecryptFinal_ex(context.get(), bytes(plain) + total, &length) == 1;
    // The caller's data is left untouched on failure, so unverified plaintext never gets out.
    if (!ok)
        return false;
    plain.resize(total + length);
    *data = plain;
    return true;
}

} // namespace Platform
