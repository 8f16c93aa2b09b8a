#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/fileengine.h"
#include "binarycontent/lib7zsegments_p.h"
#include "binarycontent/lib7z_p.h"
#include "foundation/testswitches.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <private/qabstractfileengine_p.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace Lib7z {

static QString tr(const char *text)
{
    return QCoreApplication::translate("ExtractCallbackImpl", text);
}

// Messages reported while the current thread extracts; a failure text found
// here explains the failure better than a bare result code, and unlike the
// process-wide last error it cannot come from another extraction.
static thread_local QString t_runError;
static thread_local ExtractStatistics t_statistics;

ExtractStatistics lastExtractStatistics()
{
    return t_statistics;
}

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

static bool isBelow(const QString &path, const QString &root)
{
    return path == root || root == QLatin1String("/")
        || path.startsWith(root + QLatin1Char('/'));
}

// The path with the part that exists in its canonical form (links resolved)
// and the rest as written.
static QString physicalPath(const QString &absolute)
{
    QString path = QDir::cleanPath(absolute);
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty()) {
            if (rest.isEmpty())
                return canonical;
            return canonical == QLatin1String("/") ? canonical + rest
                                                   : canonical + QLatin1Char('/') + rest;
        }
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QDir::cleanPath(absolute);
        rest = rest.isEmpty() ? path.mid(slash + 1) : path.mid(slash + 1) + QLatin1Char('/') + rest;
        path = slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
}

// The target of the link at path as stored; null when path is no link.
static QString storedLinkTarget(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return QString();
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
    if (n <= 0)
        return QString();
    return QFile::decodeName(target.left(int(n)));
}

QString ExtractRun::followLinks(QString current, const QString &relative,
                                const QHash<QString, QString> &pending, QSet<QString> *visited)
{
    // As the kernel does it: each part in turn from where the previous one
    // led, a link replaced by its target, ".." from the place reached. It
    // gives up after as many links as the kernel follows.
    int followed = 0;
    QStringList parts = relative.split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString part = parts.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            const int slash = current.lastIndexOf(QLatin1Char('/'));
            current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
            continue;
        }
        const QString next = current == QLatin1String("/") ? current + part
                                                           : current + QLatin1Char('/') + part;
        if (visited)
            visited->insert(next);
        const auto p = pending.constFind(next);
        const QString link = p != pending.cend() ? p.value() : storedLinkTarget(next);
        if (link.isNull()) {
            current = next;
            continue;
        }
        if (++followed > 40)
            return QString();
        if (link.startsWith(QLatin1Char('/')))
            current = QStringLiteral("/");
        parts = link.split(QLatin1Char('/')) + parts;
    }
    return current;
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

// What temporaryName() makes for one of the names, and nothing else: the
// dot, the name, a dot, base-36 digits, ".part"; or the short form used for
// long names.
static bool isPartialOf(const QString &entry, const QSet<QString> &names, bool anyLongName)
{
    static const QRegularExpression random(QStringLiteral("^[0-9a-z]{1,13}$"));
    const QLatin1String suffix(".part");
    if (!entry.startsWith(QLatin1Char('.')) || !entry.endsWith(suffix))
        return false;
    const QString stem = entry.mid(1, entry.size() - 1 - suffix.size());
    if (anyLongName && stem.startsWith(QLatin1String("lib7z-"))
        && random.match(stem.mid(6)).hasMatch())
        return true;
    const int dot = stem.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && random.match(stem.mid(dot + 1)).hasMatch()
        && names.contains(stem.left(dot));
}

void ExtractRun::removeStalePartials(const QString &directory)
{
    if (m_cleanedDirectories.contains(directory))
        return;
    m_cleanedDirectories.insert(directory);
    // A run that was killed leaves the files it was writing under their
    // private names; they would stay hidden in the tree for good.
    const QSet<QString> names = m_itemNames.value(directory);
    if (names.isEmpty())
        return;
    const bool anyLongName = std::any_of(names.cbegin(), names.cend(),
                                         [](const QString &name) { return name.size() > 200; });
    const QStringList candidates = QDir(directory).entryList(
        { QStringLiteral(".*.part") }, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &entry : candidates) {
        if (!isPartialOf(entry, names, anyLongName))
            continue;
        const QByteArray native = QFile::encodeName(directory + QLatin1Char('/') + entry);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlink(native.constData());
    }
}

void ExtractRun::noteItemNames()
{
    for (const EntryInfo &info : qAsConst(m_entries)) {
        QString relative;
        if ((info.kind != EntryInfo::File && info.kind != EntryInfo::Symlink)
            || !cleanItemPath(info.itemPath, &relative) || relative.isEmpty())
            continue;
        const QFileInfo item(m_absoluteTarget + QLatin1Char('/') + relative);
        m_itemNames[item.absolutePath()].insert(item.fileName());
    }
}

static QString stagingPrefix(const QFileInfo &target)
{
    return QLatin1Char('.') + target.fileName() + QLatin1String(".lib7z-");
}

