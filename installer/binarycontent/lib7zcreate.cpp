/*
 * Writes 7z archives: the source arguments are expanded into a flat list of items, streamed
 * through SevenZipWriter into a QSaveFile, and committed over the target once everything has
 * succeeded. An existing non-empty archive can be read first, and its entries are carried over
 * unless a source has the same name. The Writer needs open(), then the kept entries, then the disk
 * items, then close(). Callback answers other than S_OK become a SevenZipException where check()
 * sees them. The device overload builds the archive in a temporary file and copies it out.
 */
#include "binarycontent/lib7z.h"
#include "binarycontent/lib7z_p.h"
#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/lib7zwriter_p.h"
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
    // Switched off only after the bytes are flushed, so a failed attempt still deletes its file.
    // From here on the caller has to remove it.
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
        // "data/sub/" becomes "data/sub", "../other/x" becomes "x", and "." becomes an empty name,
        // which collectSources() takes as "only the contents". Testing for "../" with its slash
        // lets a name such as "..data" through.
        const QString cleaned = QDir::cleanPath(path);
        if (cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../")))
            return cleaned == QLatin1String(".") ? QString() : cleaned;
    }
    return QFileInfo(QDir::cleanPath(info.absoluteFilePath())).fileName();
}

// Attributes as the packer stores them on Unix: the mode in the high 16
// bits (marked by 0x8000), and the Windows directory, archive and read-only
// flags that match it.
quint32 attributesOf(quint32 mode)
{
    // A regular file with mode 0100644 (0x81A4) becomes 0x81A48020; a directory with mode 040555
    // (0x416D), which its owner cannot write, becomes 0x416D8011.
    quint32 attributes = 0x8000 | (mode << 16);
    attributes |= S_ISDIR(mode) ? 0x10 : 0x20;
    if (!(mode & S_IWUSR))
        attributes |= 0x01;
    return attributes;
}

class Writer
{
public:
    Writer(const QString &archiveName, int level, UpdateCallback *callback)
        : m_archiveName(archiveName), m_level(level), m_callback(callback)
    {
        m_buffer.resize(1 << 20);
    }

    void open(QIODevice *device, quint64 sizeHint)
    {
        m_writer.reset(new SevenZipWriter(device, m_level, sizeHint));
        if (!m_writer->errorString().isEmpty())
            failArchive();
    }

