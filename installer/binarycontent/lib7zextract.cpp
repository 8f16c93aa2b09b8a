#include "lib7zextract_p.h"
#include "lib7z_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopedPointer>

#include <private/qabstractfileengine_p.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>

namespace Lib7z {

static QString tr(const char *text)
{
    return QCoreApplication::translate("ExtractCallbackImpl", text);
}

// Messages reported while the current thread extracts; a failure text found
// here explains the failure better than a bare result code, and unlike the
// process-wide last error it cannot come from another extraction.
static thread_local QString t_runError;

void noteRunError(const QString &message)
{
    t_runError = message;
}

void ExtractRun::fail(const QString &message)
{
    setLastError(message);
    throw SevenZipException(message);
}

static QString describeForRun(HRESULT code)
{
    return t_runError.isEmpty() ? describeResultOnly(code) : t_runError;
}

static mode_t processUmask()
{
    // umask() cannot be read without changing it, which would race with other
    // threads creating files; the kernel shows it in the status file.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value);
                }
            }
        }
        return mode_t(022);
    }();
    return mask;
}

static QFileDevice::Permissions permissionsOf(quint32 mode)
{
    const quint32 m = mode & 0777 & ~quint32(processUmask());
    return QFileDevice::Permissions(int(((m >> 6) & 7) << 8 | ((m >> 3) & 7) << 4 | (m & 7)));
}

// A path below the target directory, or false for anything that would leave
// it: absolute paths, drive letters, and ".." that climbs out.
static bool cleanItemPath(QString path, QString *cleaned)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return false;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false;
    QString c = QDir::cleanPath(path);
    if (c == QLatin1String("..") || c.startsWith(QLatin1String("../")) || c.startsWith(QLatin1Char('/')))
        return false;
    if (c == QLatin1String("."))
        c.clear();
    *cleaned = c;
    return true;
}

static bool renameOverwrite(const QString &from, const QString &to, QString *error)
{
    QScopedPointer<QAbstractFileEngine> engine(QAbstractFileEngine::create(from));
    if (engine->renameOverwrite(to))
        return true;
    *error = engine->errorString();
    return false;
}

static QString temporaryName(const QString &directory, const QString &fileName)
{
    const QString random = QString::number(QRandomGenerator::global()->generate64(), 36);
    if (fileName.size() > 200)
        return directory + QLatin1String("/.lib7z-") + random + QLatin1String(".part");
    return directory + QLatin1String("/.") + fileName + QLatin1Char('.') + random
        + QLatin1String(".part");
}

ExtractRun::ExtractRun(QFileDevice *archive, const QString &targetDirectory,
                       ExtractCallback *callback)
    : m_device(archive)
    , m_target(targetDirectory)
    , m_callback(callback)
{}

EntryInfo ExtractRun::describeEntry(struct archive_entry *entry, int index, bool rawStream) const
{
    EntryInfo info;
    info.index = index;
    if (rawStream) {
        // A compressed stream holds one file: name it after the archive.
        const QString name = QFileInfo(m_device->fileName()).fileName();
        const QString lower = name.toLower();
        if (lower.endsWith(QLatin1String(".txz")))
            info.itemPath = name.left(name.size() - 4) + QLatin1String(".tar");
        else if (lower.endsWith(QLatin1String(".xz")))
            info.itemPath = name.left(name.size() - 3);
        else if (lower.endsWith(QLatin1String(".lzma")))
            info.itemPath = name.left(name.size() - 5);
        if (info.itemPath.isEmpty())
            info.itemPath = name.isEmpty() ? QStringLiteral("data") : name + QLatin1Char('~');
    } else if (const char *utf8 = archive_entry_pathname_utf8(entry)) {
        info.itemPath = QString::fromUtf8(utf8);
    } else if (const char *local = archive_entry_pathname(entry)) {
        info.itemPath = QString::fromLocal8Bit(local);
    }
    info.itemPath.replace(QLatin1Char('\\'), QLatin1Char('/'));

    if (archive_entry_hardlink(entry)) {
        info.kind = EntryInfo::Hardlink;
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: info.kind = EntryInfo::Directory; break;
        case AE_IFLNK: info.kind = EntryInfo::Symlink; break;
        case AE_IFREG: case 0: info.kind = EntryInfo::File; break;
        default: info.kind = EntryInfo::Other; break;
        }
    }
    if (info.kind == EntryInfo::Symlink) {
        const char *utf8 = archive_entry_symlink_utf8(entry);
        info.linkTarget = utf8 ? QString::fromUtf8(utf8)
                               : QString::fromLocal8Bit(archive_entry_symlink(entry));
    }
    info.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    info.mode = rawStream ? 0644 : quint32(archive_entry_perm(entry));
    if ((info.hasMtime = archive_entry_mtime_is_set(entry))) {
        info.mtimeMs = qint64(archive_entry_mtime(entry)) * 1000
            + archive_entry_mtime_nsec(entry) / 1000000;
    }
    if ((info.hasAtime = archive_entry_atime_is_set(entry))) {
        info.atimeMs = qint64(archive_entry_atime(entry)) * 1000
            + archive_entry_atime_nsec(entry) / 1000000;
    }
    info.hasCtime = archive_entry_ctime_is_set(entry) || archive_entry_birthtime_is_set(entry);
    if (info.itemPath.isEmpty())
        info.relativePath.clear();
    return info;
}

