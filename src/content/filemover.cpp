#include "content/filemover.h"

#include "content/clientsettingsprofiles.h"
#include "core/fileutils.h"
#include "core/settings.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A copy in progress beside its destination; an undo or a completion
// removes what a killed copy left.
const QString movingSuffix = QStringLiteral(".moving");

// The folder as a prefix of the paths below it: cleaned, ending with "/".
QString folderPrefix(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

// The folder with the links of its existing part resolved: a folder may be
// reached through a link, and may not exist yet.
QString realFolder(const QString &folder)
{
    QString existing = QDir::cleanPath(folder);
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.path() == existing)
            break;
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = info.path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return folderPrefix((canonical.isEmpty() ? existing : canonical) + rest);
}

bool sameFolder(const QString &a, const QString &b)
{
    return folderPrefix(a) == folderPrefix(b);
}

// One folder lies inside the other, or both are one, also where one is
// reached through a link.
bool isInside(const QString &a, const QString &b)
{
    const QString realA = realFolder(a);
    const QString realB = realFolder(b);
    return realA.startsWith(realB) || realB.startsWith(realA);
}

// Whether anything is at path, also a link that leads nowhere.
bool isPresent(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The text of the link at path; null when path is no link.
QByteArray linkText(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t size = ::readlink(name.constData(), text.data(), size_t(text.size()));
        if (size < 0)
            return QByteArray();
        if (size < text.size())
            return text.left(int(size));
        text.resize(text.size() * 2);
    }
}

// Makes a link at destination that leads where the link source does.
bool copyLink(const QString &source, const QString &destination, QString *reason)
{
    const QByteArray text = linkText(source);
    if (text.isNull() || ::symlink(text.constData(), QFile::encodeName(destination).constData()) != 0) {
        *reason = QStringLiteral("%1: %2").arg(text.isNull() ? source : destination, qt_error_string(errno));
        return false;
    }
    return true;
}

// Whether the file at source is at destination as well: a link as a link
// with the same text.
bool isPlacedAt(const QString &source, const QString &destination)
{
    const QByteArray link = linkText(source);
    return link.isNull() ? QFileInfo::exists(destination) : linkText(destination) == link;
}

// The files below folder that scanFolder lists, and the links that lead
// nowhere, which it leaves out: a link keeps its text where it moves, so
// one that led somewhere in the old folder may lead nowhere in the new.
void scanPlacedFiles(QFileInfoList &files, const QString &folder)
{
    scanFolder(files, QDir(folder));
    QDirIterator entries(folder, QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        if (entries.fileInfo().isSymLink() && !entries.fileInfo().exists())
            files.append(entries.fileInfo());
    }
}

// Moves the file all the way: a copy's source goes once the copy is in
// place.
bool moveWhole(const FileMover &mover, const QFileInfo &file)
{
    if (!mover.move(file))
        return false;
    if (isPresent(file.absoluteFilePath()) && !QFile::remove(file.absoluteFilePath())) {
        qWarning() << "Could not remove" << file.absoluteFilePath();
        return false;
    }
    return true;
}

// Removes the folders below folder, and folder itself, that hold nothing.
void removeEmptyFolders(const QString &folder)
{
    const QFileInfoList subFolders =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &sub : subFolders)
        removeEmptyFolders(sub.absoluteFilePath());
    QDir().rmdir(folder);
}

void removeUnfinishedCopies(const QString &folder)
{
    QFileInfoList files;
    scanFolder(files, QDir(folder));
    for (const QFileInfo &file : qAsConst(files)) {
        if (file.fileName().endsWith(movingSuffix))
            QFile::remove(file.absoluteFilePath());
    }
}

void removeJournal()
{
    const QString path = CacheMove::journalPath();
    QFile::remove(path);
    syncFolder(QFileInfo(path).path());
}

} // namespace

// ---- one file -----------------------------------------------------------------

QString FileMover::destinationOf(const QString &source) const
{
    // Only the leading folder is replaced: a short one ("/c/") may also
    // occur inside the path below it.
    const QString prefix = folderPrefix(from);
    const QString clean = QDir::cleanPath(source);
    if (!clean.startsWith(prefix) || clean.size() == prefix.size())
        return QString();
    return folderPrefix(to) + clean.mid(prefix.size());
}

void FileMover::operator()(const QFileInfo &file) const
{
    if (move(file))
        ++tally->moved;
    else
        ++tally->failed;
}

bool FileMover::move(const QFileInfo &file) const
{
    const QString source = file.absoluteFilePath();
    const QString destination = destinationOf(source);
    if (destination.isEmpty() || destination == source)
        return false;
    const QFileInfo target(destination);
    if (target.exists() || target.isSymLink()) {
        qWarning() << "Not moving" << source << ":" << destination << "exists";
        return false;
    }
    if (!createFoldersForFile(destination)) {
        qWarning() << "Could not create the folder of" << destination;
        return false;
    }
    errno = 0;
    if (renameNew(source, destination))
        return true;
    if (errno != EXDEV) {
        qWarning() << "Could not move" << source << "to" << destination << ":" << qt_error_string(errno);
        return false;
    }
    QString reason;
    // Opened, a link would put a copy of what it leads to, perhaps a file
    // of someone's from outside the cache, in the new folder.
    if (QFileInfo(source).isSymLink() ? copyLink(source, destination, &reason)
                                      : copyFileThrough(source, destination, destination + movingSuffix, &reason))
        return true;
    qWarning().noquote() << "Could not copy" << source << "to" << destination << ":" << reason;
    return false;
}

// ---- the whole cache ----------------------------------------------------------

