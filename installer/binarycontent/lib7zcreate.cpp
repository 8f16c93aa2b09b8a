#include "binarycontent/lib7z.h"
#include "binarycontent/lib7z_p.h"
#include "binarycontent/lib7zextract_p.h"
#include "foundation/fileio.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace Lib7z {

static QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// ---- update callback defaults ----

HRESULT UpdateCallback::SetTotal(quint64) { return S_OK; }
HRESULT UpdateCallback::SetCompleted(const quint64 *) { return S_OK; }
HRESULT UpdateCallback::SetRatioInfo(const quint64 *, const quint64 *) { return S_OK; }
HRESULT UpdateCallback::CheckBreak() { return S_OK; }
HRESULT UpdateCallback::Finilize() { return S_OK; }
HRESULT UpdateCallback::SetNumFiles(quint64) { return S_OK; }
HRESULT UpdateCallback::GetStream(const QString &, bool) { return S_OK; }
HRESULT UpdateCallback::OpenFileError(const QString &, int) { return S_OK; }
HRESULT UpdateCallback::SetOperationResult(qint32) { return S_OK; }
HRESULT UpdateCallback::StartArchive(const QString &, bool) { return S_OK; }
HRESULT UpdateCallback::FinishArchive() { return S_OK; }

HRESULT UpdateCallback::CryptoGetTextPassword2(qint32 *passwordIsDefined, QString *password)
{
    if (passwordIsDefined)
        *passwordIsDefined = 0;
    if (password)
        password->clear();
    return S_OK;
}

HRESULT UpdateCallback::CryptoGetTextPassword(QString *password)
{
    if (password)
        password->clear();
    return E_NOTIMPL;
}

// ---- the empty archive ----

static QByteArray emptyArchive()
{
    return QByteArray::fromHex(QByteArrayLiteral(
        "377A.BCAF.271C.0003.8D9B.D50F.0000.0000.0000.0000.0000.0000.0000.0000.0000.0000")
                                   .replace('.', QByteArray()));
}

QString createTemporaryEmptyArchive()
{
    QTemporaryFile file;
    if (!file.open())
        throw SevenZipException(tr("Cannot create temporary file: %1").arg(file.errorString()));
    const QByteArray bytes = emptyArchive();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw SevenZipException(tr("Cannot create temporary file: %1").arg(file.errorString()));
    file.setAutoRemove(false);
    return file.fileName();
}

// ---- writing ----

namespace {

struct Source
{
    QString diskPath;
    QString name; // inside the archive, '/' separated
};

struct WriteTarget
{
    QSaveFile *file;
    QString error;
};

la_ssize_t writeCallback(struct archive *a, void *data, const void *buffer, size_t length)
{
    auto target = static_cast<WriteTarget *>(data);
    const qint64 written = target->file->write(static_cast<const char *>(buffer), qint64(length));
    if (written < 0) {
        target->error = target->file->errorString();
        archive_set_error(a, EIO, "%s", target->error.toUtf8().constData());
        return -1;
    }
    return la_ssize_t(written);
}

// The name an argument gets inside the archive, as the add command does it: a
// relative path is kept (when it stays below the current folder), anything
// else is reduced to its last component.
QString archiveNameOf(const QString &source)
{
    QString path = QDir::fromNativeSeparators(source);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QFileInfo info(path);
    if (info.isRelative()) {
        const QString cleaned = QDir::cleanPath(path);
        if (cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../")))
            return cleaned == QLatin1String(".") ? QString() : cleaned;
    }
    return QFileInfo(QDir::cleanPath(info.absoluteFilePath())).fileName();
}

class Writer
{
public:
    Writer(const QString &archiveName, int level, UpdateCallback *callback)
        : m_archiveName(archiveName), m_callback(callback)
    {
        m_archive = archive_write_new();
        if (!m_archive || archive_write_set_format_7zip(m_archive) != ARCHIVE_OK)
            throw SevenZipException(tr("Unsupported archive type."));
        archive_write_set_bytes_per_block(m_archive, 0);
        const char *method = level == 0 ? "store" : "lzma2";
        if (archive_write_set_format_option(m_archive, "7zip", "compression", method) != ARCHIVE_OK)
            failArchive();
        if (level > 0) {
            const QByteArray value = QByteArray::number(level);
            if (archive_write_set_format_option(m_archive, "7zip", "compression-level",
                                                value.constData()) != ARCHIVE_OK)
                failArchive();
        }
        m_buffer.resize(1 << 20);
    }
    ~Writer()
    {
        if (m_archive)
            archive_write_free(m_archive);
        archive_entry_free(m_entry);
    }

    void open(WriteTarget *target)
    {
        m_target = target;
        if (archive_write_open(m_archive, target, nullptr, writeCallback, nullptr) != ARCHIVE_OK)
            failArchive();
    }

    [[noreturn]] void failArchive()
    {
        QString reason = m_target && !m_target->error.isEmpty()
            ? m_target->error : QString::fromUtf8(archive_error_string(m_archive));
        if (reason.isEmpty())
            reason = describeResultOnly(E_FAIL);
        throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(m_archiveName), reason));
    }

