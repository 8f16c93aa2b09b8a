/*
 * Adds missing execute permission to a regular file, returning early when there is no such file or
 * it can already run.
 */
#include "process/executable.h"

#include <QFile>
#include <QFileInfo>

namespace Platform {

bool ensureExecutable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.isExecutable())
        return true;
    // Existing bits stay set: 0640 becomes 0750.
    QFile::Permissions permissions = info.permissions() | QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup)
        permissions |= QFile::ExeGroup;
    if (permissions & QFile::ReadOther)
        permissions |= QFile::ExeOther;
    return QFile::setPermissions(path, permissions);
}

} // namespace Platform
