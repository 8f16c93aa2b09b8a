/*
 * Moves one file to a new path and back again, with the two arguments, source and target, as the
 * only state both directions use. Perform checks everything it can before it touches the target,
 * and each failure sets an error and stops. Undo swaps the two paths and reports success whatever
 * happens. Both announce the move through the outputTextChanged signal.
 */
#include "operations/simplemovefileoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Korvex {

SimpleMoveFileOperation::SimpleMoveFileOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString source = arguments().at(0);
    const QString target = arguments().at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(UserDefinedError, tr("None of the arguments can be empty: source \"%1\", target \"%2\".")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }

    // Nothing to move: the target stays where it is rather than being
    // removed for a rename that cannot happen.
    const QFileInfo sourceInfo(source);
    // exists() follows symbolic links, so a link whose destination is gone counts as absent; the
    // second test lets such a link be moved all the same.
    if (!sourceInfo.exists() && !sourceInfo.isSymLink()) {
        // No file call has failed at this point, so the reason is taken from the system's text for
        // ENOENT.
        setError(UserDefinedError, tr("Cannot move file \"%1\" to \"%2\": %3")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                QString::fromLocal8Bit(std::strerror(ENOENT))));
        return false;
    }

    // QFile::rename does not overwrite, so an existing target has to go first.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        setError(UserDefinedError, tr("Cannot move file from \"%1\" to \"%2\", because the target "
            "path exists and is not removable.")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }

    // An object is used instead of the static rename because it keeps the error text for the
    // message.
    QFile file(source);
    if (!file.rename(target)) {
        setError(UserDefinedError, tr("Cannot move file \"%1\" to \"%2\": %3")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target), file.errorString()));
        return false;
    }
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    // Never fails: a file removed by hand since has nothing to go back.
    const QStringList args = arguments();
    if (args.count() != 2 || args.at(0).isEmpty() || args.at(1).isEmpty())
        return true;
    // If the source path is occupied again, the rename does nothing and the file stays at the
    // target.
    QFile::rename(args.at(1), args.at(0));
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(args.at(1)), QDir::toNativeSeparators(args.at(0))));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Korvex