    void check(HRESULT result)
    {
        if (result != S_OK) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(m_archiveName),
                                             describeResultOnly(result)));
        }
    }

    void progress(quint64 add)
    {
        m_done += add;
        if (m_callback) {
            check(m_callback->SetCompleted(&m_done));
            check(m_callback->CheckBreak());
        }
    }

    void addFromDisk(const Source &source)
    {
        struct stat st;
        const QByteArray native = QFile::encodeName(source.diskPath);
        if (::lstat(native.constData(), &st) != 0) {
            const int error = errno;
            if (m_callback)
                m_callback->OpenFileError(source.diskPath, error);
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(m_archiveName),
                                             tr("Cannot open \"%1\": %2")
                                                 .arg(QDir::toNativeSeparators(source.diskPath),
                                                      QString::fromLocal8Bit(strerror(error)))));
        }
        if (m_callback)
            check(m_callback->GetStream(source.name, false));
        m_entry = m_entry ? archive_entry_clear(m_entry) : archive_entry_new();
        archive_entry_copy_stat(m_entry, &st);
        archive_entry_set_pathname_utf8(m_entry, source.name.toUtf8().constData());
        const QFileInfo info(source.diskPath);
        const QDateTime birth = info.birthTime();
        if (birth.isValid())
            archive_entry_set_ctime(m_entry, birth.toSecsSinceEpoch(), (birth.toMSecsSinceEpoch() % 1000) * 1000000);
        QByteArray linkTarget;
        if (S_ISLNK(st.st_mode)) {
            linkTarget = QFile::encodeName(info.symLinkTarget());
            char buffer[4096];
            const ssize_t n = ::readlink(native.constData(), buffer, sizeof(buffer));
            if (n > 0)
                linkTarget = QByteArray(buffer, int(n));
            archive_entry_set_symlink(m_entry, linkTarget.constData());
            archive_entry_set_size(m_entry, 0);
        } else if (!S_ISREG(st.st_mode)) {
            archive_entry_set_size(m_entry, 0);
        }
        if (archive_write_header(m_archive, m_entry) < ARCHIVE_WARN)
            failArchive();
        if (S_ISREG(st.st_mode)) {
            QFile file(source.diskPath);
            if (!file.open(QIODevice::ReadOnly)) {
                if (m_callback)
                    m_callback->OpenFileError(source.diskPath, EACCES);
                throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                            .arg(QDir::toNativeSeparators(m_archiveName),
                                                 tr("Cannot open file \"%1\" for reading: %2")
                                                     .arg(QDir::toNativeSeparators(source.diskPath),
                                                          file.errorString())));
            }
            for (;;) {
                const qint64 n = file.read(m_buffer.data(), m_buffer.size());
                if (n < 0) {
                    throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                                .arg(QDir::toNativeSeparators(m_archiveName),
                                                     file.errorString()));
                }
                if (n == 0)
                    break;
                writeData(m_buffer.constData(), n);
                progress(quint64(n));
            }
        }
        if (m_callback)
            check(m_callback->SetOperationResult(0));
    }

    void writeData(const char *data, qint64 size)
    {
        while (size > 0) {
            const la_ssize_t n = archive_write_data(m_archive, data, size_t(size));
            if (n <= 0)
                failArchive();
            data += n;
            size -= n;
        }
    }

    // Copies the entries of an existing archive that the new sources do not
    // replace, so that adding to an archive keeps what it held.
    void copyExisting(QIODevice *device, const QSet<QString> &replaced)
    {
        Reader reader(device);
        if (!reader.open())
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(m_archiveName),
                                             tr("The existing file is not an archive.")));
        for (;;) {
            struct archive_entry *entry = nullptr;
            const int r = archive_read_next_header(reader.handle(), &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK || !reader.isAcceptedFormat() || reader.isRawStream())
                throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                            .arg(QDir::toNativeSeparators(m_archiveName),
                                                 reader.errorString()));
            const char *name = archive_entry_pathname_utf8(entry);
            if (name && replaced.contains(QDir::cleanPath(QString::fromUtf8(name))))
                continue;
            if (archive_write_header(m_archive, entry) < ARCHIVE_WARN)
                failArchive();
            for (;;) {
                const void *buffer = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int d = archive_read_data_block(reader.handle(), &buffer, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d != ARCHIVE_OK)
                    throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                                .arg(QDir::toNativeSeparators(m_archiveName),
                                                     reader.errorString()));
                writeData(static_cast<const char *>(buffer), qint64(size));
            }
        }
    }

    void close()
    {
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            failArchive();
    }

