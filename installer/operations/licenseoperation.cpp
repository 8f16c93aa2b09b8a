/*
 * Writes the licence texts of a map to files in one folder and later deletes them by the same
 * names. performOperation() puts the folder into the arguments, where undoOperation() looks for
 * it. Both turn a map key into a path through licenseFilePath(), so a name that perform refuses is
 * one that undo skips.
 */
#include "operations/licenseoperation.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QVariantMap>

namespace Korvex {

namespace {

// The licence file's path, or empty when its name would put it outside the
// licence folder (the names come from the component's metadata).
QString licenseFilePath(const QString &folder, const QString &fileName)
{
    if (fileName.isEmpty() || QFileInfo(fileName).isAbsolute()
        || fileName.contains(QLatin1Char('\\')))
        return QString();
    // Cleaning resolves ".." before the comparison: for "/opt/app/Licenses", the name "../a.txt"
    // gives "/opt/app/a.txt", which lacks the prefix. The name "." gives the folder itself, which
    // fails for want of the slash.
    const QString base = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + fileName);
    if (!path.startsWith(base + QLatin1Char('/')))
        return QString();
    return path;
}

} // namespace

LicenseOperation::LicenseOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("License"));
}

void LicenseOperation::backup()
{
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(QLatin1String("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to copy."));
        return false;
    }
    Lumet::OperationHost *core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QString folder = QString::fromLatin1("%1%2%3").arg(core->value(QLatin1String("TargetDir")),
        QDir::separator(), QLatin1String("Licenses"));
    QDir().mkpath(folder);
    // Set before the first file is written, so undo can find the folder when a later name or file
    // fails.
    setArguments(QStringList(folder));

    // The map is walked in key order; files written before a refused name stay until undo removes
    // them.
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        const QString path = licenseFilePath(folder, it.key());
        if (path.isEmpty()) {
            setError(UserDefinedError, tr("Invalid license file name \"%1\": it must name a file "
                "inside \"%2\".").arg(it.key(), QDir::toNativeSeparators(folder)));
            return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            setError(UserDefinedError, tr("Can not write license file \"%1\".")
                .arg(QDir::toNativeSeparators(file.fileName())));
            return false;
        }
        QTextStream stream(&file);
        stream << it.value().toString();
        stream.flush();
        file.close();
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(QLatin1String("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to delete."));
        return false;
    }
    // Without a folder argument, perform stopped before it wrote a file, so there is nothing to
    // delete.
    const QString folder = arguments().value(0);
    if (folder.isEmpty())
        return true;
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        const QString path = licenseFilePath(folder, it.key());
        if (!path.isEmpty())
            QFile::remove(path);
    }
    // rmdir() removes only an empty folder, so other files in it keep it in place.
    QDir().rmdir(folder);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

} // namespace Korvex
