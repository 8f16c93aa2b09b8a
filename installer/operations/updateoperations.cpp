/*
 * Carries out an installer's file system steps so that they can be taken back: copy, move, delete,
 * make or remove a folder, and add text to a file. The steps run as backup, perform, undo, in that
 * order, and backup must come first because perform deletes or overwrites what is in its way. What
 * undo needs travels as named values on the operation, such as the path of a backup made beside
 * the original. Where backup can fail, m_backupFailed makes perform refuse while the endangered
 * file exists, and m_refused then tells undo to leave the disk alone.
 */
#include "operations/updateoperations.h"

#include "foundation/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Lumet {

namespace {

// Stands for the target folder in a recorded Mkdir path; undo puts the host's TargetDir value in
// its place.
const QLatin1String relocatablePath("@RELOCATABLE_PATH@");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Call this straight after the failing call, since a later library call may overwrite errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why a folder path could not be made: QDir::mkpath keeps the system's reason
// to itself, so the first missing level is tried once more on its own (a
// read-only disk, a denied parent, a file in the way all fail there).
QString mkpathFailure(const QString &path)
{
    // The path is made absolute and cleaned so that each path() call below climbs exactly one
    // level.
    QString missing = QDir::cleanPath(QDir::root().absoluteFilePath(path));
    // Climbs while the parent is missing. For /opt/a/b/c with only /opt present, missing ends as
    // /opt/a, the level whose mkdir gives the real reason. At the root a path is its own parent,
    // which ends the loop.
    for (QString parent = QFileInfo(missing).path();
         parent != missing && !QFileInfo::exists(parent); parent = QFileInfo(missing).path()) {
        missing = parent;
    }
    const QByteArray native = QFile::encodeName(missing);
    if (::mkdir(native.constData(), 0777) != 0)
        return errnoText();
    // Made this time: the disk changed meanwhile. The failed operation
    // leaves nothing behind.
    ::rmdir(native.constData());
    return MkdirOperation::tr("Unknown error.");
}

// Shared by AppendFile and PrependFile: a file that cannot be opened for
// writing is renamed away, copied back and opened again, which gets rid of
// whatever held it.
bool reopenForWriting(UpdateOperation *op, QFile &file, QIODevice::OpenMode mode,
    const char *context)
{
    const QString fileName = file.fileName();
    QString error;
    // A name in the same directory keeps the rename on one file system.
    const QString moved = siblingTemporaryFileName(fileName, &error);
    bool ok = false;
    if (moved.isEmpty()) {
        op->setError(UpdateOperation::UserDefinedError, error);
        return false;
    }
    // The copy puts a fresh file with the old content under the original name, which appending
    // depends on. If the copy fails, the rename is reversed; if only the second open fails, the
    // fresh copy stays in place and the renamed file goes.
    if (QFile::rename(fileName, moved)) {
        if (!QFile::copy(moved, fileName)) {
            QFile::rename(moved, fileName);
        } else if (!file.open(mode)) {
            op->deleteFileNowOrLater(moved);
        } else {
            op->deleteFileNowOrLater(moved);
            ok = true;
        }
    }
    // The static rename and copy calls leave no error text in file, so the reason given here is
    // that of its last failed open.
    if (!ok) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context,
                "Cannot open file \"%1\" for writing: %2").arg(native(fileName), file.errorString()));
    }
    return ok;
}

// A missing file is no failure: no backup is recorded, and undoFileEdit reads that as an order to
// delete whatever the edit created.
void backupFileForEdit(UpdateOperation *op, const char *context, bool *failed)
{
    *failed = false;
    const QString fileName = op->arguments().at(0);
    if (!QFile::exists(fileName))
        return;
    QString error;
    const QString backup = siblingTemporaryFileName(fileName, &error);
    if (backup.isEmpty()) {
        op->setError(UpdateOperation::UserDefinedError, error);
        *failed = true;
        return;
    }
    // Recorded before the copy and cleared again if the copy fails, so the value does not go on
    // naming a backup that was not made.
    op->setValue(QLatin1String("backupOfFile"), backup);
    QFile file(fileName);
    if (!file.copy(backup)) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot backup file \"%1\": %2")
                .arg(native(fileName), file.errorString()));
        op->clearValue(QLatin1String("backupOfFile"));
        *failed = true;
    }
}

