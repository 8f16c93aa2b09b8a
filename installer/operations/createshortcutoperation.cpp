/*
 * Writes a shortcut file for a target and, on undo, deletes it together with folders left empty.
 * The backup, perform and undo steps each begin with takeOptions, which moves the key=value
 * options into members, so that target, link location and target arguments can be read by
 * position. backup has to run before performOperation: it stores the folders still absent at that
 * time under "createddirs", and undoOperation works from that list. performOperation clears the
 * link's place and then picks one of two writers, whose failure text becomes the operation's
 * error.
 */
#include "operations/createshortcutoperation.h"

#include "foundation/fileutils.h"
#include "registry/platformsettings.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace Korvex {

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool writeInternetShortcut(const QString &url, const QString &linkLocation, QString *errorString)
{
    // A line break would end the URL line and start keys of its own.
    if (url.contains(QLatin1Char('\n')) || url.contains(QLatin1Char('\r'))) {
        *errorString = CreateShortcutOperation::tr("The URL contains a line break.");
        return false;
    }
    QFile file(linkLocation);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *errorString = file.errorString();
        return false;
    }
    const QByteArray data = "[InternetShortcut]\r\nURL=" + url.toUtf8() + "\r\n";
    // The write may only fill a buffer, so a full disk can show up as late as the flush. The error
    // text is read before close and remove, which can reset it, and the cut-off file is deleted.
    if (file.write(data) != data.size() || !file.flush()) {
        *errorString = file.errorString();
        file.close();
        file.remove();
        return false;
    }
    return true;
}

// The link's settings as the settings class writes them. Written in a
// folder of its own first: the class writes through a temporary copy beside
// the file and a lock file, which a program killed half way would leave in
// the user's menu folder for good.
bool writeLinkSettings(const QString &file, const QString &target, const QString &workingDirectory,
    const QString &arguments, const QString &iconPath, const QString &iconId,
    const QString &description)
{
    QSettings link(file, QSettings::IniFormat);
    link.beginGroup(QLatin1String("Shortcut"));
    link.setValue(QLatin1String("Target"), native(target));
    link.setValue(QLatin1String("WorkingDirectory"), native(workingDirectory));
    // A null text means the option was not given and leaves its key out; a given but empty one is
    // written as an empty value.
    if (!arguments.isNull())
        link.setValue(QLatin1String("Arguments"), arguments);
    // The index goes in only beside an icon path. A missing or non-numeric iconId becomes 0.
    if (!iconPath.isNull()) {
        link.setValue(QLatin1String("IconLocation"), iconPath);
        link.setValue(QLatin1String("IconIndex"), iconId.toInt());
    }
    if (!description.isNull())
        link.setValue(QLatin1String("Description"), description);
    link.endGroup();
    // Forces the write now, so that the status read next covers it.
    link.sync();
    return link.status() == QSettings::NoError;
}

// Opens the final place, drafts the settings in a temporary folder, then copies the finished bytes
// across. The draft folder goes away with draftFolder when the function returns.
bool writeShellLink(const QString &target, const QString &linkLocation, QString workingDirectory,
    const QString &arguments, const QString &iconPath, const QString &iconId,
    const QString &description, QString *errorString)
{
    // Opened first: tells an unwritable place apart with the system's own
    // words.
    QFile file(linkLocation);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *errorString = file.errorString();
        return false;
    }
    // Without a working directory the target's own folder serves: "/opt/app/tool" gives
    // "/opt/app".
    if (workingDirectory.isEmpty())
        workingDirectory = QFileInfo(target).absolutePath();

    const QString cannotWrite = CreateShortcutOperation::tr("The shortcut file cannot be written.");
    const QTemporaryDir draftFolder;
    if (!draftFolder.isValid()) {
        // No temporary folder to draft in: written in place as before.
        file.close();
        if (!writeLinkSettings(linkLocation, target, workingDirectory, arguments, iconPath, iconId,
                               description)) {
            *errorString = cannotWrite;
            return false;
        }
        return true;
    }
    const QString draft = draftFolder.filePath(QFileInfo(linkLocation).fileName());
    QFile written(draft);
    // The order matters: the draft exists only once writeLinkSettings has synced it, so it is
    // opened afterwards.
    if (!writeLinkSettings(draft, target, workingDirectory, arguments, iconPath, iconId, description)
        || !written.open(QIODevice::ReadOnly)) {
        *errorString = cannotWrite;
        return false;
    }
    const QByteArray content = written.readAll();
    if (file.write(content) != content.size() || !file.flush()) {
        *errorString = file.errorString();
        file.close();
        file.remove();
        return false;
    }
    return true;
}

