#include "core/finaliser.h"

#include "core/stagedfile.h"
#include "foundation/fileutils.h"
#include "foundation/protectedfolders.h"
#include "foundation/storedvariant.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <array>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace Korvex {

namespace {

// Far more than any record or note an install or uninstall writes.
constexpr qint64 MaximumRecordSize = 1 << 20;
// What an uninstall writes into its record, every key always.
constexpr std::array<const char *, 5> RecordKeys{ "data", "tool", "folder", "files", "emptyFolders" };
// The extended attribute an uninstall puts on its own tool before the
// record goes, and the most of it that is ever read (the largest value the
// system keeps).
constexpr char SignName[] = "user.setuphost.uninstalling";
constexpr int MaximumSignSize = 64 * 1024;
// Whatever a folder holds, hidden or not a file, links among them.
constexpr QDir::Filters EveryEntry = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

struct PendingWork
{
    QMutex mutex;
    QList<Finaliser::Rename> renames;
    bool hasSelfDelete = false;
    Finaliser::SelfDelete selfDelete;
};

PendingWork &pending()
{
    static PendingWork work;
    return work;
}

// Logs a failed step and keeps its text for the caller.
void failed(QStringList *errors, const QString &text)
{
    qWarning().noquote() << text;
    if (errors)
        errors->append(text);
}

void removeScript(const QString &script)
{
    if (!script.isEmpty() && QFileInfo::exists(script) && !QFile::remove(script))
        qWarning().noquote() << "Cannot remove the script" << script;
}

// Replaces the target in one step, so that no moment is without the file.
bool replaceFile(const QString &source, const QString &target, QStringList *errors)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData())
        == 0) {
        return true;
    }
    failed(errors, QStringLiteral("Cannot move \"%1\" to \"%2\": %3")
                       .arg(source, target, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

bool removeFile(const QString &file, QStringList *errors)
{
    QFile handle(file);
    const QFileInfo info(file);
    if ((!info.exists() && !info.isSymLink()) || handle.remove())
        return true;
    failed(errors, QStringLiteral("Cannot remove \"%1\": %2").arg(file, handle.errorString()));
    return false;
}

// Everything in the folder but the tool and the record, which go after it.
bool removeFolderEntries(const QString &folder, const QStringList &kept, QStringList *errors)
{
    bool ok = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(EveryEntry);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && kept.contains(entry.canonicalFilePath()))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir(entry.absoluteFilePath()).removeRecursively()) {
                failed(errors, QStringLiteral("Cannot remove the folder \"%1\"").arg(entry.absoluteFilePath()));
                ok = false;
            }
        } else {
            ok = removeFile(entry.absoluteFilePath(), errors) && ok;
        }
    }
    return ok;
}

bool removeTool(const QString &tool, QStringList *errors)
{
    if (QFileInfo::exists(tool) && !QFile::remove(tool)) {
        failed(errors, QStringLiteral("Cannot remove the maintenance tool \"%1\"").arg(tool));
        return false;
    }
    return true;
}

bool removeEmptyFolder(const QString &folder, QStringList *errors)
{
    if (QDir().rmdir(folder))
        return true;
    failed(errors, QStringLiteral("Cannot remove the folder \"%1\"").arg(folder));
    return false;
}

// The last of a folder whose other entries are gone: the record, the tool
// and the folder, in that order, so that a stop in between leaves the tool
// (signed, see signTool) to finish the rest.
bool removeToolAndFolder(const QString &tool, const QString &record, const QString &folder,
                         QStringList *errors)
{
    return removeFile(record, errors) && removeTool(tool, errors) && removeEmptyFolder(folder, errors);
}

// Only what nothing else has come to live in.
void removeEmptyParents(const QStringList &parents)
{
    for (const QString &folder : parents) {
        if (!QFileInfo::exists(folder) || isProtectedFolder(folder) || !QDir().rmdir(folder))
            break;
    }
}

// The folders that relatives (as a record or a sign keeps them, relative to
// folder) name above folder; anything else is dropped, so that neither
// takes a folder that is not one of folder's parents.
QStringList foldersAbove(const QString &folder, const QStringList &relatives)
{
    QStringList above;
    for (const QString &relative : relatives) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
        if (QDir::isRelativePath(relative) && folder.startsWith(path + QLatin1Char('/')))
            above.append(path);
    }
    return above;
}