void ExtractRun::listEntries()
{
    const QString cannotOpen = QCoreApplication::translate("Lib7z", "Cannot open archive \"%1\".")
                                   .arg(m_device->fileName());
    Reader reader(m_device, 64 * 1024);
    if (!reader.open())
        fail(cannotOpen);
    // Reading only the headers decodes nothing: libarchive passes over the
    // data of entries that are never read.
    for (int index = 0;; ++index) {
        struct archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.handle(), &entry);
        if (r == ARCHIVE_EOF) {
            if (index == 0 && !reader.isAcceptedFormat() && !has7zSignature(m_device))
                fail(cannotOpen);
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            fail(cannotOpen);
        if (index == 0) {
            if (!reader.isAcceptedFormat())
                fail(cannotOpen);
            m_raw = reader.isRawStream();
        }
        m_entries.append(describeEntry(entry, index, m_raw));
        m_total += quint64(qMax<qint64>(0, m_entries.last().size));
        if (m_raw)
            break;
    }
}

void ExtractRun::run()
{
    t_runError.clear();
    listEntries();
    m_callback->m_targetDir = m_target;
    m_callback->SetTotal(m_total);
    extractSequential();
    finishDirectories();
}

void ExtractRun::progress(quint64 done)
{
    const HRESULT result = m_callback->SetCompleted(done);
    if (result != S_OK)
        fail(describeForRun(result));
}

void ExtractRun::checkInside(const QString &directory, const EntryInfo &info)
{
    if (m_canonicalTarget.isEmpty())
        m_canonicalTarget = QFileInfo(m_target).canonicalFilePath();
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || m_canonicalTarget.isEmpty()
        || (canonical != m_canonicalTarget
            && !canonical.startsWith(m_canonicalTarget + QLatin1Char('/'))
            && m_canonicalTarget != QLatin1String("/"))) {
        fail(tr("Refusing to extract \"%1\": it would be written through a link that leaves "
                "the target directory.").arg(info.itemPath));
    }
}

QString ExtractRun::prepareItem(const EntryInfo &info, DirectoryGuard &guard)
{
    m_callback->m_currentIndex = quint32(info.index);
    const QString P = QFileInfo(m_target + QLatin1Char('/') + info.relativePath).absoluteFilePath();
    const QString D = QFileInfo(P).absolutePath();
    const QStringList created = guard.createMissing();
    if (!info.relativePath.isEmpty())
        checkInside(D, info);

    if (info.kind == EntryInfo::Directory) {
        const QFileInfo existing(P);
        if (existing.exists() && !existing.isDir())
            fail(QCoreApplication::translate("DirectoryGuard",
                                             "Path \"%1\" exists but is not a directory.")
                     .arg(QDir::toNativeSeparators(P)));
        if (!existing.exists() && !QDir(D).mkdir(QFileInfo(P).fileName()))
            fail(QCoreApplication::translate("DirectoryGuard", "Cannot create directory \"%1\".")
                     .arg(QDir::toNativeSeparators(P)));
    }
    for (const QString &directory : created)
        m_callback->noteExtractedFile(directory);
    if (info.kind != EntryInfo::Directory && !m_callback->prepareTargetFile(P))
        fail(describeForRun(E_FAIL));
    m_callback->noteExtractedFile(P);
    return P;
}

