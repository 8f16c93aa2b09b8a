/*
 * Moves icons one at a time and records the completed steps in the operation's values, from which
 * undo works. performOperation() gets the folder from targetDirectory(), walks the source tree and
 * stores three lists: source and installed paths in pairs, replaced icons and their backups in
 * pairs, and created folders. Errors during the walk go through failAndUndo(), which plays the
 * lists back at once. A list therefore has to be stored before the next step that can fail, or
 * that failure would leave the change behind.
 */
#include "operations/installiconsoperation.h"

#include "foundation/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Korvex {

namespace {

const QLatin1String filesValue("files");
const QLatin1String backupFilesValue("backupfiles");
const QLatin1String createdDirectoriesValue("createddirectories");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The slash after the folder keeps siblings out: for the folder "/home/u/icons", the path
// "/home/u/icons2/a.png" does not match. Both paths are cleaned first, so ".." parts are resolved
// before the comparison. The folder itself does not count as inside.
bool isInside(const QString &path, const QString &folder)
{
    const QString base = QDir::cleanPath(folder);
    return QDir::cleanPath(path).startsWith(base + QLatin1Char('/'));
}

} // namespace

InstallIconsOperation::InstallIconsOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    if (hasValue(QLatin1String("targetdirectory")))
        return value(QLatin1String("targetdirectory")).toString();

    QStringList candidates = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QDir::home().absoluteFilePath(QLatin1String(".local/share/icons")));

    QString directory;
    for (int i = 0; i < candidates.count(); ++i) {
        const QString &candidate = candidates.at(i);
        if (candidate.isEmpty())
            continue;
        if (i >= candidates.count() - 3)
            directory = QFileInfo(candidate).absoluteFilePath();
        else
            directory = QFileInfo(candidate + QLatin1String("/icons")).absoluteFilePath();
        if (!QDir(directory).exists() && !QDir().mkpath(directory))
            continue;
        // A folder can exist and still refuse new files, so opening one is the test. ReadWrite
        // does not truncate, and a "tmpfile" that was there before is left in place.
        QFile probe(directory + QLatin1String("/tmpfile"));
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::ReadWrite))
            continue;
        probe.close();
        if (!existed)
            probe.remove();
        break;
    }
    // When no candidate passed, directory still holds the last one tried, so the caller gets a
    // path in any case and an unwritable folder shows up as a copy error.
    if (!QDir(directory).exists())
        QDir().mkpath(directory);
    setValue(QLatin1String("directory"), directory);
    return directory;
}

void InstallIconsOperation::backup()
{
}

