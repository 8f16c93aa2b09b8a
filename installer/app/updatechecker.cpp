#include "app/updatechecker.h"

#include "binarycontent/fileengine.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/singleinstanceguard.h"
#include "operations/init.h"
#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <iostream>

using namespace Korvex;

UpdateChecker::UpdateChecker(int &argc, char **argv)
    : SDKApp<QCoreApplication>(argc, argv)
{
    Korvex::init();
}

int UpdateChecker::check()
{
    // Its own lock: a check may run beside a wizard of the same program.
    // Like the wizard's it lies in the user's own runtime folder, where
    // another user's check (or a file planted there) cannot stand in the way.
    const QString lockFile = SingleInstanceGuard::lockFilePath(
        QCoreApplication::applicationName() + QLatin1String("15021976.lock"));
    SingleInstanceGuard guard(lockFile);
    if (guard.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck)
        && guard.anotherInstanceRunning(SingleInstanceGuard::ProcessCheck)) {
        throw Error(QStringLiteral("An instance is already checking for updates."));
    }

    const PayloadFile payloadFile = chosenPayloadFile();
    QFile payload(payloadFile.path);
    openFileForReading(&payload);
    const PayloadContent content = readPayload(&payload, payloadFile.cookie);
    if (content.magicMarker == BinaryContent::InstallerMarker)
        throw Error(QStringLiteral("Installers cannot check for updates."));

    registerMetaResources(content.registry.findCollection(QByteArrayLiteral("QResources")));

    // An updater whatever the tool's own marker says.
    PackageManagerCore core(PackageManagerCore::UpdaterMarker, content.operations);
    core.setInstallerFiles(QCoreApplication::applicationFilePath(), payloadFile);
    // Never the built-in key: an elevated server started for this core
    // must answer to this process alone.
    initRemoteClientWithFreshKey();
    core.setVirtualComponentsVisible(true);

    BinaryFormatEngineHandler::instance()->registerCollections(content.registry.collections());

    if (!core.fetchRemotePackagesTree())
        throw Error(core.error());
    const QList<Component *> updates = core.components(PackageManagerCore::Root);
    if (updates.isEmpty())
        throw Error(QStringLiteral("There are currently no updates available."));

    QString document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartElement(QStringLiteral("updates"));
    for (const Component *component : updates) {
        writer.writeEmptyElement(QStringLiteral("update"));
        writer.writeAttribute(QStringLiteral("name"),
                              component->value(QStringLiteral("DisplayName")));
        writer.writeAttribute(QStringLiteral("version"),
                              component->value(QStringLiteral("Version")));
        writer.writeAttribute(QStringLiteral("size"),
                              component->value(QStringLiteral("UncompressedSize")));
    }
    writer.writeEndElement();
    std::cout << document.trimmed().toUtf8().constData() << std::endl;
    return 0;
}
