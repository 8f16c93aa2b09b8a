/*
 * Makes a directory reachable at a second path through a symbolic link and takes the link away
 * again on undo. Link holds nothing but the path, and each query asks the file system anew, so its
 * answers follow changes made in between. Link::create() tells of trouble only through warnings,
 * which is why performOperation() checks afterwards what is really at the link's place.
 */
#include "operations/createlinkoperation.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Must be called right after the failing call, before another one changes errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Brings paths into one form for comparison: "/opt/app/../data" and "/opt/data" both give
// "/opt/data". A relative path is read against the current working directory.
QString absoluteTarget(const QString &target)
{
    return QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

} // namespace

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &link, const QString &target)
{
    QStringList parts = QFileInfo(link).absoluteFilePath().split(QLatin1Char('/'));
    parts.removeLast();
    const QString parent = parts.join(QLatin1Char('/'));
    if (!QDir(parent).exists() && !QDir().mkpath(parent)) {
        qWarning() << "Cannot create the needed directories" << link;
        return Link(link);
    }
    if (!QFileInfo(target).isDir()) {
        qWarning() << "At the moment the" << Q_FUNC_INFO << "can not create anything else as "
                   << "junctions for directories under windows";
        return Link(link);
    }
    // A relative target would be read against the link's own folder.
    const QString absolute = absoluteTarget(target);

    const QFileInfo existing(link);
    // An existing link is never replaced. If it already leads to the same target there is nothing
    // to do, so creating the same link twice succeeds.
    if (existing.isSymLink()) {
        if (absoluteTarget(existing.symLinkTarget()) == absolute)
            return Link(link);
        qWarning() << "Cannot set the reparse point for" << link << "to" << target
                   << ": another link is there already";
        return Link(link);
    }
    // An empty folder at the link's place becomes the link, as a mount point
    // would; anything with content in it stays untouched.
    if (existing.isDir() && !QDir().rmdir(link)) {
        qWarning() << "Cannot set the reparse point for" << link << "to" << target
                   << ":" << errnoText();
        return Link(link);
    }
    // Cleared so that the warning cannot show an error left over from an earlier call.
    errno = 0;
    if (!QFile::link(absolute, link)) {
        qWarning() << "Cannot set the reparse point for" << link << "to" << target
                   << ":" << errnoText();
        // QFileInfo keeps the answer it gave before the rmdir above, so this still tells whether
        // an empty folder was taken away; it is put back when the link could not be made.
        if (existing.isDir())
            QDir().mkdir(link);
    }
    return Link(link);
}

bool Link::exists() const
{
    const QFileInfo info(m_path);
    // exists() follows the link and is false when the target is gone; the second test keeps such a
    // dangling link visible, so that it can still be removed.
    return info.exists() || info.isSymLink();
}

bool Link::isLink() const
{
    return QFileInfo(m_path).isSymLink();
}

bool Link::remove()
{
    if (!exists())
        return false;
    if (!isLink()) {
        qWarning() << "Cannot remove the reparse point" << m_path << ":" << "not a link";
        return false;
    }
    errno = 0;
    // Removes the link itself; the directory it leads to keeps its content.
    if (!QFile::remove(m_path)) {
        qWarning() << "Cannot remove the reparse point" << m_path << ":" << errnoText();
        return false;
    }
    return true;
}

QString Link::targetPath() const
{
    const QFileInfo info(m_path);
    if (!info.isSymLink())
        return QString();
    return native(info.symLinkTarget());
}

namespace Korvex {

CreateLinkOperation::CreateLinkOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("CreateLink"));
}

void CreateLinkOperation::backup()
{
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QString linkPath = arguments().at(0);
    const QString target = arguments().at(1);

    // Success means the link is there and leads to the target: a folder or
    // another link that was at its place before and stayed is no success.
    const Link link = Link::create(linkPath, target);
    if (link.isLink()
        && absoluteTarget(QFileInfo(linkPath).symLinkTarget()) == absoluteTarget(target))
        return true;
    setError(UserDefinedError, tr("Cannot create link from \"%1\" to \"%2\".")
        .arg(native(linkPath), native(target)));
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    const QString linkPath = arguments().value(0);
    Link link(linkPath);
    // A link that is already gone counts as undone.
    if (linkPath.isEmpty() || !link.exists())
        return true;
    // An ordinary file or folder at this place is refused by remove() and ends in the error below.
    if (link.remove())
        return !link.exists();
    setError(UserDefinedError, tr("Cannot remove link from \"%1\" to \"%2\".")
        .arg(native(linkPath), native(arguments().value(1))));
    return false;
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Korvex