// Shared by Copy and Move: an existing destination is renamed to a free name
// beside it, recorded for undo. False, with the error set, when it cannot be.
bool moveDestinationAside(UpdateOperation *op, const QString &destination, const char *context)
{
    // Clearing the value keeps undo from restoring a backup left over from an earlier run of the
    // same operation.
    if (!QFile::exists(destination)) {
        op->clearValue(QLatin1String("backupOfExistingDestination"));
        return true;
    }
    QString error;
    const QString backup = siblingTemporaryFileName(destination, &error);
    if (backup.isEmpty()) {
        op->setError(UpdateOperation::UserDefinedError, error);
        return false;
    }
    op->setValue(QLatin1String("backupOfExistingDestination"), backup);
    // Renaming, unlike copying, also vacates the destination, so perform normally finds nothing
    // there to remove.
    if (!QFile::rename(destination, backup)) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot backup file \"%1\".").arg(native(destination)));
        return false;
    }
    return true;
}

bool undoFileEdit(UpdateOperation *op, const char *context)
{
    const QString fileName = op->arguments().at(0);
    const QString backup = op->value(QLatin1String("backupOfFile")).toString();
    // Checked before anything is deleted: with its backup gone, the edited file is the last copy
    // and has to stay.
    if (!backup.isEmpty() && !QFile::exists(backup)) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot find backup file for \"%1\".")
                .arg(native(fileName)));
        return false;
    }
    // The edited file must go first, because QFile::rename does not overwrite an existing file.
    if (!op->deleteFileNowOrLater(fileName)) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot restore backup file for \"%1\".")
                .arg(native(fileName)));
        return false;
    }
    // No backup means that the file did not exist before the edit, so deleting it was the whole
    // undo.
    if (backup.isEmpty())
        return true;
    QFile backupFile(backup);
    if (!backupFile.rename(fileName)) {
        op->setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot restore backup file for \"%1\": %2")
                .arg(native(fileName), backupFile.errorString()));
        return false;
    }
    return true;
}

} // namespace

QString siblingTemporaryFileName(const QString &path, QString *errorString)
{
    // Without a placeholder in the template Qt appends a random suffix, so /opt/app.cfg yields a
    // name like /opt/app.cfg.kQzXbT in the same directory.
    QTemporaryFile file(path);
    // The file may open without a name (an unnamed file the name is given
    // to later), and giving it one can fail too: both mean no name.
    errno = 0;
    const bool opened = file.open();
    const QString name = opened ? file.fileName() : QString();
    if (name.isEmpty()) {
        // The reason has two sources: a failed open leaves it in the file object, while a name
        // that could not be given after a good open leaves it in errno.
        if (errorString) {
            *errorString = QCoreApplication::translate("UpdateOperation",
                "Cannot create a temporary file beside \"%1\": %2")
                .arg(native(path), opened ? errnoText() : file.errorString());
        }
        return QString();
    }
    // The file itself is removed because callers rename or copy onto this name, and QFile does
    // neither over an existing file. Nothing reserves the name afterwards, so it should be used at
    // once.
    file.close();
    file.remove();
    return name;
}

namespace {

// As removeCreatedDirectory; *keptAny tells whether a kept file stayed.
bool removeCreatedTree(const QString &path, QString *errorString, bool force,
                       const Korvex::KeptFiles &kept, bool *keptAny)
{
    bool keptHere = false;
    // Hidden and system entries are listed too; one that was passed over would keep the folder
    // from being empty and make rmdir fail.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        // Tested before the other cases, so a kept entry stays even when force is set. A link to a
        // folder is treated as a file below, so the walk does not enter the folder it points to.
        if (kept.contains(entry)) {
            keptHere = true;
        } else if (info.isDir() && !info.isSymLink()) {
            bool keptBelow = false;
            // The result is not looked at here: a folder that could not be removed below makes
            // this level's rmdir fail as not empty.
            removeCreatedTree(entry, errorString, force, kept, &keptBelow);
            keptHere = keptHere || keptBelow;
        } else if (force) {
            // Without force a plain file is simply left, and the rmdir at the end then reports the
            // folder as not empty.
            if (!QFile::remove(entry))
                return false;
        }
    }
    // The flag climbs with the recursion: if a/b holds a kept file, b stays and so does a, while a
    // sibling a/c without kept files is still removed.
    if (keptHere) {
        // The folder goes with the kept files, by whoever removes them.
        *keptAny = true;
        return true;
    }
    Korvex::removeThumbsDb(path);
    // Cleared so that an error from the walk above is not reported as the reason for this rmdir.
    errno = 0;
    const bool ok = QDir().rmdir(path);
    if (errno != 0 && errorString)
        *errorString = errnoText();
    return ok;
}

} // namespace

