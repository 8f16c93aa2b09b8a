#include "registry/registry.h"
#include "registry/registry_p.h"
#include "testswitches/testswitches.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace RegistryPrivate {

namespace {

const char kFormatTag[] = "orvan-registry";
const int kFormatVersion = 1;

struct RootName
{
    const char *longName;
    const char *shortName;
};

// HKEY_CLASSES_ROOT is index 3; it has no file of its own.
const RootName kRoots[] = {
    { "HKEY_CURRENT_USER", "HKCU" },
    { "HKEY_LOCAL_MACHINE", "HKLM" },
    { "HKEY_USERS", "HKU" },
    { "HKEY_CLASSES_ROOT", "HKCR" },
};
const int kClassesRoot = 3;

// Index into kRoots of the path's root, -1 when it is not a registry path.
// On success *rest is what follows the root (starting with a separator or
// empty).
int matchRoot(const QString &path, QStringRef *rest)
{
    for (int i = 0; i < 4; ++i) {
        for (const char *candidate : { kRoots[i].longName, kRoots[i].shortName }) {
            const QLatin1String name(candidate);
            if (!path.startsWith(name, Qt::CaseInsensitive))
                continue;
            if (path.size() == name.size()
                || path.at(name.size()) == QLatin1Char('\\')
                || path.at(name.size()) == QLatin1Char('/')) {
                if (rest)
                    *rest = path.midRef(name.size());
                return i;
            }
        }
    }
    return -1;
}

QStringList splitKeys(const QStringRef &text)
{
    QString copy = text.toString();
    copy.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return copy.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QString foldPath(const QStringList &keys)
{
    QStringList folded;
    folded.reserve(keys.size());
    for (const QString &k : keys)
        folded.append(foldName(k));
    return folded.join(QLatin1Char('\\'));
}

QString lastComponent(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// ---- JSON form of a hive --------------------------------------------------
//
// {
//   "format": "orvan-registry", "version": 1, "hive": "HKEY_CURRENT_USER",
//   "keys": [ { "path": "Software\\Telvar", "values": [
//       { "name": "Count", "type": "REG_DWORD", "data": 3 }, ... ] }, ... ]
// }
// Every key is listed with its full path (as first written); the root key has
// the path "". DWORDs are written unsigned, QWORDs as decimal text (JSON
// numbers cannot hold 64 bits), binary data as base64, multi-strings as arrays.

bool typeFromName(const QString &name, RegistryType *type)
{
    static const RegistryType all[] = { RegistryType::String, RegistryType::ExpandString,
                                        RegistryType::MultiString, RegistryType::DWord,
                                        RegistryType::QWord, RegistryType::Binary };
    for (RegistryType t : all) {
        if (Registry::typeName(t) == name) {
            *type = t;
            return true;
        }
    }
    return false;
}

QJsonValue dataToJson(const StoredValue &v)
{
    switch (v.type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
        return v.data.toString();
    case RegistryType::MultiString:
        return QJsonArray::fromStringList(v.data.toStringList());
    case RegistryType::DWord:
        return double(quint32(v.data.toInt()));
    case RegistryType::QWord:
        return QString::number(v.data.toLongLong());
    case RegistryType::Binary:
        return QString::fromLatin1(v.data.toByteArray().toBase64());
    }
    return QJsonValue();
}

bool dataFromJson(const QJsonValue &json, RegistryType type, QVariant *out)
{
    switch (type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
        if (!json.isString())
            return false;
        *out = json.toString();
        return true;
    case RegistryType::MultiString: {
        if (!json.isArray())
            return false;
        QStringList list;
        for (const QJsonValue &item : json.toArray()) {
            if (!item.isString())
                return false;
            list.append(item.toString());
        }
        *out = list;
        return true;
    }
    case RegistryType::DWord: {
        if (!json.isDouble())
            return false;
        const double d = json.toDouble();
        if (d != std::floor(d) || d < double(INT_MIN) || d > double(UINT_MAX))
            return false;
        *out = int(quint32(qint64(d)));
        return true;
    }
    case RegistryType::QWord: {
        bool ok = false;
        qlonglong n = 0;
        if (json.isString()) {
            n = json.toString().toLongLong(&ok);
            if (!ok)
                n = qlonglong(json.toString().toULongLong(&ok));
        } else if (json.isDouble()) {
            const double d = json.toDouble();
            ok = d == std::floor(d) && std::fabs(d) < 9.0e15;
            n = qlonglong(d);
        }
        if (!ok)
            return false;
        *out = n;
        return true;
    }
    case RegistryType::Binary: {
        if (!json.isString())
            return false;
        const auto decoded = QByteArray::fromBase64Encoding(json.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        *out = *decoded;
        return true;
    }
    }
    return false;
}

QByteArray serialize(Hive hive, const HiveData &data)
{
    QJsonArray keys;
    for (const StoredKey &key : data.keys) {
        QJsonArray values;
        for (const StoredValue &v : key.values) {
            QJsonObject value{ { QStringLiteral("name"), v.name },
                               { QStringLiteral("type"), Registry::typeName(v.type) },
                               { QStringLiteral("data"), dataToJson(v) } };
            if (!v.qtVariant.isEmpty())
                value.insert(QStringLiteral("qt"), QString::fromLatin1(v.qtVariant.toBase64()));
            values.append(value);
        }
        keys.append(QJsonObject{ { QStringLiteral("path"), key.path },
                                 { QStringLiteral("values"), values } });
    }
    const QJsonObject root{ { QStringLiteral("format"), QLatin1String(kFormatTag) },
                            { QStringLiteral("version"), kFormatVersion },
                            { QStringLiteral("hive"), hiveName(hive) },
                            { QStringLiteral("keys"), keys } };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

enum class FileState { Missing, Ok, Damaged, Corrupt, Unreadable };

// Parses a hive file. Entries that do not make sense are skipped and reported
// as Damaged, an unreadable document as Corrupt; both keep the file aside
// before the next write replaces it.
FileState parse(const QByteArray &bytes, HiveData *data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return FileState::Corrupt;
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatTag)
        || root.value(QStringLiteral("version")).toInt(-1) != kFormatVersion
        || !root.value(QStringLiteral("keys")).isArray()) {
        return FileState::Corrupt;
    }

    bool damaged = false;
    HiveData result;
    ensureKey(result, Location());
    for (const QJsonValue &keyJson : root.value(QStringLiteral("keys")).toArray()) {
        const QJsonObject keyObject = keyJson.toObject();
        if (!keyObject.value(QStringLiteral("path")).isString()) {
            damaged = true;
            continue;
        }
        const QString path = keyObject.value(QStringLiteral("path")).toString();
        Location location;
        location.keys = splitKeys(QStringRef(&path));
        StoredKey &key = ensureKey(result, location);
        const QJsonValue valuesJson = keyObject.value(QStringLiteral("values"));
        if (!valuesJson.isUndefined() && !valuesJson.isArray())
            damaged = true;
        for (const QJsonValue &valueJson : valuesJson.toArray()) {
            const QJsonObject valueObject = valueJson.toObject();
            StoredValue value;
            if (!valueObject.value(QStringLiteral("name")).isString()
                || !typeFromName(valueObject.value(QStringLiteral("type")).toString(), &value.type)
                || !dataFromJson(valueObject.value(QStringLiteral("data")), value.type, &value.data)) {
                damaged = true;
                continue;
            }
            value.name = valueObject.value(QStringLiteral("name")).toString();
            const QJsonValue qt = valueObject.value(QStringLiteral("qt"));
            if (qt.isString()) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    qt.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (decoded)
                    value.qtVariant = *decoded;
                else
                    damaged = true;
            }
            key.values.insert(foldName(value.name), value);
        }
    }
    *data = result;
    return damaged ? FileState::Damaged : FileState::Ok;
}

// ---- files, lock and cache ------------------------------------------------

QByteArray fingerprintOf(const struct stat &st)
{
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino))
        + ':' + QByteArray::number(qlonglong(st.st_size)) + ':'
        + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':'
        + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

struct Loaded
{
    FileState state = FileState::Missing;
    HiveData data;
};

struct CacheEntry
{
    QByteArray fingerprint;
    Loaded loaded;
};

// Parsed hives by file path, checked against the file's identity on every
// use, so another process's write is seen at once. These live until the
// process ends and are never destroyed: singletons that save their settings
// in their destructors still reach the registry during exit.
QMutex &cacheMutex()
{
    static QMutex *mutex = new QMutex;
    return *mutex;
}

QHash<QString, CacheEntry> &cache()
{
    static auto *entries = new QHash<QString, CacheEntry>;
    return *entries;
}

// Seeds by file path: a hive that cannot be written keeps one seed per
// process (the random machine identifier of a machine without one stays put).
QHash<QString, HiveData> &seedCache()
{
    static auto *entries = new QHash<QString, HiveData>;
    return *entries;
}

HiveData seedFor(Hive hive, const QString &path)
{
    QMutexLocker locker(&cacheMutex());
    auto it = seedCache().find(path);
    if (it == seedCache().end())
        it = seedCache().insert(path, seedHive(hive));
    return *it;
}

Loaded load(const QString &path)
{
    Loaded result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT)
            qWarning("Registry: cannot read %s: %s", qPrintable(path), strerror(error));
        result.state = error == ENOENT ? FileState::Missing : FileState::Unreadable;
        return result;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        result.state = FileState::Unreadable;
        return result;
    }
    const QByteArray fingerprint = fingerprintOf(st);
    {
        QMutexLocker locker(&cacheMutex());
        const auto it = cache().constFind(path);
        if (it != cache().constEnd() && it->fingerprint == fingerprint) {
            ::close(fd);
            return it->loaded;
        }
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.state = FileState::Unreadable;
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.state = FileState::Unreadable;
        return result;
    }
    result.state = parse(bytes, &result.data);
    if (result.state == FileState::Corrupt)
        qWarning("Registry: %s is not a readable hive; it is treated as empty", qPrintable(path));
    else if (result.state == FileState::Damaged)
        qWarning("Registry: %s has unreadable entries; they are skipped", qPrintable(path));
    QMutexLocker locker(&cacheMutex());
    cache().insert(path, CacheEntry{ fingerprint, result });
    return result;
}