// Removes the folders between a removed shortcut and the Start-menu folder
// it lay in, as long as they are empty. The Start-menu folder itself and
// everything above it stay.
void removeEmptyStartMenuFolders(const QString &folder, const QString &startMenu)
{
    // An unknown Start-menu folder arrives as an empty string. Without this return the prefix
    // below would be just "/", which matches any absolute path, and empty folders would be removed
    // far outside the menu.
    if (startMenu.isEmpty())
        return;
    const QString base = QDir::cleanPath(startMenu);
    QString path = QDir::cleanPath(folder);
    // Only the candidate is lowered here, so startMenu must already be in lower case, as
    // undoOperation passes it. The added slash keeps out the menu folder itself and siblings: for
    // "/menu/programs", "/menu/programs2/x" is not below.
    auto below = [&base](const QString &candidate) {
        return candidate.toLower().startsWith(base + QLatin1Char('/'));
    };
    if (!below(path))
        return;
    removeThumbsDb(path);
    // rmdir refuses a folder that still has content, which ends the climb. With menu "/m/programs"
    // and folder "/m/Programs/Vendor/App", App goes first, then Vendor; "/m/Programs" is no longer
    // below the base and stays.
    while (below(path) && QDir().rmdir(path)) {
        path = path.left(path.lastIndexOf(QLatin1Char('/')));
        removeThumbsDb(path);
    }
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("CreateShortcut"));
}

void CreateShortcutOperation::takeOptions()
{
    // The first pass strips the options from the arguments, so a second one would find none and
    // overwrite the members with null strings.
    if (m_optionsTaken)
        return;
    m_optionsTaken = true;

    QStringList args = arguments();
    // Removes the first argument starting with the key and returns the rest of it, or a null
    // string if there is none. The match is case-sensitive, and a repeated option stays in the
    // list as an ordinary argument.
    auto take = [&args](const QString &key) {
        for (int i = 0; i < args.count(); ++i) {
            if (args.at(i).startsWith(key)) {
                QString result = args.takeAt(i).mid(key.length());
                // Keeps "description=" with nothing behind it apart from no description at all, a
                // difference writeLinkSettings acts on.
                if (result.isNull())
                    result = QLatin1String("");
                return result;
            }
        }
        return QString();
    };
    m_iconId = take(QLatin1String("iconId="));
    m_iconPath = take(QLatin1String("iconPath="));
    m_workingDirectory = take(QLatin1String("workingDirectory="));
    m_description = take(QLatin1String("description="));
    setArguments(args);
}

void CreateShortcutOperation::backup()
{
    // Needed before the index below: with "iconPath=x" in front, position 1 would hold the target
    // instead of the link location.
    takeOptions();
    QStringList created;
    // Without a link location there is nothing to record; perform reports
    // the argument count.
    if (arguments().count() >= 2) {
        QString dir = QFileInfo(arguments().at(1)).absolutePath();
        // Climbs from the deepest folder to the first existing one. For "/a/b/c/x.lnk" with only
        // "/a" present it records "/a/b/c", then "/a/b", the order in which undo can remove them.
        while (!QDir(dir).exists() && !QDir(dir).isRoot() && !dir.isEmpty()) {
            created.append(QFileInfo(dir).absoluteFilePath());
            dir = dir.left(dir.lastIndexOf(QLatin1Char('/')));
        }
    }
    setValue(QLatin1String("createddirs"), created);
}