bool removeCreatedDirectory(const QString &path, QString *errorString, bool force,
                            const Korvex::KeptFiles &kept)
{
    // The flag matters only between levels; a tree left standing for its kept files is reported as
    // success like a removed one.
    bool keptAny = false;
    return removeCreatedTree(path, errorString, force, kept, &keptAny);
}

// -- Copy

CopyOperation::CopyOperation(OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Copy"));
}

CopyOperation::~CopyOperation()
{
    // The replaced file is held only for this object's lifetime, so undo has to run before the
    // operation is destroyed.
    deleteFileNowOrLater(value(QLatin1String("backupOfExistingDestination")).toString());
}

QString CopyOperation::sourceFile() const
{
    return arguments().value(0);
}

// A folder as destination means a file of the source's name inside it: copying /src/a.txt to
// /opt/bin gives /opt/bin/a.txt. The disk is asked on each call, so the answer follows what exists
// at that moment.
QString CopyOperation::resolvedDestination() const
{
    const QStringList args = arguments();
    if (args.isEmpty())
        return QString();
    const QString destination = args.last();
    const QFileInfo info(destination);
    if (info.isDir())
        return destination + QLatin1Char('/') + QFileInfo(sourceFile()).fileName();
    return destination;
}

void CopyOperation::backup()
{
    // With a wrong argument count the last argument may be the source itself;
    // perform reports the count, nothing is moved here.
    m_backupFailed = false;
    if (arguments().count() != 2)
        return;
    // The context string must equal the class's tr context, or the message would not be found in
    // the translations.
    m_backupFailed = !moveDestinationAside(this, resolvedDestination(), "Lumet::CopyOperation");
}

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString source = sourceFile();
    const QString destination = resolvedDestination();

    if (!QFile::exists(source)) {
        setError(UserDefinedError, tr("Cannot copy a non-existent file: %1").arg(native(source)));
        return false;
    }
    // The existing destination could not be saved; replacing it now would
    // lose it for good. The backup step's error stays as the reason.
    m_refused = m_backupFailed && QFile::exists(destination);
    // A failed backup alone does not stop the copy: if the destination has vanished since, nothing
    // can be lost. The flag is worked out anew on each run, so a retry can go through.
    if (m_refused)
        return false;

    // Backup has normally moved the destination away; this handles a file still or again there,
    // which QFile::copy would not overwrite.
    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\": %2")
            .arg(native(destination), destinationFile.errorString()));
        return false;
    }
    QFile sourceFileObject(source);
    if (!sourceFileObject.copy(destination)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
            .arg(native(source), native(destination), sourceFileObject.errorString()));
        return false;
    }
    return true;
}

bool CopyOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    // The destination in place is still the one perform refused to replace.
    if (m_refused)
        return true;

    // Resolved by the same rule as in perform, so that undo removes the file inside a destination
    // folder and not the folder.
    QString destination = arguments().last();
    if (QFileInfo(destination).isDir())
        destination = destination + QDir::separator() + QFileInfo(sourceFile()).fileName();

    // The copy must be gone before the backup can be renamed to its name.
    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot delete file \"%1\": %2")
            .arg(native(destination), destinationFile.errorString()));
        return false;
    }
    // No recorded backup means nothing stood at the destination before, so removing the copy
    // completes the undo.
    if (!hasValue(QLatin1String("backupOfExistingDestination")))
        return true;

    QFile backupFile(value(QLatin1String("backupOfExistingDestination")).toString());
    if (!backupFile.rename(destination)) {
        setError(UserDefinedError, tr("Cannot restore backup file into \"%1\": %2")
            .arg(native(destination), backupFile.errorString()));
        return false;
    }
    return true;
}

bool CopyOperation::testOperation()
{
    return true;
}

