/*
 * Carries out settings calls on one of two objects: one in the server, reached through the
 * connection, or a PermissionSettings held in the private part. Each constructor records the
 * values that name the store and builds the local object at once; createSocket() hands the same
 * values to connectToServer() later. Each public operation asks createSocket() anew and picks its
 * side from the answer, so a change of connection between two calls also changes the object they
 * work on.
 */
#include "remote/qsettingswrapper.h"
#include "remote/qsettingswrapper_p.h"

#include "remote/protocol.h"

namespace Korvex {

// -- QSettingsWrapperPrivate --------------------------------------------------

QVariantList QSettingsWrapperPrivate::createArguments() const
{
    // The list carries no names, so its order is the contract with the side that unpacks it. The
    // application comes before the organization, the reverse of the constructors' parameters:
    // organization "Org" and application "App" give App, Org, UserScope, NativeFormat and an empty
    // file name.
    return QVariantList() << application << organization << scope << format << fileName;
}

// -- QSettingsWrapper ---------------------------------------------------------

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
                                   QObject *parent)
    : RemoteObject(QLatin1String(Protocol::KindQSettings), parent)
    , d(new QSettingsWrapperPrivate)
{
    d->application = application;
    d->organization = organization;
    // The scope and format given here equal the defaults of the private fields, which this
    // constructor leaves alone. Change one and the other must follow, or the two ends open
    // different stores.
    d->settings.reset(new PermissionSettings(QSettings::NativeFormat, QSettings::UserScope,
                                             organization, application));
}

QSettingsWrapper::QSettingsWrapper(QSettings::Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::KindQSettings), parent)
    , d(new QSettingsWrapperPrivate)
{
    d->application = application;
    d->organization = organization;
    d->scope = scope;
    d->settings.reset(new PermissionSettings(QSettings::NativeFormat, scope, organization,
                                             application));
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
                                   QObject *parent)
    : RemoteObject(QLatin1String(Protocol::KindQSettings), parent)
    , d(new QSettingsWrapperPrivate)
{
    d->fileName = fileName;
    d->format = format;
    // Must come before the three lines below, which read the names and the scope back from the
    // object it builds.
    d->settings.reset(new PermissionSettings(fileName, format));
    d->application = d->settings->applicationName();
    d->organization = d->settings->organizationName();
    d->scope = d->settings->scope();
}

// Defined here because QScopedPointer needs the complete private class to delete it, and the
// header only declares that class.
QSettingsWrapper::~QSettingsWrapper() = default;

// Every call asks for the connection first: the server-side object is made
// from the construction values the first time the client is found active.
bool QSettingsWrapper::createSocket() const
{
    return connectToServer(d->createArguments());
}

QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsAllKeys));
    return d->settings->allKeys();
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    // The group is kept by the object that took the call. The matching endGroup(), and the keys
    // used in between, therefore have to reach the same side.
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsBeginGroup), prefix);
    else
        d->settings->beginGroup(prefix);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsContains), key);
    return d->settings->contains(key);
}

void QSettingsWrapper::endGroup()
{
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsEndGroup));
    else
        d->settings->endGroup();
}

bool QSettingsWrapper::isWritable() const
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsIsWritable));
    return d->settings->isWritable();
}

void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsRemove), key);
    else
        d->settings->remove(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSetValue), key, value);
    else
        d->settings->setValue(key, value);
}

QSettings::Status QSettingsWrapper::status() const
{
    // The status crosses the connection as a qint32 and becomes the enum again here.
    if (createSocket())
        return QSettings::Status(callRemoteMethod<qint32>(QLatin1String(Protocol::QSettingsStatus)));
    return d->settings->status();
}

void QSettingsWrapper::sync()
{
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSync));
    else
        d->settings->sync();
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    if (createSocket()) {
        // The default travels with the key, and the reply is returned as it comes: nothing here
        // tests whether the key was found.
        return callRemoteMethod<QVariant>(QLatin1String(Protocol::QSettingsValue), key,
                                          defaultValue);
    }
    return d->settings->value(key, defaultValue);
}

} // namespace Korvex
