#include "core/packagemanagercore_p.h"

#include "core/finaliser.h"
#include "core/stagedfile.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/protectedfolders.h"
#include "foundation/utils.h"
#include "operations/updateoperation.h"
#include "remote/qsettingswrapper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>

namespace Korvex {

namespace {

// The options that choose a run mode: the restarted tool runs as updater,
// and these exclude each other.
bool isModeOption(const QString &argument)
{
    QString name = argument;
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    name = name.section(QLatin1Char('='), 0, 0);
    return argument.startsWith(QLatin1Char('-'))
        && (name == QLatin1String("updater") || name == QLatin1String("manage-packages")
            || name == QLatin1String("checkupdates"));
}

// What a rerun of the tool reads: its data file, the trailer beside it and
// its settings (the product key among them, and the network settings); the
// program itself comes last.
QStringList toolFiles(const PackageManagerCorePrivate *d)
{
    const QString program = d->m_programFile.isEmpty()
        ? QString() : QFileInfo(d->m_programFile).absoluteFilePath();
    QStringList files;
    if (!d->m_payloadFile.path.isEmpty())
        files.append(QFileInfo(d->m_payloadFile.path).absoluteFilePath());
    if (!program.isEmpty()) {
        // The settings are read from beside the program, wherever the
        // target now points.
        const QString folder = QFileInfo(program).absolutePath();
        files.append(folder + QLatin1String("/installer.dat"));
        files.append(folder + QLatin1Char('/') + d->maintenanceToolIniFileName());
        files.append(folder + QLatin1String("/network.xml"));
    }
    if (!d->targetDir().isEmpty()) {
        const QDir target(d->targetDir());
        files.append(target.absoluteFilePath(d->maintenanceToolBaseName() + QLatin1String(".dat")));
        files.append(target.absoluteFilePath(d->maintenanceToolIniFileName()));
        files.append(QFileInfo(d->maintenanceToolName()).absoluteFilePath());
    }
    files.removeAll(program);
    if (!program.isEmpty())
        files.append(program);
    files.removeDuplicates();
    return files;
}

} // namespace

QStringList PackageManagerCore::filesRemovedLast() const
{
    return toolFiles(d);
}

QString PackageManagerCorePrivate::deferredRenameScriptExtension()
{
    const QLatin1String scriptClass("VBSFile");
    QSettingsWrapper classes(QLatin1String("HKEY_CLASSES_ROOT\\.vbs"), QSettings::NativeFormat);
    if (classes.value(QLatin1String(".")).toString() == scriptClass)
        return QStringLiteral(".vbs");

    // The class of an extension is the unnamed value of its own key.
    QSettingsWrapper userClasses(QLatin1String("HKEY_CURRENT_USER\\Software\\Classes"),
                                 QSettings::NativeFormat);
    const QLatin1String own(".korvex/.");
    if (userClasses.value(own).toString() != scriptClass)
        userClasses.setValue(own, QString(scriptClass));
    return QStringLiteral(".korvex");
}

void PackageManagerCorePrivate::deferredRename(const QString &oldName, const QString &newName,
                                               bool restart, const QStringList &programArguments)
{
    const QString extension = deferredRenameScriptExtension();
    QTemporaryFile script(QDir::tempPath() + QLatin1String("/deferredrenameXXXXXX") + extension);
    script.setAutoRemove(false);
    openFileForWriting(&script);

    const QString scriptPath = QFileInfo(script.fileName()).absoluteFilePath();
    const QFileInfo oldInfo(oldName);
    const QString target = oldInfo.absolutePath() + QLatin1Char('/') + QFileInfo(newName).fileName();

    QStringList arguments;
    for (const QString &argument : programArguments.mid(1)) {
        if (!isModeOption(argument))
            arguments.append(argument);
    }

    {
        QTextStream stream(&script);
        stream.setCodec("UTF-16LE");
        stream.setGenerateByteOrderMark(true);
        stream << "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\n";
        stream << "Set tmp = WScript.CreateObject(\"WScript.Shell\")\n";
        stream << QString::fromLatin1("file = \"%1\"\n").arg(QDir::toNativeSeparators(target));
        stream << "on error resume next\n";
        stream << "while fso.FileExists(file)\n";
        stream << "    fso.DeleteFile(file)\n";
        stream << "    WScript.Sleep(1000)\n";
        stream << "wend\n";
        stream << QString::fromLatin1("fso.MoveFile \"%1\", file\n")
                      .arg(QDir::toNativeSeparators(oldName));
        if (restart) {
            QString commandLine = QLatin1Char('"') + QDir::toNativeSeparators(target)
                + QLatin1String("\" --updater") + buildWindowsCommandLine(QString(), arguments);
            commandLine.replace(QLatin1String("\""), QLatin1String("\"\""));
            stream << QLatin1String("tmp.exec \"") << commandLine << QLatin1String("\"\n");
        }
        stream << "fso.DeleteFile(WScript.ScriptFullName)\n";
        stream.flush();
    }
    script.close();

    Finaliser::Rename rename;
    rename.script = scriptPath;
    rename.source = oldName;
    rename.target = target;
    rename.restart = restart;
    rename.arguments = arguments;
    Finaliser::addRename(rename);
}

QString PackageManagerCorePrivate::createdInstallationFolder() const
{
    if (m_performedOperationsOld.isEmpty())
        return QString();
    const Lumet::UpdateOperation *first = m_performedOperationsOld.first();
    // Only the target folder the core made itself: a component's folder
    // (a shared cache, say) stays when the target goes.
    if (first->name() != QLatin1String("Mkdir") || first->arguments().isEmpty()
        || !first->value(QLatin1String("component")).toString().isEmpty()) {
        return QString();
    }
    return QDir::toNativeSeparators(QFileInfo(first->arguments().first()).absoluteFilePath());
}

QStringList PackageManagerCorePrivate::createdParentFolders() const
{
    const QString target = QDir::cleanPath(QFileInfo(targetDir()).absoluteFilePath());
    QStringList folders;
    for (const Lumet::UpdateOperation *operation : m_performedOperationsOld) {
        // The core's own Mkdir of the target notes the first folder it had
        // to make on the way.
        if (operation->name() != QLatin1String("Mkdir") || operation->arguments().isEmpty()
            || !operation->value(QLatin1String("component")).toString().isEmpty()
            || QDir::cleanPath(QFileInfo(operation->arguments().first()).absoluteFilePath()) != target) {
            continue;
        }
        const QString created = QDir::cleanPath(operation->value(QLatin1String("createddir")).toString());
        if (created.isEmpty() || !target.startsWith(created + QLatin1Char('/')))
            continue;
        for (QString folder = QFileInfo(target).absolutePath();
             folder == created || folder.startsWith(created + QLatin1Char('/'));
             folder = QFileInfo(folder).absolutePath()) {
            if (!folders.contains(folder))
                folders.append(folder);
        }
    }
    // Deepest first: a folder can only go once those inside it have.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return folders;
}

bool PackageManagerCorePrivate::removesInstallationFolder() const
{
    return !createdInstallationFolder().isEmpty()
        || (readsAsTrue(m_core->value(QLatin1String("RemoveTargetDir")))
            && !targetDirectoryValue().isEmpty());
}

QString PackageManagerCorePrivate::selfDeleteFolder() const
{
    const QString folder = createdInstallationFolder();
    if (folder.isEmpty())
        return QString();
    if (isProtectedFolder(folder)) {
        qWarning().noquote() << "The uninstall leaves the protected folder" << folder << "in place.";
        return QString();
    }
    return folder;
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    // Written in full under a private name and moved into place: a file or
    // link of that name that someone else left in the temporary folder is
    // replaced, never written through.
    const QString scriptPath = QDir(QDir::tempPath()).absoluteFilePath(QLatin1String("uninstall.vbs"));
    StagedFile script(scriptPath);
    if (!script.open())
        throw Error(tr("Cannot prepare uninstall"));
    {
        QTextStream stream(&script);
        const char *const lines[] = {
            "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")",
            "file = WScript.Arguments.Item(0)",
            "folderpath = WScript.Arguments.Item(1)",
            "Set folder = fso.GetFolder(folderpath)",
            "on error resume next",
            "while fso.FileExists(file)",
            "    fso.DeleteFile(file)",
            "    WScript.Sleep(1000)",
            "wend",
            "    Set folder = Nothing",
            "    fso.DeleteFolder folderpath, true",
            "fso.DeleteFile(WScript.ScriptFullName)",
        };
        for (const char *line : lines)
            stream << line << "\r\n";
        stream.flush();
    }
    if (!script.setMode(0644) || !script.commit())
        throw Error(tr("Cannot prepare uninstall"));

    Finaliser::SelfDelete selfDelete;
    selfDelete.script = QDir::toNativeSeparators(scriptPath);
    selfDelete.tool = QDir::toNativeSeparators(QFileInfo(m_programFile).absoluteFilePath());
    selfDelete.folder = selfDeleteFolder();
    // The tree removals of the uninstall left the tool's data for the end.
    // When the installation's folder was to go, its data goes too, also
    // from a protected folder that itself stays.
    if (!selfDelete.folder.isEmpty() || removesInstallationFolder()) {
        for (const QString &file : toolFiles(this)) {
            const QString native = QDir::toNativeSeparators(file);
            if (native != selfDelete.tool)
                selfDelete.files.append(native);
        }
        const QString data = QDir::toNativeSeparators(QFileInfo(m_payloadFile.path).absoluteFilePath());
        if (!m_payloadFile.path.isEmpty() && selfDelete.files.contains(data))
            selfDelete.data = data;
    }
    selfDelete.emptyFolders = createdParentFolders();
    Finaliser::setSelfDelete(selfDelete);

    QFile::remove(QFileInfo(m_programFile).absolutePath() + QLatin1Char('/')
                  + installedPackagesFileName());
}

} // namespace Korvex