private:
    QString m_archiveName;
    UpdateCallback *m_callback;
    struct archive *m_archive = nullptr;
    struct archive_entry *m_entry = nullptr;
    WriteTarget *m_target = nullptr;
    QByteArray m_buffer;
    quint64 m_done = 0;
};

QVector<Source> collectSources(const QString &archiveName, const QStringList &sources, quint64 *total)
{
    QVector<Source> result;
    *total = 0;
    for (const QString &argument : sources) {
        const QString path = QDir::fromNativeSeparators(argument);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archiveName),
                                             tr("\"%1\" does not exist.")
                                                 .arg(QDir::toNativeSeparators(argument))));
        }
        const QString name = archiveNameOf(path);
        if (!name.isEmpty())
            result.append({ info.absoluteFilePath(), name });
        if (info.isDir() && !info.isSymLink()) {
            const QDir base(info.absoluteFilePath());
            QDirIterator it(info.absoluteFilePath(),
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QVector<Source> children;
            while (it.hasNext()) {
                const QString child = it.next();
                const QString relative = base.relativeFilePath(child);
                children.append({ child, name.isEmpty() ? relative : name + QLatin1Char('/') + relative });
            }
            std::sort(children.begin(), children.end(), [](const Source &a, const Source &b) {
                return a.name < b.name;
            });
            result += children;
        }
    }
    for (const Source &source : qAsConst(result)) {
        const QFileInfo info(source.diskPath);
        if (info.isFile() && !info.isSymLink())
            *total += quint64(info.size());
    }
    return result;
}

} // namespace

void createArchive(const QString &archive, const QStringList &sources, TmpFile mode,
                   Compression level, UpdateCallback *callback)
{
    try {
        if (int(level) < 0 || int(level) > 9)
            throw SevenZipException(tr("Unsupported compression level %1.").arg(int(level)));
        loadCodecs();

        UpdateCallback *owned = nullptr;
        if (!callback)
            callback = owned = new UpdateCallback;
        callback->AddRef();
        struct Releaser { UpdateCallback *cb; bool own;
            ~Releaser() { if (own) cb->Release(); } } releaser { callback, owned != nullptr };

        quint64 total = 0;
        const QVector<Source> entries = collectSources(archive, sources, &total);

        // The new archive is written beside the old one and replaces it only
        // once it is complete, so a failure leaves the old archive in place.
        QSaveFile file(archive);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archive), file.errorString()));
        }
        WriteTarget target { &file, QString() };
        Writer writer(archive, int(level), callback);

        QFile existing(archive);
        const bool updating = mode == TmpFile::No && existing.exists() && existing.size() > 0;
        {
            writer.check(callback->StartArchive(archive, updating));
            writer.check(callback->SetNumFiles(quint64(entries.size())));
            writer.check(callback->SetTotal(total));
        }
        writer.open(&target);
        if (updating) {
            if (!existing.open(QIODevice::ReadOnly)) {
                throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                            .arg(QDir::toNativeSeparators(archive),
                                                 existing.errorString()));
            }
            QSet<QString> replaced;
            for (const Source &source : entries)
                replaced.insert(source.name);
            writer.copyExisting(&existing, replaced);
            existing.close();
        }
        for (const Source &source : entries)
            writer.addFromDisk(source);
        writer.close();
        writer.check(callback->FinishArchive());
        writer.check(callback->Finilize());
        if (!file.commit()) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archive), file.errorString()));
        }
        if (!QFileInfo::exists(archive))
            throw SevenZipException(tr("Cannot create archive \"%1\"").arg(QDir::toNativeSeparators(archive)));
    } catch (const SevenZipException &) {
        throw;
    } catch (const Korvex::Error &error) {
        throw SevenZipException(error.message());
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QLatin1String(Q_FUNC_INFO)));
    }
}

void createArchive(QFileDevice *archive, const QStringList &sources, Compression level,
                   UpdateCallback *callback)
{
    const QString temporary = createTemporaryEmptyArchive();
    struct Remover { QString path; ~Remover() { QFile::remove(path); } } remover { temporary };
    createArchive(temporary, sources, TmpFile::No, level, callback);

    try {
        QFile file(temporary);
        Korvex::openFileForReading(&file);
        Korvex::copyBytes(&file, archive, file.size());
    } catch (const Korvex::Error &error) {
        throw SevenZipException(error.message());
    }
}

} // namespace Lib7z
