// Runs one download from an index and exits 0 when it has finished with
// error code 0: downloadharness <base URL> <cache folder> <index file>.
// The resume test kills it in mid-run and starts it again.
#include "content/downloadfromindextask.h"
#include "content/index.h"

#include <QCoreApplication>
#include <QDebug>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QSharedPointer<Index> index = getIndexFromFile(args.at(3));
    if (!index)
        return 2;
    DownloadFromIndexTask task(QStringLiteral("harness"), index, args.at(1), args.at(2), 2);
    task.setProperty("name", QStringLiteral("Downloader for harness"));
    QObject::connect(&task, &Task::finished, &app, [&app](Task *t) { app.exit(t->errorCode()); });
    task.go();
    return app.exec();
}
