#ifndef PLATFORM_PLATFORMSETTINGS_H
#define PLATFORM_PLATFORMSETTINGS_H

#include "registry/registry.h"

#include <QObject>
#include <QScopedPointer>
#include <QSettings>

namespace Platform {

class SettingsPrivate;

// The one way code gets a settings object for a path that may be a registry
// key. With the native format and a registry path it works on the registry
// store (one view: there is no 32/64-bit split); for anything else it is an
// INI file through QSettings.
//
// The calls behave like QSettings on Windows: "/" (or "\\") separates groups,
// the last component names the value, and a last component "Default" (or ".")
// names the key's unnamed value. Names are case-insensitive on the registry.
// Writes to the registry take effect at once (sync() has nothing left to do),
// or when the thread's open RegistryBatch commits; a write that fails sets
// status() to AccessError (inside a batch only the batch's commit knows).
class Settings : public QObject
{
    Q_OBJECT
public:
    explicit Settings(const QString &pathOrFile,
                      QSettings::Format format = QSettings::NativeFormat,
                      QObject *parent = nullptr);
    ~Settings() override;

    bool isRegistry() const;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Stores the value in the kind Windows' QSettings would choose: int and
    // uint as DWord, 64-bit integers as QWord, string lists as MultiString,
    // byte arrays as Binary, everything else as String (other Qt types read
    // back as themselves through this class).
    void setValue(const QString &key, const QVariant &value);
    // Typed write; on an INI file the plain value is written.
    void setValue(const QString &key, const QVariant &value, RegistryType type);
    // The stored kind; String for a missing value. On an INI file guessed from
    // the value.
    RegistryType valueType(const QString &key) const;
    bool contains(const QString &key) const;
    // Removes the value and the group of that name; "" removes everything
    // under the current group.
    void remove(const QString &key);

    QStringList childKeys() const;
    QStringList childGroups() const;
    QStringList allKeys() const;

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;

    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void endArray();

    // Removes everything under the settings' own path (not only the group).
    void clear();
    void sync();
    QSettings::Status status() const;
    bool isWritable() const;
    // The registry path (long root name, '\\'-separated) or the INI file.
    QString fileName() const;
    QSettings::Format format() const;
    QSettings::Scope scope() const;
    QString organizationName() const;
    QString applicationName() const;
    void setFallbacksEnabled(bool enabled);
    bool fallbacksEnabled() const;

private:
    Q_DISABLE_COPY(Settings)
    QScopedPointer<SettingsPrivate> d;
};

} // namespace Platform

#endif // PLATFORM_PLATFORMSETTINGS_H
