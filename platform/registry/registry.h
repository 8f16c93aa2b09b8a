#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Platform {

// The kinds of data a registry value holds. A value keeps its kind: a DWord
// reads back as int, a QWord as qlonglong, a MultiString as QStringList, a
// Binary as QByteArray and both string kinds as QString (expandable strings
// are returned as stored, references unexpanded).
enum class RegistryType { String, ExpandString, MultiString, DWord, QWord, Binary };

// Process-safe access to the stored hives.
//
// Key paths look like "HKEY_CURRENT_USER\\Software\\Telvar\\Orvan"; '\\' and
// '/' both separate keys, and the short roots HKCU, HKLM, HKCR and HKU are
// accepted. Key and value names are case-insensitive and case-preserving. The
// value name "" (or "Default", or ".") is the key's unnamed value.
//
// HKEY_CLASSES_ROOT is a view of HKCU\Software\Classes over
// HKLM\Software\Classes: reads look in the user's tree first, then in the
// machine's; writes and removals change the user's tree only, so a machine
// entry shows through again once the user's copy is removed.
//
// Each hive is one file under rootFolder(); every change is a read-modify-write
// under a lock file followed by an atomic replace, so concurrent writers in
// several processes never lose each other's values.
class Registry
{
public:
    // $ORVAN_REGISTRY_ROOT, else $XDG_CONFIG_HOME/orvan-registry, else
    // ~/.config/orvan-registry.
    static QString rootFolder();
    // Why no hive could be written: the root folder cannot be made (a file
    // on the way, a folder this user may not write) or cannot be written.
    // Empty when it can; nothing is created to find out.
    static QString storeProblem();

    // True when the path starts with a registry root (long or short form,
    // any letter case) followed by a separator or nothing.
    static bool isRegistryPath(const QString &path);

    // *type is set only when the value exists.
    static QVariant value(const QString &keyPath, const QString &name,
                          const QVariant &defaultValue = QVariant(),
                          RegistryType *type = nullptr);
    // Creates missing keys. Fails when the value cannot be converted to the
    // type (a DWord of "abc", a DWord out of 32-bit range), when the path is
    // not a registry path, or when the hive cannot be written.
    static bool setValue(const QString &keyPath, const QString &name, const QVariant &value,
                         RegistryType type = RegistryType::String);
    static bool contains(const QString &keyPath, const QString &name);
    // True unless the hive could not be written (a value that was never
    // there counts as removed).
    static bool removeValue(const QString &keyPath, const QString &name);
    // Removes the key with all its sub-keys; false for a hive root or when
    // the hive could not be written.
    static bool removeKey(const QString &keyPath);
    static bool keyExists(const QString &keyPath);
    static QStringList subKeys(const QString &keyPath);
    // The unnamed value is listed as "".
    static QStringList valueNames(const QString &keyPath);

    // The long root name followed by the keys, '\\'-separated
    // ("HKCU/software" -> "HKEY_CURRENT_USER\\software"); empty when the path
    // is not a registry path.
    static QString normalizedPath(const QString &keyPath);
    // "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD",
    // "REG_BINARY".
    static QString typeName(RegistryType type);
};

// Gathers the registry changes that the current thread makes while it lives
// and writes them with one replacement of each hive file that they touch, when
// commit() is called or the batch goes: a group of values that belongs
// together (an uninstall entry) is stored at once and costs one rewrite
// instead of one per value.
//
// The thread itself reads its pending changes back at once; other threads and
// processes see the stored values until the commit and all of the changes
// after it. The changes are applied at commit under the hive's lock to the
// hive as it is then, so writes of other processes in between are kept. A
// process that ends before the commit leaves the stored values as they were.
// Inside a batch a write reports success once its input is valid; whether
// the hive could be written shows in commit(). A batch opened while another is
// open on the thread adds to the outer one.
class RegistryBatch
{
public:
    RegistryBatch();
    ~RegistryBatch();
    // Writes the pending changes; false when a hive could not be written. The
    // batch stays open for further changes.
    bool commit();

private:
    Q_DISABLE_COPY(RegistryBatch)
    bool m_outermost = false;
};

} // namespace Platform

#endif // PLATFORM_REGISTRY_H