// The sign that lets the tool finish its removal once its record is gone:
// what the record says, the tool and its folder by their whole paths (a
// copy elsewhere names another), the folders above relative to the
// folder. It is an attribute of the tool's very file, which only this
// uninstall writes there and which a plain copy does not take along; the
// file itself cannot be written while it runs.
bool signTool(const Finaliser::SelfDelete &work, const QString &folder)
{
    if (work.data.isEmpty())
        return false;
    const QDir base(folder);
    QJsonArray parents;
    for (const QString &parent : work.emptyFolders)
        parents.append(base.relativeFilePath(parent));
    const QFileInfo data(work.data);
    const QJsonObject sign{ { QStringLiteral("data"),
                              data.absoluteDir().canonicalPath() + QLatin1Char('/') + data.fileName() },
                            { QStringLiteral("tool"), QFileInfo(work.tool).canonicalFilePath() },
                            { QStringLiteral("folder"), QFileInfo(folder).canonicalFilePath() },
                            { QStringLiteral("emptyFolders"), parents } };
    const QByteArray text = QJsonDocument(sign).toJson(QJsonDocument::Compact);
    if (::lsetxattr(QFile::encodeName(work.tool).constData(), SignName, text.constData(),
                    size_t(text.size()), 0) == 0) {
        return true;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    qDebug().noquote() << "Cannot sign" << work.tool << "for its removal:" << reason;
    return false;
}

// The sign on the tool, when it is one that an uninstall of this very file
// wrote in this very folder: the folders above it that the install made.
bool readOwnSign(const QFileInfo &tool, Finaliser::SelfDelete *work)
{
    QByteArray text(MaximumSignSize, Qt::Uninitialized);
    const ssize_t size = ::lgetxattr(QFile::encodeName(tool.absoluteFilePath()).constData(), SignName,
                                     text.data(), size_t(text.size()));
    if (size <= 0)
        return false;
    text.truncate(int(size));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject sign = document.object();
    const QString folder = tool.absolutePath();
    const QString own = QDir::cleanPath(tool.absoluteFilePath());
    work->data = sign.value(QStringLiteral("data")).toString();
    work->tool = sign.value(QStringLiteral("tool")).toString();
    work->folder = sign.value(QStringLiteral("folder")).toString();
    QStringList parents;
    for (const QJsonValue &parent : sign.value(QStringLiteral("emptyFolders")).toArray())
        parents.append(parent.toString());
    work->emptyFolders = foldersAbove(folder, parents);
    return work->tool == own && work->folder == folder
        && work->data == folder + QLatin1Char('/') + tool.completeBaseName() + QLatin1String(".dat");
}

// The settings as the settings class writes them, drafted in a folder of
// its own (the class would otherwise read what lies at the name first, and
// write through a link there), then put in place under a private name
// moved onto the final one.
template<typename Fill>
bool writeSettingsFile(const QString &file, Fill fill)
{
    const QTemporaryDir drafts;
    if (!drafts.isValid())
        return false;
    const QString draft = drafts.filePath(QStringLiteral("draft.ini"));
    {
        QSettings settings(draft, QSettings::IniFormat);
        fill(settings);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    QByteArray text;
    StagedFile staged(file);
    return readRegularFile(draft, MaximumRecordSize, &text) && staged.open()
        && staged.write(text) == text.size() && staged.setMode(0644) && staged.commit();
}

// What the record holds is relative to its own folder, so that a copy moved
// elsewhere removes itself there.
void writeRecord(const QString &record, const Finaliser::SelfDelete &work)
{
    const QDir base = QFileInfo(record).absoluteDir();
    QStringList files;
    for (const QString &file : work.files)
        files.append(base.relativeFilePath(file));
    QStringList emptyFolders;
    for (const QString &folder : work.emptyFolders)
        emptyFolders.append(base.relativeFilePath(folder));
    const bool written = writeSettingsFile(record, [&](QSettings &settings) {
        settings.setValue(QStringLiteral("data"), base.relativeFilePath(work.data));
        settings.setValue(QStringLiteral("tool"), base.relativeFilePath(work.tool));
        settings.setValue(QStringLiteral("folder"),
                          work.folder.isEmpty() ? QString() : base.relativeFilePath(work.folder));
        settings.setValue(QStringLiteral("files"), files);
        settings.setValue(QStringLiteral("emptyFolders"), emptyFolders);
    });
    if (!written)
        qWarning().noquote() << "Cannot write" << record;
}

// The record's paths back as absolute ones; anything that would lead out of
// the record's folder (files) or is not the folder itself or one of its
// parents (folders) is dropped: a damaged record removes nothing else. Read
// only from a regular file, and through a copy, so that nothing at the name
// is read twice or waited on. complete tells whether every key that an
// uninstall writes is there.
Finaliser::SelfDelete readRecord(const QString &record, bool *complete = nullptr)
{
    const QDir base = QFileInfo(record).absoluteDir();
    const QString folder = base.absolutePath();
    const auto inside = [&](const QString &relative) {
        const QString path = QDir::cleanPath(base.absoluteFilePath(relative));
        return !relative.isEmpty() && QDir::isRelativePath(relative)
                && path.startsWith(folder + QLatin1Char('/'))
            ? path : QString();
    };
    Finaliser::SelfDelete work;
    if (complete)
        *complete = false;
    QByteArray text;
    if (!readRegularFile(record, MaximumRecordSize, &text))
        return work;
    const QTemporaryDir copies;
    const QString copy = copies.filePath(QStringLiteral("record.ini"));
    QFile file(copy);
    if (!copies.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
        || !file.flush()) {
        return work;
    }
    file.close();
    // Only text is ever written there: a value Qt would decode into more
    // is not read at all.
    if (!iniHoldsOnlyPlainValues(copy))
        return work;
    QSettings settings(copy, QSettings::IniFormat);
    work.data = inside(settings.value(QStringLiteral("data")).toString());
    work.tool = inside(settings.value(QStringLiteral("tool")).toString());
    const QStringList files = settings.value(QStringLiteral("files")).toStringList();
    for (const QString &file : files) {
        const QString path = inside(file);
        if (!path.isEmpty())
            work.files.append(path);
    }
    if (settings.value(QStringLiteral("folder")).toString() == QLatin1String("."))
        work.folder = folder;
    work.emptyFolders = foldersAbove(folder, settings.value(QStringLiteral("emptyFolders")).toStringList());
    if (complete) {
        *complete = std::all_of(RecordKeys.begin(), RecordKeys.end(), [&settings](const char *key) {
            return settings.contains(QLatin1String(key));
        });
    }
    return work;
}

// The removal itself: the data first, then the rest of the folder, the
// record, the tool, the folder and the folders above it that are empty by
// then. Each step takes one entry, so a stop before the folder goes leaves
// one at least: the tool, which finishes the rest from its record or, once
// that has gone, from its sign, never the record alone, which nothing would
// act on. Where the tool cannot be signed (a file system without extended
// attributes) or something else of the folder stayed, the tool goes before
// the record, as it does where the folder stays.
bool removeInstallation(const Finaliser::SelfDelete &work, const QString &record,
                        QStringList *errors)
{
    bool ok = true;
    for (const QString &file : work.files)
        ok = removeFile(file, errors) && ok;
    const bool protectedFolder = !work.folder.isEmpty() && isProtectedFolder(work.folder);
    if (protectedFolder) {
        failed(errors, QStringLiteral("Not removing the protected folder \"%1\"").arg(work.folder));
        ok = false;
    }
    const QString folder = work.folder.isEmpty() || protectedFolder || !QFileInfo::exists(work.folder)
        ? QString() : QFileInfo(work.folder).absoluteFilePath();
    if (!folder.isEmpty()) {
        const QStringList kept{ QFileInfo(work.tool).canonicalFilePath(),
                                QFileInfo(record).canonicalFilePath() };
        ok = removeFolderEntries(folder, kept, errors) && ok;
    }
    if (ok && !folder.isEmpty() && signTool(work, folder)) {
        ok = removeToolAndFolder(work.tool, record, folder, errors);
    } else {
        ok = removeTool(work.tool, errors) && ok;
        if (!folder.isEmpty()) {
            ok = removeFile(record, errors) && ok;
            ok = ok && removeEmptyFolder(folder, errors);
        } else if (ok) {
            removeFile(record, errors);
        }
    }
    removeEmptyParents(work.emptyFolders);
    return ok;
}

} // namespace

void Finaliser::addRename(const Rename &rename)
{
    QMutexLocker locker(&pending().mutex);
    pending().renames.append(rename);
}

void Finaliser::setSelfDelete(const SelfDelete &selfDelete)
{
    QMutexLocker locker(&pending().mutex);
    pending().hasSelfDelete = true;
    pending().selfDelete = selfDelete;
}

QList<Finaliser::Rename> Finaliser::pendingRenames()
{
    QMutexLocker locker(&pending().mutex);
    return pending().renames;
}

bool Finaliser::selfDeletePending(SelfDelete *selfDelete)
{
    QMutexLocker locker(&pending().mutex);
    if (selfDelete && pending().hasSelfDelete)
        *selfDelete = pending().selfDelete;
    return pending().hasSelfDelete;
}

void Finaliser::clear()
{
    QMutexLocker locker(&pending().mutex);
    pending().renames.clear();
    pending().hasSelfDelete = false;
    pending().selfDelete = SelfDelete();
}

QString Finaliser::removalRecord(const QString &tool)
{
    const QFileInfo info(tool);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
        + QLatin1String(".uninstalling");
}

QString Finaliser::installationNote(const QString &tool)
{
    const QFileInfo info(tool);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".created");
}

