#ifndef KORVEX_PERMISSIONSETTINGS_H
#define KORVEX_PERMISSIONSETTINGS_H

#include "registry/platformsettings.h"

#include <QSettings>
#include <QVariantList>

namespace Korvex {

// The settings object on both ends of the remote connection. Registry paths
// in the native format go to the registry; everything else is a settings
// file. A file written by the elevated server must stay readable by the user
// who runs the installer: on destruction pending changes are written and the
// file gets read permission for group and others.
class PermissionSettings : public Platform::Settings
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionSettings)

public:
    PermissionSettings(const QString &fileName, QSettings::Format format,
                       QObject *parent = nullptr);
    PermissionSettings(QSettings::Format format, QSettings::Scope scope,
                       const QString &organization, const QString &application,
                       QObject *parent = nullptr);
    ~PermissionSettings() override;

    // From the five values of a "Create" for "QSettings" (application,
    // organization, scope, format, file name): the file-name form when the
    // file name is not empty, else the name form.
    static PermissionSettings *fromCreateArguments(const QVariantList &arguments);

    // Where the name form keeps its values: the registry key that the native
    // format uses on Windows, or the settings file of another format.
    static QString location(QSettings::Format format, QSettings::Scope scope,
                            const QString &organization, const QString &application);
};

} // namespace Korvex

#endif // KORVEX_PERMISSIONSETTINGS_H
