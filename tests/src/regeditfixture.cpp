// A stand-in for Wine's registry tool: appends one JSON line per run, with
// its arguments and the Wine variables of its environment, to the file
// named by ORVAN_REGEDIT_RECORD.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

int main(int argc, char *argv[])
{
    const QByteArray record = qgetenv("ORVAN_REGEDIT_RECORD");
    if (record.isEmpty())
        return 0;
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "WINEPREFIX", "WINEDLLOVERRIDES", "WINEDEBUG", "DYLD_FALLBACK_LIBRARY_PATH" }) {
        if (system.contains(QLatin1String(name)))
            environment.insert(QLatin1String(name), system.value(QLatin1String(name)));
    }
    QFile file(QFile::decodeName(record));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 3;
    file.write(QJsonDocument(QJsonObject{ { "arguments", arguments }, { "environment", environment } })
                       .toJson(QJsonDocument::Compact)
               + '\n');
    return 0;
}
