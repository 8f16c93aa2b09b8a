#ifndef KORVEX_QSETTINGSWRAPPER_P_H
#define KORVEX_QSETTINGSWRAPPER_P_H

#include <platformsettings.h>

#include <QSettings>
#include <QVariantList>

namespace Korvex {

// The settings behind a wrapper, on either end of the connection: the
// installer's local fallback and the elevated server's object are built from
// the same five values (application, organization, scope, format, file
// name), so both reach the same registry key or INI file.
//
// An INI file written by the elevated server must stay readable by the user
// who runs the installer: on destruction pending changes are written and the
// file gets read permission for group and others.
class WrapperSettings : public Platform::Settings
{
    Q_OBJECT
    Q_DISABLE_COPY(WrapperSettings)

public:
    WrapperSettings(const QString &fileName, QSettings::Format format);
    WrapperSettings(QSettings::Format format, QSettings::Scope scope,
                    const QString &organization, const QString &application);
    ~WrapperSettings() override;

    // From the values of a "Create" for "QSettings": the file-name form when
    // the file name is not empty, else the name form.
    static WrapperSettings *fromCreateArguments(const QVariantList &arguments);

    // The registry key that QSettings in the native format uses for an
    // organization and application name on Windows.
    static QString registryPath(QSettings::Scope scope, const QString &organization,
                                const QString &application);

    // What the name form was built from; the file-name form answers what the
    // underlying settings derived from the file.
    QSettings::Scope scope() const { return m_scope; }
    QString organizationName() const { return m_organization; }
    QString applicationName() const { return m_application; }

private:
    QSettings::Scope m_scope;
    QString m_organization;
    QString m_application;
};

class QSettingsWrapperPrivate
{
public:
    QVariantList createArguments() const;

    QString fileName;
    QString application;
    QString organization;
    int scope = QSettings::UserScope;
    int format = QSettings::NativeFormat;
    QScopedPointer<WrapperSettings> settings;
};

} // namespace Korvex

#endif // KORVEX_QSETTINGSWRAPPER_P_H