// The exclusive lock of one hive, held across read, change and replace. It
// is a separate file, as the hive itself is replaced by each write; the
// kernel drops the lock when the process ends.
class HiveLock
{
public:
    explicit HiveLock(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            qWarning("Registry: cannot open the lock file %s: %s", qPrintable(path), strerror(errno));
            return;
        }
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            qWarning("Registry: cannot lock %s: %s", qPrintable(path), strerror(errno));
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    bool isLocked() const { return m_fd >= 0; }

private:
    Q_DISABLE_COPY(HiveLock)
    int m_fd = -1;
};

// Keeps a file that could not be read fully before it is replaced.
bool keepAside(const QString &path)
{
    QString target = path + QLatin1String(".corrupt");
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QLatin1String(".corrupt.") + QString::number(n);
    if (!QFile::copy(path, target)) {
        qWarning("Registry: cannot keep %s aside as %s; not rewriting it", qPrintable(path),
                 qPrintable(target));
        return false;
    }
    qWarning("Registry: kept the unreadable hive %s as %s", qPrintable(path), qPrintable(target));
    return true;
}

// QSaveFile::commit() syncs before it renames the file over the hive but
// ignores a failed sync; our own sync first reports a disk that lost the data.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Registry: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        qWarning("Registry: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning("Registry: cannot replace %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

