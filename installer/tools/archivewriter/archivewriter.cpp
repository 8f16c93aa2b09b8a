// Writes a 7z archive of a folder's contents (the folder itself is not an
// entry), as the build makes the component archives of the demo package.

#include "binarycontent/lib7z.h"
#include "foundation/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::cerr << "Usage: archivewriter <archive.7z> <folder>" << std::endl;
        return 2;
    }
    const QString archive = QFileInfo(arguments.at(1)).absoluteFilePath();
    const QString folder = arguments.at(2);
    try {
        if (!QFileInfo(folder).isDir())
            throw Korvex::Error(QStringLiteral("\"%1\" is not a folder.").arg(folder));
        // Entries are named relative to the current folder, so "." gives the
        // folder's contents at the archive's root.
        if (!QDir::setCurrent(folder))
            throw Korvex::Error(QStringLiteral("Cannot enter \"%1\".").arg(folder));
        QFile::remove(archive);
        Lib7z::createArchive(archive, {QStringLiteral(".")});
    } catch (const Korvex::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