QStringList Finaliser::recordedEmptyFolders(const QString &tool)
{
    return readRecord(removalRecord(tool)).emptyFolders;
}

namespace {

// When the entry itself (not what a link leads to) came into being, in
// nanoseconds; false where the file system does not keep it.
bool birthTime(const QString &path, qint64 *nanoseconds)
{
    struct statx info;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME,
                &info) != 0
        || !(info.stx_mask & STATX_BTIME)) {
        return false;
    }
    *nanoseconds = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return true;
}

// The record beside the tool when an uninstall of that very tool wrote it:
// whole, for the tool's own data ("<tool's name>.dat" beside it) and the
// tool itself, in the folder they lie in. Anything else is not this tool's
// work, whatever its name says.
bool readOwnRecord(const QString &tool, Finaliser::SelfDelete *work)
{
    const QFileInfo info(tool);
    const QString folder = info.absolutePath();
    bool complete = false;
    *work = readRecord(Finaliser::removalRecord(tool), &complete);
    return complete && work->tool == QDir::cleanPath(info.absoluteFilePath())
        && work->data == folder + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".dat")
        && (work->folder.isEmpty() || work->folder == folder);
}

// A tool alone in its folder, with neither data nor record, that carries
// its own sign is what an uninstall stopped before its last files left: it
// takes itself, the folder and the empty folders above it that the sign
// names. Anything else beside it, and it is not that.
Finaliser::Interrupted finishSignedRemoval(const QString &program, const QString &record,
                                           QStringList *errors)
{
    const QFileInfo info(program);
    const QString folder = info.absolutePath();
    Finaliser::SelfDelete work;
    if (!info.isFile() || info.isSymLink() || !readOwnSign(info, &work) || isProtectedFolder(folder)
        || QDir(folder).entryList(EveryEntry) != QStringList(info.fileName())) {
        return Finaliser::Interrupted::None;
    }
    qDebug().noquote() << "Finishing the uninstallation that" << record << "describes.";
    const bool ok = removeToolAndFolder(work.tool, record, folder, errors);
    removeEmptyParents(work.emptyFolders);
    return ok ? Finaliser::Interrupted::Finished : Finaliser::Interrupted::Failed;
}

} // namespace

