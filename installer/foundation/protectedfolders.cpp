#include "foundation/protectedfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <sys/stat.h>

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

// An XDG base folder of the user: the variable when it holds an absolute
// path, else the default below home.
QString baseFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return value;
    return fallback.isEmpty() ? QString() : QDir::homePath() + QLatin1Char('/') + fallback;
}

// The user folders named in xdg-user-dirs' file (XDG_DESKTOP_DIR="$HOME/…"
// lines, either below home or absolute), and the ones of the default names
// that exist.
QStringList userDirsFolders(const QString &configHome)
{
    const QString home = QDir::homePath();
    QStringList folders;
    for (const char *name : { "Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos",
                              "Public", "Templates" }) {
        const QString folder = home + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(folder).isDir())
            folders.append(folder);
    }
    QFile file(configHome + QLatin1String("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return folders;
    static const QRegularExpression line(
        QStringLiteral("^\\s*XDG_[A-Z]+_DIR\\s*=\\s*\"(\\$HOME)?([^\"]*)\"\\s*$"));
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString text;
    while (stream.readLineInto(&text)) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString folder = match.capturedRef(1).isEmpty() ? match.captured(2)
                                                              : home + match.captured(2);
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders;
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
    const QString configHome = baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    folders += { configHome, baseFolder("XDG_DATA_HOME", QStringLiteral(".local/share")),
                 baseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")),
                 baseFolder("XDG_CACHE_HOME", QStringLiteral(".cache")),
                 baseFolder("XDG_RUNTIME_DIR", QString()),
                 QDir::homePath() + QLatin1String("/.local/bin") };
    folders += userDirsFolders(configHome);
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

// A folder is known by its device and inode, so that a bind mount or any
// other path to it is the same folder.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

bool identityOf(const QString &path, Identity *identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    return true;
}

// The folder and each folder that holds it, by identity.
bool holdsByIdentity(const Identity &candidate, const QString &folder)
{
    QString path = resolved(folder);
    while (true) {
        Identity identity;
        if (identityOf(path, &identity) && identity == candidate)
            return true;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || path == QDir::rootPath())
            return false;
        path = slash == 0 ? QDir::rootPath() : path.left(slash);
    }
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
    Identity identity;
    if (!identityOf(candidate, &identity))
        return false;
    return std::any_of(folders.cbegin(), folders.cend(), [&identity](const QString &folder) {
        return holdsByIdentity(identity, folder);
    });
}

bool isSystemFolder(const QString &path)
{
    // The folders of the system's own layout; the folders below /opt,
    // /usr/local and /srv are where programs go.
    static const char *const systemFolders[] = {
        "/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32",
        "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp",
        "/usr", "/usr/bin", "/usr/games", "/usr/include", "/usr/lib", "/usr/lib32", "/usr/lib64",
        "/usr/libexec", "/usr/libx32", "/usr/local", "/usr/local/bin", "/usr/local/lib",
        "/usr/local/sbin", "/usr/local/share", "/usr/sbin", "/usr/share", "/usr/src", "/var",
        "/var/cache", "/var/lib", "/var/log", "/var/tmp"
    };
    if (path.trimmed().isEmpty())
        return false;
    const QString candidate = resolved(path);
    Identity identity;
    const bool exists = identityOf(candidate, &identity);
    for (const char *name : systemFolders) {
        const QString folder = QString::fromLatin1(name);
        if (candidate == folder || candidate == resolved(folder))
            return true;
        Identity system;
        if (exists && identityOf(folder, &system) && system == identity)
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
