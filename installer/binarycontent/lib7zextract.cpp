#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/lib7z_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopedPointer>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <private/qabstractfileengine_p.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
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

void ExtractRun::progress(quint64 done)
{
    const HRESULT result = m_callback->SetCompleted(done);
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
    if (m_canonicalTarget.isEmpty())
        m_canonicalTarget = QFileInfo(m_target).canonicalFilePath();
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || m_canonicalTarget.isEmpty()
        || (canonical != m_canonicalTarget
            && !canonical.startsWith(m_canonicalTarget + QLatin1Char('/'))
            && m_canonicalTarget != QLatin1String("/"))) {
        fail(throughLinkMessage(info));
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

static void applyAttributes(QFile *file, const EntryInfo &info)
{
    if (info.hasMtime) {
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
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 written = 0;
    auto writeAll = [&](const char *data, qint64 size) {
        while (size > 0) {
            const qint64 done = file->write(data, size);
            if (done <= 0) {
                fail(tr("Cannot write file \"%1\": %2")
                         .arg(QDir::toNativeSeparators(shownPath), file->errorString()));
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
    if (!file->flush())
        fail(tr("Cannot write file \"%1\": %2").arg(QDir::toNativeSeparators(shownPath),
                                                    file->errorString()));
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

// Several readers over the same archive file, each decoding its own run of
// solid blocks into a staging folder. Only the extracting thread touches the
// target folder and calls the hooks, in archive order; it waits for each
// file's data as it gets to it.
class ExtractRun::ParallelSource : public Source
{
public:
    ParallelSource(ExtractRun *run, const SevenZipLayout &layout, const QString &staging,
                   int workers)
        : m_run(run), m_archivePath(run->m_device->fileName()), m_layout(layout)
        , m_staging(staging), m_slots(run->m_entries.size())
    {
        QVector<qint64> folderSize(layout.folders, 0);
        qint64 total = 0;
        for (int i = 0; i < layout.folderOfItem.size(); ++i) {
            if (layout.folderOfItem.at(i) >= 0) {
                folderSize[layout.folderOfItem.at(i)] += layout.sizeOfItem.at(i);
                total += layout.sizeOfItem.at(i);
            }
        }
        // Contiguous runs of blocks of about equal size: a reader passes over
        // the blocks before its run without decoding them, but not over blocks
        // between two that it decodes.
        QVector<int> groupOfFolder(layout.folders, 0);
        qint64 sum = 0;
        int group = 0;
        for (int f = 0; f < layout.folders; ++f) {
            if (group < workers - 1 && sum >= (total / workers) * (group + 1) && f > 0
                && folderSize.at(f) > 0)
                ++group;
            groupOfFolder[f] = group;
            sum += folderSize.at(f);
        }
        const int groups = group + 1;
        QVector<int> first(groups, -1), last(groups, -1);
        for (int i = 0; i < layout.folderOfItem.size(); ++i) {
            const int f = layout.folderOfItem.at(i);
            if (f < 0)
                continue;
            const int g = groupOfFolder.at(f);
            if (first[g] < 0)
                first[g] = i;
            last[g] = i;
        }
        for (int g = 0; g < groups; ++g) {
            if (first[g] >= 0)
                m_threads.emplace_back([this, a = first[g], b = last[g]] { work(a, b); });
        }
    }

    ~ParallelSource() override
    {
        m_abort.storeRelease(1);
        for (std::thread &t : m_threads)
            t.join();
    }

    void advance(int) override {}
    bool mayNeedCopy() const override { return true; }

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
        while (!slot.ready && slot.error.isEmpty()) {
            m_changed.wait(&m_mutex, 50);
            locker.unlock();
            m_run->progress(qMin<quint64>(m_run->m_total, quint64(m_decoded.loadAcquire())));
            locker.relock();
        }
        if (!slot.error.isEmpty())
            fail(slot.error);
        return slot.path;
    }

private:
    struct Slot { bool ready = false; QString path; QString error; };
    struct Aborted {};

    void work(int first, int last)
    {
        int current = first;
        try {
            QFile file(m_archivePath);
            if (!file.open(QIODevice::ReadOnly))
                fail(tr("Cannot open archive \"%1\": %2").arg(m_archivePath, file.errorString()));
            Reader reader(&file);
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
                current = i;
                const QString staged = m_staging + QLatin1Char('/') + QString::number(i);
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
                m_changed.wakeAll();
            }
        } catch (const Aborted &) {
        } catch (const SevenZipException &e) {
            QMutexLocker locker(&m_mutex);
            for (int i = current; i <= last; ++i) {
                if (!m_slots[i].ready)
                    m_slots[i].error = e.message();
            }
            m_changed.wakeAll();
        } catch (...) {
            QMutexLocker locker(&m_mutex);
            for (int i = current; i <= last; ++i) {
                if (!m_slots[i].ready)
                    m_slots[i].error = tr("Cannot extract \"%1\".").arg(m_run->m_entries.at(i).itemPath);
            }
            m_changed.wakeAll();
        }
    }

    ExtractRun *m_run;
    QString m_archivePath;
    SevenZipLayout m_layout;
    QString m_staging;
    QMutex m_mutex;
    QWaitCondition m_changed;
    QVector<Slot> m_slots;
    QAtomicInteger<qint64> m_decoded = 0;
    QAtomicInt m_abort = 0;
    std::vector<std::thread> m_threads;
};

bool ExtractRun::tryParallel()
{
    static const int maxReaders = qBound(1, QThread::idealThreadCount(), 8);
    if (m_raw || maxReaders < 2 || m_total < (8u << 20) || qEnvironmentVariableIsSet("LIB7Z_SEQUENTIAL"))
        return false;
    // Another reader needs to open the same file by its name.
    const QString name = m_device->fileName();
    const QFileInfo file(name);
    if (name.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive) || !file.isFile()
        || file.size() != m_device->size() || m_device->isSequential())
        return false;
    const SevenZipLayout layout = sevenZipLayout(m_device);
    if (layout.folders < 2 || layout.folderOfItem.size() != m_entries.size())
        return false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const EntryInfo &info = m_entries.at(i);
        const int folder = layout.folderOfItem.at(i);
        if ((folder >= 0 && info.size != layout.sizeOfItem.at(i)) || (folder < 0 && info.size > 0))
            return false; // the header reads differently from libarchive's view
        if (folder >= 0 && info.kind != EntryInfo::File && info.kind != EntryInfo::Symlink)
            return false;
    }
    const QFileInfo target(m_target);
    QTemporaryDir staging(target.absolutePath() + QLatin1String("/.") + target.fileName()
                          + QLatin1String(".lib7z-XXXXXX"));
    if (!staging.isValid())
        return false;
    ParallelSource source(this, layout, staging.path(), qMin(maxReaders, layout.folders));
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

        QString produced;
        if (info.kind == EntryInfo::Symlink) {
            produced = temporaryName(D, QFileInfo(path).fileName());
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
        guard.release();
        if (!physicalDir.isNull())
            notePlaced(checked, physicalDir);
        m_done += quint64(qMax<qint64>(0, info.size));
        if (info.size > 0)
            progress(m_done);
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
            const qint64 atime = (dir.hasAtime && dir.hasCtime) ? dir.atimeMs : dir.mtimeMs;
            times[0].tv_sec = atime / 1000;
            times[0].tv_nsec = (atime % 1000) * 1000000;
            times[1].tv_sec = dir.mtimeMs / 1000;
            times[1].tv_nsec = (dir.mtimeMs % 1000) * 1000000;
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
    listEntries();
    m_callback->m_targetDir = m_target;
    m_callback->SetTotal(m_total);
    if (!tryParallel()) {
        SequentialSource source(this);
        extractWith(source);
    }
    finishDirectories();
}

} // namespace Lib7z
