// Parses arbitrary bytes as an index file and uses the result the way the
// launcher does: lookups, the name map, combining, and the path check. A
// malformed index never crashes, and an index that passes the check names
// only paths inside their folder and gives no file of the folder ("app:"
// name) two checksums.

#include "content/index.h"

#include "launcherfuzzsupport.h"

#include <QHash>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IndexParser parser;
    parser.parse(reinterpret_cast<const char *>(data), qint64(size));
    const QSharedPointer<Index> index = parser.index();
    if (index->isValid()) {
        QHash<QString, QString> checksums;
        for (const IndexEntry &entry : index->entries()) {
            if (!hasSafePaths(entry))
                __builtin_trap();
            if (!entry.name().startsWith(QLatin1String("app:")))
                continue;
            const auto found = checksums.constFind(entry.name());
            if (found == checksums.cend())
                checksums.insert(entry.name(), entry.checksum());
            else if (found.value() != entry.checksum())
                __builtin_trap();
        }
    }
    if (!index->entries().isEmpty())
        index->cachePathFor(index->entries().last().name());
    Index::entriesByName(index);
    const QSharedPointer<Index> combined = QSharedPointer<Index>::create();
    combined->combine(index);
    combined->combine(index);
    if (index->isValid() && combined->entries().size() > index->entries().size())
        __builtin_trap(); // the second pass finds every cache path known
    return 0;
}
