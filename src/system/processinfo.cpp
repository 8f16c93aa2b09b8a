/*
 * Gathers facts about the running process, namely the Wine version and the mapped files, and can
 * end it without any cleanup.
 */
#include "system/processinfo.h"

#include <QFile>
#include <QSet>

#include <dlfcn.h>
#include <unistd.h>

QString runningWineVersion()
{
    using WineGetVersion = const char *(*)();
    // Looked up among the libraries already loaded, so the program needs no link to Wine and a
    // missing symbol simply means "none".
    void *symbol = dlsym(RTLD_DEFAULT, "wine_get_version");
    if (!symbol)
        return QStringLiteral("none");
    const char *version = reinterpret_cast<WineGetVersion>(symbol)();
    return version ? QString::fromLocal8Bit(version) : QStringLiteral("none");
}

QStringList loadedModules(const QString &mapsFile)
{
    QStringList modules;
    QFile maps(mapsFile);
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return modules;
    QSet<QString> seen;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // address perms offset dev inode path: a mapping is file-backed when
        // it has an inode and an absolute path.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(4) == "0" || !fields.at(5).startsWith('/'))
            continue;
        // The path is cut from the raw line, since simplified() would merge repeated spaces inside
        // it. No earlier field contains a slash.
        const int pathStart = line.indexOf('/');
        const QString path = QString::fromLocal8Bit(line.mid(pathStart).trimmed());
        // A library usually has several mappings, one for each kind of access, but is listed once.
        if (!seen.contains(path)) {
            seen.insert(path);
            modules.append(path);
        }
    }
    return modules;
}

void terminateOwnProcess(int exitCode)
{
    ::_exit(exitCode);
}