bool nearestExistingWritable(QString path)
{
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// The changes that a thread's open RegistryBatch holds back, in the order
// they were made.
struct PendingChange
{
    Hive hive;
    std::function<bool(HiveData &)> change;
};

thread_local QVector<PendingChange> *t_pending = nullptr;

// Applies every change, in order, to the image; whether any changed it.
bool applyAll(const QVector<std::function<bool(HiveData &)>> &changes, HiveData &data)
{
    bool changed = false;
    for (const auto &change : changes)
        changed = change(data) || changed;
    return changed;
}

bool rewriteHive(Hive hive, const std::function<bool(HiveData &)> &change);

} // namespace

QString Location::folded() const { return foldPath(keys); }

QString foldName(const QString &name) { return name.toCaseFolded(); }

QString valueNameFromApi(const QString &name)
{
    if (name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0 || name == QLatin1String("."))
        return QString();
    return name;
}

QString hiveName(Hive hive) { return QLatin1String(kRoots[int(hive)].longName); }

QString hiveFilePath(Hive hive)
{
    return Registry::rootFolder() + QLatin1Char('/') + hiveName(hive) + QLatin1String(".json");
}

ParsedPath parsePath(const QString &keyPath)
{
    ParsedPath parsed;
    QStringRef rest;
    const int root = matchRoot(keyPath, &rest);
    if (root < 0)
        return parsed;
    parsed.valid = true;
    const QStringList keys = splitKeys(rest);
    if (root == kClassesRoot) {
        const QStringList classes{ QStringLiteral("Software"), QStringLiteral("Classes") };
        parsed.writeLocation = Location{ Hive::CurrentUser, classes + keys };
        parsed.readLocations = { parsed.writeLocation, Location{ Hive::LocalMachine, classes + keys } };
    } else {
        parsed.writeLocation = Location{ Hive(root), keys };
        parsed.readLocations = { parsed.writeLocation };
    }
    return parsed;
}

