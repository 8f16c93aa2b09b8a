/*
 * Tells whether removing a folder would take a protected one along. The given path and each
 * protected folder go through resolved() alike, so that they compare as plain text, and the path
 * is refused when it equals or contains one of them. A folder that merely lies inside a protected
 * one, such as a subfolder of the home, is not refused for that.
 */
#include "core/protectedfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace Korvex {

namespace {

QString resolved(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    // The canonical path is empty when nothing exists at the path; the cleaned absolute path is
    // compared then.
    return canonical.isEmpty() ? absolute : canonical;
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
    // The closing slash keeps "/home/al" from counting as the parent of "/home/alice". The root
    // already ends in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

} // namespace

bool isProtectedFolder(const QString &path)
{
    // An empty path would otherwise resolve to the working directory.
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

} // namespace Korvex
