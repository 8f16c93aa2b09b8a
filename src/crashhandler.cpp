/*
 * Keeps the process's crash annotations in one map behind a mutex; installCrashHandler() stores
 * the first two through the same setter that later callers use.
 */
#include "src/crashhandler.h"

#include "src/settings.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct Annotations
{
    QMutex mutex;
    QMap<QString, QString> values;
};

Annotations &annotations()
{
    // Never freed, so annotations can still be set while static objects are destroyed at exit.
    static Annotations *store = new Annotations;
    return *store;
}

} // namespace

void installCrashHandler()
{
    Settings *settings = Settings::instance();
    setCrashAnnotation(QStringLiteral("machineHash"), QString::fromLatin1(settings->machineHash().toHex()));
    setCrashAnnotation(QStringLiteral("version"), Settings::launcherVersion());
}

void setCrashAnnotation(const QString &key, const QString &value)
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    a.values.insert(key, value);
}

QMap<QString, QString> crashAnnotations()
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    // The copy is made before locker releases the mutex.
    return a.values;
}