bool CreateShortcutOperation::performOperation()
{
    takeOptions();
    if (!checkArgumentCount(2, 3, tr("<target> <link location> [target arguments] "
            "[\"workingDirectory=...\"] [\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]")))
        return false;

    const QStringList args = arguments();
    const QString target = args.at(0);
    const QString linkLocation = args.at(1);
    const QString targetArguments = args.count() > 2 ? args.at(2) : QString();

    const QString dir = QFileInfo(linkLocation).absolutePath().trimmed();
    // Cleared so that the message does not quote an error left over from an earlier call.
    errno = 0;
    if (!QDir(dir).exists() && !QDir::root().mkpath(dir)) {
        setError(UserDefinedError, tr("Cannot create directory \"%1\": %2")
            .arg(native(dir), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    const QFileInfo existing(linkLocation);
    // A folder in the shortcut's place is nobody's shortcut: it stays.
    if (existing.isDir() && !existing.isSymLink()) {
        setError(UserDefinedError, tr("Failed to overwrite \"%1\": %2")
            .arg(native(linkLocation), tr("It is a folder.")));
        return false;
    }
    // exists follows links and is false for a dangling one, so isSymLink is asked as well to get
    // that out of the way too.
    if (existing.exists() || existing.isSymLink()) {
        QString reason;
        if (!deleteFileNowOrLater(linkLocation, &reason)) {
            setError(UserDefinedError, tr("Failed to overwrite \"%1\": %2")
                .arg(native(linkLocation), reason));
            return false;
        }
    }

    QString reason;
    // Lowered so that a scheme matches in any case. An Internet shortcut takes only the URL; the
    // target arguments, icon, working directory and description go to shell links alone.
    const QString lower = target.toLower();
    const bool internet = lower.startsWith(QLatin1String("http:"))
        || lower.startsWith(QLatin1String("ftp:"));
    const bool ok = internet
        ? writeInternetShortcut(target, linkLocation, &reason)
        : writeShellLink(target, linkLocation, m_workingDirectory, targetArguments, m_iconPath,
              m_iconId, m_description, &reason);
    if (!ok) {
        setError(UserDefinedError, tr("Cannot create link \"%1\": %2")
            .arg(native(linkLocation), reason));
        return false;
    }
    // Desktops watch the application folders themselves; there is no shell
    // to tell about the new entry.
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    takeOptions();
    if (arguments().count() < 2)
        return true;
    const QString linkLocation = arguments().at(1);

    // Comes before the folders, which cannot be removed while the shortcut is still in them. A
    // failure is only logged and undo goes on.
    if (!deleteFileNowOrLater(linkLocation))
        qDebug() << "Cannot delete:" << linkLocation;

    const QStringList created = value(QLatin1String("createddirs")).toStringList();
    // Deepest folder first. Once one cannot be removed, its parents are not empty either, so the
    // loop stops there.
    for (const QString &dir : created) {
        removeThumbsDb(dir);
        if (!QDir().rmdir(dir))
            break;
    }

    // The Start-menu folders as the shell knows them; read directly, an
    // elevated server is not needed to read them.
    Platform::Settings user(QLatin1String("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
        "CurrentVersion\\Explorer\\User Shell Folders"), QSettings::NativeFormat);
    Platform::Settings machine(QLatin1String("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
        "CurrentVersion\\Explorer\\Shell Folders"), QSettings::NativeFormat);
    // Brought to forward slashes and lower case, the form removeEmptyStartMenuFolders compares
    // with. A missing registry value ends up as an empty string, which that function skips.
    const QString userPrograms = QDir::fromNativeSeparators(expandEnvironmentReferences(
        user.value(QLatin1String("Programs")).toString())).toLower();
    const QString commonPrograms = QDir::fromNativeSeparators(
        machine.value(QLatin1String("Common Programs")).toString()).toLower();

    const QString folder = QFileInfo(linkLocation).absolutePath();
    removeEmptyStartMenuFolders(folder, userPrograms);
    removeEmptyStartMenuFolders(folder, commonPrograms);
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Korvex
