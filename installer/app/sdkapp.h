#ifndef SDKAPP_H
#define SDKAPP_H

#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "binarycontent/resource.h"
#include "core/packagemanagercore.h"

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

    // The file that holds the payload: the program itself when it carries
    // one, else "installer.dat" beside it when there is one (a maintenance
    // tool), else the program. A file dropped beside a program never takes
    // the place of the program's own payload.
    static QString binaryFile()
    {
        const QString program = QCoreApplication::applicationFilePath();
        const QFileInfo marker(QFileInfo(program).absolutePath()
                               + QLatin1String("/installer.dat"));
        if (marker.isFile() && !carriesPayload(program))
            return marker.filePath();
        return program;
    }

    // Whether bytes follow the end of the program's ELF image (its last
    // segment or its section-header table). Judged from the image layout, not
    // by searching for the cookie, whose constant the code itself contains.
    // A file that is no readable ELF image counts as carrying none.
    static bool carriesPayload(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray header = file.read(64);
        if (header.size() < 52 || !header.startsWith("\x7f" "ELF"))
            return false;
        const bool is64 = header.at(4) == 2;
        const bool little = header.at(5) == 1;
        if ((is64 && header.size() < 64) || !little)
            return false;
        const auto field = [](const QByteArray &data, int offset, int size) {
            quint64 value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = (value << 8) | quint8(data.at(offset + i));
            return value;
        };
        const quint64 phoff = is64 ? field(header, 0x20, 8) : field(header, 0x1C, 4);
        const quint64 shoff = is64 ? field(header, 0x28, 8) : field(header, 0x20, 4);
        const quint64 phentsize = field(header, is64 ? 0x36 : 0x2A, 2);
        const quint64 phnum = field(header, is64 ? 0x38 : 0x2C, 2);
        const quint64 shentsize = field(header, is64 ? 0x3A : 0x2E, 2);
        const quint64 shnum = field(header, is64 ? 0x3C : 0x30, 2);
        const quint64 fileSize = quint64(file.size());
        quint64 end = qMax<quint64>(shoff + shentsize * shnum, phoff + phentsize * phnum);
        for (quint64 i = 0; i < phnum && phentsize >= (is64 ? 56u : 32u); ++i) {
            if (!file.seek(qint64(phoff + i * phentsize)))
                return false;
            const QByteArray entry = file.read(qint64(phentsize));
            if (quint64(entry.size()) < phentsize)
                return false;
            const quint64 offset = is64 ? field(entry, 0x08, 8) : field(entry, 0x04, 4);
            const quint64 size = is64 ? field(entry, 0x20, 8) : field(entry, 0x10, 4);
            end = qMax(end, offset + size);
        }
        return end < fileSize;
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

    // The payload a run reads: a maintenance tool's data file with its own
    // cookie, else the file binaryFile() names. Throws Korvex::Error as
    // datFile() does.
    static PayloadFile chosenPayloadFile()
    {
        const QString binary = binaryFile();
        const QString data = datFile(binary);
        if (!data.isEmpty())
            return {data, BinaryContent::DataFileCookie};
        return {binary, BinaryContent::ExecutableCookie};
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

// What a run reads from its payload file.
struct PayloadContent
{
    QList<Korvex::OperationRecord> operations; // performed so far, for a tool
    ResourceCollectionRegistry registry;
    qint64 magicMarker = 0;
};

// Reads the payload from the open file with that cookie; throws
// Korvex::Error when it is damaged.
PayloadContent readPayload(QFile *file, quint64 cookie);

// Sets the remote client up for an elevated server that this process starts
// itself: a socket name and key that are new random texts for every run.
void initRemoteClientWithFreshKey();

#endif // SDKAPP_H
