#ifndef LAUNCHER_FILEUTILS_H
#define LAUNCHER_FILEUTILS_H

#include <QDir>
#include <QFile>
#include <QFileInfoList>
#include <QString>

struct evp_md_ctx_st;

// File and folder helpers shared by the launcher and the cache tools. None
// keeps state, so they may run on any thread, also several at once.

// Creates the folder that holds path, with its missing parents; true when it
// exists afterwards.
bool createFoldersForFile(const QString &path);

// Writes data to path through temporaryPath (beside it; a name that marks
// it as temporary; made as openNewFile makes a file), renamed over path
// once all of it is written: a link or another file's second name at path
// is replaced, never written through. A run killed at any point leaves
// path with either its old content or the whole new one, never a part.
// Written is not yet on disk: after a power loss the new name may hold
// less, unless synced is true (the file is then synced before its rename,
// for a file that says others are in place) or the file system was synced
// since (syncFileSystem, once for the files of a whole run). On failure
// the temporary file is gone, path is untouched and *reason says why.
bool writeFileThrough(const QString &path, const QString &temporaryPath, const char *data, qint64 size,
                      QString *reason, bool synced = false);
// The same through path + ".tmp", for a file written whole by one name.
bool writeFileThrough(const QString &path, const QByteArray &data, QString *reason);

// Opens path as a new, empty file of its own: whatever is at the name (a
// link, another name of someone's file, a file left over) is removed first,
// the link or name alone, and the file is then created without following a
// link, so nothing but the new file is ever written. For a file that is
// written as it goes (a log) or a temporary file renamed into place later.
// A folder at path stays; false with errno set then (EISDIR), or when the
// name was taken again meanwhile (EEXIST).
bool openNewFile(QFile &file, const QString &path, QIODevice::OpenMode mode = QIODevice::WriteOnly);

// Copies source to path in the same way, through temporaryPath: path is
// made only once the whole copy is written and has the source's size, and
// never in place of a file already there (that fails with EEXIST). The
// source is read only as a regular file of its own (see openRegularFile):
// a link is not followed. Not synced: see writeFileThrough.
bool copyFileThrough(const QString &source, const QString &path, const QString &temporaryPath, QString *reason);

// Renames from to to unless a file is at to already; false with errno set
// (EEXIST for a taken name, EXDEV when the two lie on different file
// systems).
bool renameNew(const QString &from, const QString &to);
// Renames from to to as renameNew does, but a link at to is no file and is
// replaced (itself, never what it leads to).
bool renameOverLink(const QString &from, const QString &to);

// Puts the data of the open file on disk (its size with it); false with
// errno set when the disk did not take it.
bool syncFile(int handle);
// Puts the names made, renamed or removed in folder on disk.
bool syncFolder(const QString &folder);
// Puts everything written to the file system that holds path on disk: one
// call for the files of a whole run, before the file that says they are all
// there.
bool syncFileSystem(const QString &path);

// Puts the file at temporaryPath in place of path in one step (path holds
// the old file or the new one, never neither); false with errno set when it
// cannot.
bool replaceFile(const QString &temporaryPath, const QString &path);

// True when name can stand for one entry of a folder and for nothing else:
// not empty, not "." or "..", and without a separator ("/" or "\\"), a
// drive's ":" or a control character, which could reach past the folder.
bool isPlainName(const QString &name);

// True when a file can be created or removed in folder. The folder is never
// created: a missing folder gives false.
bool isFolderWriteable(const QString &folder);

// Appends every file below folder to files, depth first: the files of a
// folder before those of its sub-folders. Hidden and system entries are
// skipped, and links to folders are not followed (a loop, or a link leading
// out of the folder, would list files twice or from elsewhere).
void scanFolder(QFileInfoList &files, QDir folder);

// Opens the file at path for reading only when it is a regular file of its
// own: a link is not followed, and a FIFO or device neither blocks the open
// nor is read (the check is made on the opened descriptor). False with
// errno set otherwise (ELOOP for a link, EINVAL for anything not regular).
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

// Whether every folder of folders (a relative path of "/"-separated names)
// below base is a real folder and not a link; base itself is not looked at.
// Folders that do not exist yet count as real.
bool isRealFolderBelow(const QString &base, const QString &folders);
// Creates the folders below base as real folders: a link found on the way
// is removed (its target is left alone) and a folder made in its place.
// False with *reason when one of them cannot be made a folder.
bool makeRealFoldersBelow(const QString &base, const QString &folders, QString *reason);

// MD5 over pieces of data. OpenSSL's digest is about a tenth faster than
// Qt's, and checking a client folder or the cache is nearly all hashing.
class Md5
{
    Q_DISABLE_COPY(Md5)
public:
    Md5();
    ~Md5();
    void addData(const char *data, qint64 size);
    // Lower-case hexadecimal; empty when the digest failed, which no
    // checksum matches.
    QString hex();

private:
    evp_md_ctx_st *m_context;
    bool m_ok = false;
};

// The MD5 of the file's contents as lower-case hexadecimal; empty when it
// cannot be opened or read, or is not a regular file (a link, a FIFO), so
// that it matches no checksum (check for
// empty before comparing with a checksum that may itself be empty).
QString fileMd5(const QString &path);

#endif // LAUNCHER_FILEUTILS_H