// The staging folder of a run is locked while the run uses it; one that
// nobody holds was left by a run that was killed.
static void removeStaleStaging(const QFileInfo &target)
{
    static const QRegularExpression suffix(QStringLiteral("^[0-9A-Za-z]{6}$"));
    const QString prefix = stagingPrefix(target);
    const QString parent = target.absolutePath();
    // Plain readdir: the parent may hold thousands of siblings (a repository's
    // packages side by side), and a filtered QDir listing pays a file
    // information and a locked pattern match for each. What is not a folder,
    // or is a link, fails the O_DIRECTORY | O_NOFOLLOW open below.
    QStringList candidates;
    if (DIR *dir = ::opendir(QFile::encodeName(parent).constData())) {
        const QByteArray nativePrefix = QFile::encodeName(prefix);
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, nativePrefix.constData(),
                             size_t(nativePrefix.size())) == 0) {
                candidates.append(QFile::decodeName(entry->d_name));
            }
        }
        ::closedir(dir);
    }
    for (const QString &entry : candidates) {
        if (!suffix.match(entry.mid(prefix.size())).hasMatch())
            continue;
        const QString path = parent + QLatin1Char('/') + entry;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            QDir(path).removeRecursively();
        }
        ::close(fd);
    }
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
    // The decoder trusts the start header as it finds it; a damaged one
    // would be read as if it were right.
    const QString damage = sevenZipStartHeaderDamage(m_device);
    if (!damage.isEmpty()) {
        fail(QCoreApplication::translate("Lib7z", "Cannot open archive \"%1\": %2")
                 .arg(m_device->fileName(), damage));
    }
    // Reading only the headers decodes nothing: libarchive passes over the
    // data of entries that are never read. False when it stumbles after the
    // first entry.
    auto list = [&](bool decode) {
        m_entries.clear();
        m_total = 0;
        Reader reader(m_device, 64 * 1024);
        if (!reader.open())
            fail(cannotOpen);
        for (int index = 0;; ++index) {
            struct archive_entry *entry = nullptr;
            const int r = archive_read_next_header(reader.handle(), &entry);
            if (r == ARCHIVE_EOF) {
                if (index == 0 && !reader.isAcceptedFormat() && !has7zSignature(m_device))
                    fail(cannotOpen);
                return true;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (index == 0 || decode)
                    fail(cannotOpen);
                return false;
            }
            if (index == 0) {
                if (!reader.isAcceptedFormat())
                    fail(cannotOpen);
                m_raw = reader.isRawStream();
            }
            m_entries.append(describeEntry(entry, index, m_raw));
            m_total += quint64(qMax<qint64>(0, m_entries.last().size));
            if (m_raw)
                return true;
            if (decode) {
                const void *buffer = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                int d = ARCHIVE_OK;
                while ((d = archive_read_data_block(reader.handle(), &buffer, &size, &offset))
                       == ARCHIVE_OK) {
                }
                if (d != ARCHIVE_EOF)
                    fail(cannotOpen);
            }
        }
    };
    // libarchive cannot pass over a megabyte or more of data in a block to
    // reach a link that follows it ("Truncated 7-Zip file body"), yet reads
    // the same archive item by item. Such an archive is listed again, decoding
    // as it goes, and extracted by one reader, which reads every item.
    m_decodedToList = !list(false);
    if (m_decodedToList)
        list(true);
}

void ExtractRun::progress(quint64 done)
{
    // The callback hears one measure that only grows and ends at the total:
    // a caller that reports less than before leaves the figure as it was.
    m_reported = qMax(m_reported, qMin(done, m_total));
    const HRESULT result = m_callback->SetCompleted(m_reported);
    if (result != S_OK)
        fail(describeForRun(result));
}

static QString linkOutsideMessage(const EntryInfo &info)
{
    return tr("Refusing to extract \"%1\": it is a link to \"%2\", outside the target "
              "directory.").arg(info.itemPath, info.linkTarget);
}

static QString throughLinkMessage(const EntryInfo &info)
{
    return tr("Refusing to extract \"%1\": it would be written through a link that leaves "
              "the target directory.").arg(info.itemPath);
}

QString ExtractRun::physicalDirectoryOf(const EntryInfo &info)
{
    const QString relativeDir = QFileInfo(info.relativePath).path();
    if (m_physicalTarget.isEmpty()) {
        m_physicalTarget = physicalPath(m_target);
        m_lastRelativeDir.clear();
    }
    if (m_lastRelativeDir.isEmpty() || relativeDir != m_lastRelativeDir) {
        m_lastRelativeDir = relativeDir;
        m_lastPhysicalDir = followLinks(m_physicalTarget, relativeDir, {}, nullptr);
    }
    return m_lastPhysicalDir;
}

void ExtractRun::checkLink(const EntryInfo &info, const QString &physicalDir)
{
    const QString linkPath = physicalDir + QLatin1Char('/') + QFileInfo(info.relativePath).fileName();
    QSet<QString> visited;
    const QString reached = followLinks(physicalDir, info.linkTarget, {}, &visited);
    if (!reached.isNull() && !isBelow(reached, m_physicalTarget)) {
        fail(linkOutsideMessage(info));
    }
    // Links placed before whose way leads through this path lead elsewhere
    // once it is a link.
    const QHash<QString, QString> pending { { linkPath, info.linkTarget } };
    QVector<QPair<int, QSet<QString>>> rechecked;
    for (int i : m_linkDependents.value(linkPath)) {
        const PlacedLink &earlier = m_links.at(i);
        if (!earlier.present)
            continue;
        QSet<QString> further;
        const QString now = followLinks(earlier.directory, earlier.target, pending, &further);
        if (!now.isNull() && !isBelow(now, m_physicalTarget)) {
            fail(tr("Refusing to extract \"%1\": the link \"%2\" would then lead outside the "
                    "target directory.").arg(info.itemPath, earlier.itemPath));
        }
        rechecked.append(qMakePair(i, further));
    }
    // Their way now also runs through what this link leads to.
    for (const auto &link : qAsConst(rechecked))
        noteLinkVisited(link.first, link.second);
    m_pendingLink = PlacedLink { physicalDir, info.linkTarget, info.itemPath, true };
    m_pendingLinkVisited = visited;
}

void ExtractRun::noteLinkVisited(int link, const QSet<QString> &paths)
{
    for (const QString &path : paths) {
        QVector<int> &dependents = m_linkDependents[path];
        if (!dependents.contains(link))
            dependents.append(link);
    }
}

void ExtractRun::notePlaced(const EntryInfo &info, const QString &physicalDir)
{
    const QString path = physicalDir + QLatin1Char('/') + QFileInfo(info.relativePath).fileName();
    // Whatever was there before is replaced.
    const auto previous = m_linkAt.find(path);
    const bool replacesLink = previous != m_linkAt.end();
    if (replacesLink) {
        m_links[previous.value()].present = false;
        m_linkAt.erase(previous);
    }
    if (info.kind == EntryInfo::Symlink) {
        m_links.append(m_pendingLink);
        m_linkAt.insert(path, m_links.size() - 1);
        noteLinkVisited(m_links.size() - 1, m_pendingLinkVisited);
    }
    if (replacesLink || info.kind == EntryInfo::Symlink)
        m_physicalTarget.clear(); // folders may lead elsewhere now
}

void ExtractRun::checkInside(const QString &directory, const EntryInfo &info)
{
    // Items of one directory come one after another: a directory found inside
    // stays inside until this run creates a link.
    if (directory == m_checkedDirectory)
        return;
    if (m_canonicalTarget.isEmpty())
        m_canonicalTarget = QFileInfo(m_target).canonicalFilePath();
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || m_canonicalTarget.isEmpty()
        || (canonical != m_canonicalTarget
            && !canonical.startsWith(m_canonicalTarget + QLatin1Char('/'))
            && m_canonicalTarget != QLatin1String("/"))) {
        fail(throughLinkMessage(info));
    }
    m_checkedDirectory = directory;
}

