// Writes the seed corpus of index_fuzzer with the index writer: a binary
// index, one with CR LF lines and a cut last line, and one naming a path
// outside its folder.
#include "fuzzsupport.h"

#include "content/index.h"

#include <QFile>

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        Index index;
        const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef");
        index.entries() << IndexEntry(QStringLiteral("app:/bin64/orvanclient.exe"), QStringLiteral("ab/abcdef_1"), hash,
                                      123456, 65432, 0)
                        << IndexEntry(QStringLiteral("app:/resfileindex.txt"), QStringLiteral("cd/cdef_2"), hash, 10, 5, 0)
                        << IndexEntry(QStringLiteral("res:/ui/a.png"), QStringLiteral("sym:ab/abcdef_1"), hash, 1, 1, 0)
                        << IndexEntry(QStringLiteral("res:/big.dat"), QStringLiteral("ef/big"), hash, 3000000000LL,
                                      2500000000LL, 7);
        const QByteArray text = index.toText();
        QByteArray crlf = text;
        crlf.replace("\n", "\r\n");
        crlf.chop(9);
        Index unsafe;
        unsafe.entries() << IndexEntry(QStringLiteral("app:/../../x"), QStringLiteral("../x"), hash, 1, 1, 0);
        const auto write = [&folder](const QString &name, const QByteArray &data) {
            return FuzzSupport::writeSeedFile(folder, name, data);
        };
        return write(QStringLiteral("binaries.txt"), text) && write(QStringLiteral("crlf-cut.txt"), crlf)
            && write(QStringLiteral("unsafe.txt"), unsafe.toText());
    });
}
