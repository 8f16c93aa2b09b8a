#ifndef LAUNCHER_SERVERREGISTRY_H
#define LAUNCHER_SERVERREGISTRY_H

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class ServerManager;

// What Settings needs of the servers it lists: one manager per server-list
// entry, kept by name. The managers belong to the content layer, above the
// settings; that layer makes its registry known (setFactory) as soon as it
// is linked into a program, so whoever can use a ServerManager has one.
class ServerRegistry
{
public:
    using Factory = ServerRegistry *(*)();

    virtual ~ServerRegistry();

    // A new, empty registry for one Settings object; null in a program
    // without the content layer.
    static ServerRegistry *create();
    static void setFactory(Factory factory);

    virtual bool contains(const QString &key) const = 0;
    // Makes the manager of one server-list entry.
    virtual void add(const QString &key, const QJsonObject &entry, bool enabled) = 0;
    virtual ServerManager *server(const QString &key) const = 0;
    virtual void setEnabled(const QString &key, bool enabled) = 0;
    // The named server becomes the active one and refreshes; all others
    // become inactive.
    virtual void activate(const QString &key) = 0;
    virtual bool hasRunningProcesses(const QString &key) const = 0;
    // -1 when the server is not known.
    virtual float downloadSpeed(const QString &key) const = 0;
    virtual QString currentBuild(const QString &key) const = 0;
    virtual qint64 bytesDownloaded(const QString &key) const = 0;
};

#endif // LAUNCHER_SERVERREGISTRY_H
