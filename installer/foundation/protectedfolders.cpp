#include "foundation/protectedfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Korvex {

namespace {

// The path as the system resolves it when it is opened: links and ".."
// are taken in the order they are written, so "link/.." is the folder that
// holds the link's target, not the folder that holds the link. A path that
// does not exist (yet) is resolved as far as it exists.
QString resolved(const QString &path)
{
    const QString absolute = QDir::current().absoluteFilePath(path);
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    QString head = QDir::cleanPath(absolute);
    QString rest;
    for (int slash = head.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = head.lastIndexOf(QLatin1Char('/'))) {
        rest.prepend(head.mid(slash));
        head.truncate(slash);
        const QString existing = QFileInfo(head).canonicalFilePath();
        if (!existing.isEmpty())
            return QDir::cleanPath(existing + rest);
    }
    return QDir::cleanPath(absolute);
}

// The entry's folder resolved, the entry itself as named.
QString resolvedEntry(const QString &path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString folder = resolved(info.path());
    return folder.endsWith(QLatin1Char('/')) ? folder + info.fileName()
                                             : folder + QLatin1Char('/') + info.fileName();
}

QStringList protectedFolders()
{
    QStringList folders{ QDir::rootPath(), QDir::homePath() };
    for (const auto location : { QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                 QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                                 QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,
                                 QStandardPaths::GenericConfigLocation,
                                 QStandardPaths::GenericDataLocation,
                                 QStandardPaths::GenericCacheLocation, QStandardPaths::TempLocation,
                                 QStandardPaths::RuntimeLocation }) {
        folders += QStandardPaths::standardLocations(location);
    }
    return folders;
}

bool isSameOrBelow(const QString &candidate, const QString &folder)
{
    if (candidate == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

} // namespace

bool isProtectedFolder(const QString &path)
{
    if (path.trimmed().isEmpty())
        return true;
    const QString candidate = resolved(path);
    const QStringList folders = protectedFolders();
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        // Removing the folder or one that holds it would take it along.
        if (isSameOrBelow(resolved(folder), candidate))
            return true;
    }
    return false;
}

KeptFiles::KeptFiles(const QStringList &files)
{
    for (const QString &file : files) {
        if (!file.isEmpty())
            m_files.append(resolvedEntry(file));
    }
    m_files.removeDuplicates();
}

bool KeptFiles::contains(const QString &path) const
{
    return !m_files.isEmpty() && m_files.contains(resolvedEntry(path));
}

bool KeptFiles::anyBelow(const QString &folder) const
{
    if (m_files.isEmpty())
        return false;
    const QString resolvedFolder = resolved(folder);
    for (const QString &file : m_files) {
        if (file != resolvedFolder && isSameOrBelow(file, resolvedFolder))
            return true;
    }
    return false;
}

} // namespace Korvex
