// Feeds arbitrary bytes, as a payload file, to the payload reader and reads
// every resource it hands back. Any crash, sanitizer report or runaway
// allocation is a bug: damaged input must end in a Korvex::Error.
#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QString payloadPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("payload.bin"));
    return path;
}

void readAll(const ResourceCollectionRegistry &registry)
{
    char buffer[4096];
    for (const ResourceCollection &collection : registry.collections()) {
        for (const QSharedPointer<Korvex::Resource> &resource : collection.resources()) {
            if (!resource->open())
                continue;
            while (resource->read(buffer, sizeof(buffer)) > 0) {
            }
            resource->close();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(payloadPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return 0;

    for (const quint64 cookie : {BinaryContent::ExecutableCookie, BinaryContent::DataFileCookie}) {
        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        qint64 marker = 0;
        try {
            BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, cookie);
            readAll(registry);
        } catch (const Korvex::Error &) {
        }
    }
    return 0;
}