bool convertForType(const QVariant &value, RegistryType type, QVariant *stored)
{
    const int userType = value.userType();
    switch (type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
        if (userType == QMetaType::QStringList) {
            // A list written as text: one line per item.
            *stored = value.toStringList().join(QLatin1Char('\n'));
        } else {
            *stored = value.toString();
        }
        return true;
    case RegistryType::MultiString:
        if (!value.isValid()) {
            *stored = QStringList();
        } else if (userType == QMetaType::QStringList || userType == QMetaType::QVariantList) {
            *stored = value.toStringList();
        } else if (value.canConvert<QString>()) {
            *stored = QStringList{ value.toString() };
        } else {
            return false;
        }
        return true;
    case RegistryType::DWord: {
        if (userType == QMetaType::Bool) {
            *stored = value.toBool() ? 1 : 0;
            return true;
        }
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (ok) {
            if (n < INT_MIN || n > qlonglong(UINT_MAX))
                return false;
            *stored = int(quint32(n));
            return true;
        }
        const qulonglong u = value.toULongLong(&ok);
        if (!ok || u > UINT_MAX)
            return false;
        *stored = int(quint32(u));
        return true;
    }
    case RegistryType::QWord: {
        if (userType == QMetaType::Bool) {
            *stored = qlonglong(value.toBool() ? 1 : 0);
            return true;
        }
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (ok) {
            *stored = n;
            return true;
        }
        const qulonglong u = value.toULongLong(&ok);
        if (!ok)
            return false;
        *stored = qlonglong(u);
        return true;
    }
    case RegistryType::Binary:
        if (!value.isValid()) {
            *stored = QByteArray();
        } else if (userType == QMetaType::QString) {
            *stored = value.toString().toUtf8();
        } else if (value.canConvert<QByteArray>()) {
            *stored = value.toByteArray();
        } else {
            return false;
        }
        return true;
    }
    return false;
}

QVariant readBack(const StoredValue &value)
{
    switch (value.type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
        return value.data.toString();
    case RegistryType::MultiString:
        return value.data.toStringList();
    case RegistryType::DWord:
        return value.data.toInt();
    case RegistryType::QWord:
        return value.data.toLongLong();
    case RegistryType::Binary:
        return value.data.toByteArray();
    }
    return QVariant();
}

StoredKey *findKey(HiveData &data, const Location &location)
{
    const auto it = data.keys.find(location.folded());
    return it == data.keys.end() ? nullptr : &*it;
}

const StoredKey *findKey(const HiveData &data, const Location &location)
{
    const auto it = data.keys.constFind(location.folded());
    return it == data.keys.constEnd() ? nullptr : &*it;
}

StoredKey &ensureKey(HiveData &data, const Location &location, bool *created)
{
    if (created)
        *created = false;
    QString folded;
    QString path;
    auto it = data.keys.find(folded);
    if (it == data.keys.end()) {
        it = data.keys.insert(folded, StoredKey());
        if (created)
            *created = true;
    }
    for (const QString &component : location.keys) {
        const QString parentPath = it->path;
        if (!folded.isEmpty())
            folded += QLatin1Char('\\');
        folded += foldName(component);
        it = data.keys.find(folded);
        if (it == data.keys.end()) {
            StoredKey key;
            key.path = parentPath.isEmpty() ? component : parentPath + QLatin1Char('\\') + component;
            it = data.keys.insert(folded, key);
            if (created)
                *created = true;
        }
    }
    return *it;
}

