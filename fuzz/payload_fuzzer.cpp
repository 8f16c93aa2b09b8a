// Feeds arbitrary bytes, as a payload file, to the payload reader and reads
// every resource it hands back. Any crash, sanitizer report or runaway
// allocation is a bug: damaged input must end in a Korvex::Error.
#include "fuzzsupport.h"

#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"

namespace {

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
    QFile file(FuzzSupport::writeInput(QStringLiteral("payload.bin"), data, size));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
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