bool Finaliser::isUnfinishedRemoval(const QString &tool)
{
    SelfDelete work;
    if (!readOwnRecord(tool, &work) || work.folder.isEmpty())
        return false;
    // By the time the record is written the rest of the installation is
    // gone: what is left is what the record names, and nothing else.
    // Once the tool has gone, so has everything the record names.
    const QString record = QFileInfo(removalRecord(tool)).absoluteFilePath();
    const QStringList own = QFileInfo::exists(work.tool)
        ? work.files + QStringList{ work.tool, work.data, record }
        : QStringList(record);
    QDirIterator it(work.folder, EveryEntry, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const bool dir = it.fileInfo().isDir() && !it.fileInfo().isSymLink();
        const bool holdsOwn = dir && std::any_of(own.cbegin(), own.cend(), [&entry](const QString &file) {
            return file.startsWith(entry + QLatin1Char('/'));
        });
        if (!own.contains(entry) && !holdsOwn)
            return false;
    }
    return true;
}

bool Finaliser::isInstallationNote(const QString &tool)
{
    QByteArray text;
    if (!readRegularFile(installationNote(tool), MaximumRecordSize, &text))
        return false;
    // One line: the first folder above the tool's that the install made, or
    // none.
    const QString created = QString::fromUtf8(text);
    if (!created.endsWith(QLatin1Char('\n')) || created.count(QLatin1Char('\n')) != 1)
        return false;
    const QString folder = created.chopped(1);
    return folder.isEmpty()
        || (QDir::isAbsolutePath(folder) && QDir::cleanPath(folder) == folder
            && QDir::cleanPath(QFileInfo(tool).absolutePath()).startsWith(folder + QLatin1Char('/')));
}

