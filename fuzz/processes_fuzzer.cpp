// Feeds arbitrary bytes to the reader of "processes.json", the record of
// game clients that the next launcher re-attaches to. A malformed file may
// only give fewer entries, never a crash; what is read writes back to the
// same entries.

#include "launcherfuzzsupport.h"

#include "system/clientprocessinfo.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QList<ClientProcessInfo> read = processesFromDocument(parseJson(bytes));
    const QList<ClientProcessInfo> again =
            processesFromDocument(QJsonDocument::fromJson(processesDocument(read).toJson()));
    if (again.size() != read.size())
        __builtin_trap();
    for (int i = 0; i < read.size(); ++i) {
        if (again.at(i).pid != read.at(i).pid || again.at(i).serverName != read.at(i).serverName
            || again.at(i).userName != read.at(i).userName)
            __builtin_trap();
    }
    return 0;
}
