// Writes the seed corpus of processes_fuzzer with the launcher's own writer
// of "processes.json": no client, one, several (names with non-ASCII text,
// a pid past 32 bits), and the same compact.
#include "fuzzsupport.h"

#include "system/clientprocessinfo.h"

namespace {

bool writeDocument(const QDir &folder, const QString &name, const QList<ClientProcessInfo> &processes,
                   QJsonDocument::JsonFormat format = QJsonDocument::Indented)
{
    return FuzzSupport::writeSeedFile(folder, name, processesDocument(processes).toJson(format));
}

} // namespace

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        const ClientProcessInfo solvane{ 4242, QStringLiteral("solvane"), QStringLiteral("player") };
        const QList<ClientProcessInfo> several{
            solvane,
            { 1, QStringLiteral("ambrel-test"), QStringLiteral(u"Spieler \u00e4\u00f6") },
            { 2147483647, QStringLiteral("pts"), QString() },
            { 4294967296LL, QStringLiteral("solvane"), QStringLiteral("second") },
        };
        return writeDocument(folder, QStringLiteral("none.json"), {})
            && writeDocument(folder, QStringLiteral("one.json"), { solvane })
            && writeDocument(folder, QStringLiteral("several.json"), several)
            && writeDocument(folder, QStringLiteral("compact.json"), several, QJsonDocument::Compact);
    });
}
