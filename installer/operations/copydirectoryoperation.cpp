#include "operations/copydirectoryoperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Korvex {

namespace {

const QLatin1String filesValue("files");

// The directory the relative paths hang from: the argument without its last
// component, or all of it when it ends with a separator.
QString basePath(const QString &argument)
{
    const QString absolute = QFileInfo(argument).absoluteFilePath();
    if (argument.endsWith(QLatin1Char('/')) || argument.endsWith(QLatin1Char('\\')))
        return QDir::cleanPath(absolute);
    return QFileInfo(absolute).absolutePath();
}

bool isInside(const QString &path, const QString &base)
{
    return path == base || path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("CopyDirectory"));
}

void CopyDirectoryOperation::backup()
{
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = arguments();
    bool overwrite = false;
    if (args.count() == 3) {
        if (args.at(2) != QLatin1String("forceOverwrite")) {
            setError(InvalidArguments, tr("Invalid argument in %1: Third argument needs to be "
                "forceOverwrite, if specified.").arg(name()));
            return false;
        }
        overwrite = true;
    }

    for (const QString &dir : { args.at(0), args.at(1) }) {
        const QFileInfo info(dir);
        if (!info.exists() || !info.isDir()) {
            setError(InvalidArguments, tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                .arg(name(), QDir::toNativeSeparators(info.absoluteFilePath())));
            return false;
        }
    }

    // Whatever happens, the files written so far are recorded, so that a
    // rollback removes them.
    QStringList written;
    const bool result = copyTree(args.at(0), basePath(args.at(0)), basePath(args.at(1)), overwrite,
        &written);
    setValue(filesValue, written);
    return result;
}

bool CopyDirectoryOperation::copyTree(const QString &source, const QString &sourceBase,
    const QString &targetBase, bool overwrite, QStringList *written)
{
    const QDir sourceBaseDir(sourceBase);
    const QDir targetBaseDir(targetBase);
    QDirIterator it(QFileInfo(source).absoluteFilePath(),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = QDir::cleanPath(targetBaseDir.filePath(sourceBaseDir.relativeFilePath(entry)));
        // The source folder's own level is never an entry of the walk, and the
        // walk may reach a file before its folder: the folder a file or link
        // goes into is made first.
        const QString targetParent = QFileInfo(target).absolutePath();
        if (!info.isDir() || info.isSymLink()) {
            if (!QDir().mkpath(targetParent)) {
                setError(InvalidArguments, tr("Cannot create directory \"%1\".")
                    .arg(QDir::toNativeSeparators(targetParent)));
                return false;
            }
        }

        if (info.isSymLink()) {
            // Links inside the copied tree point into the copy.
            const QString linkTarget = info.symLinkTarget();
            const QString newTarget = isInside(linkTarget, sourceBase)
                ? QDir::cleanPath(targetBaseDir.filePath(sourceBaseDir.relativeFilePath(linkTarget)))
                : linkTarget;
            // A link that could not be made (something already there) is not
            // ours: recording it would have undo remove what was there.
            if (QFile::link(newTarget, target)) {
                written->prepend(target);
                emit outputTextChanged(target);
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                setError(InvalidArguments, tr("Cannot create directory \"%1\".")
                    .arg(QDir::toNativeSeparators(target)));
                return false;
            }
        } else {
            if (overwrite && QFileInfo::exists(target) && !deleteFileNowOrLater(target)) {
                setError(UserDefinedError, tr("Failed to overwrite \"%1\".")
                    .arg(QDir::toNativeSeparators(target)));
                return false;
            }
            QFile file(entry);
            if (!file.copy(target)) {
                setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
                    .arg(QDir::toNativeSeparators(entry), QDir::toNativeSeparators(target),
                        file.errorString()));
                return false;
            }
            written->prepend(target);
            emit outputTextChanged(target);
        }
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    const QStringList files = value(filesValue).toStringList();
    for (const QString &file : files) {
        // Gone already (removed by hand): nothing left to take back.
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(file)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(file)));
            return false;
        }
        // Only when it became empty; a failure means something else lives there.
        QDir().rmdir(QFileInfo(file).absolutePath());
        emit outputTextChanged(file);
    }
    setValue(filesValue, QStringList());
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Korvex
