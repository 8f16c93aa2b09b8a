/*
 * Writes one settings value and takes it back on undo. Perform and undo both get store, key and
 * value from openSettings, so they address the same entry. Perform keeps the earlier value in the
 * operation as "oldvalue", which undo needs to choose between restoring and removing.
 */
#include "operations/globalsettingsoperation.h"

#include "remote/qsettingswrapper.h"

#include <QScopedPointer>

namespace Korvex {

GlobalSettingsOperation::GlobalSettingsOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

QSettingsWrapper *GlobalSettingsOperation::openSettings(QString *key, QString *value)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    // Key and value are counted from the end, after the arguments naming the store: with four, 0
    // and 1 name it, 2 is the key and 3 the value.
    const QStringList args = arguments();
    *key = args.at(args.count() - 2);
    *value = args.last();

    switch (args.count()) {
    case 5: {
        const QSettings::Scope scope = args.at(0) == QLatin1String("SystemScope")
            ? QSettings::SystemScope : QSettings::UserScope;
        return new QSettingsWrapper(scope, args.at(1), args.at(2));
    }
    case 4:
        return new QSettingsWrapper(args.at(0), args.at(1));
    default:
        return new QSettingsWrapper(args.at(0), QSettings::NativeFormat);
    }
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    QScopedPointer<QSettingsWrapper> settings(openSettings(&key, &value));
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(UserDefinedError, tr("Settings are not writable."));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    // QSettings may delay a write, so sync comes before the status check.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings."));
        return false;
    }

    setValue(QLatin1String("oldvalue"), oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key;
    QString value;
    QScopedPointer<QSettingsWrapper> settings(openSettings(&key, &value));
    if (!settings)
        return false;

    // A key changed by someone else since is theirs now.
    if (settings->value(key) == QVariant(value)) {
        // The local value hides the method, hence this->. A null old value means the key was
        // absent before perform.
        const QVariant oldValue = this->value(QLatin1String("oldvalue"));
        if (oldValue.isNull())
            settings->remove(key);
        else
            settings->setValue(key, oldValue);
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

} // namespace Korvex
