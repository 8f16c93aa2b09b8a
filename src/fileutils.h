#ifndef LAUNCHER_FILEUTILS_H
#define LAUNCHER_FILEUTILS_H

#include <QDir>
#include <QFileInfoList>
#include <QString>

// Folder helpers shared by the launcher and the cache tools. None keeps
// state, so they may run on any thread, also several at once.

// Creates the folder that holds path, with its missing parents; true when it
// exists afterwards.
bool createFoldersForFile(const QString &path);

// True when a file can be created or removed in folder. The folder is never
// created: a missing folder gives false.
bool isFolderWriteable(const QString &folder);

// Appends every file below folder to files, depth first: the files of a
// folder before those of its sub-folders. Hidden and system entries are
// skipped, and links to folders are not followed (a loop, or a link leading
// out of the folder, would list files twice or from elsewhere).
void scanFolder(QFileInfoList &files, QDir folder);

#endif // LAUNCHER_FILEUTILS_H