bool removeKeyTree(HiveData &data, const QString &foldedPath)
{
    bool existed = data.keys.remove(foldedPath) > 0;
    const QString prefix = foldedPath + QLatin1Char('\\');
    auto it = data.keys.lowerBound(prefix);
    while (it != data.keys.end() && it.key().startsWith(prefix)) {
        it = data.keys.erase(it);
        existed = true;
    }
    return existed;
}

bool clearKeyContents(HiveData &data, const QString &foldedPath)
{
    const auto key = data.keys.find(foldedPath);
    if (key == data.keys.end())
        return false;
    bool changed = !key->values.isEmpty();
    key->values.clear();
    const QString prefix = foldedPath.isEmpty() ? QString() : foldedPath + QLatin1Char('\\');
    auto it = data.keys.lowerBound(prefix);
    while (it != data.keys.end() && it.key().startsWith(prefix)) {
        if (it.key() == foldedPath) {
            ++it;
            continue;
        }
        it = data.keys.erase(it);
        changed = true;
    }
    return changed;
}

QStringList childKeyNames(const HiveData &data, const QString &foldedPath)
{
    QStringList names;
    const QString prefix = foldedPath.isEmpty() ? QString() : foldedPath + QLatin1Char('\\');
    for (auto it = data.keys.lowerBound(prefix);
         it != data.keys.constEnd() && it.key().startsWith(prefix); ++it) {
        const QStringRef rest = it.key().midRef(prefix.size());
        if (!rest.isEmpty() && !rest.contains(QLatin1Char('\\')))
            names.append(lastComponent(it->path));
    }
    return names;
}

HiveData readHive(Hive hive)
{
    const QString path = hiveFilePath(hive);
    Loaded loaded = load(path);
    if (loaded.state == FileState::Missing) {
        // First use: write the seed so every process sees the same values.
        rewriteHive(hive, [](HiveData &) { return false; });
        loaded = load(path);
    }
    HiveData data;
    switch (loaded.state) {
    case FileState::Ok:
    case FileState::Damaged:
        data = loaded.data;
        break;
    case FileState::Missing:
    case FileState::Corrupt:
    case FileState::Unreadable:
        data = seedFor(hive, path);
        break;
    }
    // The thread sees what its open batch will write.
    if (t_pending) {
        for (const PendingChange &pending : qAsConst(*t_pending)) {
            if (pending.hive == hive)
                pending.change(data);
        }
    }
    return data;
}

bool modifyHive(Hive hive, const std::function<bool(HiveData &)> &change)
{
    if (t_pending) {
        t_pending->append(PendingChange{ hive, change });
        return true;
    }
    return rewriteHive(hive, change);
}

namespace {

bool rewriteHive(Hive hive, const std::function<bool(HiveData &)> &change)
{
    const QString root = Registry::rootFolder();
    if (!QDir().mkpath(root)) {
        qWarning("Registry: cannot create the folder %s", qPrintable(root));
        return false;
    }
    const QString path = hiveFilePath(hive);
    const HiveLock lock(root + QLatin1Char('/') + hiveName(hive) + QLatin1String(".writelock"));
    if (!lock.isLocked())
        return false;

    const Loaded loaded = load(path);
    if (loaded.state == FileState::Unreadable)
        return false;
    // A hive file without write permission is read-only, as a key without
    // write access is (replacing it by rename would bypass that).
    if (loaded.state != FileState::Missing
        && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        qWarning("Registry: %s is read-only", qPrintable(path));
        return false;
    }
    HiveData data = loaded.state == FileState::Ok || loaded.state == FileState::Damaged
        ? loaded.data
        : seedFor(hive, path);
    const bool changed = change(data);
    if (!changed && loaded.state != FileState::Missing)
        return true;
    if ((loaded.state == FileState::Damaged || loaded.state == FileState::Corrupt) && !keepAside(path))
        return false;
    if (!writeFile(path, serialize(hive, data)))
        return false;

    // Remember what was written, so the next read needs no parse.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        QMutexLocker locker(&cacheMutex());
        cache().insert(path, CacheEntry{ fingerprintOf(st), Loaded{ FileState::Ok, data } });
    }
    return true;
}

} // namespace

