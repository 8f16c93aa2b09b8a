// crashuploader <crash folder> <dump id> <upload address>: started by a
// crashed launcher, which waits for it.
#include "telemetry/crashuploader.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    CrashUploader uploader(arguments.at(1), arguments.at(2), arguments.at(3));
    return uploader.run() == CrashUploader::Succeeded ? 0 : 1;
}
