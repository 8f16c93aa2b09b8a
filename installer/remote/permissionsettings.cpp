/*
 * A settings store that, when destroyed, makes its file readable for group and others. It opens a
 * given file or works out the place from scope, organization and application, and registry stores
 * are left as they are.
 */
#include "remote/permissionsettings.h"

#include <QFile>
#include <QFileInfo>

namespace Korvex {

PermissionSettings::PermissionSettings(const QString &fileName, QSettings::Format format,
                                       QObject *parent)
    : Platform::Settings(fileName, format, parent)
{
}

PermissionSettings::PermissionSettings(QSettings::Format format, QSettings::Scope scope,
                                       const QString &organization,
                                       const QString &application, QObject *parent)
    : Platform::Settings(location(format, scope, organization, application), format, parent)
{
}

PermissionSettings::~PermissionSettings()
{
    if (isRegistry())
        return;
    const QString file = fileName();
    if (file.isEmpty())
        return;
    // Pending changes are written first, so that a new file exists before its permissions are
    // changed.
    sync();
    if (QFileInfo::exists(file)) {
        // The read bits are added to those already set: 0600 becomes 0644.
        QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
    }
}

// The list has application before organization, the reverse of the constructor. Missing entries
// become empty text or zero, and a file name overrides all but the format. The result has no
// parent, so the caller must delete it.
PermissionSettings *PermissionSettings::fromCreateArguments(const QVariantList &arguments)
{
    const QString application = arguments.value(0).toString();
    const QString organization = arguments.value(1).toString();
    const auto scope = QSettings::Scope(arguments.value(2).toInt());
    const auto format = QSettings::Format(arguments.value(3).toInt());
    const QString fileName = arguments.value(4).toString();
    if (!fileName.isEmpty())
        return new PermissionSettings(fileName, format);
    return new PermissionSettings(format, scope, organization, application);
}

QString PermissionSettings::location(QSettings::Format format, QSettings::Scope scope,
                                     const QString &organization, const QString &application)
{
    // For Org and App in user scope this gives HKEY_CURRENT_USER\Software\Org\App; an empty
    // application leaves the key at the organization.
    if (format == QSettings::NativeFormat) {
        QString key = scope == QSettings::SystemScope ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                      : QStringLiteral("HKEY_CURRENT_USER");
        key += QLatin1String("\\Software\\")
            + (organization.isEmpty() ? QStringLiteral("Unknown Organization") : organization);
        if (!application.isEmpty())
            key += QLatin1Char('\\') + application;
        return key;
    }
    // A short-lived QSettings supplies the path Qt itself would use.
    return QSettings(format, scope, organization, application).fileName();
}

} // namespace Korvex
