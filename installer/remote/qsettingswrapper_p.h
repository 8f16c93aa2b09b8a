#ifndef KORVEX_QSETTINGSWRAPPER_P_H
#define KORVEX_QSETTINGSWRAPPER_P_H

#include "remote/permissionsettings.h"

#include <QScopedPointer>
#include <QSettings>
#include <QVariantList>

namespace Korvex {

class QSettingsWrapperPrivate
{
public:
    QVariantList createArguments() const;

    QString fileName;
    QString application;
    QString organization;
    int scope = QSettings::UserScope;
    int format = QSettings::NativeFormat;
    // Used for every call made while the wrapper is not connected.
    QScopedPointer<PermissionSettings> settings;
};

} // namespace Korvex

#endif // KORVEX_QSETTINGSWRAPPER_P_H