    [[noreturn]] void failArchive()
    {
        QString reason = m_writer ? m_writer->errorString() : QString();
        if (reason.isEmpty())
            reason = describeResultOnly(E_FAIL);
        throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(m_archiveName), reason));
    }

    // S_FALSE is refused too, as only S_OK passes. describeResultOnly() keeps an older stored
    // error text out of the message.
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
        // Runs across all files: a 300-byte file followed by a 200-byte one reports 300 and then
        // 500.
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
        // lstat looks at a link itself, so links, even dangling ones, are packed as links and not
        // as what they point to.
        if (::lstat(native.constData(), &st) != 0) {
            // Saved at once, since the callback may change errno before the message is built.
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
        WriterItem item;
        item.name = source.name;
        item.directory = S_ISDIR(st.st_mode);
        item.attributes = attributesOf(quint32(st.st_mode));
        item.hasMtime = item.hasAtime = item.hasCtime = true;
        item.mtime = SevenZipWriter::fileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        item.atime = SevenZipWriter::fileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        // The creation time is used where the file system reports one, otherwise the time of the
        // last status change. A birth time of 1500 ms becomes 1 s and 500000000 ns.
        const QDateTime birth = QFileInfo(source.diskPath).birthTime();
        item.ctime = birth.isValid()
            ? SevenZipWriter::fileTime(birth.toSecsSinceEpoch(), (birth.toMSecsSinceEpoch() % 1000) * 1000000)
            : SevenZipWriter::fileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        if (!m_writer->addItem(item))
            failArchive();
        if (S_ISLNK(st.st_mode)) {
            // A link is stored as its target.
            char buffer[4096];
            // readlink adds no terminator, so n is the length to write. These bytes skip
            // progress(), as collectSources() leaves links out of the total.
            const ssize_t n = ::readlink(native.constData(), buffer, sizeof(buffer));
            if (n > 0)
                writeData(buffer, n);
        } else if (S_ISREG(st.st_mode)) {
            // Only regular files are read. Directories, pipes and devices reach neither branch and
            // stay items without data; opening a pipe could block.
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
                // Reads to the end of the file and not up to a size noted earlier, so for a file
                // that grew after collectSources() the progress may pass the total.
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
        if (!m_writer->write(data, size))
            failArchive();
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
            // Only ARCHIVE_OK passes, so even a warning ends the run and the old archive stays. A
            // bare xz or lzma stream is an accepted format but no container of named items, so it
            // is refused separately.
            if (r != ARCHIVE_OK || !reader.isAcceptedFormat() || reader.isRawStream())
                throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                            .arg(QDir::toNativeSeparators(m_archiveName),
                                                 reader.errorString()));
            const char *name = archive_entry_pathname_utf8(entry);
            // cleanPath drops a trailing slash, so an old entry "data/" is replaced by a source
            // named "data". Skipped entries need no reading; the next header call passes over
            // their data.
            if (!name || replaced.contains(QDir::cleanPath(QString::fromUtf8(name))))
                continue;
            WriterItem item;
            item.name = QString::fromUtf8(name);
            const quint32 mode = quint32(archive_entry_mode(entry));
            item.directory = S_ISDIR(mode);
            item.attributes = attributesOf(mode);
            // The assignments inside the conditions are meant: each flag is stored and tested in
            // one step, and a time that is not set is not read.
            if ((item.hasMtime = archive_entry_mtime_is_set(entry)))
                item.mtime = SevenZipWriter::fileTime(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
            if ((item.hasAtime = archive_entry_atime_is_set(entry)))
                item.atime = SevenZipWriter::fileTime(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
            if ((item.hasCtime = archive_entry_ctime_is_set(entry)))
                item.ctime = SevenZipWriter::fileTime(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
            else if ((item.hasCtime = archive_entry_birthtime_is_set(entry)))
                item.ctime = SevenZipWriter::fileTime(archive_entry_birthtime(entry),
                                                      archive_entry_birthtime_nsec(entry));
            if (!m_writer->addItem(item))
                failArchive();
            if (S_ISLNK(mode)) {
                // libarchive gives a link's target as a property of the entry. It is written as
                // content, the form addFromDisk() uses too, and the data loop is skipped.
                const char *target = archive_entry_symlink(entry);
                if (target)
                    writeData(target, qint64(strlen(target)));
                continue;
            }
            for (;;) {
                const void *buffer = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                // The block belongs to libarchive and is valid until the next read call, so it is
                // written at once. No progress is reported, since the total counts the new sources
                // only.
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
        if (!m_writer->finish())
            failArchive();
    }

private:
    QString m_archiveName;
    int m_level;
    UpdateCallback *m_callback;
    QScopedPointer<SevenZipWriter> m_writer;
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
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // accept it.
        if (!info.exists() && !info.isSymLink()) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archiveName),
                                             tr("\"%1\" does not exist.")
                                                 .arg(QDir::toNativeSeparators(argument))));
        }
        const QString name = archiveNameOf(path);
        if (!name.isEmpty())
            result.append({ info.absoluteFilePath(), name });
        // A link to a directory is stored as a link and not entered, so a link pointing back up
        // the tree cannot cause a loop.
        if (info.isDir() && !info.isSymLink()) {
            const QDir base(info.absoluteFilePath());
            QDirIterator it(info.absoluteFilePath(),
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QVector<Source> children;
            while (it.hasNext()) {
                const QString child = it.next();
                const QString relative = base.relativeFilePath(child);
                // The file "sub/a.txt" is named "data/sub/a.txt" for the source "data" and plain
                // "sub/a.txt" for the source ".".
                children.append({ child, name.isEmpty() ? relative : name + QLatin1Char('/') + relative });
            }
            // The iterator's order depends on the file system; sorting makes it repeatable. A
            // folder sorts before its contents because its name is a prefix of theirs. The order
            // of the arguments themselves is kept.
            std::sort(children.begin(), children.end(), [](const Source &a, const Source &b) {
                return a.name < b.name;
            });
            result += children;
        }
    }
    for (const Source &source : qAsConst(result)) {
        const QFileInfo info(source.diskPath);
        // Counts the same files that addFromDisk() passes to progress(), so a run over unchanged
        // files ends at this total.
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
        // A caller's callback keeps this extra reference for good, so balanced calls elsewhere
        // cannot delete it; the one created here is released, and thereby deleted, on every way
        // out.
        callback->AddRef();
        struct Releaser { UpdateCallback *cb; bool own;
            ~Releaser() { if (own) cb->Release(); } } releaser { callback, owned != nullptr };

        quint64 total = 0;
        // Collected before the save file is opened, so its temporary file is not picked up when a
        // source folder is also the archive's folder.
        const QVector<Source> entries = collectSources(archive, sources, &total);

        // The new archive is written beside the old one and replaces it only
        // once it is complete, so a failure leaves the old archive in place.
        QSaveFile file(archive);
        // When no temporary file can be created, open() has to fail; falling back to direct
        // writing would overwrite the old archive.
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archive), file.errorString()));
        }
        Writer writer(archive, int(level), callback);

        QFile existing(archive);
        // TmpFile::Yes starts afresh even when the archive exists. A file of 0 bytes has no
        // entries to keep and counts as new.
        const bool updating = mode == TmpFile::No && existing.exists() && existing.size() > 0;
        {
            writer.check(callback->StartArchive(archive, updating));
            writer.check(callback->SetNumFiles(quint64(entries.size())));
            writer.check(callback->SetTotal(total));
        }
        // The total leaves out the entries carried over, so it would be too small a hint for an
        // update and 0 is passed.
        writer.open(&file, updating ? 0 : total);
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
        // Both final notices can still refuse: an exception before commit() makes QSaveFile drop
        // its temporary file.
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
    // Removes the file on failure as well as on success, as createTemporaryEmptyArchive() leaves
    // that to its caller.
    struct Remover { QString path; ~Remover() { QFile::remove(path); } } remover { temporary };
    // The temporary file exists and is not empty, so this runs as an update that finds nothing to
    // keep. StartArchive() therefore gets the temporary path, with updating set to true.
    createArchive(temporary, sources, TmpFile::No, level, callback);

    try {
        // Opened after the archive is written, since commit() puts a new file at this path; an
        // earlier handle would still show the empty archive.
        QFile file(temporary);
        Korvex::openFileForReading(&file);
        Korvex::copyBytes(&file, archive, file.size());
    } catch (const Korvex::Error &error) {
        throw SevenZipException(error.message());
    }
}

} // namespace Lib7z