QString ExtractRun::prepareItem(const EntryInfo &info, DirectoryGuard &guard)
{
    m_callback->m_currentIndex = quint32(info.index);
    const QString P = QFileInfo(m_absoluteTarget + QLatin1Char('/') + info.relativePath).absoluteFilePath();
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

// Access and modification time as the item gives them; without its creation
// and access times the modification time stands for all.
static void fileTimes(const EntryInfo &info, struct timespec times[2])
{
    const qint64 atime = (info.hasAtime && info.hasCtime) ? info.atimeMs : info.mtimeMs;
    times[0].tv_sec = atime / 1000;
    times[0].tv_nsec = (atime % 1000) * 1000000;
    times[1].tv_sec = info.mtimeMs / 1000;
    times[1].tv_nsec = (info.mtimeMs % 1000) * 1000000;
}

static void applyAttributes(QFile *file, const EntryInfo &info)
{
    if (info.hasMtime && file->handle() >= 0) {
        // Both times in one call on a local file.
        struct timespec times[2];
        fileTimes(info, times);
        ::futimens(file->handle(), times);
    } else if (info.hasMtime) {
        const QDateTime mtime = QDateTime::fromMSecsSinceEpoch(info.mtimeMs);
        const QDateTime atime = (info.hasAtime && info.hasCtime)
            ? QDateTime::fromMSecsSinceEpoch(info.atimeMs) : mtime;
        file->setFileTime(atime, QFileDevice::FileAccessTime);
        file->setFileTime(mtime, QFileDevice::FileModificationTime);
    }
    file->setPermissions(permissionsOf(info.mode));
}

void ExtractRun::decodeInto(struct archive *a, const EntryInfo &info, QFile *file,
                            const QString &shownPath, bool checkSize,
                            const std::function<void(qint64)> &onProgress)
{
    decodeData(a, info, [&](const char *data, qint64 size) {
        while (size > 0) {
            const qint64 done = file->write(data, size);
            if (done <= 0) {
                fail(tr("Cannot write file \"%1\": %2")
                         .arg(QDir::toNativeSeparators(shownPath), file->errorString()));
            }
            data += done;
            size -= done;
        }
    }, checkSize, onProgress);
    if (!file->flush())
        fail(tr("Cannot write file \"%1\": %2").arg(QDir::toNativeSeparators(shownPath),
                                                    file->errorString()));
}

void ExtractRun::decodeData(struct archive *a, const EntryInfo &info,
                            const std::function<void(const char *, qint64)> &write,
                            bool checkSize, const std::function<void(qint64)> &onProgress)
{
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 written = 0;
    auto writeAll = [&](const char *data, qint64 size) {
        write(data, size);
        written += size;
    };
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        // A failed checksum is only a warning to libarchive; for an installer
        // it means the file is wrong.
        if (r != ARCHIVE_OK) {
            const char *text = archive_error_string(a);
            fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath,
                 text ? QString::fromUtf8(text) : tr("the data is damaged")));
        }
        while (offset > written)
            writeAll(zeros.constData(), qMin<qint64>(offset - written, zeros.size()));
        writeAll(static_cast<const char *>(buffer), qint64(size));
        onProgress(written);
    }
    if (checkSize && written != info.size) {
        fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath,
             tr("the data ends after %1 of %2 bytes").arg(written).arg(info.size)));
    }
}

// Where the bytes of each file come from.
class ExtractRun::Source
{
public:
    virtual ~Source() = default;
    // Called for every entry, in order, before it is placed.
    virtual void advance(int index) = 0;
    // A complete file with the entry's content, to be renamed to path.
    virtual QString produce(const EntryInfo &info, const QString &path, const QString &directory) = 0;
    // True when the produced file may live on another file system than path.
    virtual bool mayNeedCopy() const { return false; }
    // The bytes dealt with, the measure of the run's progress, once the
    // items holding placed bytes are in place.
    virtual quint64 completed(quint64 placed) const { return placed; }
};

// One reader, decoding entry after entry straight into the target folder.
class ExtractRun::SequentialSource : public Source
{
public:
    explicit SequentialSource(ExtractRun *run)
        : m_run(run), m_reader(run->m_device)
    {
        if (!m_reader.open())
            fail(QCoreApplication::translate("Lib7z", "Cannot open archive \"%1\".")
                     .arg(run->m_device->fileName()));
        run->m_callback->m_archive = m_reader.handle();
    }
    ~SequentialSource() override { m_run->m_callback->m_archive = nullptr; }

    void advance(int index) override
    {
        struct archive_entry *entry = nullptr;
        const int r = archive_read_next_header(m_reader.handle(), &entry);
        if (r == ARCHIVE_EOF || (r != ARCHIVE_OK && r != ARCHIVE_WARN)) {
            fail(tr("Cannot extract \"%1\": %2").arg(m_run->m_entries.at(index).itemPath,
                 r == ARCHIVE_EOF ? tr("the archive ended early") : m_reader.errorString()));
        }
    }

    QString produce(const EntryInfo &info, const QString &path, const QString &directory) override
    {
        const QString temporary = temporaryName(directory, QFileInfo(path).fileName());
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            fail(tr("Cannot open file \"%1\" for writing: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        try {
            const quint64 base = m_run->m_done;
            decodeInto(m_reader.handle(), info, &file, path, !m_run->m_raw,
                       [&](qint64 written) { m_run->progress(base + quint64(written)); });
            applyAttributes(&file, info);
        } catch (...) {
            file.remove();
            throw;
        }
        return temporary;
    }

private:
    ExtractRun *m_run;
    Reader m_reader;
};

// Writes a folder's output, given in order, into the staged files of the
// items it covers; keeps each item's checksum of the bytes it wrote.
class FolderWriter
{
public:
    struct Item { int index; qint64 offset; qint64 size; QString path; };
    struct Part { int index; quint32 crc; qint64 length; };