bool Finaliser::isUnfinishedInstallation(const QString &tool)
{
    if (!isInstallationNote(tool))
        return false;
    // A note by the right name and with the right line proves nothing of
    // what lies beside it. The install writes its note before anything
    // else, so what it put in the folder came into being after the note;
    // what was there before is somebody else's. The file system stamps a
    // file's birth when it is made, and nothing sets that stamp later
    // (unlike the times an extraction or a copy carries over). Where it
    // keeps no such stamp nothing tells, and the folder is the user's.
    const QString note = QFileInfo(installationNote(tool)).absoluteFilePath();
    qint64 noted = 0;
    if (!birthTime(note, &noted))
        return false;
    const QFileInfoList entries = QDir(QFileInfo(note).absolutePath()).entryInfoList(EveryEntry);
    return std::all_of(entries.cbegin(), entries.cend(), [&](const QFileInfo &entry) {
        qint64 born = 0;
        return entry.absoluteFilePath() == note
            || (birthTime(entry.absoluteFilePath(), &born) && born >= noted);
    });
}

Finaliser::Interrupted Finaliser::finishInterruptedRemoval(const QString &program,
                                                           QStringList *errors)
{
    const QString record = removalRecord(program);
    const QFileInfo recordInfo(record);
    if (!recordInfo.exists() && !recordInfo.isSymLink())
        return finishSignedRemoval(program, record, errors);
    SelfDelete work;
    if (!readOwnRecord(program, &work) || QFileInfo::exists(work.data)
        || QFileInfo(work.data).isSymLink()) {
        return Interrupted::None;
    }
    qDebug().noquote() << "Finishing the uninstallation that" << record << "describes.";
    return removeInstallation(work, QFileInfo(record).absoluteFilePath(), errors)
        ? Interrupted::Finished : Interrupted::Failed;
}

bool Finaliser::run(QStringList *errors)
{
    QList<Rename> renames;
    SelfDelete selfDelete;
    bool hasSelfDelete = false;
    {
        QMutexLocker locker(&pending().mutex);
        renames.swap(pending().renames);
        hasSelfDelete = pending().hasSelfDelete;
        selfDelete = pending().selfDelete;
        pending().hasSelfDelete = false;
        pending().selfDelete = SelfDelete();
    }

    bool ok = true;
    QList<Rename> restarts;
    for (const Rename &rename : qAsConst(renames)) {
        if (!QFileInfo::exists(rename.source)) {
            failed(errors, QStringLiteral("Nothing to move: \"%1\" does not exist.").arg(rename.source));
            ok = false;
        } else if (!replaceFile(rename.source, rename.target, errors)) {
            ok = false;
        } else if (rename.restart) {
            restarts.append(rename);
        }
        removeScript(rename.script);
    }
    // Started only once every file is in place: the new tool reads its data.
    for (const Rename &rename : qAsConst(restarts)) {
        const QStringList arguments = QStringList(QStringLiteral("--updater")) + rename.arguments;
        if (!startDetachedProcess(rename.target, arguments, QDir::currentPath())) {
            failed(errors, QStringLiteral("Cannot start \"%1\" again.").arg(rename.target));
            ok = false;
        }
    }

    if (hasSelfDelete) {
        // Everything else of the installation is gone by now: an uninstall
        // stopped before this point still finds its tool and data, and one
        // stopped after it finds the record.
        const QString record = removalRecord(selfDelete.tool);
        if (!selfDelete.data.isEmpty())
            writeRecord(record, selfDelete);
        // The script is this platform's stand-in: gone first, so that no
        // stop later on leaves it behind.
        removeScript(selfDelete.script);
        ok = removeInstallation(selfDelete, record, errors) && ok;
    }
    return ok;
}

} // namespace Korvex
