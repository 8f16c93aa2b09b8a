#ifndef KORVEX_QSETTINGSWRAPPER_H
#define KORVEX_QSETTINGSWRAPPER_H

#include "remote/remoteobject.h"

#include <QScopedPointer>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace Korvex {

class QSettingsWrapperPrivate;

// The settings object for registry keys and INI files that the installer may
// have to write with administrator rights. While the remote client is active
// every call is carried out by a settings object in the elevated server;
// otherwise, or when no connection can be made, by a local one built at
// construction. The two are never synchronised.
//
// The name forms stand for the registry key
// "HKEY_CURRENT_USER\Software\<organization>\<application>" (the system scope
// for HKEY_LOCAL_MACHINE); the file-name form opens a registry path in the
// native format and a settings file otherwise. Both ends build the same
// PermissionSettings from the same construction values.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    explicit QSettingsWrapper(const QString &organization,
                              const QString &application = QString(),
                              QObject *parent = nullptr);
    QSettingsWrapper(QSettings::Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, QSettings::Format format,
                     QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    void beginGroup(const QString &prefix);
    bool contains(const QString &key) const;
    void endGroup();
    bool isWritable() const;
    void remove(const QString &key);
    void setValue(const QString &key, const QVariant &value);
    QSettings::Status status() const;
    void sync();
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

private:
    bool createSocket() const;

    QScopedPointer<QSettingsWrapperPrivate> d;
};

} // namespace Korvex

#endif // KORVEX_QSETTINGSWRAPPER_H
