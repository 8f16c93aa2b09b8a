#include "qsettingswrapper.h"
#include "qsettingswrapper_p.h"

#include <QFile>

namespace Korvex {

// -- WrapperSettings ----------------------------------------------------------

WrapperSettings::WrapperSettings(const QString &fileName, QSettings::Format format)
    : Platform::Settings(fileName, format)
    , m_scope(Platform::Settings::scope())
    , m_organization(Platform::Settings::organizationName())
    , m_application(Platform::Settings::applicationName())
{
}

WrapperSettings::WrapperSettings(QSettings::Format format, QSettings::Scope scope,
                                 const QString &organization, const QString &application)
    : Platform::Settings(format == QSettings::NativeFormat
                             ? registryPath(scope, organization, application)
                             : QSettings(format, scope, organization, application).fileName(),
                         format)
    , m_scope(scope)
    , m_organization(organization)
    , m_application(application)
{
}

WrapperSettings::~WrapperSettings()
{
    if (isRegistry())
        return;
    sync();
    QFile file(fileName());
    if (file.exists())
        file.setPermissions(file.permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

WrapperSettings *WrapperSettings::fromCreateArguments(const QVariantList &arguments)
{
    const QString application = arguments.value(0).toString();
    const QString organization = arguments.value(1).toString();
    const auto scope = QSettings::Scope(arguments.value(2).toInt());
    const auto format = QSettings::Format(arguments.value(3).toInt());
    const QString fileName = arguments.value(4).toString();
    if (!fileName.isEmpty())
        return new WrapperSettings(fileName, format);
    return new WrapperSettings(format, scope, organization, application);
}

QString WrapperSettings::registryPath(QSettings::Scope scope, const QString &organization,
                                      const QString &application)
{
    const QString root = scope == QSettings::SystemScope ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                         : QStringLiteral("HKEY_CURRENT_USER");
    const QString leaf = application.isEmpty() ? QStringLiteral("OrganizationDefaults")
                                               : application;
    QString org = organization;
    org.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("%1\\Software\\%2\\%3").arg(root, org, leaf);
}

// -- QSettingsWrapperPrivate --------------------------------------------------

QVariantList QSettingsWrapperPrivate::createArguments() const
{
    return QVariantList() << application << organization << scope << format << fileName;
}

// -- QSettingsWrapper ---------------------------------------------------------

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
                                   QObject *parent)
    : QObject(parent)
    , d(new QSettingsWrapperPrivate)
{
    d->application = application;
    d->organization = organization;
    d->settings.reset(new WrapperSettings(QSettings::NativeFormat, QSettings::UserScope,
                                          organization, application));
}

QSettingsWrapper::QSettingsWrapper(QSettings::Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QObject(parent)
    , d(new QSettingsWrapperPrivate)
{
    d->application = application;
    d->organization = organization;
    d->scope = scope;
    d->settings.reset(new WrapperSettings(QSettings::NativeFormat, scope, organization,
                                          application));
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
                                   QObject *parent)
    : QObject(parent)
    , d(new QSettingsWrapperPrivate)
{
    d->fileName = fileName;
    d->format = format;
    d->settings.reset(new WrapperSettings(fileName, format));
    d->application = d->settings->applicationName();
    d->organization = d->settings->organizationName();
    d->scope = d->settings->scope();
}

QSettingsWrapper::~QSettingsWrapper() = default;

QStringList QSettingsWrapper::allKeys() const
{
    return d->settings->allKeys();
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    d->settings->beginGroup(prefix);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    return d->settings->contains(key);
}

void QSettingsWrapper::endGroup()
{
    d->settings->endGroup();
}

bool QSettingsWrapper::isWritable() const
{
    return d->settings->isWritable();
}

void QSettingsWrapper::remove(const QString &key)
{
    d->settings->remove(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->settings->setValue(key, value);
}

QSettings::Status QSettingsWrapper::status() const
{
    return d->settings->status();
}

void QSettingsWrapper::sync()
{
    d->settings->sync();
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    return d->settings->value(key, defaultValue);
}

} // namespace Korvex
