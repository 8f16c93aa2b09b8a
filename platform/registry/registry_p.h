#ifndef PLATFORM_REGISTRY_P_H
#define PLATFORM_REGISTRY_P_H

// Internal to the registry library: the hive store shared by Registry and
// Settings. Not for use outside platform/registry.

#include "registry/registry.h"

#include <QByteArray>
#include <QMap>
#include <QVector>

#include <functional>

namespace Platform {
namespace RegistryPrivate {

enum class Hive { CurrentUser, LocalMachine, Users };

struct StoredValue
{
    QString name;                 // as first written; "" is the unnamed value
    RegistryType type = RegistryType::String;
    QVariant data;                // QString, QStringList, int, qlonglong or QByteArray
    // A Qt value that has no registry kind of its own (QRect, QDateTime...)
    // is stored as its text plus its QDataStream form, so that Settings gives
    // the same value back. Empty for ordinary values.
    QByteArray qtVariant;
};

struct StoredKey
{
    QString path;                         // as first written, '\\'-separated; "" is the hive root
    QMap<QString, StoredValue> values;    // by folded name
};

// One hive: all keys by folded path ("software\\telvar"); "" is the root key.
// Parents of every key are present.
struct HiveData
{
    QMap<QString, StoredKey> keys;
};

// A key inside one hive.
struct Location
{
    Hive hive = Hive::CurrentUser;
    QStringList keys;                     // components as given
    QString folded() const;
};

// A parsed registry path: where reads look (in order) and where writes go.
// HKEY_CLASSES_ROOT gives two read locations.
struct ParsedPath
{
    bool valid = false;
    QVector<Location> readLocations;
    Location writeLocation;
};

ParsedPath parsePath(const QString &keyPath);
QString foldName(const QString &name);
QString valueNameFromApi(const QString &name);    // "Default" and "." -> ""
QString hiveName(Hive hive);

// Converts a value to what the store keeps for the type; false when it does
// not convert.
bool convertForType(const QVariant &value, RegistryType type, QVariant *stored);
QVariant readBack(const StoredValue &value);      // registry view (no Qt decoding)

HiveData seedHive(Hive hive);

// Snapshot of the hive as it is on disk now (seeded on first use).
HiveData readHive(Hive hive);
// Read-modify-write under the hive's lock. The function returns whether it
// changed anything; the hive is written only then (or to persist a seed).
// While the thread has a RegistryBatch open the change is only queued (and
// applied by readHive for that thread) until the batch commits.
bool modifyHive(Hive hive, const std::function<bool(HiveData &)> &change);
// Whether the hive can be written (root folder and file writable).
bool hiveWritable(Hive hive);
QString hiveFilePath(Hive hive);

// Operations on a hive image, used inside modifyHive.
StoredKey *findKey(HiveData &data, const Location &location);
const StoredKey *findKey(const HiveData &data, const Location &location);
StoredKey &ensureKey(HiveData &data, const Location &location, bool *created = nullptr);
bool removeKeyTree(HiveData &data, const QString &foldedPath);   // false when it did not exist
bool clearKeyContents(HiveData &data, const QString &foldedPath);
QStringList childKeyNames(const HiveData &data, const QString &foldedPath);

// Whole-value access through the HKCR view (for Settings).
bool readStoredValue(const QString &keyPath, const QString &name, StoredValue *out);
bool writeStoredValue(const QString &keyPath, const StoredValue &value);
// Removes the value and the sub-key of the given names (either may be empty
// for none) in one change.
bool removeEntry(const QString &keyPath, const QString &valueName, const QString &subKeyName);
// Removes every value and sub-key inside the key; the key itself stays.
bool clearKey(const QString &keyPath);

} // namespace RegistryPrivate
} // namespace Platform

#endif // PLATFORM_REGISTRY_P_H
