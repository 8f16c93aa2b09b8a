/*
 * Changes one key of an INI file according to the arguments and can later take an addition back.
 * Perform and undo both start with the argument check and then read the same four items again, so
 * the only thing passed from one to the other is the "createddir" value. Perform must come first:
 * it makes sure the folder exists and keeps the folder record, which undo uses once the settings
 * file has no keys left.
 */
#include "operations/settingsoperation.h"

#include "remote/qsettingswrapper.h"
#include "operations/updateoperations.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>

namespace Korvex {

namespace {

// The exact spellings accepted for "method=", compared with case. Both removing methods begin with
// "remove", and undoOperation relies on that to recognise them together.
const QLatin1String setMethod("set");
const QLatin1String removeMethod("remove");
const QLatin1String addArrayValueMethod("add_array_value");
const QLatin1String removeArrayValueMethod("remove_array_value");

} // namespace

SettingsOperation::SettingsOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Settings"));
}

bool SettingsOperation::checkArguments()
{
    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString item = argumentKeyValue(QLatin1String("value"));

    // Gaps are gathered before the error is set, so that one message names them all. An argument
    // given as "key=" with nothing behind it counts as missing too.
    QStringList missing;
    if (path.isEmpty())
        missing << QLatin1String("path");
    if (method.isEmpty())
        missing << QLatin1String("method");
    if (key.isEmpty())
        missing << QLatin1String("key");
    // Only a plain remove can do without a value. An absent method also differs from "remove", so
    // arguments holding just a path and a key report "method; value".
    if (item.isEmpty() && method != removeMethod)
        missing << QLatin1String("value");

    if (!missing.isEmpty()) {
        setError(InvalidArguments, tr("Missing argument(s) \"%1\" calling %2 with arguments \"%3\".")
            .arg(missing.join(QLatin1String("; ")), name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    if (method != setMethod && method != removeMethod && method != addArrayValueMethod
        && method != removeArrayValueMethod) {
        setError(InvalidArguments, tr("Current method argument calling \"%1\" with arguments \"%2\" is "
            "not supported. Please use set, remove, add_array_value or remove_array_value.")
            .arg(name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    return true;
}

// Saves nothing: undo works from the arguments and from the "createddir" value, which
// performOperation sets itself.
void SettingsOperation::backup()
{
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;

    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString item = argumentKeyValue(QLatin1String("value"));

    // Runs for the removing methods as well. The helper is a local object, so its error has to be
    // copied into this operation before it goes out of scope.
    Lumet::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    // Kept among this operation's own values, which toXml stores, so that an undo in a later
    // process can still find it.
    setValue(QLatin1String("createddir"), mkdir.value(QLatin1String("createddir")));

    // Through the wrapper, so that the elevated server writes the file when
    // the installer runs with administrator rights.
    QSettingsWrapper settings(path, QSettings::IniFormat);
    if (method == setMethod) {
        settings.setValue(key, item);
    } else if (method == removeMethod) {
        settings.remove(key);
    } else if (method == addArrayValueMethod) {
        const QVariant current = settings.value(key);
        // A single string converts to a list of one entry, so adding "b" to a key holding "a"
        // stores "a", "b". An absent key gives an invalid variant, which does not convert, and the
        // item is then stored as a plain value.
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.append(item);
            settings.setValue(key, list);
        } else {
            settings.setValue(key, item);
        }
    } else if (method == removeArrayValueMethod) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            // Takes out the first match only: removing "a" from "a", "b", "a" leaves "b", "a".
            list.removeOne(item);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }
    // QSettings may delay its writes, so the status is asked only after the sync.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Nothing may pass for written that never reached the file.
        setError(UserDefinedError, tr("Cannot write settings file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), settings.status() == QSettings::AccessError
                ? tr("access denied") : tr("format error")));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString item = argumentKeyValue(QLatin1String("value"));

    // Covers "remove" and "remove_array_value" alike, and returns before the file is opened, so
    // the file and its folder stay.
    if (method.startsWith(removeMethod))
        return true;

    // Filled inside the block below, whose end destroys the settings object before the file is
    // deleted.
    bool empty = false;
    {
        QSettingsWrapper settings(path, QSettings::IniFormat);
        if (method == setMethod) {
            settings.remove(key);
        } else if (method == addArrayValueMethod) {
            // A key that has gone meanwhile stays gone: writing the value
            // again would add what this undo takes away.
            const QVariant current = settings.value(key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(item);
                // If the item was the only entry, the key itself goes, so that the file can count
                // as empty below.
                if (list.isEmpty())
                    settings.remove(key);
                else
                    settings.setValue(key, list);
            }
        }
        settings.sync();
        // Keys of all groups count, so a single key written by someone else keeps both file and
        // folder.
        empty = settings.allKeys().isEmpty();
    }

    if (empty) {
        QFile file(path);
        if (file.exists() && !file.remove())
            qWarning().noquote() << file.errorString();
        const QString created = value(QLatin1String("createddir")).toString();
        if (!created.isEmpty()) {
            // The object that made the folder is gone by now; a new one is given the same folder
            // and the stored record to undo from. A failure here is logged and does not fail the
            // undo.
            Lumet::MkdirOperation mkdir(packageManager());
            mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
            mkdir.setValue(QLatin1String("createddir"), created);
            if (!mkdir.undoOperation())
                qWarning().noquote() << mkdir.errorString();
        }
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Korvex