void ExtractRun::extractSequential()
{
    Reader reader(m_device);
    if (!reader.open())
        fail(QCoreApplication::translate("Lib7z", "Cannot open archive \"%1\".")
                 .arg(m_device->fileName()));
    m_callback->m_archive = reader.handle();
    struct Clear { ExtractCallback *cb; ~Clear() { cb->m_archive = nullptr; } } clear { m_callback };

    for (int index = 0; index < m_entries.size(); ++index) {
        struct archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.handle(), &entry);
        const EntryInfo &info = m_entries.at(index);
        if (r == ARCHIVE_EOF || (r != ARCHIVE_OK && r != ARCHIVE_WARN)) {
            fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath,
                 r == ARCHIVE_EOF ? tr("the archive ended early") : reader.errorString()));
        }
        if (info.itemPath.isEmpty())
            fail(tr("Cannot retrieve path of archive item %1.").arg(index));
        EntryInfo checked = info;
        if (!cleanItemPath(info.itemPath, &checked.relativePath)
            || (checked.relativePath.isEmpty() && info.kind != EntryInfo::Directory)) {
            fail(tr("Refusing to extract \"%1\": its path leaves the target directory.")
                     .arg(info.itemPath));
        }
        if (info.kind == EntryInfo::Hardlink)
            fail(tr("Refusing to extract \"%1\": hard links are not supported.").arg(info.itemPath));
        if (info.kind == EntryInfo::Other) {
            qWarning().noquote() << "Skipping archive item of unsupported type:" << info.itemPath;
            continue;
        }
        if (info.kind == EntryInfo::Symlink) {
            QString resolved;
            const QString linkDir = QFileInfo(checked.relativePath).path();
            if (info.linkTarget.isEmpty()
                || !cleanItemPath(linkDir + QLatin1Char('/') + info.linkTarget, &resolved)
                || info.linkTarget.startsWith(QLatin1Char('/'))
                || info.linkTarget.contains(QLatin1Char('\\'))) {
                fail(tr("Refusing to extract \"%1\": it is a link to \"%2\", outside the target "
                        "directory.").arg(info.itemPath, info.linkTarget));
            }
        }

        const QString P = QFileInfo(m_target + QLatin1Char('/') + checked.relativePath)
                              .absoluteFilePath();
        const QString D = QFileInfo(P).absolutePath();
        DirectoryGuard guard(D);
        const QString path = prepareItem(checked, guard);
        if (info.kind == EntryInfo::Directory) {
            guard.release();
            EntryInfo dir = checked;
            dir.itemPath = path; // remembered with its absolute path
            m_directories.append(dir);
            continue;
        }

        const QString temporary = temporaryName(D, QFileInfo(path).fileName());
        struct Remover {
            QString path;
            bool keep = false;
            ~Remover() { if (!keep) QFile::remove(path); }
        } remover { temporary };

        if (info.kind == EntryInfo::Symlink) {
            if (!QFile::link(info.linkTarget, temporary))
                fail(tr("Cannot create link \"%1\".").arg(QDir::toNativeSeparators(path)));
        } else {
            auto file = new QFile(temporary);
            if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                const QString message = tr("Cannot open file \"%1\" for writing: %2")
                                            .arg(QDir::toNativeSeparators(path), file->errorString());
                delete file;
                fail(message);
            }
            auto out = new QIODeviceSequentialOutStream(file);
            out->AddRef();
            struct Closer { QIODeviceSequentialOutStream *s; ~Closer() { s->Release(); } } closer { out };

            static const QByteArray zeros(64 * 1024, '\0');
            qint64 written = 0;
            auto writeAll = [&](const char *data, qint64 size) {
                while (size > 0) {
                    quint32 done = 0;
                    const quint32 chunk = quint32(qMin<qint64>(size, 1 << 30));
                    if (out->Write(data, chunk, &done) != S_OK || done == 0) {
                        fail(tr("Cannot write file \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(path), out->errorString()));
                    }
                    data += done;
                    size -= done;
                    written += done;
                }
            };
            for (;;) {
                const void *buffer = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int r = archive_read_data_block(reader.handle(), &buffer, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                // A failed checksum is only a warning to libarchive; for an
                // installer it means the file is wrong.
                if (r != ARCHIVE_OK)
                    fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath, reader.errorString()));
                while (offset > written)
                    writeAll(zeros.constData(), qMin<qint64>(offset - written, zeros.size()));
                writeAll(static_cast<const char *>(buffer), qint64(size));
                progress(m_done + quint64(written));
            }
            if (!m_raw && written != info.size) {
                fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath,
                     tr("the data ends after %1 of %2 bytes").arg(written).arg(info.size)));
            }
            if (info.hasMtime) {
                const QDateTime mtime = QDateTime::fromMSecsSinceEpoch(info.mtimeMs);
                const QDateTime atime = (info.hasAtime && info.hasCtime)
                    ? QDateTime::fromMSecsSinceEpoch(info.atimeMs) : mtime;
                file->setFileTime(atime, QFileDevice::FileAccessTime);
                file->setFileTime(mtime, QFileDevice::FileModificationTime);
            }
            file->setPermissions(permissionsOf(info.mode));
        }
        QString error;
        if (!renameOverwrite(temporary, path, &error))
            fail(tr("Cannot open file \"%1\" for writing: %2").arg(QDir::toNativeSeparators(path), error));
        remover.keep = true;
        guard.release();
        m_done += quint64(qMax<qint64>(0, info.size));
    }
}

void ExtractRun::finishDirectories()
{
    // Deepest first, after everything was written into them: a read-only
    // directory must not stop its own content, and writing changes its times.
    std::sort(m_directories.begin(), m_directories.end(), [](const EntryInfo &a, const EntryInfo &b) {
        return a.itemPath.size() > b.itemPath.size();
    });
    for (const EntryInfo &dir : qAsConst(m_directories)) {
        if (dir.hasMtime) {
            struct timespec times[2];
            const qint64 atime = (dir.hasAtime && dir.hasCtime) ? dir.atimeMs : dir.mtimeMs;
            times[0].tv_sec = atime / 1000;
            times[0].tv_nsec = (atime % 1000) * 1000000;
            times[1].tv_sec = dir.mtimeMs / 1000;
            times[1].tv_nsec = (dir.mtimeMs % 1000) * 1000000;
            ::utimensat(AT_FDCWD, QFile::encodeName(dir.itemPath).constData(), times, 0);
        }
        QFile::setPermissions(dir.itemPath, permissionsOf(dir.mode)
                                               | QFileDevice::ExeUser | QFileDevice::WriteUser);
    }
}

} // namespace Lib7z