bool InstallIconsOperation::failAndUndo(const QString &message)
{
    setError(UserDefinedError, message);
    undoOperation();
    return false;
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("<source path> [vendor prefix]")))
        return false;
    const QString source = arguments().at(0);
    const QString vendor = arguments().value(1);
    if (source.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }
    // The prefix becomes part of each file name; a folder in it would put
    // icons elsewhere.
    if (vendor.contains(QLatin1Char('/')) || vendor.contains(QLatin1Char('\\'))
        || vendor == QLatin1String("..")) {
        setError(InvalidArguments, tr("Invalid Argument: the vendor prefix \"%1\" must not name a "
            "folder.").arg(vendor));
        return false;
    }

    const QString target = targetDirectory();
    const QDir sourceDir(source);
    QStringList files;
    QStringList backupFiles;
    QStringList createdDirectories;

    QDirIterator it(source, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    Lumet::OperationHost *core = packageManager();
    while (it.hasNext()) {
        // Cancelling ends the walk with success and without undoing: the icons moved so far stay
        // recorded for undoOperation(), and the rest stay in the source folder.
        if (core && (core->status() == Lumet::OperationHost::Canceled
                || core->status() == Lumet::OperationHost::Failure))
            return true;

        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        QString path = target + QLatin1Char('/') + sourceDir.relativeFilePath(entry);
        emit outputTextChanged(path);

        if (!info.isDir()) {
            // The prefix replaces the part of the base name before its first dash: with "kx",
            // "app-edit.png" becomes "kx-edit.png", while "app.png", having no dash, becomes
            // "kx.png". The base name ends at the first dot, so "app-edit.svg.gz" keeps "svg.gz".
            if (!vendor.isEmpty()) {
                const QString base = info.baseName();
                const int dash = base.indexOf(QLatin1Char('-'));
                path = QFileInfo(path).path() + QLatin1Char('/') + vendor
                    + (dash < 0 ? QString() : base.mid(dash)) + QLatin1Char('.')
                    + info.completeSuffix();
            }
            if (!isInside(path, target)) {
                return failAndUndo(tr("Failed to copy file \"%1\": %2").arg(native(path),
                    tr("The icon would leave the icon folder.")));
            }
            // QFile::copy() does not overwrite, so an icon already at this path is saved under a
            // temporary name and then removed.
            if (QFile::exists(path)) {
                QFile existing(path);
                const QString backup = makeTemporaryFileName(path);
                if (!existing.copy(backup)) {
                    return failAndUndo(tr("Cannot backup file \"%1\": %2")
                        .arg(native(path), existing.errorString()));
                }
                // The pair is stored before the old icon is deleted, so a failure from here on can
                // still put it back.
                backupFiles << path << backup;
                setValue(backupFilesValue, backupFiles);
                QString reason;
                if (!deleteFileNowOrLater(path, &reason))
                    return failAndUndo(tr("Failed to overwrite \"%1\": %2").arg(native(path), reason));
            }
            QFile icon(entry);
            if (!icon.copy(path))
                return failAndUndo(tr("Failed to copy file \"%1\": %2").arg(native(path), icon.errorString()));
            deleteFileNowOrLater(entry);
            files << entry << path;
            setValue(filesValue, files);
        } else if (!QDir(path).exists()) {
            // mkpath() gives no reason for a failure; clearing errno keeps an older error from
            // being reported as the cause.
            errno = 0;
            if (!QDir().mkpath(path)) {
                return failAndUndo(tr("Cannot create directory \"%1\": %2")
                    .arg(native(path), QString::fromLocal8Bit(std::strerror(errno))));
            }
            // Prepending puts subfolders before their parents, the order undo needs because
            // rmdir() removes only empty folders.
            createdDirectories.prepend(path);
            setValue(createdDirectoriesValue, createdDirectories);
        }
    }

    // The source tree goes last, once the walk has finished; the earlier returns skip this step.
    removeTree(source);
    return true;
}

// Installed icons move out first, which frees their paths for the backups, and the folders come
// last because they must be empty to go. Problems are gathered and logged instead of ending the
// undo, so one stuck file does not keep the others from being restored; the result is true either
// way.
bool InstallIconsOperation::undoOperation()
{
    QStringList problems;

    const QStringList files = value(filesValue).toStringList();
    for (int i = 0; i + 1 < files.count(); i += 2) {
        const QString &source = files.at(i);
        const QString &installed = files.at(i + 1);
        // A full run deleted the source tree, so the icon's old folder is created again before the
        // copy.
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile icon(installed);
        if (icon.exists() && (!icon.copy(source) || !icon.remove())) {
            problems << tr("Cannot move file from \"%1\" to \"%2\": %3)")
                .arg(installed, source, icon.errorString());
        }
    }

    const QStringList backups = value(backupFilesValue).toStringList();
    for (int i = 0; i + 1 < backups.count(); i += 2) {
        const QString &installed = backups.at(i);
        const QString &backup = backups.at(i + 1);
        if (QFile::exists(installed))
            deleteFileNowOrLater(installed);
        if (!QFile::copy(backup, installed))
            problems << tr("Cannot restore the backup \"%1\" to \"%2\".").arg(backup, installed);
        if (!deleteFileNowOrLater(backup))
            problems << tr("Cannot remove the backup \"%1\".").arg(backup);
    }

    const QStringList directories = value(createdDirectoriesValue).toStringList();
    for (const QString &directory : directories) {
        removeThumbsDb(directory);
        if (QDir(directory).exists() && !QDir().rmdir(directory))
            problems << tr("Cannot remove directory \"%1\".").arg(directory);
    }

    if (!problems.isEmpty()) {
        qWarning() << "Undo of operation" << name() << "with arguments"
                   << arguments().join(QLatin1String(", ")) << "had some problems.";
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

} // namespace Korvex
