#ifndef LAUNCHER_CLIENTPROCESSINFO_H
#define LAUNCHER_CLIENTPROCESSINFO_H

#include <QJsonDocument>
#include <QList>
#include <QString>

// A game client the launcher watches, as recorded in "processes.json" so
// that the next launcher can re-attach to it.
struct ClientProcessInfo
{
    qint64 pid = 0;
    QString serverName;
    QString userName;
};

// {"processes":[{"pid":…,"servername":…,"username":…}, …]}
QJsonDocument processesDocument(const QList<ClientProcessInfo> &processes);
// The entries of such a document, in file order; anything that is not one
// gives none. A pid that does not fit 32 bits reads as 0.
QList<ClientProcessInfo> processesFromDocument(const QJsonDocument &document);

// The folder "Launcher" under the application-local data folder; empty when
// there is no writable one.
QString processesFolder();
// processesFolder() + "/processes.json"; empty when there is no folder.
QString processesFilePath();

#endif // LAUNCHER_CLIENTPROCESSINFO_H
