#include "globalsettingsoperation.h"

#include "platformsettings.h"

#include <QScopedPointer>

namespace Korvex {

namespace {

// Where a native settings store of an organisation and application lives:
// the registry key the installer's settings have always used.
QString nativeStorePath(QSettings::Scope scope, const QString &organization,
    const QString &application)
{
    const QString root = scope == QSettings::SystemScope
        ? QLatin1String("HKEY_LOCAL_MACHINE\\Software\\")
        : QLatin1String("HKEY_CURRENT_USER\\Software\\");
    const QString app = application.isEmpty() ? QLatin1String("OrganizationDefaults") : application;
    return root + organization + QLatin1Char('\\') + app;
}

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

Platform::Settings *GlobalSettingsOperation::openSettings(QString *key, QString *value)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    const QStringList args = arguments();
    *key = args.at(args.count() - 2);
    *value = args.last();

    switch (args.count()) {
    case 5: {
        const QSettings::Scope scope = args.at(0) == QLatin1String("SystemScope")
            ? QSettings::SystemScope : QSettings::UserScope;
        return new Platform::Settings(nativeStorePath(scope, args.at(1), args.at(2)));
    }
    case 4:
        return new Platform::Settings(nativeStorePath(QSettings::UserScope, args.at(0), args.at(1)));
    default:
        return new Platform::Settings(args.at(0), QSettings::NativeFormat);
    }
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    QScopedPointer<Platform::Settings> settings(openSettings(&key, &value));
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(UserDefinedError, tr("Settings are not writable."));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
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
    QScopedPointer<Platform::Settings> settings(openSettings(&key, &value));
    if (!settings)
        return false;

    // A key changed by someone else since is theirs now.
    if (settings->value(key) == QVariant(value)) {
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
