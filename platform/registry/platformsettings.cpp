/*
 * Serves QSettings-style calls from one of two stores: an INI file through a wrapped QSettings, or
 * the registry helpers. The constructor makes the choice once, and the methods that touch data
 * test d->ini first. On the registry side a key is joined to the open groups, split into a
 * registry key and a value name, and read or written as a StoredValue. Groups and arrays share one
 * stack, so each begin call needs its matching end. A failed registry write sets the status to
 * AccessError, which later successes don't clear.
 */
#include "registry/platformsettings.h"
#include "registry/registry_p.h"

#include <QDataStream>
#include <QVector>

namespace Platform {

using namespace RegistryPrivate;

namespace {

// "a\\b//c/" -> "a/b/c", as QSettings normalises keys.
QString normalizeKey(const QString &key)
{
    QString copy = key;
    copy.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return copy.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QByteArray encodeVariant(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Writer and reader pin the same stream version, so the format doesn't shift with the Qt in
    // use; decodeVariant() has to change along with this.
    stream.setVersion(QDataStream::Qt_5_12);
    stream << value;
    return bytes;
}

bool decodeVariant(const QByteArray &bytes, QVariant *value)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_12);
    stream >> *value;
    // Truncated data gives a status other than Ok, and value() then falls back to the plain
    // registry data.
    return stream.status() == QDataStream::Ok;
}

// The registry kind Windows' QSettings gives a value written without one.
StoredValue inferStored(const QVariant &value)
{
    StoredValue stored;
    switch (value.userType()) {
    // No stream copy is kept for these, so true is stored simply as the text "true".
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
        stored.type = RegistryType::String;
        stored.data = value.toString();
        break;
    case QMetaType::QStringList:
        stored.type = RegistryType::MultiString;
        stored.data = value.toStringList();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
        stored.type = RegistryType::DWord;
        convertForType(value, stored.type, &stored.data);
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        stored.type = RegistryType::QWord;
        convertForType(value, stored.type, &stored.data);
        break;
    case QMetaType::QByteArray:
        stored.type = RegistryType::Binary;
        stored.data = value.toByteArray();
        break;
    default:
        // No registry kind of its own (also an invalid value): its text for
        // other readers, its stream form for us.
        stored.type = RegistryType::String;
        stored.data = value.toString();
        stored.qtVariant = encodeVariant(value);
        break;
    }
    return stored;
}

// Answers for INI files what inferStored() decides for the registry, so the two switches have to
// agree on each kind.
RegistryType guessType(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QStringList:
        return RegistryType::MultiString;
    case QMetaType::Int:
    case QMetaType::UInt:
        return RegistryType::DWord;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return RegistryType::QWord;
    case QMetaType::QByteArray:
        return RegistryType::Binary;
    default:
        return RegistryType::String;
    }
}

struct GroupEntry
{
    QString name;
    bool isArray = false;
    // Counts from 0, and is -1 until setArrayIndex() is called.
    int index = -1;
    // -1 when the size isn't being tracked; otherwise the largest index seen plus one, which
    // endArray() writes as the size.
    int sizeGuess = -1;
};

} // namespace

class SettingsPrivate
{
public:
    QSettings::Format format = QSettings::NativeFormat;
    QScopedPointer<QSettings> ini;       // set when not on the registry
    QString basePath;                    // normalised registry path
    QVector<GroupEntry> groups;
    QSettings::Status status = QSettings::NoError;
    bool fallbacks = true;

    QString groupPrefix() const
    {
        QStringList parts;
        for (const GroupEntry &g : groups) {
            // An empty name still takes a place on the stack, so its endGroup() matches, but it
            // adds no path component.
            if (!g.name.isEmpty())
                parts.append(g.name);
            // Stored elements count from 1: group "app" and array "list" at index 2 give
            // "app/list/3". Before an index is set the array adds its name alone.
            if (g.isArray && g.index >= 0)
                parts.append(QString::number(g.index + 1));
        }
        return parts.join(QLatin1Char('/'));
    }

    QString fullKey(const QString &key) const
    {
        const QString prefix = groupPrefix();
        const QString k = normalizeKey(key);
        if (prefix.isEmpty())
            return k;
        // An empty key means the current group itself; remove() must tell this apart from a named
        // value.
        return k.isEmpty() ? prefix : prefix + QLatin1Char('/') + k;
    }

