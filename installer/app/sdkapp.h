#ifndef SDKAPP_H
#define SDKAPP_H

#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "binarycontent/resource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QResource>
#include <QtGlobal>

#include <exception>

// The base of the program's application objects, over QCoreApplication or
// QApplication. An exception that escapes an event handler must not unwind
// through the event loop: it ends the process with a fatal message instead,
// which the framework's message handler writes to every log. The object also
// keeps the payload's meta resources registered under ":/metadata".
template <typename T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
        // The application's default name is its program file's name without
        // the last suffix, as on Windows ("maintenancetool" for
        // "maintenancetool.exe", "maintenance.tool" for
        // "maintenance.tool.exe"): the lock files and a maintenance tool's
        // data file are named after it. Qt
        // here takes the whole file name; a name set on purpose is kept.
        if (argc > 0 && argv[0]) {
            const QString fileName = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
            if (QCoreApplication::applicationName() == fileName) {
                QCoreApplication::setApplicationName(
                    QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
            }
        }
    }

    ~SDKApp() override
    {
        for (const QByteArray &data : qAsConst(m_resourceMappings)) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(data.constData()),
                                          QStringLiteral("/metadata"));
        }
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Korvex::Error &error) {
            qFatal("Exception thrown: %s", qPrintable(error.message()));
        } catch (const std::exception &error) {
            qFatal("Exception thrown: %s", error.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }

    // The file that holds the payload: "installer.dat" beside the program
    // when there is one (a maintenance tool), else the program itself.
    static QString binaryFile()
    {
        const QString program = QCoreApplication::applicationFilePath();
        const QFileInfo marker(QFileInfo(program).absolutePath()
                               + QLatin1String("/installer.dat"));
        if (marker.isFile())
            return marker.filePath();
        return program;
    }

    // The data file of a maintenance tool, whose "installer.dat" carries the
    // maintenance marker: "<application name>.dat" in the same folder. Empty
    // for any other payload. Throws Korvex::Error when the file cannot be read
    // or holds no payload.
    static QString datFile(const QString &binaryFile)
    {
        return BinaryContent::maintenanceDataFile(binaryFile,
                                                  QCoreApplication::applicationName());
    }

    // Registers every readable, non-empty resource of the collection under
    // ":/metadata". The bytes stay with this object while they are registered.
    void registerMetaResources(const ResourceCollection &collection)
    {
        const QList<QSharedPointer<Korvex::Resource>> resources = collection.resources();
        for (const QSharedPointer<Korvex::Resource> &resource : resources) {
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            if (resource->seek(0)) {
                const QByteArray data = resource->readAll();
                if (!data.isEmpty()
                    && QResource::registerResource(
                        reinterpret_cast<const uchar *>(data.constData()),
                        QStringLiteral("/metadata"))) {
                    m_resourceMappings.append(data);
                }
            }
            if (!wasOpen)
                resource->close();
        }
    }

private:
    QList<QByteArray> m_resourceMappings;
};

#endif // SDKAPP_H