    FolderWriter(const QVector<Item> &items, qint64 start) : m_items(items), m_position(start)
    {
        while (m_next < m_items.size()
               && m_items.at(m_next).offset + m_items.at(m_next).size <= m_position)
            ++m_next;
    }
    ~FolderWriter() { closeCurrent(); }
    FolderWriter(const FolderWriter &) = delete;
    FolderWriter &operator=(const FolderWriter &) = delete;

    bool write(const char *data, qint64 size)
    {
        while (size > 0) {
            if (m_next >= m_items.size())
                return false; // more output than the items hold
            const Item &item = m_items.at(m_next);
            if (m_position < item.offset)
                return false;
            if (m_fd < 0) {
                m_fd = ::open(QFile::encodeName(item.path).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (m_fd < 0)
                    return false;
                m_crc = crc32_z(0, nullptr, 0);
                m_length = 0;
            }
            const qint64 n = qMin(size, item.offset + item.size - m_position);
            qint64 done = 0;
            while (done < n) {
                const ssize_t w = ::pwrite(m_fd, data + done, size_t(n - done),
                                           off_t(m_position - item.offset + done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
            m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), size_t(n)));
            m_length += n;
            m_position += n;
            data += n;
            size -= n;
            if (m_position == item.offset + item.size) {
                if (!closeCurrent())
                    return false;
                ++m_next;
            }
        }
        return true;
    }
    // Ends the part of the item being written (the segment ended inside it).
    bool finish() { return closeCurrent(); }
    const QVector<Part> &parts() const { return m_parts; }

private:
    bool closeCurrent()
    {
        if (m_fd < 0)
            return true;
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        m_parts.append({ m_items.at(m_next).index, m_crc, m_length });
        return ok;
    }

    QVector<Item> m_items;
    qint64 m_position;
    int m_next = 0;
    int m_fd = -1;
    quint32 m_crc = 0;
    qint64 m_length = 0;
    QVector<Part> m_parts;
};

static void applyAttributes(const QString &path, const EntryInfo &info)
{
    const QByteArray native = QFile::encodeName(path);
    if (info.hasMtime) {
        struct timespec times[2];
        fileTimes(info, times);
        ::utimensat(AT_FDCWD, native.constData(), times, 0);
    }
    QFile::setPermissions(path, permissionsOf(info.mode));
}

// Where the archive's bytes are, for readers that open it anew: a file of its
// own, or the stretch of the installer's file that an "installer://" path is
// served from.
struct ArchiveLocation
{
    QString path;
    qint64 start = 0;
    qint64 size = 0;
    bool inPayload = false;

    // A device of the caller's own over the archive; null with error set when
    // it cannot be opened.
    std::unique_ptr<QIODevice> open(QString *error) const
    {
        if (inPayload) {
            auto resource = std::make_unique<Korvex::Resource>(
                path, Range::fromStartAndLength(start, size));
            if (resource->open())
                return resource;
            *error = resource->errorString();
            return nullptr;
        }
        auto file = std::make_unique<QFile>(path);
        if (file->open(QIODevice::ReadOnly))
            return file;
        *error = file->errorString();
        return nullptr;
    }

    // Opens file for positional reads over the archive (see span()).
    bool openForReads(QFile *file) const
    {
        if (!inPayload) {
            file->setFileName(path);
            return file->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        }
        // The payload's own file, read as its resources read it: locally,
        // past any file engine.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        return false;
    }
    ArchiveSpan span(const QFile &file) const { return ArchiveSpan(file.handle(), start, size); }
};

// Several decoders over the same archive file, each decoding into a staging
// folder: runs of whole solid blocks through libarchive, and the segments of
// an LZMA2 block that has dictionary resets through liblzma. Only the
// extracting thread touches the target folder and calls the hooks, in archive
// order; it waits for each file's data as it gets to it.
class ExtractRun::ParallelSource : public Source
{
public:
    ParallelSource(ExtractRun *run, const ArchiveLocation &location, const SevenZipLayout &layout,
                   const QVector<QVector<Lzma2Segment>> &segments, const QString &staging,
                   int workers)
        : m_run(run), m_archivePath(run->m_device->fileName()), m_location(location)
        , m_layout(layout)
        , m_segments(segments), m_staging(staging), m_slots(run->m_entries.size())
        , m_folders(layout.folders)
    {
        QVector<qint64> folderSize(layout.folders, 0);
        qint64 total = 0;
        for (int i = 0; i < layout.folderOfItem.size(); ++i) {
            const int f = layout.folderOfItem.at(i);
            if (f < 0)
                continue;
            folderSize[f] += layout.sizeOfItem.at(i);
            total += layout.sizeOfItem.at(i);
            FolderState &state = m_folders[f];
            if (state.firstItem < 0)
                state.firstItem = i;
            state.lastItem = i;
            state.items.append({ i, layout.offsetOfItem.at(i), layout.sizeOfItem.at(i), stagedPath(i) });
        }
        // Segmented blocks become one task per segment. The other blocks are
        // cut into contiguous runs of about equal size: a libarchive reader
        // passes over the blocks before its run without decoding them, but
        // not over blocks between two that it decodes.
        const qint64 share = total / qMax(1, workers);
        int runFirst = -1, runLast = -1;
        qint64 runSize = 0;
        auto flush = [&] {
            if (runFirst >= 0)
                m_tasks.append({ Task::Whole, -1, -1, runFirst, runLast });
            runFirst = runLast = -1;
            runSize = 0;
        };
        for (int f = 0; f < layout.folders; ++f) {
            FolderState &state = m_folders[f];
            if (state.firstItem < 0)
                continue;
            if (m_segments.value(f).size() >= 2) {
                flush();
                state.segmentsLeft = m_segments.at(f).size();
                for (int s = 0; s < m_segments.at(f).size(); ++s)
                    m_tasks.append({ Task::Segment, f, s, state.firstItem, state.lastItem });
                for (const FolderWriter::Item &item : qAsConst(state.items)) {
                    Slot &slot = m_slots[item.index];
                    for (const Lzma2Segment &segment : m_segments.at(f)) {
                        if (segment.unpackStart < item.offset + item.size
                            && segment.unpackEnd > item.offset)
                            ++slot.partsLeft;
                    }
                    slot.parts.resize(slot.partsLeft);
                }
                continue;
            }
            if (runFirst >= 0 && runSize >= share)
                flush();
            if (runFirst < 0)
                runFirst = state.firstItem;
            runLast = state.lastItem;
            runSize += folderSize.at(f);
        }
        flush();
        const int threads = qMin(workers, m_tasks.size());
        bool whole = false;
        for (const Task &task : qAsConst(m_tasks))
            whole = whole || task.kind == Task::Whole;
        // When one or two threads decode everything, the small files they
        // decode are written by a few threads of their own, so that decoding
        // never waits for the file system. More decoders write their files
        // faster themselves than through the queue.
        const int writers = (whole && threads <= 2) ? qBound(1, QThread::idealThreadCount() / 2, 3) : 0;
        // Each writer creates its files in a folder of its own: files made
        // in one folder by several threads wait for each other.
        QStringList writerFolders;
        for (int t = 0; t < writers; ++t) {
            const QString folder = m_staging + QLatin1String("/w") + QString::number(t);
            if (QDir().mkdir(folder))
                writerFolders.append(folder);
        }
        m_decoderCount = threads;
        m_threadCount = threads + writerFolders.size();
        m_pipelined = !writerFolders.isEmpty();
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this] { workLoop(); });
        for (const QString &folder : qAsConst(writerFolders))
            m_threads.emplace_back([this, folder] { writeLoop(folder); });
    }

