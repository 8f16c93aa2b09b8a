/*
 * Sets an environment variable either in the registry or, when not persistent, in the process-wide
 * EnvironmentOverlay, and puts the former value back on undo. performOperation saves that value as
 * "oldvalue", which undoOperation needs. Both directions leave a variable alone on undo if it no
 * longer holds what was written. Registry writes first try writeExpandStringValue, so that an
 * existing expandable string keeps its type, and otherwise go through the settings layer.
 */
#include "operations/environmentvariableoperation.h"

#include "operations/environmentoverlay.h"
#include "remote/qsettingswrapper.h"
#include "registry/registry.h"

namespace Korvex {

namespace {

const QLatin1String userEnvironment("HKEY_CURRENT_USER\\Environment");
const QLatin1String machineEnvironment(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");

QString cannotWrite(const QString &regPath)
{
    return QCoreApplication::translate("UpdateOperation", "Cannot write to registry path %1.")
        .arg(regPath);
}

// The operation's arguments by position: name, value, persistent, system. Two arguments mean a
// persistent variable of the user; {"A", "b", "true", "true"} selects the machine's key. Any text
// other than exactly "true" counts as false, and system matters only for persistent variables.
struct Arguments
{
    QString name;
    QString value;
    bool persistent = true;
    bool system = false;

    explicit Arguments(const QStringList &args)
        : name(args.value(0))
        , value(args.value(1))
    {
        if (args.count() > 2)
            persistent = args.at(2) == QLatin1String("true");
        if (args.count() > 3)
            system = args.at(3) == QLatin1String("true");
    }

    QString registryPath() const { return system ? machineEnvironment : userEnvironment; }
};

} // namespace

// Returns whether it dealt with the value, not whether the write worked. False means the value is
// absent or of another type, nothing was written and the caller has to write it; failed is set
// only when the result is true. errorString may be null here.
bool writeExpandStringValue(const QString &regPath, const QString &name, const QString &value,
    QString *errorString, bool *failed)
{
    // Straight to the store in this process, as the kind of a value is not
    // something the settings layer carries.
    Platform::RegistryType type = Platform::RegistryType::String;
    if (!Platform::Registry::contains(regPath, name))
        return false;
    Platform::Registry::value(regPath, name, QVariant(), &type);
    if (type != Platform::RegistryType::ExpandString)
        return false;

    *failed = !Platform::Registry::setValue(regPath, name, value, Platform::RegistryType::ExpandString);
    if (*failed && errorString)
        *errorString = cannotWrite(regPath);
    return true;
}

// Returns an UpdateOperation error code and hands back the previous text in oldValue, which is
// read before either way of writing can replace it. Both pointers must be valid.
int writeRegistryValue(const QString &regPath, const QString &name, const QString &value,
    QString *errorString, QString *oldValue)
{
    oldValue->clear();
    QSettingsWrapper settings(regPath, QSettings::NativeFormat);
    if (!settings.isWritable()) {
        *errorString = QCoreApplication::translate("UpdateOperation",
            "Registry path %1 is not writable.").arg(regPath);
        return Lumet::UpdateOperation::UserDefinedError;
    }

    *oldValue = settings.value(name).toString();

    bool failed = false;
    if (writeExpandStringValue(regPath, name, value, errorString, &failed))
        return failed ? Lumet::UpdateOperation::UserDefinedError : Lumet::UpdateOperation::NoError;

    settings.setValue(name, value);
    // Pushes the change out now, so that the status below reflects the actual write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *errorString = cannotWrite(regPath);
        return Lumet::UpdateOperation::UserDefinedError;
    }
    return Lumet::UpdateOperation::NoError;
}

// Writes oldValue back only if the registry still holds writtenValue. On a mismatch it returns an
// error code but leaves errorString untouched.
int restoreRegistryValue(const QString &regPath, const QString &name,
    const QString &writtenValue, const QString &oldValue, QString *errorString)
{
    QString actual;
    {
        const QSettingsWrapper settings(regPath, QSettings::NativeFormat);
        actual = settings.value(name).toString();
    }

    // The stored text may have had its slashes turned: "C:/Tools" written and "C:\Tools" found
    // still counts as this operation's value.
    QString withBackslashes = writtenValue;
    withBackslashes.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Changed by someone else since: theirs now.
    if (actual != writtenValue && actual != withBackslashes)
        return Lumet::UpdateOperation::UserDefinedError;

    bool failed = false;
    if (writeExpandStringValue(regPath, name, oldValue, errorString, &failed))
        return failed ? Lumet::UpdateOperation::UserDefinedError : Lumet::UpdateOperation::NoError;

    QString discarded;
    return writeRegistryValue(regPath, name, oldValue, errorString, &discarded);
}

EnvironmentVariableOperation::EnvironmentVariableOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup()
{
}

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const Arguments args(arguments());
    if (!args.persistent) {
        EnvironmentOverlay &overlay = EnvironmentOverlay::instance();
        // Looked up before the override is set, or the new value would be saved as the old one.
        // Without an earlier override this is the system environment's value.
        setValue(QLatin1String("oldvalue"), overlay.lookup(args.name));
        overlay.setOverride(args.name, args.value);
        return true;
    }

    QString errorText;
    QString oldValue;
    const int code = writeRegistryValue(args.registryPath(), args.name, args.value, &errorText,
        &oldValue);
    if (code != NoError) {
        setError(code, errorText);
        return false;
    }
    // Running programs learn of a changed environment through a system-wide
    // broadcast where there is one; this platform has none, and programs
    // started later read the store anyway.
    setValue(QLatin1String("oldvalue"), oldValue);
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    if (arguments().count() < 2 || arguments().count() > 4)
        return false;

    const Arguments args(arguments());
    const QString oldValue = value(QLatin1String("oldvalue")).toString();
    if (!args.persistent) {
        EnvironmentOverlay &overlay = EnvironmentOverlay::instance();
        // If a later operation has set the variable to something else, that value stays. Otherwise
        // the old value replaces the entry, which itself remains in the table.
        if (overlay.lookup(args.name) == args.value)
            overlay.setOverride(args.name, oldValue);
        return true;
    }

    // Starts from the operation's present text, because restoreRegistryValue reports a changed
    // value by code alone and setError would otherwise get an empty message.
    QString errorText = errorString();
    const int code = restoreRegistryValue(args.registryPath(), args.name, args.value, oldValue,
        &errorText);
    if (code != NoError) {
        setError(code, errorText);
        return false;
    }
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

} // namespace Korvex
