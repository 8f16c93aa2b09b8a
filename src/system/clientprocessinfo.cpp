/*
 * Converts the list of watched game clients to and from JSON and works out where that record is
 * stored. It neither reads nor writes the file and does not create the folder; that is left to the
 * caller.
 */
#include "system/clientprocessinfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

QJsonDocument processesDocument(const QList<ClientProcessInfo> &processes)
{
    QJsonArray array;
    for (const ClientProcessInfo &info : processes) {
        array.append(QJsonObject{
                { QStringLiteral("pid"), info.pid },
                { QStringLiteral("servername"), info.serverName },
                { QStringLiteral("username"), info.userName },
        });
    }
    return QJsonDocument(QJsonObject{ { QStringLiteral("processes"), array } });
}

QList<ClientProcessInfo> processesFromDocument(const QJsonDocument &document)
{
    QList<ClientProcessInfo> result;
    const QJsonArray array = document.object().value(QStringLiteral("processes")).toArray();
    // Each array element yields one entry, even a malformed one: an element that is not an object
    // gives pid 0 and empty names, so callers must expect pid 0.
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        ClientProcessInfo info;
        info.pid = object.value(QStringLiteral("pid")).toInt(0);
        info.serverName = object.value(QStringLiteral("servername")).toString();
        info.userName = object.value(QStringLiteral("username")).toString();
        result.append(info);
    }
    return result;
}

QString processesFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Checked before the suffix is added, as an empty base would otherwise turn into "/Launcher"
    // in the root folder.
    if (data.isEmpty())
        return QString();
    return data + QStringLiteral("/Launcher");
}

QString processesFilePath()
{
    const QString folder = processesFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/processes.json");
}
