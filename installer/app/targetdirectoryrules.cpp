/*
 * Proposes an installation folder, checks the text typed for it, and settles what to do when
 * something already exists there. folderWarning() asks the user nothing: it returns the text of
 * the first rule broken, so the order of its tests decides which message appears. acceptFolder()
 * runs those same tests first, then looks at what lies in the folder and may open a box. An
 * existing installation is told from an unfinished one by the maintenance tool's file, the
 * uninstall lists and the Finaliser's checks.
 */
#include "app/targetdirectoryrules.h"

#include "core/finaliser.h"
#include "core/packagemanagercore.h"
#include "foundation/messageboxhandler.h"
#include "foundation/protectedfolders.h"
#include "foundation/settings.h"
#include "registry/registry.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QWidget>

namespace Korvex {

namespace {

// Windows keeps 260 characters for a whole path (MAX_PATH).
constexpr int MaxPath = 260;

// The root forms a target may start with: a drive, a server share, an
// address share or, here, the POSIX root.
const QRegularExpression &rootPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?<drive>[a-zA-Z]:\\\\)|^(\\\\\\\\(?<path>\\w+)\\\\)"
        "|^(\\\\\\\\(?<ip>\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\\\)|^(?<posix>/)"));
    return pattern;
}

// Characters and reserved device names a folder must not hold; the device
// names count only as a whole path component, split at the native separator.
const QRegularExpression &forbiddenPattern(bool allowSpace)
{
    const auto build = [](bool space) {
        QString separator = QRegularExpression::escape(QString(QDir::separator()));
        QString text = QStringLiteral("[\"~<>|?*!@#$%^&:,; ]");
        if (space)
            text.remove(QLatin1Char(' '));
        // With / as separator, CON adds a branch that matches /opt/con and /opt/con/x but not
        // /opt/console, since a separator or the end of the path must follow the name.
        for (const char *device : {"CON", "PRN", "AUX", "NUL", "COM\\d", "LPT\\d"}) {
            text += QStringLiteral("|(%1%2)(%1|$)").arg(separator, QLatin1String(device));
        }
        return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
    };
    // Both patterns are built on the first call and kept; the setting only picks one of them, so
    // it may differ from call to call.
    static const QRegularExpression withSpace = build(true);
    static const QRegularExpression withoutSpace = build(false);
    return allowSpace ? withSpace : withoutSpace;
}

QString maintenanceToolName(const PackageManagerCore *core)
{
    const QString name = core->settings().maintenanceToolName();
    return name.isEmpty() ? QStringLiteral("maintenancetool") : name;
}

bool hasEntries(const QDir &dir)
{
    // Hidden and system entries count too: a folder holding a single dot file is not empty. A
    // folder that does not exist has no entries.
    return !dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty();
}

