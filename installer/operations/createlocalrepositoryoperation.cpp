/*
 * Builds a package repository on disk from an offline installer: the metadata comes from the
 * program's built-in resources, the component data from the installer binary. perform() clears the
 * target folder, copies the metadata, reads component names and versions from Updates.xml, then
 * packs each component's metadata into an archive and writes its resources beside it. Along the
 * way it keeps a list of the files written, which performOperation() stores even after a failure.
 * undoOperation() works from that list and from the recorded folder that was created, so the list
 * has to match what is on disk.
 */
#include "operations/createlocalrepositoryoperation.h"

#include "binarycontent/binarycontent.h"
#include "operations/copydirectoryoperation.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/fileutils.h"
#include "foundation/xmlsafety.h"
#include "binarycontent/lib7z.h"
#include "binarycontent/resource.h"
#include "operations/updateoperations.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>

namespace Korvex {

namespace {

const QLatin1String filesValue("files");
const QLatin1String relocatablePath("@RELOCATABLE_PATH@");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Gives every file below folder the installer's default permissions (files
// copied from resources come read-only).
void makeFilesWritable(const QString &folder)
{
    // The walk covers hidden files and all subfolders; the first file whose permissions cannot be
    // set ends it with an exception.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!applyFilePermissions(file, DefaultFilePermissions)) {
            throw Korvex::Error(CreateLocalRepositoryOperation::tr("Cannot set permissions for file \"%1\".")
                .arg(native(file)));
        }
    }
}

// Names from the payload's metadata become folder and file names inside
// the repository: none may reach outside the folder it is meant for.
bool staysInside(const QString &folder, const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\')))
        return false;
    // With folder "/repo", the name "a/b" gives "/repo/a/b" and passes, "../x" gives "/x" and
    // fails, and "." gives "/repo" itself and fails too, as it names nothing below the folder.
    const QString base = QDir::cleanPath(folder);
    return QDir::cleanPath(base + QLatin1Char('/') + name).startsWith(base + QLatin1Char('/'));
}

void removeFromList(QStringList *files, const QString &path)
{
    // Both sides are cleaned because the same file may be spelled differently, for instance with a
    // doubled slash. Going from the end keeps the indices still to be visited valid after a
    // removal.
    const QString clean = QDir::cleanPath(path);
    for (int i = files->count() - 1; i >= 0; --i) {
        if (QDir::cleanPath(files->at(i)) == clean)
            files->removeAt(i);
    }
}

} // namespace

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("CreateLocalRepository"));
}

void CreateLocalRepositoryOperation::backup()
{
}

bool CreateLocalRepositoryOperation::performOperation()
{
    QStringList files;
    bool ok = false;
    try {
        // The list is passed in by pointer so that its entries survive an exception thrown
        // halfway; ok then stays false.
        ok = perform(&files);
    } catch (const Korvex::Error &e) {
        setError(UserDefinedError, e.message());
    } catch (...) {
        setError(UserDefinedError, tr("Unknown exception caught: %1.").arg(QLatin1String(Q_FUNC_INFO)));
    }
    // What was written so far stays listed, so that undo removes it.
    emit progressChanged(1.0);
    setValue(filesValue, files);
    return ok;
}