QDomDocument CopyOperation::toXml() const
{
    // The backup file is gone with this object; its name is not worth storing.
    return toXmlWithout(QLatin1String("backupOfExistingDestination"));
}

// -- Move

MoveOperation::MoveOperation(OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(QLatin1String("backupOfExistingDestination")).toString());
}

void MoveOperation::backup()
{
    m_backupFailed = false;
    if (arguments().count() != 2)
        return;
    // The destination is used as given, without Copy's step into a folder: an existing folder of
    // that name is itself what gets moved aside.
    m_backupFailed = !moveDestinationAside(this, arguments().last(), "Lumet::MoveOperation");
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    // As in Copy, the failed backup counts only while there is still a destination to lose.
    m_refused = m_backupFailed && QFile::exists(destination);
    if (m_refused)
        return false;

    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\": %2")
            .arg(native(destination), destinationFile.errorString()));
        return false;
    }
    QFile sourceFileObject(source);
    if (!sourceFileObject.copy(destination)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
            .arg(native(source), native(destination), sourceFileObject.errorString()));
        return false;
    }
    // The source goes last, after the copy has succeeded, so a failed copy leaves it untouched.
    // Copying and deleting also works between file systems.
    return deleteFileNowOrLater(source);
}

bool MoveOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    if (m_refused)
        return true;

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    // The order matters: copy back to the source, delete the destination, then rename the backup
    // into the freed name. The moved content thus exists in at least one place throughout, and a
    // failed copy changes nothing at the destination.
    QFile destinationFile(destination);
    if (!destinationFile.copy(source)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
            .arg(native(destination), native(source), destinationFile.errorString()));
        return false;
    }
    if (!deleteFileNowOrLater(destination)) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\".").arg(native(destination)));
        return false;
    }
    if (!hasValue(QLatin1String("backupOfExistingDestination")))
        return true;

    QFile backupFile(value(QLatin1String("backupOfExistingDestination")).toString());
    if (!backupFile.rename(destination)) {
        setError(UserDefinedError, tr("Cannot restore backup file for \"%1\": %2")
            .arg(native(destination), backupFile.errorString()));
        return false;
    }
    return true;
}

bool MoveOperation::testOperation()
{
    return true;
}

// -- Delete

DeleteOperation::DeleteOperation(OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(QLatin1String("backupOfExistingFile")).toString());
}

// The file is copied, not renamed, so it stays in place until perform. A file that does not exist
// fails the copy and sets m_backupFailed as well, but perform does not refuse then, since it
// checks that the file exists.
void DeleteOperation::backup()
{
    m_backupFailed = false;
    if (arguments().count() != 1)
        return;
    const QString fileName = arguments().at(0);
    QString error;
    const QString backup = siblingTemporaryFileName(fileName, &error);
    if (backup.isEmpty()) {
        setError(UserDefinedError, error);
        m_backupFailed = true;
        return;
    }
    setValue(QLatin1String("backupOfExistingFile"), backup);
    QFile file(fileName);
    if (!file.copy(backup)) {
        setError(UserDefinedError, tr("Cannot create backup of file \"%1\": %2")
            .arg(native(fileName), file.errorString()));
        m_backupFailed = true;
    }
}

bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;
    const QString fileName = arguments().at(0);
    // Without a copy the file could not be brought back by undo.
    m_refused = m_backupFailed && QFile::exists(fileName);
    if (m_refused)
        return false;
    return deleteFileNowOrLater(fileName);
}

bool DeleteOperation::undoOperation()
{
    if (!checkArgumentCount(1))
        return false;
    if (m_refused)
        return true;
    // Without a recorded backup there is nothing to restore from, and undo reports success.
    if (!hasValue(QLatin1String("backupOfExistingFile")))
        return true;

    const QString fileName = arguments().at(0);
    QFile backupFile(value(QLatin1String("backupOfExistingFile")).toString());
    // The backup is deleted only after a successful copy; when the copy fails the second test is
    // skipped and the backup remains.
    const bool copied = backupFile.copy(fileName);
    if (!copied || !deleteFileNowOrLater(backupFile.fileName())) {
        setError(UserDefinedError, tr("Cannot restore backup file for \"%1\": %2")
            .arg(native(fileName), backupFile.errorString()));
        return false;
    }
    return true;
}

