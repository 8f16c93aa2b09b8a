#include "content/filemover.h"

#include "core/fileutils.h"

#include <QFile>

bool FileMover::move(const QFileInfo &file) const
{
    const QString source = file.absoluteFilePath();
    QString destination = source;
    destination.replace(from, to);
    if (destination == source)
        return false;
    createFoldersForFile(destination);
    if (!QFile::copy(source, destination))
        return false;
    QFile::remove(source);
    return true;
}
