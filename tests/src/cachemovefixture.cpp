// Moves the shared cache as the cache dialog does, without the dialog, with
// the client settings folders below <settings>:
//   cachemovefixture <settings> move <folder>   the cache (the settings'
//                                  folder) to <folder>; 0 when moved, 5 when
//                                  undone
//   cachemovefixture <settings> resume          what the launcher does at
//                                  start-up
#include "content/clientsettingsprofiles.h"
#include "content/filemover.h"
#include "core/fileutils.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QtConcurrent>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    Settings *settings = Settings::instance();
    setClientSettingsRootFolder(args.at(1));
    if (args.size() == 3 && args.at(2) == QLatin1String("resume")) {
        CacheMove::resume();
        return 0;
    }
    if (args.size() != 4 || args.at(2) != QLatin1String("move"))
        return 2;
    const QString from = settings->sharedCacheFolder();
    const QString to = args.at(3);
    if (CacheMove::refusal(from, to) != CacheMove::Refusal::None)
        return 3;
    const CacheMove::Journal journal{ from, to, settingsFolderNameForCache(from), settingsFolderNameForCache(to) };
    QString reason;
    if (!CacheMove::begin(journal, &reason))
        return 4;
    QFileInfoList files;
    scanFolder(files, QDir(from));
    const FileMover mover(from, to);
    QtConcurrent::blockingMap(files, mover);
    if (mover.tally->failed.load() > 0) {
        CacheMove::undo(journal);
        return 5;
    }
    CacheMove::complete(journal);
    std::printf("moved %d\n", mover.tally->moved.load());
    return 0;
}
