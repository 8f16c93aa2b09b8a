#include "src/fileutils.h"

#include <QFile>
#include <QFileInfo>

bool createFoldersForFile(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path());
}

bool isFolderWriteable(const QString &folder)
{
    // Plain concatenation: callers pass the folder as they keep it.
    const QString testPath = folder + QLatin1String("/createtest.txt");
    QFile testFile(testPath);
    if (testFile.exists() && testFile.remove())
        return true;
    // QIODevice::WriteOnly alone creates or truncates; the folder itself must
    // exist, so a missing one fails here without anything being created.
    if (!testFile.open(QIODevice::WriteOnly))
        return false;
    testFile.close();
    testFile.remove();
    return true;
}

void scanFolder(QFileInfoList &files, QDir folder)
{
    folder.setSorting(QDir::Unsorted);
    files.append(folder.entryInfoList(QDir::Files));
    const QFileInfoList subFolders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sub : subFolders) {
        if (sub.isSymLink())
            continue;
        scanFolder(files, QDir(sub.absoluteFilePath()));
    }
}