CacheMove::Refusal CacheMove::refusal(const QString &from, const QString &to)
{
    if (isInside(from, to))
        return Refusal::Inside;
    QFileInfoList files;
    scanFolder(files, QDir(to));
    return files.isEmpty() ? Refusal::None : Refusal::Holds;
}

QString CacheMove::journalPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/cachemove.json");
}

bool CacheMove::begin(const Journal &journal, QString *reason)
{
    const QString path = journalPath();
    if (!createFoldersForFile(path)) {
        *reason = qt_error_string(errno);
        return false;
    }
    const QJsonObject object{ { QStringLiteral("from"), journal.from },
                              { QStringLiteral("to"), journal.to },
                              { QStringLiteral("fromName"), journal.fromName },
                              { QStringLiteral("toName"), journal.toName } };
    const QByteArray text = QJsonDocument(object).toJson();
    if (!writeFileThrough(path, path + QStringLiteral(".tmp"), text.constData(), text.size(), reason, true))
        return false;
    // The journal is there before the first file moves.
    syncFolder(QFileInfo(path).path());
    return true;
}

void CacheMove::complete(const Journal &journal)
{
    syncPlaced(journal);
    nameNewFolder(journal);
    clearOldFolder(journal);
}

void CacheMove::syncPlaced(const Journal &journal)
{
    // The files are on disk at to before the settings name it: one sync for
    // them all.
    syncFileSystem(journal.to);
}

void CacheMove::nameNewFolder(const Journal &journal)
{
    Settings *settings = Settings::instance();
    if (!sameFolder(settings->sharedCacheFolder(), journal.to)) {
        settings->setSharedCacheFolder(journal.to);
        settings->saveSettings();
    }
}

void CacheMove::clearOldFolder(const Journal &journal)
{
    renameSettingsFolders(journal.fromName, journal.toName);
    removeUnfinishedCopies(journal.to);
    // What is left at from: the sources of copies, and files that came
    // while the others moved.
    QFileInfoList files;
    scanFolder(files, QDir(journal.from));
    const FileMover mover(journal.from, journal.to);
    int kept = 0;
    for (const QFileInfo &file : qAsConst(files)) {
        if (isPlacedAt(file.absoluteFilePath(), mover.destinationOf(file.absoluteFilePath()))) {
            QFile::remove(file.absoluteFilePath());
        } else if (!moveWhole(mover, file)) {
            ++kept;
        }
    }
    if (kept > 0)
        qWarning() << kept << "files stay in the old cache folder" << journal.from;
    removeJournal();
}

void CacheMove::undo(const Journal &journal)
{
    QFileInfoList files;
    scanPlacedFiles(files, journal.to);
    const FileMover back(journal.to, journal.from);
    int kept = 0;
    for (const QFileInfo &file : qAsConst(files)) {
        if (file.fileName().endsWith(movingSuffix)
            || isPlacedAt(file.absoluteFilePath(), back.destinationOf(file.absoluteFilePath()))) {
            // A copy, or part of one: its source is still in place.
            QFile::remove(file.absoluteFilePath());
        } else if (!moveWhole(back, file)) {
            ++kept;
        }
    }
    if (kept > 0) {
        // Kept with the journal: the next start tries again.
        qWarning() << kept << "files could not go back to" << journal.from;
        return;
    }
    removeEmptyFolders(folderPrefix(journal.to));
    // Back on disk before the journal that names them goes.
    syncFileSystem(journal.from);
    removeJournal();
}

void CacheMove::resume()
{
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    Journal journal;
    journal.from = object.value(QStringLiteral("from")).toString();
    journal.to = object.value(QStringLiteral("to")).toString();
    journal.fromName = object.value(QStringLiteral("fromName")).toString();
    journal.toName = object.value(QStringLiteral("toName")).toString();
    if (journal.from.isEmpty() || journal.to.isEmpty()) {
        // Written whole or not at all: nothing can have moved under it.
        qWarning() << "Unreadable cache move journal" << file.fileName() << "- removed";
        removeJournal();
        return;
    }
    // Only a move of this cache, which the settings name at one of its
    // ends, is finished either way: a stale or foreign journal would move
    // files that are no part of it, or the cache onto itself.
    const QString cache = Settings::instance()->sharedCacheFolder();
    if (isInside(journal.from, journal.to)) {
        qWarning() << "Cache move journal" << file.fileName() << "names folders inside one another:" << journal.from
                   << "and" << journal.to << "- removed, nothing moved";
        removeJournal();
    } else if (sameFolder(cache, journal.to)) {
        qInfo() << "Completing the move of the cache folder from" << journal.from << "to" << journal.to;
        complete(journal);
    } else if (sameFolder(cache, journal.from)) {
        qInfo() << "Undoing the move of the cache folder from" << journal.from << "to" << journal.to;
        undo(journal);
    } else {
        qWarning() << "Cache move journal" << file.fileName() << "names neither end as the cache folder" << cache
                   << ":" << journal.from << "and" << journal.to << "- removed, nothing moved";
        removeJournal();
    }
}

void CacheMove::renameSettingsFolders(const QString &from, const QString &to)
{
    // An empty name would match every folder.
    if (from.isEmpty() || from == to)
        return;
    QDir dir(clientSettingsRootFolder());
    const QStringList names =
            dir.entryList(QStringList{ from + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    qDebug().noquote() << QStringLiteral("(") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
    for (const QString &name : names) {
        // Renamed by an earlier call whose run was killed.
        if (to.startsWith(from) && name.startsWith(to))
            continue;
        QString newName = name;
        newName.replace(from, to);
        qDebug() << "Renaming" << name << "to" << newName;
        dir.rename(name, newName);
    }
}
