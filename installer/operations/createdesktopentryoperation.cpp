/*
 * Writes a desktop entry file and can bring back the entry it replaced. Both steps and the undo
 * get the path from absoluteFileName(), which picks a writable applications folder on first use
 * and records it, so that later calls lead to the same file. backup() has to run before
 * performOperation(): it copies an existing entry aside and records the copy's name, or sets a
 * flag that makes performOperation() refuse. undoOperation() deletes the written entry and moves
 * the recorded copy back.
 */
#include "operations/createdesktopentryoperation.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace Korvex {

namespace {

const QLatin1String directoryValue("directory");
const QLatin1String backupValue("backupOfExistingDesktopEntry");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// F resolved against dir, or empty when the result would lie outside dir.
QString resolveInside(const QString &dir, const QString &fileName)
{
    // The check works on the cleaned path. With dir "/d/applications", "sub/../a.desktop" becomes
    // "/d/applications/a.desktop" and passes, while "../a.desktop" becomes "/d/a.desktop" and
    // gives an empty result. The slash in the comparison keeps a sibling such as
    // "/d/applications2" out.
    const QString base = QDir::cleanPath(QDir(dir).absolutePath());
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + fileName);
    if (!path.startsWith(base + QLatin1Char('/')))
        return QString();
    return path;
}

// The backups of an entry inside the installation that runs stopped before
// their end left beside it (nothing refers to them any more): the names
// the backup step gives, "<entry>.tmp.<five letters or digits>.<number>".
void removeLeftoverBackups(const QString &entry, const Lumet::OperationHost *host)
{
    // Without a host or a target folder nothing is deleted, and neither is anything beside an
    // entry outside the target folder.
    const QString target = host ? QDir::cleanPath(host->value(QStringLiteral("TargetDir"))) : QString();
    if (entry.isEmpty() || target.isEmpty() || !QDir::cleanPath(entry).startsWith(target + QLatin1Char('/')))
        return;
    const QFileInfo info(entry);
    const QRegularExpression backupName(QStringLiteral("^%1\\.tmp\\.[A-Za-z0-9]{5}\\.[0-9]+$")
                                            .arg(QRegularExpression::escape(info.fileName())));
    // The wildcard only narrows the listing; the stricter expression above decides what is
    // deleted, so a file such as "a.desktop.tmp.old" stays.
    const QFileInfoList files = info.absoluteDir().entryInfoList(
        { info.fileName() + QLatin1String(".tmp.*") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        if (backupName.match(file.fileName()).hasMatch() && QFile::remove(file.absoluteFilePath()))
            qDebug().noquote() << "Removed the leftover backup" << native(file.absoluteFilePath());
    }
}

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    // value(0) yields an empty string when there are no arguments, which matters because backup()
    // and undoOperation() come here without checking the count.
    const QString fileName = arguments().value(0);
    if (fileName.isEmpty())
        return QString();
    if (QFileInfo(fileName).isAbsolute())
        return fileName;
    // Once a folder is recorded it is not chosen again, so a changed XDG_DATA_HOME or a folder
    // that became writable later cannot send undo to another file.
    if (hasValue(directoryValue))
        return resolveInside(value(directoryValue).toString(), fileName);

    QStringList candidates = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The home folder comes last, as the fallback when the variable is unset or none of its
    // folders can be used.
    candidates.append(QDir::home().absoluteFilePath(QLatin1String(".local/share")));

    QString directory;
    for (const QString &candidate : qAsConst(candidates)) {
        if (candidate.isEmpty())
            continue;
        directory = QDir(candidate).absoluteFilePath(QLatin1String("applications"));
        if (!QDir(directory).exists() && !QDir().mkpath(directory))
            continue;
        const QString probePath = resolveInside(directory, fileName);
        if (probePath.isEmpty())
            break;  // no folder makes such a name stay inside
        QFile probe(probePath);
        const bool existed = probe.exists();
        // Opening for reading and writing proves that the entry can be written there. It creates a
        // missing file, which is removed again, but leaves the content of an existing one alone.
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (!existed)
                probe.remove();
            break;
        }
    }
    // If no candidate passed the test, directory still holds the last one tried, the one in the
    // home folder. performOperation() then reports the failure when it cannot open the file.
    if (!QDir(directory).exists())
        QDir().mkpath(directory);
    setValue(directoryValue, directory);
    return resolveInside(directory, fileName);
}

void CreateDesktopEntryOperation::backup()
{
    m_backupFailed = false;
    const QString entry = absoluteFileName();
    // This must come before the new backup is made, whose name would fit the same pattern.
    removeLeftoverBackups(entry, packageManager());
    if (entry.isEmpty() || !QFile::exists(entry))
        return;
    try {
        const QString backup = makeTemporaryFileName(entry);
        // The name is recorded only for a copy that exists: each failure below clears it again, so
        // that undo does not look for a backup that was never made.
        setValue(backupValue, backup);
        QFile file(entry);
        if (!file.copy(backup)) {
            setErrorString(tr("Cannot backup file \"%1\": %2").arg(native(entry), file.errorString()));
            clearValue(backupValue);
            m_backupFailed = true;
        }
    } catch (const Korvex::Error &e) {
        setErrorString(e.message());
        clearValue(backupValue);
        m_backupFailed = true;
    }
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString entry = absoluteFileName();
    if (entry.isEmpty()) {
        setError(InvalidArguments, tr("Invalid desktop entry file name \"%1\": it must name a file "
            "inside the applications folder.").arg(native(arguments().at(0))));
        return false;
    }
    // The existing entry could not be saved; replacing it would lose it. The
    // backup step's text says why.
    if (m_backupFailed) {
        setError(UserDefinedError);
        return false;
    }
    const QString content = arguments().at(1);

    QFile file(entry);
    // The old entry is removed rather than overwritten in place. If it is a link to an existing
    // file, the link goes and the file it leads to keeps its content.
    if (file.exists() && !file.remove()) {
        setError(UserDefinedError, tr("Failed to overwrite file \"%1\".").arg(native(entry)));
        return false;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(UserDefinedError, tr("Cannot write desktop entry to \"%1\".").arg(native(entry)));
        return false;
    }
    applyFilePermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
        | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther);

    QTextStream stream(&file);
    // Has to be set before the first write; otherwise the text would go out in the encoding of the
    // user's locale.
    stream.setCodec("UTF-8");
    stream << QLatin1String("[Desktop Entry]") << '\n';
    // The content argument comes without the group header, which is written above.
    // "Name=A\nExec=b" gives two lines below it; content that ends with a line break gives an
    // empty last line.
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        stream << line << '\n';
    stream.flush();
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString entry = absoluteFileName();
    if (entry.isEmpty())
        return true;

    QFile file(entry);
    if (file.exists() && !file.remove()) {
        // Trouble during undo is only logged and still reported as success. The backup is not
        // moved back here, as the entry is still in its place.
        qWarning() << "Cannot delete file" << entry << ":" << file.errorString();
        return true;
    }
    if (!hasValue(backupValue))
        return true;

    QFile backup(value(backupValue).toString());
    if (!backup.exists()) {
        qWarning() << "Cannot restore original desktop entry at" << entry << ": Backup file"
                   << backup.fileName() << "does not exist anymore.";
        return true;
    }
    // QFile::rename() does not replace an existing file, so the entry had to be removed first. The
    // move also uses up the backup, leaving no copy behind.
    if (!backup.rename(entry))
        qWarning() << "Cannot restore the file" << entry << ":" << backup.errorString();
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Korvex
