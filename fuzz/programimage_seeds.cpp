// Writes the seed corpus of programimage_fuzzer: the head of a real ELF
// program (this writer's own image), the same with bytes after its end, and
// a file that is no image at all.
#include "fuzzsupport.h"

#include <QFile>

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        QFile self(QStringLiteral("/proc/self/exe"));
        if (!self.open(QIODevice::ReadOnly))
            return false;
        // The headers and program-header table are what the check reads.
        const QByteArray head = self.read(4096);
        const auto write = [&folder](const QString &name, const QByteArray &data) {
            return FuzzSupport::writeSeedFile(folder, name, data);
        };
        return write(QStringLiteral("elf-head"), head)
            && write(QStringLiteral("elf-with-tail"), head + QByteArray(64, '\xf8'))
            && write(QStringLiteral("not-elf"), QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    });
}