bool DeleteOperation::testOperation()
{
    return true;
}

QDomDocument DeleteOperation::toXml() const
{
    // The destructor deletes the backup, so its stored name would lead a later undo to a file that
    // is gone.
    return toXmlWithout(QLatin1String("backupOfExistingFile"));
}

// -- Mkdir

MkdirOperation::MkdirOperation(OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Mkdir"));
}

// Records the topmost folder that perform will have to create, so that undo removes the new levels
// and leaves the older parents. For /opt/app/data with only /opt present, /opt exists at k = 1 and
// /opt/app is missing at k = 2, so /opt/app is recorded.
void MkdirOperation::backup()
{
    if (arguments().count() != 1)
        return;
    QString path = arguments().at(0);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));

    const int sections = path.count(QLatin1Char('/')) + 1;
    // Starts at 1 because section 0 of an absolute path is the empty text before its leading
    // slash.
    for (int k = 1; ; ++k) {
        const QString candidate = path.section(QLatin1Char('/'), 0, k);
        if (!QDir(candidate).exists()) {
            setValue(QLatin1String("createddir"), QFileInfo(candidate).absoluteFilePath());
            return;
        }
        // Every level exists already, so the root is recorded as a mark for undo, which does
        // nothing for a root. The test on k ends the loop even if candidate does not come to equal
        // path.
        if (candidate == path || k >= sections) {
            setValue(QLatin1String("createddir"), QDir::rootPath());
            return;
        }
    }
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;
    const QString path = arguments().at(0);
    // mkpath makes missing parents as well and succeeds when the folder is already there, so
    // repeating the operation does no harm.
    if (!QDir::root().mkpath(path)) {
        setError(UserDefinedError, tr("Cannot create directory \"%1\": %2")
            .arg(native(path), mkpathFailure(path)));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    if (!checkArgumentCount(1))
        return false;
    const QString path = arguments().at(0);

    QString created = value(QLatin1String("createddir")).toString();
    if (OperationHost *core = packageManager())
        created.replace(relocatablePath, core->value(QLatin1String("TargetDir")));
    // With no recorded level only the folder named in the argument is considered, not its parents.
    if (created.isEmpty())
        created = path;

    const bool force = value(QLatin1String("forceremoval")).toBool();
    // An uninstall-only operation also limits itself to the named folder: with /opt/app recorded
    // and /opt/app/data as argument, only data is removed.
    if (hasValue(QLatin1String("uninstall-only")) && value(QLatin1String("uninstall-only")).toBool())
        created = path;

    // The root is backup's mark for nothing created, and a folder already gone needs no undo.
    const QDir dir(created);
    if (dir.isRoot() || !dir.exists())
        return true;
    // Whatever the stored operation says: a folder the user's files live in
    // (the home folder a tool was moved into, say) is never taken away.
    if (Korvex::isProtectedFolder(created)) {
        qWarning().noquote() << "Not removing the protected folder" << native(created);
        return true;
    }

    QString errorString;
    const OperationHost *host = packageManager();
    // Files the host removes last are still needed now; they and their folders stay. Without a
    // host the list is empty.
    const Korvex::KeptFiles kept(host ? host->filesRemovedLast() : QStringList());
    if (!removeCreatedDirectory(created, &errorString, force, kept)) {
        // errorString can still be empty when a forced file removal failed, and errno is then used
        // for the reason.
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(native(created), errorString.isEmpty() ? errnoText() : errorString));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

// -- Rmdir

RmdirOperation::RmdirOperation(OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Rmdir"));
    // Set from the start so that undo without a successful perform creates nothing.
    setValue(QLatin1String("removed"), false);
}

// Nothing to save: perform removes only an empty folder, and undo can make it again from its path.
void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;
    const QString path = arguments().at(0);
    if (!QDir(path).exists()) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(native(path), tr("The directory does not exist.")));
        return false;
    }
    // rmdir refuses a folder that has content. Clearing errno first keeps an older error out of
    // the message.
    errno = 0;
    const bool removed = QDir().rmdir(path);
    setValue(QLatin1String("removed"), removed);
    if (!removed) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(native(path), errnoText()));
    }
    return removed;
}

