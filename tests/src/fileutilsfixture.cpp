// Answers isFolderWriteable for its argument as the user it runs as:
// "true" or "false" on standard output.
#include "core/fileutils.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2)
        return 2;
    std::puts(isFolderWriteable(args.at(1)) ? "true" : "false");
    return 0;
}
