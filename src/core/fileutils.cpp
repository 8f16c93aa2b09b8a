#include "core/fileutils.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>

bool writeFileThrough(const QString &path, const QString &temporaryPath, const char *data, qint64 size,
                      QString *reason)
{
    QFile file(temporaryPath);
    // The failed call's error number says why; a write the disk took only
    // part of leaves the file's own text at "Unknown error".
    const auto failed = [&] {
        const int error = errno;
        *reason = error != 0 ? qt_error_string(error) : file.errorString();
        file.remove();
        return false;
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failed();
    for (qint64 done = 0; done < size;) {
        errno = 0;
        const qint64 written = file.write(data + done, qMin<qint64>(size - done, 1 << 20));
        if (written <= 0)
            return failed();
        done += written;
    }
    errno = 0;
    if (!file.flush())
        return failed();
    file.close();
    errno = 0;
    if (!replaceFile(temporaryPath, path))
        return failed();
    return true;
}

bool replaceFile(const QString &temporaryPath, const QString &path)
{
    // One rename(2) over the old file: removing it first would leave path
    // missing for a moment, and for good when the rename then failed.
    return std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) == 0;
}

bool createFoldersForFile(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path());
}

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isFolderWriteable(const QString &folder)
{
    // Plain concatenation: callers pass the folder as they keep it.
    const QString testPath = folder + QLatin1String("/createtest.txt");
    QFile testFile(testPath);
    if (testFile.exists() && testFile.remove())
        return true;
    // QIODevice::WriteOnly alone creates or truncates; the folder itself must
    // exist, so a missing one fails here without anything being created.
    if (!testFile.open(QIODevice::WriteOnly))
        return false;
    testFile.close();
    testFile.remove();
    return true;
}

void scanFolder(QFileInfoList &files, QDir folder)
{
    folder.setSorting(QDir::Unsorted);
    files.append(folder.entryInfoList(QDir::Files));
    const QFileInfoList subFolders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sub : subFolders) {
        if (sub.isSymLink())
            continue;
        scanFolder(files, QDir(sub.absoluteFilePath()));
    }
}

Md5::Md5()
    : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) == 1;
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_context);
}

void Md5::addData(const char *data, qint64 size)
{
    m_ok = m_ok && EVP_DigestUpdate(m_context, data, size_t(size)) == 1;
}

QString Md5::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString fileMd5(const QString &path)
{
    // Large unbuffered reads: Qt's own device overload reads 16 KiB at a
    // time through a second buffer.
    constexpr qint64 piece = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    Md5 hash;
    QByteArray buffer(int(piece), Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(buffer.data(), piece)) > 0)
        hash.addData(buffer.constData(), read);
    return read == 0 ? hash.hex() : QString();
}