bool RmdirOperation::undoOperation()
{
    // Tested first, so undoing a removal that did not happen succeeds whatever the arguments are.
    if (!value(QLatin1String("removed")).toBool())
        return true;
    if (!checkArgumentCount(1))
        return false;
    const QFileInfo info(arguments().at(0));
    errno = 0;
    // Only the last level is made, inside its parent: for /opt/app/logs, logs is created in
    // /opt/app, which must exist.
    if (!QDir(info.absolutePath()).mkdir(info.fileName())) {
        setError(UserDefinedError, tr("Cannot recreate directory \"%1\": %2")
            .arg(native(info.fileName()), errnoText()));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

// -- AppendFile

FileEditOperation::FileEditOperation(OperationHost *core, const QString &name, const char *context)
    : UpdateOperation(core)
    , m_context(context)
{
    // m_context keeps only the pointer, so the text must outlive the operation; both subclasses
    // pass string literals.
    setName(name);
}

void FileEditOperation::backup()
{
    m_backupFailed = false;
    if (arguments().count() != 2)
        return;
    backupFileForEdit(this, m_context, &m_backupFailed);
}

bool FileEditOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = arguments();
    // Undo would remove a file it has no copy of.
    m_refused = m_backupFailed && QFile::exists(args.at(0));
    if (m_refused)
        return false;
    // Only the new text is encoded; what the file held stays byte for byte.
    return edit(args.at(0), args.at(1).toLocal8Bit());
}

bool FileEditOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    // Without a copy of the file undo would only delete it.
    if (m_refused)
        return true;
    // Covers both cases: a file that existed gets its saved copy back, and one the edit created is
    // deleted.
    return undoFileEdit(this, m_context);
}

bool FileEditOperation::testOperation()
{
    return true;
}

// The frame's own message, marked for the catalogues in each context it is
// translated in.
[[maybe_unused]] static const char *const writeFailedMessages[] = {
    QT_TRANSLATE_NOOP("Lumet::AppendFileOperation", "Cannot open file \"%1\" for writing: %2"),
    QT_TRANSLATE_NOOP("Lumet::PrependFileOperation", "Cannot open file \"%1\" for writing: %2")
};

bool FileEditOperation::writeAll(QFile &file, QIODevice::OpenMode mode, const QByteArray &content)
{
    // The rename and copy detour runs only after a plain open has failed; on success it leaves
    // this same file object open.
    if (!file.open(mode) && !reopenForWriting(this, file, mode, m_context))
        return false;
    // Comparing with the full size catches a partial write as well as the -1 of an error.
    if (file.write(content) != content.size()) {
        setError(UserDefinedError, QCoreApplication::translate(m_context, "Cannot open file \"%1\" for writing: %2")
            .arg(native(file.fileName()), file.errorString()));
        return false;
    }
    file.close();
    return true;
}

// -- AppendFile

AppendFileOperation::AppendFileOperation(OperationHost *core)
    : FileEditOperation(core, QLatin1String("AppendFile"), "Lumet::AppendFileOperation")
{
}

bool AppendFileOperation::edit(const QString &fileName, const QByteArray &text)
{
    // Append mode creates a missing file and otherwise writes after the existing content.
    QFile file(fileName);
    return writeAll(file, QIODevice::WriteOnly | QIODevice::Append, text);
}

// -- PrependFile

PrependFileOperation::PrependFileOperation(OperationHost *core)
    : FileEditOperation(core, QLatin1String("PrependFile"), "Lumet::PrependFileOperation")
{
}

bool PrependFileOperation::edit(const QString &fileName, const QByteArray &text)
{
    QFile file(fileName);
    // Unlike appending, this needs an existing file, because opening for reading does not create
    // one.
    if (!file.open(QIODevice::ReadOnly)) {
        setError(UserDefinedError, QCoreApplication::translate("Lumet::PrependFileOperation",
                "Cannot open file \"%1\" for reading: %2")
            .arg(native(fileName), file.errorString()));
        return false;
    }
    // The old content is kept as bytes: re-encoding it would damage text in
    // another encoding, and cutting at a zero byte would lose the rest.
    const QByteArray content = text + file.readAll();
    // Closed first because the same object is opened again for writing. Truncation then empties
    // the file, so if the write fails, the copy from the backup step is what undo restores.
    file.close();
    return writeAll(file, QIODevice::WriteOnly | QIODevice::Truncate, content);
}

} // namespace Lumet