bool CreateLocalRepositoryOperation::perform(QStringList *files)
{
    emit progressChanged(0.0);
    if (!checkArgumentCount(2))
        return false;

    const QString installer = QFileInfo(arguments().at(0)).absoluteFilePath();
    // The closing slash is relied on below: file names are simply appended to it, and it makes the
    // copy operation put the metadata into this folder itself instead of its parent.
    const QString repository = QFileInfo(arguments().at(1)).absoluteFilePath() + QLatin1Char('/');

    Lumet::OperationHost *const core = packageManager();
    // Without an installer object this check is skipped, as is the one for a writable folder
    // further down.
    if (core && !core->isOfflineOnly()) {
        throw Korvex::Error(tr("Installer at \"%1\" needs to be an offline one.").arg(native(installer)));
    }

    if (QFileInfo::exists(repository)) {
        // Files left from an earlier run may be read-only, which on some systems keeps them from
        // being deleted.
        makeFilesWritable(repository);
        removeTree(repository);
    }

    {
        // The folder is made through an operation of its own because that records which directory
        // it created; undo needs this to know how far up it may remove folders.
        Lumet::MkdirOperation mkdir;
        mkdir.setArguments(QStringList(repository));
        mkdir.backup();
        if (!mkdir.performOperation()) {
            setError(mkdir.error(), mkdir.errorString());
            return false;
        }
        setValue(QLatin1String("createddir"), mkdir.value(QLatin1String("createddir")));
    }

    if (core && !isDirectoryWritable(repository)) {
        setError(UserDefinedError, tr("Creating local repository into elevated permissions directory: "
            "%1 is not supported.").arg(repository));
        return false;
    }

    {
        CopyDirectoryOperation copy(core);
        // The slash at the end of the source leaves "metadata" out of the copied paths:
        // ":/metadata/Updates.xml" arrives as "Updates.xml" directly in the repository.
        copy.setArguments({ QLatin1String(":/metadata/"), repository });
        connect(&copy, &CopyDirectoryOperation::outputTextChanged,
            this, &CreateLocalRepositoryOperation::outputTextChanged);
        const bool copied = copy.performOperation();
        *files = copy.value(filesValue).toStringList();
        if (!copied) {
            setError(copy.error(), copy.errorString());
            return false;
        }
    }

    emit progressChanged(0.25);
    // Has to follow the copy and come before the loop over the components, which deletes metadata
    // files again.
    makeFilesWritable(repository);

    QHash<QString, QString> versions;
    {
        QFile updates(repository + QLatin1String("Updates.xml"));
        if (!updates.exists() || !updates.open(QIODevice::ReadOnly)) {
            throw Korvex::Error(tr("Cannot open file \"%1\" for reading.").arg(native(updates.fileName())));
        }
        QDomDocument doc;
        QString message;
        if (!setDomContent(&doc, &updates, &message)) {
            throw Korvex::Error(tr("Cannot read file \"%1\": %2").arg(native(updates.fileName()), message));
        }
        const QDomElement root = doc.documentElement();
        // Only direct children of the root element with the tag PackageUpdate count. If a name
        // occurs twice, the later version replaces the earlier one; a package without a name is
        // entered under an empty key, which the check in the loop below turns into an error.
        for (QDomElement package = root.firstChildElement(); !package.isNull();
             package = package.nextSiblingElement()) {
            if (package.tagName() != QLatin1String("PackageUpdate"))
                continue;
            QString name;
            QString version;
            for (QDomElement child = package.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("Name"))
                    name = child.text();
                else if (child.tagName() == QLatin1String("Version"))
                    version = child.text();
            }
            versions.insert(name, version);
        }
    }

    emit progressChanged(0.5);
    QFile installerFile(installer);
    if (!installerFile.open(QIODevice::ReadOnly)) {
        throw Korvex::Error(tr("Cannot open file \"%1\" for reading: %2")
            .arg(native(installer), installerFile.errorString()));
    }
    ResourceCollectionRegistry registry;
    BinaryContent::readBinaryContent(&installerFile, nullptr, &registry, nullptr,
        BinaryContent::ExecutableCookie);

    emit progressChanged(0.65);
    const int count = versions.count();
    int index = 0;
    // QHash gives no fixed order, so neither the order of the components nor that of their files
    // in the list may be relied on.
    for (auto it = versions.constBegin(); it != versions.constEnd(); ++it, ++index) {
        const QString &name = it.key();
        const QString &version = it.value();
        const QString archiveName = version + QLatin1String("meta.7z");

        if (!staysInside(repository, name) || !QDir(repository).mkpath(name)) {
            throw Korvex::Error(tr("Cannot create target directory: \"%1\".")
                .arg(native(repository + name)));
        }
        const QString componentDir = QDir::cleanPath(repository + name);
        // The version comes from the metadata as well: "1.0" gives the harmless name "1.0meta.7z",
        // whereas "../../1.0" would lead out of the component folder and is refused.
        if (!staysInside(componentDir, archiveName)) {
            throw Korvex::Error(tr("Cannot create file \"%1\": the version \"%2\" of component \"%3\" is "
                "not a valid file name part.").arg(native(componentDir), version, name));
        }

        // The archive is made beside the component folder, which it holds,
        // and moved in once the metadata files are gone.
        QFile archive(QDir::cleanPath(repository + archiveName));
        openFileForWriting(&archive);
        Lib7z::createArchive(&archive, QStringList(componentDir), Lib7z::Compression::Normal);
        archive.close();

        // Only files directly in the component folder are listed here; those in subfolders stay
        // where they are and remain on the list.
        const QFileInfoList metaFiles = QDir(componentDir).entryInfoList(
            QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : metaFiles) {
            QFile file(info.absoluteFilePath());
            if (!file.remove()) {
                throw Korvex::Error(tr("Cannot remove file \"%1\": %2")
                    .arg(native(file.fileName()), file.errorString()));
            }
            // Undo stops with an error at the first listed file it cannot remove, so a file
            // deleted here must leave the list as well.
            removeFromList(files, info.absoluteFilePath());
        }
        const QString archivePath = componentDir + QLatin1Char('/') + archiveName;
        if (!archive.rename(archivePath)) {
            throw Korvex::Error(tr("Cannot move file \"%1\" to \"%2\": %3")
                .arg(native(archive.fileName()), native(archivePath), archive.errorString()));
        }
        // Newest first, the order the copy operation uses for its own list.
        files->prepend(archivePath);
        emit outputTextChanged(archivePath);

        const ResourceCollection collection = registry.findCollection(name.toUtf8());
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        for (const QSharedPointer<Resource> &resource : resources) {
            // A resource is left as it was found: only one opened here is closed again, also on
            // the error path for a bad name.
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            const QByteArray rawName = resource->name();
            // Only the part before the first zero byte is the file name; a name without one is
            // used whole.
            const int zero = rawName.indexOf('\0');
            const QString fileName = QString::fromUtf8(zero < 0 ? rawName : rawName.left(zero));
            // A resource has to land directly in the component folder, so "sub/data.7z" is refused
            // although it would stay inside.
            if (!staysInside(componentDir, fileName) || fileName.contains(QLatin1Char('/'))) {
                if (!wasOpen)
                    resource->close();
                throw Korvex::Error(tr("Cannot create file \"%1\": the payload names it \"%2\".")
                    .arg(native(componentDir), fileName));
            }
            QFile target(componentDir + QDir::separator() + fileName);
            openFileForWriting(&target);
            copyDeviceToFile(resource.data(), &target);
            target.close();
            files->prepend(target.fileName());
            emit outputTextChanged(target.fileName());
            if (!wasOpen)
                resource->close();
        }
        // The components share the range from 0.65 to 0.9. With four of them the steps are 0.65,
        // 0.7125, 0.775 and 0.8375, as index is still the number of components finished before
        // this one.
        emit progressChanged(0.65 + 0.25 * double(index) / double(count));
    }

    emit progressChanged(0.95);

    for (const QLatin1String folder : { QLatin1String("installer-config"), QLatin1String("config") }) {
        const QString path = QDir::cleanPath(repository + QLatin1Char('/') + folder);
        if (QFileInfo::exists(path))
            removeTree(path);
        for (int i = files->count() - 1; i >= 0; --i) {
            if (QDir::cleanPath(files->at(i)).contains(path))
                files->removeAt(i);
        }
    }

    const QStringList qrcFiles = QDir(repository).entryList(QStringList(QLatin1String("*.qrc")),
        QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &qrc : qrcFiles) {
        const QString path = QDir::cleanPath(repository + qrc);
        // A file that could not be removed stays on the list, so that undo tries it again.
        if (QFile::remove(path))
            removeFromList(files, path);
    }

    setValue(QLatin1String("local-repo"), repository);
    return true;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    emit progressChanged(0.0);

    // Folders are removed up to the first one this operation created; an
    // empty folder that was there before stays.
    QString created = value(QLatin1String("createddir")).toString();
    // The recorded folder may begin with a placeholder for the installation folder; it is filled
    // in with the present one, so that undo finds the folder after the installation was moved.
    if (Lumet::OperationHost *core = packageManager())
        created.replace(relocatablePath, core->value(QLatin1String("TargetDir")));
    const QString limit = QDir::cleanPath(created);
    auto mayRemove = [&limit](const QString &dir) {
        // An empty limit or a root folder allows no removal at all. The slash keeps a neighbour
        // such as "/opt/repo2" out when the limit is "/opt/repo".
        return !limit.isEmpty() && !QDir(limit).isRoot()
            && (dir == limit || dir.startsWith(limit + QLatin1Char('/')));
    };

    bool ok = true;
    const QStringList files = value(filesValue).toStringList();
    for (const QString &path : files) {
        emit outputTextChanged(tr("Removing file \"%1\".").arg(native(path)));
        if (!QFile::remove(path)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".").arg(native(path)));
            ok = false;
            break;
        }
        QString dir = QDir::cleanPath(QFileInfo(path).absolutePath());
        // rmdir() fails on a folder that still has content, which ends the climb. With the limit
        // "/opt/repo", removing the last file in "/opt/repo/a" takes away "a", then "repo" if it
        // is empty, and stops at "/opt".
        while (mayRemove(dir) && QDir().rmdir(dir))
            dir = QFileInfo(dir).absolutePath();
    }
    setValue(filesValue, QStringList());
    if (!ok) {
        emit progressChanged(1.0);
        return false;
    }

    const QDir createdDir(created);
    // The loop above may already have removed the created folder together with its last file; that
    // is a full success.
    if (created.isEmpty() || createdDir.isRoot() || !createdDir.exists()) {
        emit progressChanged(1.0);
        return true;
    }
    removeThumbsDb(created);
    errno = 0;
    // Works only on an empty folder: if something else was put into it, the folder stays and undo
    // reports an error.
    const bool removed = QDir().rmdir(created);
    if (!removed) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(native(created), QString::fromLocal8Bit(std::strerror(errno))));
    }
    setValue(filesValue, QStringList());
    emit progressChanged(1.0);
    return removed;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

} // namespace Korvex
