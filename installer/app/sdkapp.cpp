/*
 * Turns a payload file into the records a run works with, and gives the remote client its
 * connection texts before an elevated server is used.
 */
#include "app/sdkapp.h"

#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include <QUuid>

PayloadContent readPayload(QFile *file, quint64 cookie)
{
    PayloadContent content;
    QList<StoredOperation> storedOperations;
    BinaryContent::readBinaryContent(file, &storedOperations, &content.registry,
                                     &content.magicMarker, cookie);
    // The reader fills the registry and marker in place; only the operations need converting, in
    // their stored order, to name and XML.
    for (const StoredOperation &operation : qAsConst(storedOperations))
        content.operations.append({operation.name, operation.xml});
    return content;
}

void initRemoteClientWithFreshKey()
{
    Korvex::RemoteClient::instance()->init(QUuid::createUuid().toString(),
                                           QUuid::createUuid().toString(),
                                           Protocol::Mode::Production,
                                           Protocol::StartAs::Administrator);
}
