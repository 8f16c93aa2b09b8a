/*
 * Writes the keys that tie an extension to a program id and its open command, and takes them out
 * again. Performing and undoing both call takeProgramId(), then check the argument count, then
 * call checkNames(). The order matters: the count leaves out the "ProgId=" option, and
 * checkNames() reads the first argument. Snapshots of the extension's key before and after the
 * writes, "oldType" and "newType", tell undo whether the key is still as this operation left it.
 */
#include "operations/registerfiletypeoperation.h"

#include "remote/qsettingswrapper.h"

#include <QVariantHash>

namespace Korvex {

namespace {

// Names in the result are relative to the key and include those of subkeys, such as
// "OpenWithProgIds/Kx.Text". A missing key gives an empty hash. The group has to be closed again
// because callers go on with full paths on the same settings object.
QVariantHash readSubtree(QSettingsWrapper &settings, const QString &key)
{
    QVariantHash result;
    settings.beginGroup(key);
    const QStringList keys = settings.allKeys();
    for (const QString &name : keys)
        result.insert(name, settings.value(name));
    settings.endGroup();
    return result;
}

bool isKeyName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

RegisterFileTypeOperation::RegisterFileTypeOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("RegisterFileType"));
}

void RegisterFileTypeOperation::takeProgramId()
{
    if (m_optionsTaken)
        return;
    m_optionsTaken = true;

    // With "txt", "kx.exe" and "ProgId=Kx.Text", the id becomes "Kx.Text" and the other two keep
    // their places; without the option it is "txt_auto_file". With no arguments the id stays
    // empty, and the count check that follows fails.
    QStringList args = arguments();
    for (int i = 0; i < args.count(); ++i) {
        if (args.at(i).startsWith(QLatin1String("ProgId="))) {
            m_progId = args.takeAt(i).mid(7);
            break;
        }
    }
    if (m_progId.isEmpty() && !args.isEmpty())
        m_progId = QString::fromLatin1("%1_auto_file").arg(args.first());
    setArguments(args);
}

// The extension and the program id each name one key: a separator in them
// would reach keys of other programs (and undo removes the program's keys
// with everything below them).
bool RegisterFileTypeOperation::checkNames()
{
    const QString extension = arguments().at(0);
    if (isKeyName(extension) && isKeyName(m_progId))
        return true;
    setError(InvalidArguments, tr("Invalid file type registration: the extension \"%1\" and the "
        "program id \"%2\" must be names without path separators.").arg(extension, m_progId));
    return false;
}

// Perform and undo each ask for the hive, so "AllUsers" has to hold the same value both times for
// undo to reach the keys that were written. Without a host it is the current user's.
QString RegisterFileTypeOperation::hive() const
{
    Lumet::OperationHost *core = packageManager();
    const bool allUsers = core && core->value(QLatin1String("AllUsers")) == QLatin1String("true");
    return allUsers ? QLatin1String("HKEY_LOCAL_MACHINE") : QLatin1String("HKEY_CURRENT_USER");
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    takeProgramId();
    if (!checkArgumentCount(2, 5, QLatin1String("<extension> <command> [description [contentType [icon]]]")))
        return false;
    if (!checkNames())
        return false;

    const QStringList args = arguments();
    const QString command = args.at(1);
    const QString description = args.value(2);
    const QString contentType = args.value(3);
    const QString icon = args.value(4);

    QSettingsWrapper settings(hive(), QSettings::NativeFormat);
    const QString classes = QLatin1String("Software/Classes/");
    // arg() fills the lowest-numbered marker, here %2, so "txt" gives "Software/Classes/.txt".
    const QString typeKey = QString::fromLatin1("Software/Classes/.%2").arg(args.at(0));
    const QString progKey = classes + m_progId;
    const QString appKey = classes + QLatin1String("Applications/") + m_progId;

    // Read before the first write, or the old association would be lost.
    setValue(QLatin1String("oldType"), readSubtree(settings, typeKey));

    settings.setValue(typeKey + QLatin1String("/Default"), m_progId);
    settings.setValue(typeKey + QLatin1String("/OpenWithProgIds/") + m_progId, QString());
    settings.setValue(progKey + QLatin1String("/shell/Open/Command/Default"), command);
    settings.setValue(appKey + QLatin1String("/shell/Open/Command/Default"), command);
    // An empty optional argument writes nothing, which leaves a value already there as it is.
    if (!contentType.isEmpty())
        settings.setValue(typeKey + QLatin1String("/Content Type"), contentType);
    if (!description.isEmpty())
        settings.setValue(progKey + QLatin1String("/Default"), description);
    if (!icon.isEmpty())
        settings.setValue(progKey + QLatin1String("/DefaultIcon/Default"), icon);

    setValue(QLatin1String("newType"), readSubtree(settings, typeKey));
    // There is no shell here to tell that associations changed.
    return true;
}

bool RegisterFileTypeOperation::undoOperation()
{
    takeProgramId();
    if (!checkArgumentCount(2, 5, tr("Register File Type: Invalid arguments")))
        return false;
    if (!checkNames())
        return false;

    const QStringList args = arguments();
    QSettingsWrapper settings(hive(), QSettings::NativeFormat);
    const QString classes = QLatin1String("Software/Classes/");
    const QString typeKey = QString::fromLatin1("Software/Classes/.%2").arg(args.at(0));
    const QString progKey = classes + m_progId;
    const QString appKey = classes + QLatin1String("Applications/") + m_progId;

    // While the key still matches, it is rebuilt from the old values; removing it first drops the
    // values this operation added. Otherwise the changed association stays, and only the entry for
    // this program id goes.
    if (readSubtree(settings, typeKey) == value(QLatin1String("newType")).toHash()) {
        settings.remove(typeKey);
        const QVariantHash oldType = value(QLatin1String("oldType")).toHash();
        settings.beginGroup(typeKey);
        for (auto it = oldType.constBegin(); it != oldType.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
    } else {
        settings.remove(typeKey + QLatin1String("/OpenWithProgIds/") + m_progId);
    }
    // These two keys belong to the program id, not to the extension, so they go in both cases.
    settings.remove(progKey);
    settings.remove(appKey);
    return true;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

} // namespace Korvex
