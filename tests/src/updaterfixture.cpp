// Stands in for the updater: records its arguments, its working folder and
// its user as JSON in the file that UPDATER_FIXTURE_RECORD names, then exits.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QJsonArray arguments;
    const QStringList all = app.arguments();
    for (int i = 1; i < all.size(); ++i)
        arguments.append(all.at(i));
    const QJsonObject record{ { "arguments", arguments },
                              { "workingFolder", QDir::currentPath() },
                              { "uid", int(::getuid()) },
                              { "elevated", qEnvironmentVariable("ORVAN_ASSUME_ADMIN") } };
    QSaveFile file(qEnvironmentVariable("UPDATER_FIXTURE_RECORD"));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QJsonDocument(record).toJson());
    return file.commit() ? 0 : 3;
}