    QString keyPathOf(const QString &groupPath) const
    {
        if (groupPath.isEmpty())
            return basePath;
        return basePath + QLatin1Char('\\') + QString(groupPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    QString groupKeyPath() const { return keyPathOf(groupPrefix()); }

    // Splits a settings key into the registry key and the value name; false
    // for an empty key.
    bool split(const QString &key, QString *keyPath, QString *valueName, QString *lastComponent) const
    {
        const QString full = fullKey(key);
        if (full.isEmpty())
            return false;
        // For "app/list/name" the registry key ends in app\list and the last component is "name";
        // without a slash the value sits directly in the base key.
        const int slash = full.lastIndexOf(QLatin1Char('/'));
        const QString last = full.mid(slash + 1);
        *keyPath = keyPathOf(slash < 0 ? QString() : full.left(slash));
        *valueName = valueNameFromApi(last);
        if (lastComponent)
            *lastComponent = last;
        return true;
    }

    void write(const QString &key, const StoredValue &prepared)
    {
        QString keyPath;
        StoredValue stored = prepared;
        // The name comes from the key, replacing whatever the prepared value carries. An empty
        // full key counts as a failed write.
        if (!split(key, &keyPath, &stored.name, nullptr) || !writeStoredValue(keyPath, stored))
            status = QSettings::AccessError;
    }

    void collectKeys(const QString &keyPath, const QString &prefix, QStringList *out) const
    {
        for (const QString &name : Registry::valueNames(keyPath))
            out->append(prefix + (name.isEmpty() ? QStringLiteral("Default") : name));
        // Recursion lengthens path and prefix together: value "x" in subkey "a\b" is reported as
        // "a/b/x", relative to the key the walk began with.
        for (const QString &sub : Registry::subKeys(keyPath))
            collectKeys(keyPath + QLatin1Char('\\') + sub, prefix + sub + QLatin1Char('/'), out);
    }
};

Settings::Settings(const QString &pathOrFile, QSettings::Format format, QObject *parent)
    : QObject(parent)
    , d(new SettingsPrivate)
{
    d->format = format;
    const bool nativeKind = format == QSettings::NativeFormat;
    if (nativeKind && Registry::isRegistryPath(pathOrFile)) {
        d->basePath = Registry::normalizedPath(pathOrFile);
    } else {
        // The native format with an ordinary path becomes an INI file, though format() still
        // reports the native format that was asked for.
        d->ini.reset(new QSettings(pathOrFile, nativeKind ? QSettings::IniFormat : format));
    }
}

// Defined here because QScopedPointer needs the complete SettingsPrivate to delete it.
Settings::~Settings() = default;

bool Settings::isRegistry() const { return !d->ini; }

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    if (d->ini)
        return d->ini->value(key, defaultValue);
    QString keyPath;
    QString name;
    StoredValue stored;
    if (!d->split(key, &keyPath, &name, nullptr) || !readStoredValue(keyPath, name, &stored))
        return defaultValue;
    // The stream form, when present, restores the original Qt type; if it can't be decoded the
    // registry data is used instead.
    if (!stored.qtVariant.isEmpty()) {
        QVariant decoded;
        if (decodeVariant(stored.qtVariant, &decoded))
            return decoded;
    }
    return readBack(stored);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    if (d->ini) {
        d->ini->setValue(key, value);
        return;
    }
    d->write(key, inferStored(value));
}

void Settings::setValue(const QString &key, const QVariant &value, RegistryType type)
{
    if (d->ini) {
        d->ini->setValue(key, value);
        return;
    }
    StoredValue stored;
    stored.type = type;
    // A value that can't be converted to the requested kind is not written, so an existing one
    // stays.
    if (!convertForType(value, type, &stored.data)) {
        qWarning("Settings: %s cannot be stored as %s", qPrintable(value.toString()),
                 qPrintable(Registry::typeName(type)));
        d->status = QSettings::AccessError;
        return;
    }
    d->write(key, stored);
}

RegistryType Settings::valueType(const QString &key) const
{
    if (d->ini)
        return guessType(d->ini->value(key));
    QString keyPath;
    QString name;
    StoredValue stored;
    if (!d->split(key, &keyPath, &name, nullptr) || !readStoredValue(keyPath, name, &stored))
        return RegistryType::String;
    return stored.type;
}

bool Settings::contains(const QString &key) const
{
    if (d->ini)
        return d->ini->contains(key);
    QString keyPath;
    QString name;
    return d->split(key, &keyPath, &name, nullptr) && readStoredValue(keyPath, name, nullptr);
}

void Settings::remove(const QString &key)
{
    if (d->ini) {
        d->ini->remove(key);
        return;
    }
    QString keyPath;
    QString name;
    QString last;
    bool ok;
    // split() fails when the open groups and the key together give an empty path. With group "app"
    // open, an empty key splits as a value "app" in the parent, so the next test catches it and
    // clears the group instead.
    if (!d->split(key, &keyPath, &name, &last))
        ok = clearKey(d->basePath); // "" at the top: everything under the path
    else if (normalizeKey(key).isEmpty())
        ok = clearKey(d->groupKeyPath());
    else
        ok = removeEntry(keyPath, name, name.isEmpty() ? QString() : last);
    if (!ok)
        d->status = QSettings::AccessError;
}

QStringList Settings::childKeys() const
{
    if (d->ini)
        return d->ini->childKeys();
    QStringList keys;
    for (const QString &name : Registry::valueNames(d->groupKeyPath()))
        keys.append(name.isEmpty() ? QStringLiteral("Default") : name);
    return keys;
}

QStringList Settings::childGroups() const
{
    if (d->ini)
        return d->ini->childGroups();
    return Registry::subKeys(d->groupKeyPath());
}

QStringList Settings::allKeys() const
{
    if (d->ini)
        return d->ini->allKeys();
    QStringList keys;
    d->collectKeys(d->groupKeyPath(), QString(), &keys);
    return keys;
}

void Settings::beginGroup(const QString &prefix)
{
    if (d->ini) {
        d->ini->beginGroup(prefix);
        return;
    }
    GroupEntry entry;
    entry.name = normalizeKey(prefix);
    d->groups.append(entry);
}

void Settings::endGroup()
{
    if (d->ini) {
        d->ini->endGroup();
        return;
    }
    if (d->groups.isEmpty()) {
        qWarning("Settings::endGroup: no matching beginGroup()");
        return;
    }
    if (d->groups.last().isArray)
        qWarning("Settings::endGroup: expected endArray() instead");
    d->groups.removeLast();
}

QString Settings::group() const
{
    if (d->ini)
        return d->ini->group();
    return d->groupPrefix();
}

int Settings::beginReadArray(const QString &prefix)
{
    if (d->ini)
        return d->ini->beginReadArray(prefix);
    // The size is read before the array goes on the stack, so the key resolves against the outer
    // groups; a missing size gives 0.
    const int size = value(normalizeKey(prefix) + QLatin1String("/size")).toInt();
    GroupEntry entry;
    entry.name = normalizeKey(prefix);
    entry.isArray = true;
    d->groups.append(entry);
    return size;
}

void Settings::beginWriteArray(const QString &prefix, int size)
{
    if (d->ini) {
        d->ini->beginWriteArray(prefix, size);
        return;
    }
    GroupEntry entry;
    entry.name = normalizeKey(prefix);
    entry.isArray = true;
    // A negative size starts tracking at 0, so an array closed without elements gets size 0. A
    // given size is written at once and leaves tracking off.
    entry.sizeGuess = size < 0 ? 0 : -1;
    d->groups.append(entry);
    // The array is already on the stack but has no index, so for "list" this key resolves to
    // "list/size" and not "list/1/size".
    if (size < 0)
        remove(QStringLiteral("size"));
    else
        setValue(QStringLiteral("size"), size);
}

void Settings::setArrayIndex(int i)
{
    if (d->ini) {
        d->ini->setArrayIndex(i);
        return;
    }
    if (d->groups.isEmpty() || !d->groups.last().isArray) {
        qWarning("Settings::setArrayIndex: missing beginArray()");
        return;
    }
    GroupEntry &entry = d->groups.last();
    entry.index = qMax(i, 0);
    // Indexes 0, 4 and 2 raise the size to 1, then 5, and leave it at 5.
    if (entry.sizeGuess != -1)
        entry.sizeGuess = qMax(entry.sizeGuess, entry.index + 1);
}

void Settings::endArray()
{
    if (d->ini) {
        d->ini->endArray();
        return;
    }
    if (d->groups.isEmpty() || !d->groups.last().isArray) {
        qWarning("Settings::endArray: no matching beginArray()");
        return;
    }
    // The entry must leave the stack first; otherwise an array "list" at index 2 would put its
    // size under "list/3/list/size".
    const GroupEntry entry = d->groups.takeLast();
    if (entry.sizeGuess != -1)
        setValue(entry.name + QLatin1String("/size"), entry.sizeGuess);
}

void Settings::clear()
{
    if (d->ini) {
        d->ini->clear();
        return;
    }
    if (!clearKey(d->basePath))
        d->status = QSettings::AccessError;
}

void Settings::sync()
{
    if (d->ini)
        d->ini->sync();
}

QSettings::Status Settings::status() const
{
    if (d->ini)
        return d->ini->status();
    return d->status;
}

bool Settings::isWritable() const
{
    if (d->ini)
        return d->ini->isWritable();
    const ParsedPath parsed = parsePath(d->basePath);
    // The answer comes from the parsed path and the hive it would write to; no write is attempted.
    return parsed.valid && hiveWritable(parsed.writeLocation.hive);
}

QString Settings::fileName() const
{
    if (d->ini)
        return d->ini->fileName();
    return d->basePath;
}

QSettings::Format Settings::format() const { return d->format; }

QSettings::Scope Settings::scope() const
{
    // The registry side reports UserScope whatever root the path has.
    return d->ini ? d->ini->scope() : QSettings::UserScope;
}

QString Settings::organizationName() const
{
    return d->ini ? d->ini->organizationName() : QString();
}

QString Settings::applicationName() const
{
    return d->ini ? d->ini->applicationName() : QString();
}

void Settings::setFallbacksEnabled(bool enabled)
{
    if (d->ini)
        d->ini->setFallbacksEnabled(enabled);
    // On the registry side the flag is just remembered for fallbacksEnabled(); value() doesn't
    // consult it.
    d->fallbacks = enabled;
}

bool Settings::fallbacksEnabled() const
{
    return d->ini ? d->ini->fallbacksEnabled() : d->fallbacks;
}

} // namespace Platform
