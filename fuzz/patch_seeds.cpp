// Writes the seed corpus of patch_fuzzer with the patch writer: a patch
// that rebuilds the fuzzer's target from its fixed base, one with seeks
// around the base, one of version 2, and a raw stream.
#include "fuzzsupport.h"

#include "content/patchwriter.h"

#include <QFile>

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        QByteArray base(4096, '\0');
        for (int i = 0; i < base.size(); ++i)
            base[i] = char((i * 131) ^ (i >> 3));
        QByteArray target = base + QByteArray(512, 'x');
        target[10] = 'T';
        const QByteArray good = makePatch(base, target);
        const QByteArray seeks = writePatchFile(writePatchStream({ { QByteArray(16, '\1'), "extra", -100 },
                                                                   { QByteArray(64, '\0'), {}, 5000 },
                                                                   { QByteArray(32, '\2'), QByteArray(7, 'e'), 0 } }));
        QByteArray version2 = good;
        version2[8] = 2;
        const auto write = [&folder](const QString &name, const QByteArray &data) {
            return FuzzSupport::writeSeedFile(folder, name, data);
        };
        return write(QStringLiteral("rebuilds-target.patch"), good) && write(QStringLiteral("seeks.patch"), seeks)
            && write(QStringLiteral("version2.patch"), version2)
            && write(QStringLiteral("raw-stream"), writePatchStream({ { QByteArray(8, '\3'), "xy", 2 } }));
    });
}
