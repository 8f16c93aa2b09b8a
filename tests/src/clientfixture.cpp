// A stand-in game client, started by the launcher as bin64/orvanclient.exe.
// The test tells it what to do through the environment (which the launcher
// hands on unchanged):
//   ORVAN_CLIENT_RECORD  file to write {"arguments", "workingFolder",
//                        "environment"} to, as JSON
//   ORVAN_CLIENT_STDERR  text written to standard error ("\n" separates lines)
//   ORVAN_CLIENT_STDOUT  text written to standard output
//   ORVAN_CLIENT_SLEEP   milliseconds to wait before ending
//   ORVAN_CLIENT_EXIT    the exit code, or "crash" to abort
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {
void writeAll(FILE *stream, const QByteArray &text)
{
    if (text.isEmpty())
        return;
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char *argv[])
{
    const QByteArray record = qgetenv("ORVAN_CLIENT_RECORD");
    if (!record.isEmpty()) {
        QJsonArray arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        QJsonObject environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString &name : system.keys())
            environment.insert(name, system.value(name));
        QSaveFile file(QFile::decodeName(record));
        if (!file.open(QIODevice::WriteOnly))
            return 3;
        file.write(QJsonDocument(QJsonObject{ { "arguments", arguments },
                                              { "workingFolder", QDir::currentPath() },
                                              { "environment", environment } })
                           .toJson());
        if (!file.commit())
            return 3;
    }
    writeAll(stderr, qgetenv("ORVAN_CLIENT_STDERR"));
    writeAll(stdout, qgetenv("ORVAN_CLIENT_STDOUT"));
    const unsigned long sleep = qgetenv("ORVAN_CLIENT_SLEEP").toULong();
    if (sleep)
        QThread::msleep(sleep);
    const QByteArray exit = qgetenv("ORVAN_CLIENT_EXIT");
    if (exit == "crash")
        std::abort();
    return exit.toInt();
}