bool hiveWritable(Hive hive)
{
    const QString path = hiveFilePath(hive);
    if (!nearestExistingWritable(Registry::rootFolder()))
        return false;
    return !QFileInfo::exists(path) || ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool readStoredValue(const QString &keyPath, const QString &name, StoredValue *out)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return false;
    const QString folded = foldName(valueNameFromApi(name));
    for (const Location &location : parsed.readLocations) {
        const HiveData data = readHive(location.hive);
        const StoredKey *key = findKey(data, location);
        if (!key)
            continue;
        const auto it = key->values.constFind(folded);
        if (it != key->values.constEnd()) {
            if (out)
                *out = *it;
            return true;
        }
    }
    return false;
}

bool writeStoredValue(const QString &keyPath, const StoredValue &value)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return false;
    const Location &location = parsed.writeLocation;
    return modifyHive(location.hive, [location, value](HiveData &data) {
        bool created = false;
        StoredKey &key = ensureKey(data, location, &created);
        const QString folded = foldName(value.name);
        const auto it = key.values.find(folded);
        if (it != key.values.end()) {
            if (it->type == value.type && it->data == value.data && it->qtVariant == value.qtVariant)
                return created;
            // The name keeps the letter case it was created with.
            StoredValue replacement = value;
            replacement.name = it->name;
            *it = replacement;
            return true;
        }
        key.values.insert(folded, value);
        return true;
    });
}

bool removeEntry(const QString &keyPath, const QString &valueName, const QString &subKeyName)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return false;
    const Location &location = parsed.writeLocation;
    return modifyHive(location.hive, [location, valueName, subKeyName](HiveData &data) {
        bool changed = false;
        if (StoredKey *key = findKey(data, location))
            changed = key->values.remove(foldName(valueName)) > 0;
        if (!subKeyName.isEmpty()) {
            Location sub = location;
            sub.keys.append(subKeyName);
            changed = removeKeyTree(data, sub.folded()) || changed;
        }
        return changed;
    });
}

bool clearKey(const QString &keyPath)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return false;
    const Location &location = parsed.writeLocation;
    const QString folded = location.folded();
    return modifyHive(location.hive,
                      [folded](HiveData &data) { return clearKeyContents(data, folded); });
}

} // namespace RegistryPrivate

using namespace RegistryPrivate;

QString Registry::rootFolder()
{
    const QString explicitRoot = TestSwitches::registryRoot();
    if (!explicitRoot.isEmpty())
        return QDir::cleanPath(explicitRoot);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir::cleanPath(config + QLatin1String("/orvan-registry"));
}

QString Registry::storeProblem()
{
    const QString root = rootFolder();
    QString existing = root;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QString verb = existing == root ? QStringLiteral("write to") : QStringLiteral("create");
    if (!QFileInfo(existing).isDir()) {
        return QStringLiteral("Cannot %1 the folder %2: %3 is not a folder.")
            .arg(verb, QDir::toNativeSeparators(root), QDir::toNativeSeparators(existing));
    }
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("Cannot %1 the folder %2: %3.")
            .arg(verb, QDir::toNativeSeparators(root), QString::fromLocal8Bit(std::strerror(errno)));
    }
    return QString();
}

bool Registry::isRegistryPath(const QString &path) { return matchRoot(path, nullptr) >= 0; }

QVariant Registry::value(const QString &keyPath, const QString &name, const QVariant &defaultValue,
                         RegistryType *type)
{
    StoredValue stored;
    if (!readStoredValue(keyPath, name, &stored))
        return defaultValue;
    if (type)
        *type = stored.type;
    return readBack(stored);
}

bool Registry::setValue(const QString &keyPath, const QString &name, const QVariant &value,
                        RegistryType type)
{
    StoredValue stored;
    stored.name = valueNameFromApi(name);
    stored.type = type;
    if (!convertForType(value, type, &stored.data)) {
        qWarning("Registry: %s cannot be stored as %s", qPrintable(value.toString()),
                 qPrintable(typeName(type)));
        return false;
    }
    return writeStoredValue(keyPath, stored);
}