    ~ParallelSource() override
    {
        {
            QMutexLocker locker(&m_mutex);
            m_abort.storeRelease(1);
            m_taskChanged.wakeAll();
            m_queueNotEmpty.wakeAll();
            m_queueNotFull.wakeAll();
        }
        for (std::thread &t : m_threads)
            t.join();
        t_statistics.fallbacks = m_fallbacks.loadRelaxed();
    }

    void advance(int) override {}
    bool mayNeedCopy() const override { return true; }
    // The decoders run ahead of the placing: their bytes are the measure,
    // and a placed item has always been decoded.
    quint64 completed(quint64 placed) const override
    {
        return qMax(placed, quint64(qMax<qint64>(0, m_decoded.loadAcquire())));
    }

    QString produce(const EntryInfo &info, const QString &path, const QString &directory) override
    {
        if (m_layout.folderOfItem.at(info.index) < 0) {
            // No data: an empty file.
            const QString temporary = temporaryName(directory, QFileInfo(path).fileName());
            QFile file(temporary);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                fail(tr("Cannot open file \"%1\" for writing: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString()));
            }
            applyAttributes(&file, info);
            return temporary;
        }
        QMutexLocker locker(&m_mutex);
        Slot &slot = m_slots[info.index];
        m_awaited = info.index;
        while (!slot.ready && slot.error.isEmpty()) {
            if (m_finishedThreads == m_threadCount) {
                slot.error = tr("Cannot extract \"%1\".").arg(info.itemPath);
                break;
            }
            m_changed.wait(&m_mutex, 50);
            locker.unlock();
            m_run->progress(completed(m_run->m_done));
            locker.relock();
        }
        m_awaited = -1;
        if (!slot.error.isEmpty())
            fail(slot.error);
        return slot.path;
    }

private:
    struct Task
    {
        enum Kind { Whole, Segment, X86Pass };
        Kind kind;
        int folder;
        int segment;
        int first, last; // items
    };
    struct Slot
    {
        bool ready = false;
        QString path;
        QString error;
        int partsLeft = 0;
        QVector<QPair<quint32, qint64>> parts; // checksum and length, in order
    };
    struct FolderState
    {
        int firstItem = -1, lastItem = -1;
        QVector<FolderWriter::Item> items;
        int segmentsLeft = 0;
        bool failed = false;
    };
    struct Aborted {};
    struct Pending { int index = -1; QByteArray data; };
    static constexpr qint64 s_smallFile = 1 << 20;
    static constexpr qint64 s_queueBytes = 32 << 20;

    QString stagedPath(int index) const { return m_staging + QLatin1Char('/') + QString::number(index); }

    void workLoop()
    {
        for (;;) {
            Task task;
            {
                QMutexLocker locker(&m_mutex);
                while (m_tasks.isEmpty() && m_activeTasks > 0 && !m_abort.loadAcquire())
                    m_taskChanged.wait(&m_mutex);
                if (m_tasks.isEmpty() || m_abort.loadAcquire())
                    break;
                task = m_tasks.takeFirst();
                ++m_activeTasks;
            }
            switch (task.kind) {
            case Task::Whole: work(task.first, task.last); break;
            case Task::Segment: decodeSegment(task.folder, task.segment); break;
            case Task::X86Pass: filterX86(task.folder); break;
            }
            QMutexLocker locker(&m_mutex);
            --m_activeTasks;
            m_taskChanged.wakeAll();
        }
        QMutexLocker locker(&m_mutex);
        ++m_finishedThreads;
        ++m_finishedWorkers;
        m_taskChanged.wakeAll();
        m_queueNotEmpty.wakeAll();
        m_changed.wakeAll();
    }

    // With the lock held: the extracting thread waits only for one slot.
    void slotChanged(int index)
    {
        if (index == m_awaited)
            m_changed.wakeAll();
    }

    // Hands a small file decoded into memory to the writers; waits while the
    // queue holds its fill.
    void enqueue(int index, QByteArray data)
    {
        QMutexLocker locker(&m_mutex);
        while (m_queuedBytes > 0 && m_queuedBytes + data.size() > s_queueBytes
               && !m_abort.loadAcquire()) {
            ++m_fullWaiters;
            m_queueNotFull.wait(&m_mutex);
            --m_fullWaiters;
        }
        m_queuedBytes += data.size();
        m_queue.append({ index, std::move(data) });
        if (m_idleWriters > 0)
            m_queueNotEmpty.wakeOne();
    }

    void writeLoop(const QString &folder)
    {
        for (;;) {
            Pending pending;
            {
                QMutexLocker locker(&m_mutex);
                while (m_queue.isEmpty() && m_finishedWorkers < m_decoderCount
                       && !m_abort.loadAcquire()) {
                    ++m_idleWriters;
                    m_queueNotEmpty.wait(&m_mutex);
                    --m_idleWriters;
                }
                if (m_queue.isEmpty() || m_abort.loadAcquire())
                    break;
                pending = m_queue.takeFirst();
                m_queuedBytes -= pending.data.size();
                if (m_fullWaiters > 0)
                    m_queueNotFull.wakeAll();
            }
            const QString path = folder + QLatin1Char('/') + QString::number(pending.index);
            const QString error = writeStaged(pending, path);
            QMutexLocker locker(&m_mutex);
            Slot &slot = m_slots[pending.index];
            if (error.isEmpty()) {
                slot.ready = true;
                slot.path = path;
            } else {
                slot.error = error;
            }
            slotChanged(pending.index);
        }
        QMutexLocker locker(&m_mutex);
        ++m_finishedThreads;
        m_changed.wakeAll();
    }

    // One open, one write, the attributes through the same descriptor.
    QString writeStaged(const Pending &pending, const QString &path)
    {
        const EntryInfo &info = m_run->m_entries.at(pending.index);
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return tr("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(strerror(errno)));
        }
        const char *data = pending.data.constData();
        qint64 left = pending.data.size();
        QString error;
        while (left > 0 && error.isEmpty()) {
            const ssize_t n = ::write(fd, data, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = tr("Cannot write file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path),
                                 QString::fromLocal8Bit(strerror(n < 0 ? errno : ENOSPC)));
            }
            data += qMax<ssize_t>(n, 0);
            left -= qMax<ssize_t>(n, 0);
        }
        if (error.isEmpty()) {
            if (info.hasMtime) {
                struct timespec times[2];
                fileTimes(info, times);
                ::futimens(fd, times);
            }
            ::fchmod(fd, mode_t(info.mode & 0777 & ~quint32(processUmask())));
        }
        if (::close(fd) != 0 && error.isEmpty()) {
            error = tr("Cannot write file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(strerror(errno)));
        }
        if (!error.isEmpty())
            ::unlink(QFile::encodeName(path).constData());
        return error;
    }

    // With the lock held: an item of a segmented block is complete; its
    // checksum decides whether it counts, else the block is decoded again the
    // ordinary way.
    bool completeItem(int folder, int index)
    {
        Slot &slot = m_slots[index];
        if (m_layout.hasCrcOfItem.at(index)) {
            quint32 crc = slot.parts.isEmpty() ? 0 : slot.parts.first().first;
            for (int k = 1; k < slot.parts.size(); ++k)
                crc = quint32(crc32_combine(crc, slot.parts.at(k).first, z_off_t(slot.parts.at(k).second)));
            if (crc != m_layout.crcOfItem.at(index)) {
                m_folders[folder].failed = true;
                return false;
            }
        }
        applyAttributes(stagedPath(index), m_run->m_entries.at(index));
        slot.path = stagedPath(index);
        slot.ready = true;
        slotChanged(index);
        return true;
    }

    // With the lock held: a task of a segmented block ended.
    void segmentTaskEnded(int folder)
    {
        FolderState &state = m_folders[folder];
        if (--state.segmentsLeft > 0 || m_abort.loadAcquire())
            return;
        if (state.failed) {
            // Decode the whole block again the way it is decoded without
            // segments; that reports any damage as it always did.
            for (const FolderWriter::Item &item : qAsConst(state.items)) {
                if (!m_slots.at(item.index).ready)
                    QFile::remove(item.path);
            }
            m_tasks.prepend({ Task::Whole, folder, -1, state.firstItem, state.lastItem });
            m_fallbacks.fetchAndAddRelaxed(1);
        } else if (m_layout.folderInfo.at(folder).method == SevenZipFolder::Lzma2X86) {
            m_tasks.prepend({ Task::X86Pass, folder, -1, state.firstItem, state.lastItem });
        }
        m_taskChanged.wakeAll();
    }

    void decodeSegment(int folder, int segmentIndex)
    {
        const Lzma2Segment &segment = m_segments.at(folder).at(segmentIndex);
        const SevenZipFolder &info = m_layout.folderInfo.at(folder);
        const bool filtered = info.method == SevenZipFolder::Lzma2X86;
        QVector<FolderWriter::Part> parts;
        bool ok = false;
        {
            QFile file;
            if (m_location.openForReads(&file)) {
                FolderWriter writer(m_folders.at(folder).items, segment.unpackStart);
                ok = decodeLzma2Segment(m_location.span(file), info, segment,
                                        [&](const char *data, qint64 size) {
                    if (m_abort.loadAcquire())
                        return false;
                    if (!filtered)
                        m_decoded.fetchAndAddRelaxed(size);
                    return writer.write(data, size);
                });
                ok = writer.finish() && ok;
                parts = writer.parts();
            }
        }
        QMutexLocker locker(&m_mutex);
        FolderState &state = m_folders[folder];
        if (!ok)
            state.failed = true;
        for (const FolderWriter::Part &part : qAsConst(parts)) {
            Slot &slot = m_slots[part.index];
            int first = 0;
            while (first < m_segments.at(folder).size()
                   && m_segments.at(folder).at(first).unpackEnd <= m_layout.offsetOfItem.at(part.index))
                ++first;
            const int k = segmentIndex - first;
            if (k < 0 || k >= slot.parts.size()) {
                state.failed = true;
                continue;
            }
            slot.parts[k] = qMakePair(part.crc, part.length);
            if (--slot.partsLeft == 0 && !filtered && !state.failed)
                completeItem(folder, part.index);
        }
        segmentTaskEnded(folder);
    }

    // The branch filter runs over the whole block in order, in place over the
    // staged files that the segments filled.
    void filterX86(int folder)
    {
        const QVector<FolderWriter::Item> &items = m_folders.at(folder).items;
        bool ok = true;
        QVector<FolderWriter::Part> parts;
        {
            X86Filter filter;
            FolderWriter writer(items, items.isEmpty() ? 0 : items.first().offset);
            QByteArray buffer(1 << 20, Qt::Uninitialized), out;
            for (int k = 0; k < items.size() && ok; ++k) {
                QFile in(items.at(k).path);
                ok = in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                qint64 left = items.at(k).size;
                while (ok && left > 0) {
                    const qint64 n = in.read(buffer.data(), qMin<qint64>(left, buffer.size()));
                    ok = n > 0 && !m_abort.loadAcquire() && filter.run(buffer.constData(), n, false, &out)
                        && writer.write(out.constData(), out.size());
                    left -= qMax<qint64>(n, 0);
                    m_decoded.fetchAndAddRelaxed(n);
                }
            }
            ok = ok && filter.run(nullptr, 0, true, &out) && writer.write(out.constData(), out.size());
            ok = writer.finish() && ok;
            parts = writer.parts();
        }
        QMutexLocker locker(&m_mutex);
        FolderState &state = m_folders[folder];
        if (ok) {
            for (const FolderWriter::Part &part : qAsConst(parts)) {
                m_slots[part.index].parts = { qMakePair(part.crc, part.length) };
                if (!completeItem(folder, part.index))
                    break;
            }
        }
        if (!ok || state.failed) {
            state.failed = true;
            state.segmentsLeft = 1;
            segmentTaskEnded(folder);
        }
    }

    void work(int first, int last)
    {
        int current = first;
        try {
            QString error;
            const std::unique_ptr<QIODevice> file = m_location.open(&error);
            if (!file)
                fail(tr("Cannot open archive \"%1\": %2").arg(m_archivePath, error));
            Reader reader(file.get());
            if (!reader.open())
                fail(tr("Cannot open archive \"%1\": %2").arg(m_archivePath, reader.errorString()));
            for (int i = 0; i <= last; ++i) {
                if (m_abort.loadAcquire())
                    throw Aborted();
                struct archive_entry *entry = nullptr;
                const int r = archive_read_next_header(reader.handle(), &entry);
                const EntryInfo &info = m_run->m_entries.at(i);
                if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                    current = qMax(i, first);
                    fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath,
                         r == ARCHIVE_EOF ? tr("the archive ended early") : reader.errorString()));
                }
                // Entries before the run are passed over: libarchive decodes
                // nothing for entries whose data is never read.
                if (i < first || info.kind != EntryInfo::File || m_layout.folderOfItem.at(i) < 0)
                    continue;
                {
                    // A block decoded again after its segments failed keeps
                    // the files that were already found right.
                    QMutexLocker locker(&m_mutex);
                    if (m_slots.at(i).ready)
                        continue;
                }
                current = i;
                if (m_pipelined && info.size <= s_smallFile) {
                    QByteArray data;
                    data.reserve(int(info.size));
                    qint64 reported = 0;
                    decodeData(reader.handle(), info, [&](const char *bytes, qint64 size) {
                        if (data.size() + size > info.size)
                            fail(tr("Cannot extract \"%1\": %2").arg(info.itemPath, tr("the data is damaged")));
                        data.append(bytes, int(size));
                    }, true, [&](qint64 written) {
                        m_decoded.fetchAndAddRelaxed(written - reported);
                        reported = written;
                        if (m_abort.loadAcquire())
                            throw Aborted();
                    });
                    enqueue(i, std::move(data));
                    continue;
                }
                const QString staged = stagedPath(i);
                QFile out(staged);
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                    fail(tr("Cannot open file \"%1\" for writing: %2")
                             .arg(QDir::toNativeSeparators(staged), out.errorString()));
                }
                qint64 reported = 0;
                decodeInto(reader.handle(), info, &out, staged, true, [&](qint64 written) {
                    m_decoded.fetchAndAddRelaxed(written - reported);
                    reported = written;
                    if (m_abort.loadAcquire())
                        throw Aborted();
                });
                applyAttributes(&out, info);
                out.close();
                QMutexLocker locker(&m_mutex);
                m_slots[i].ready = true;
                m_slots[i].path = staged;
                slotChanged(i);
            }
        } catch (const Aborted &) {
        } catch (const SevenZipException &e) {
            failFrom(current, last, e.message());
        } catch (...) {
            failFrom(current, last, QString());
        }
    }

    void failFrom(int first, int last, const QString &message)
    {
        QMutexLocker locker(&m_mutex);
        for (int i = first; i <= last; ++i) {
            if (!m_slots[i].ready) {
                m_slots[i].error = !message.isEmpty()
                    ? message : tr("Cannot extract \"%1\".").arg(m_run->m_entries.at(i).itemPath);
            }
        }
        m_changed.wakeAll();
    }

    ExtractRun *m_run;
    QString m_archivePath;
    ArchiveLocation m_location;
    SevenZipLayout m_layout;
    QVector<QVector<Lzma2Segment>> m_segments;
    QString m_staging;
    QMutex m_mutex;
    QWaitCondition m_changed;
    QWaitCondition m_taskChanged;
    QVector<Slot> m_slots;
    QVector<FolderState> m_folders;
    QList<Task> m_tasks;
    int m_activeTasks = 0;
    int m_finishedThreads = 0;
    int m_finishedWorkers = 0;
    int m_threadCount = 0;
    int m_decoderCount = 0;
    bool m_pipelined = false;
    QWaitCondition m_queueNotEmpty;
    QWaitCondition m_queueNotFull;
    int m_idleWriters = 0;
    int m_fullWaiters = 0;
    int m_awaited = -1;
    QList<Pending> m_queue;
    qint64 m_queuedBytes = 0;
    QAtomicInteger<qint64> m_decoded = 0;
    QAtomicInt m_abort = 0;
    QAtomicInt m_fallbacks = 0;
    std::vector<std::thread> m_threads;
};