// Whether an entry of the uninstall lists (the user's or the machine's)
// names this tool as the program that removes its installation.
bool listedForUninstall(const QString &tool)
{
    // The tool must exist: the canonical path of a missing file is empty, and would equal that of
    // an entry whose program is gone. Canonical paths on both sides let a link and its target
    // compare equal.
    const QString canonical = QFileInfo(tool).canonicalFilePath();
    for (const char *root : { "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" }) {
        const QString list = QLatin1String(root)
            + QLatin1String("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        const QStringList keys = Platform::Registry::subKeys(list);
        for (const QString &key : keys) {
            const QString uninstall =
                Platform::Registry::value(list + QLatin1Char('\\') + key, QStringLiteral("UninstallString"))
                    .toString();
            if (!uninstall.isEmpty()
                && QFileInfo(QDir::fromNativeSeparators(uninstall)).canonicalFilePath() == canonical) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

QString TargetDirectoryRules::defaultFolder(PackageManagerCore *core, const QString &productName)
{
    QString folder = core->value(QStringLiteral("TargetDir"));
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QDir::separator();
        // For the product "My App" and the home /home/user this gives /home/user/My App, or
        // /home/user/MyApp when spaces are not allowed. A home folder that itself contains a space
        // cannot be used then, and the result is /MyApp.
        if (core->settings().allowSpaceInPath()) {
            folder += productName;
        } else {
            if (folder.contains(QLatin1Char(' ')))
                folder = QDir::rootPath();
            folder += QString(productName).remove(QLatin1Char(' '));
        }
    }
    return QDir::toNativeSeparators(QDir(folder).absolutePath());
}

QString TargetDirectoryRules::folderWarning(PackageManagerCore *core, const QString &fieldText)
{
    const QString target = fieldText.trimmed();
    // Tested first, because QDir takes an empty path for the current directory.
    if (target.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");
    if (QDir(target).isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const Settings settings = core->settings();
    // Absolute and free of "." and ".." parts, but with symbolic links left in; the tests on the
    // text below use this form.
    QString native = QDir::toNativeSeparators(QDir(target).absolutePath());
    if (!settings.allowNonAsciiCharacters()) {
        for (const QChar c : native) {
            if (c.unicode() >= 0x80) {
                return tr("The path or installation directory contains non ASCII characters. "
                          "This is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    QDir dir(target);
    // Links are resolved here, so a link to the home folder counts as the home folder. The path is
    // empty for a folder that does not exist yet, which skips this test. The home folder is
    // refused only while it has entries, a system folder even when empty.
    const QString canonical = dir.canonicalPath();
    if (!canonical.isEmpty()
        && (isSystemFolder(canonical)
            || (hasEntries(dir) && canonical == QDir(QDir::homePath()).canonicalPath()))) {
        return tr("As the install directory is completely deleted, installing in %1 is forbidden.")
            .arg(QDir::toNativeSeparators(canonical));
    }

    // With the 15 characters of "maintenancetool", a path of 224 characters gives 259 and passes;
    // 225 gives 260 and is refused.
    if (native.length() + maintenanceToolName(core).length() + 20 >= MaxPath) {
        return tr("The path you have entered is too long, please make sure to specify a valid "
                  "path.");
    }

    const QRegularExpressionMatch root = rootPattern().match(native);
    if (!root.hasMatch()) {
        return tr("The path you have entered is not valid, please make sure to specify a valid "
                  "target.");
    }
    if (!root.captured(QStringLiteral("drive")).isEmpty()) {
        // A drive letter cannot name anything here; keep the check honest
        // anyway by comparing with what the file system offers.
        const QFileInfo drive(root.captured(QStringLiteral("drive")));
        if (!QDir::drives().contains(drive)) {
            return tr("The path you have entered is not valid, please make sure to specify a "
                      "valid drive.");
        }
        // Drops the letter and colon but keeps the backslash: C:\Apps becomes \Apps. The colon is
        // among the forbidden characters and would otherwise fail every drive path.
        native = native.mid(2);
    }

    // A last part that is just "." is already gone from the absolute path, so this catches names
    // such as "app.".
    if (native.endsWith(QLatin1Char('.')))
        return tr("The installation path must not end with '.', please specify a valid directory.");

    const QRegularExpressionMatch forbidden =
        forbiddenPattern(settings.allowSpaceInPath()).match(native);
    // The match shown can be longer than one character: for /opt/com1/x it is /com1/.
    if (forbidden.hasMatch()) {
        return tr("The installation path must not contain \"%1\", please specify a valid "
                  "directory.")
            .arg(forbidden.captured(0));
    }
    return QString();
}

bool TargetDirectoryRules::acceptFolder(PackageManagerCore *core, const QString &folder,
                                        QWidget *page)
{
    if (!folderWarning(core, folder).isEmpty())
        return false;
    // A page that is not visible gets no questions, and the folder passes on its text alone; a
    // null page does not skip them.
    if (page && !page->isVisible())
        return true;
    // The questions below concern a folder that is wiped on uninstallation, so they are left out
    // when this value is empty, "0" or "false" in any case.
    const QString remove = core->value(QStringLiteral("RemoveTargetDir"));
    if (remove.isEmpty() || remove == QLatin1String("0")
        || remove.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        return true;
    }

    const QFileInfo info(folder);
    // The boxes get the parent that MessageBoxHandler picks; page serves only for the visibility
    // test above.
    QWidget *parent = MessageBoxHandler::bestParentWidget();
    // isDir() follows links, so a link to a folder is judged by that folder's contents.
    if (info.isDir()) {
        const QDir dir(folder);
        if (!hasEntries(dir))
            return true;
        const QString tool = folder + QDir::separator() + maintenanceToolName(core) + QLatin1String(".exe");
        const bool toolThere = QFileInfo::exists(tool);
        const bool listed = toolThere && listedForUninstall(tool);
        // A listed tool means a finished installation and skips these checks, which leads to the
        // refusal below. For an unlisted one they decide, and they run even when the tool's file
        // is missing.
        if (!listed && (Finaliser::isUnfinishedInstallation(tool) || Finaliser::isUnfinishedRemoval(tool))) {
            // An install of this product stopped before it was listed, or
            // an uninstall stopped before its folder went: nobody's but the
            // product's, when what lies there is what that run wrote (a
            // file's name alone proves nothing). Installing again finishes
            // it.
            qDebug().noquote() << "Finishing the unfinished installation in"
                               << QDir::toNativeSeparators(folder);
            return true;
        }
        if (toolThere) {
            MessageBoxHandler::critical(parent, QStringLiteral("TargetDirectoryInUse"), tr("Error"),
                tr("The directory you selected already exists and contains an installation. "
                   "Choose a different target for installation."),
                QMessageBox::Ok);
            return false;
        }
        // No tool and no trace of an unfinished run: the contents are foreign, and only an
        // explicit Yes accepts them.
        return MessageBoxHandler::warning(parent, QStringLiteral("OverwriteTargetDirectory"),
                   tr("Warning"),
                   tr("You have selected an existing, non-empty directory for installation.\n"
                      "Note that it will be completely wiped on uninstallation of this "
                      "application.\nIt is not advisable to install into this directory as "
                      "installation might fail.\nDo you want to continue?"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes;
    }
    // A link gets here when it leads to a file or to nothing, as links to folders were handled
    // above.
    if (info.isFile() || info.isSymLink()) {
        MessageBoxHandler::critical(parent, QStringLiteral("WrongTargetDirectory"), tr("Error"),
            tr("You have selected an existing file or symlink, please choose a different target "
               "for installation."),
            QMessageBox::Ok);
        return false;
    }
    // A path where nothing exists yet ends here and is accepted without a question.
    return true;
}

} // namespace Korvex