bool Registry::contains(const QString &keyPath, const QString &name)
{
    return readStoredValue(keyPath, name, nullptr);
}

bool Registry::removeValue(const QString &keyPath, const QString &name)
{
    return removeEntry(keyPath, valueNameFromApi(name), QString());
}

bool Registry::removeKey(const QString &keyPath)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid || parsed.writeLocation.keys.isEmpty()
        || (parsed.readLocations.size() > 1 && parsed.writeLocation.keys.size() <= 2)) {
        return false; // a hive root (or the classes root) stays
    }
    const Location &location = parsed.writeLocation;
    const QString folded = location.folded();
    return modifyHive(location.hive,
                      [folded](HiveData &data) { return removeKeyTree(data, folded); });
}

bool Registry::keyExists(const QString &keyPath)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return false;
    for (const Location &location : parsed.readLocations) {
        if (location.keys.isEmpty() || findKey(readHive(location.hive), location))
            return true;
    }
    return false;
}

QStringList Registry::subKeys(const QString &keyPath)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return {};
    QMap<QString, QString> names; // folded -> first spelling seen
    for (const Location &location : parsed.readLocations) {
        const HiveData data = readHive(location.hive);
        for (const QString &name : childKeyNames(data, location.folded())) {
            if (!names.contains(foldName(name)))
                names.insert(foldName(name), name);
        }
    }
    return names.values();
}

QStringList Registry::valueNames(const QString &keyPath)
{
    const ParsedPath parsed = parsePath(keyPath);
    if (!parsed.valid)
        return {};
    QMap<QString, QString> names;
    for (const Location &location : parsed.readLocations) {
        const HiveData data = readHive(location.hive);
        if (const StoredKey *key = findKey(data, location)) {
            for (auto it = key->values.constBegin(); it != key->values.constEnd(); ++it) {
                if (!names.contains(it.key()))
                    names.insert(it.key(), it->name);
            }
        }
    }
    return names.values();
}

QString Registry::normalizedPath(const QString &keyPath)
{
    QStringRef rest;
    const int root = matchRoot(keyPath, &rest);
    if (root < 0)
        return QString();
    QStringList parts{ QLatin1String(kRoots[root].longName) };
    parts += splitKeys(rest);
    return parts.join(QLatin1Char('\\'));
}

QString Registry::typeName(RegistryType type)
{
    switch (type) {
    case RegistryType::String:
        return QStringLiteral("REG_SZ");
    case RegistryType::ExpandString:
        return QStringLiteral("REG_EXPAND_SZ");
    case RegistryType::MultiString:
        return QStringLiteral("REG_MULTI_SZ");
    case RegistryType::DWord:
        return QStringLiteral("REG_DWORD");
    case RegistryType::QWord:
        return QStringLiteral("REG_QWORD");
    case RegistryType::Binary:
        return QStringLiteral("REG_BINARY");
    }
    return QString();
}

RegistryBatch::RegistryBatch()
{
    if (!t_pending) {
        t_pending = new QVector<PendingChange>;
        m_outermost = true;
    }
}

RegistryBatch::~RegistryBatch()
{
    if (!m_outermost)
        return;
    commit();
    delete t_pending;
    t_pending = nullptr;
}

bool RegistryBatch::commit()
{
    if (!m_outermost || !t_pending || t_pending->isEmpty())
        return true;
    QVector<PendingChange> pending;
    pending.swap(*t_pending);
    // Written outside the batch, which stays open (and empty) meanwhile.
    QVector<PendingChange> *const open = t_pending;
    t_pending = nullptr;
    bool ok = true;
    for (Hive hive : { Hive::CurrentUser, Hive::LocalMachine, Hive::Users }) {
        QVector<std::function<bool(HiveData &)>> changes;
        for (const PendingChange &change : qAsConst(pending)) {
            if (change.hive == hive)
                changes.append(change.change);
        }
        if (!changes.isEmpty())
            ok = rewriteHive(hive, [&changes](HiveData &data) { return applyAll(changes, data); }) && ok;
    }
    t_pending = open;
    return ok;
}

} // namespace Platform