static constexpr int s_manyFiles = 64;

// Other readers open the archive anew: a file by its name, an archive in the
// payload through the file and stretch its resource reads. Either must read
// exactly the bytes the device reads.
static bool locateArchive(QFileDevice *device, ArchiveLocation *where)
{
    if (device->isSequential())
        return false;
    const QString name = device->fileName();
    if (name.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive)) {
        Range segment;
        if (!Korvex::BinaryFormatEngineHandler::instance()->locate(name, &where->path, &segment))
            return false;
        const QFileInfo file(where->path);
        if (!file.isFile() || segment.start() < 0 || segment.length() != device->size()
            || segment.end() < segment.start() || segment.end() > file.size())
            return false;
        where->start = segment.start();
        where->size = segment.length();
        where->inPayload = true;
        return true;
    }
    const QFileInfo file(name);
    if (!file.isFile() || file.size() != device->size())
        return false;
    where->path = name;
    where->size = device->size();
    return true;
}

bool ExtractRun::tryParallel()
{
    static const int maxReaders = qBound(1, QThread::idealThreadCount(), 8);
    if (m_raw || m_decodedToList || maxReaders < 2 || m_total < (8u << 20)
        || Korvex::TestSwitches::sequentialExtraction())
        return false;
    ArchiveLocation location;
    if (!locateArchive(m_device, &location))
        return false;
    const SevenZipLayout layout = sevenZipLayout(m_device);
    if (layout.folderOfItem.size() != m_entries.size())
        return false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const EntryInfo &info = m_entries.at(i);
        const int folder = layout.folderOfItem.at(i);
        // (libarchive gives a link no size; its data is its target)
        if ((folder >= 0 && info.kind == EntryInfo::File && info.size != layout.sizeOfItem.at(i))
            || (folder < 0 && info.size > 0))
            return false; // the header reads differently from libarchive's view
        if (folder >= 0 && info.kind != EntryInfo::File && info.kind != EntryInfo::Symlink)
            return false;
    }
    // Blocks with dictionary resets are cut into segments; a block whose
    // items are not all files or links with data keeps to libarchive.
    QVector<QVector<Lzma2Segment>> segments(layout.folders);
    bool anySegmented = false;
    {
        QVector<bool> plain(layout.folders, true);
        for (int i = 0; i < m_entries.size(); ++i) {
            const int folder = layout.folderOfItem.at(i);
            // A link's data (its target) is decoded with the rest and not used.
            const EntryInfo::Kind kind = m_entries.at(i).kind;
            if (folder >= 0 && ((kind != EntryInfo::File && kind != EntryInfo::Symlink)
                                || layout.sizeOfItem.at(i) <= 0))
                plain[folder] = false;
        }
        QFile archive;
        if (location.openForReads(&archive)) {
            for (int f = 0; f < layout.folders; ++f) {
                const SevenZipFolder &folder = layout.folderInfo.at(f);
                if (!plain.at(f) || folder.method == SevenZipFolder::Other
                    || folder.unpackSize < (8 << 20))
                    continue;
                segments[f] = lzma2Segments(location.span(archive), folder);
                anySegmented = anySegmented || segments.at(f).size() >= 2;
            }
        }
    }
    // One block without segments still gains from writing its many small
    // files on other threads than the one that decodes them.
    if (layout.folders < 2 && !anySegmented && m_entries.size() < s_manyFiles)
        return false;
    const QFileInfo target(m_target);
    QTemporaryDir staging(target.absolutePath() + QLatin1Char('/') + stagingPrefix(target)
                          + QLatin1String("XXXXXX"));
    if (!staging.isValid())
        return false;
    // Held while the folder is in use; the kernel lets go when the process
    // ends, however it ends.
    struct StagingLock {
        int fd;
        ~StagingLock() { if (fd >= 0) ::close(fd); }
    } stagingLock { ::open(QFile::encodeName(staging.path()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (stagingLock.fd < 0 || ::flock(stagingLock.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    int tasks = 0;
    t_statistics.parallel = true;
    for (const auto &s : qAsConst(segments)) {
        tasks += s.size() >= 2 ? s.size() : 1;
        if (s.size() >= 2) {
            ++t_statistics.segmentedFolders;
            t_statistics.segments += s.size();
        }
    }
    ParallelSource source(this, location, layout, segments, staging.path(), qMin(maxReaders, tasks));
    extractWith(source);
    return true;
}

void ExtractRun::extractWith(Source &source)
{
    for (int index = 0; index < m_entries.size(); ++index) {
        source.advance(index);
        const EntryInfo &info = m_entries.at(index);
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
                fail(linkOutsideMessage(info));
            }
        }

        // Missing folders are created through the links already in place:
        // none of them may lead out of the target.
        const QString physicalDir = physicalDirectoryOf(checked);
        if (!checked.relativePath.isEmpty() && !physicalDir.isNull()
            && !isBelow(physicalDir, m_physicalTarget))
            fail(throughLinkMessage(info));
        if (info.kind == EntryInfo::Symlink) {
            if (physicalDir.isNull()) {
                fail(linkOutsideMessage(info));
            }
            checkLink(checked, physicalDir);
        }

        const QString P = QFileInfo(m_absoluteTarget + QLatin1Char('/') + checked.relativePath)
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

        removeStalePartials(D);
        QString produced;
        if (info.kind == EntryInfo::Symlink) {
            produced = temporaryName(D, QFileInfo(path).fileName());
            m_checkedDirectory.clear();
            if (!QFile::link(info.linkTarget, produced))
                fail(tr("Cannot create link \"%1\".").arg(QDir::toNativeSeparators(path)));
        } else {
            produced = source.produce(checked, path, D);
        }
        struct Remover {
            QString path;
            ~Remover() { if (!path.isEmpty()) QFile::remove(path); }
        } remover { produced };

        QString error;
        if (!renameOverwrite(produced, path, &error)) {
            bool placed = false;
            if (source.mayNeedCopy()) {
                // Staged on another file system: copy it beside the target.
                const QString copy = temporaryName(D, QFileInfo(path).fileName());
                if (QFile::copy(produced, copy)) {
                    QFile copied(copy);
                    if (copied.open(QIODevice::ReadOnly))
                        applyAttributes(&copied, checked);
                    copied.close();
                    placed = renameOverwrite(copy, path, &error);
                    if (!placed)
                        QFile::remove(copy);
                }
            }
            if (!placed) {
                fail(tr("Cannot open file \"%1\" for writing: %2")
                         .arg(QDir::toNativeSeparators(path), error));
            }
        }
        remover.path.clear();
        guard.release();
        if (!physicalDir.isNull())
            notePlaced(checked, physicalDir);
        m_done += quint64(qMax<qint64>(0, info.size));
        if (info.size > 0)
            progress(source.completed(m_done));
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
        // A link in the target's place (made by the user or by the archive)
        // keeps its own target's attributes.
        if (QFileInfo(dir.itemPath).isSymLink())
            continue;
        if (dir.hasMtime) {
            struct timespec times[2];
            fileTimes(dir, times);
            ::utimensat(AT_FDCWD, QFile::encodeName(dir.itemPath).constData(), times,
                        AT_SYMLINK_NOFOLLOW);
        }
        QFile::setPermissions(dir.itemPath, permissionsOf(dir.mode)
                                               | QFileDevice::ExeUser | QFileDevice::WriteUser);
    }
}

void ExtractRun::run()
{
    t_runError.clear();
    t_statistics = ExtractStatistics();
    m_absoluteTarget = QFileInfo(m_target).absoluteFilePath();
    listEntries();
    noteItemNames();
    removeStaleStaging(QFileInfo(m_absoluteTarget));
    m_callback->m_targetDir = m_target;
    m_callback->SetTotal(m_total);
    if (!tryParallel()) {
        SequentialSource source(this);
        extractWith(source);
    }
    finishDirectories();
}

} // namespace Lib7z
