#ifndef LUMET_UPDATEFINDER_H
#define LUMET_UPDATEFINDER_H

#include "metadata/packagesource.h"
#include "metadata/task.h"
#include "metadata/update.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWeakPointer>

namespace Lumet {

class FileDownloader;
class LocalPackageHub;
class UpdatesInfo;

// -1, 0 or 1: left older than, equal to or newer than right. Parts are split
// at ".", "-" and "_" and compared as numbers where both are numbers; an "x"
// part matches anything.
int compareVersion(const QString &left, const QString &right);

// Collects the packages that a set of package sources offers for the
// installed application, one per name, the newest (then the highest
// priority) winning. run() returns when the search is over: remote
// Updates.xml files are downloaded while the finder processes events.
class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    UpdateFinder();
    ~UpdateFinder() override;

    void setPackageSources(const QSet<PackageSource> &sources);
    void setLocalPackageHub(const QWeakPointer<LocalPackageHub> &hub);
    void setDropContestedPackages(bool drop);

    // Owned by the finder; valid until the next run or its destruction.
    QList<Update *> updates() const;

private Q_SLOTS:
    void slotDownloadDone();

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private:
    struct SourceEntry
    {
        PackageSource source;
        QPointer<FileDownloader> downloader;
    };

    void clear();
    bool downloadUpdatesXmlFiles();
    bool computeUpdates();
    QList<PackageEntry> applicablePackages(const UpdatesInfo &info) const;
    void mergeUpdates(const PackageSource &source, const QList<PackageEntry> &packages);
    void reportDownloadProgress();

    bool m_dropContestedPackages = false;
    QHash<QString, Update *> m_updates;
    bool m_canceled = false;
    int m_finishedDownloads = 0;
    int m_startedDownloads = 0;
    QSet<QObject *> m_doneDownloaders;
    QHash<UpdatesInfo *, SourceEntry> m_sourceEntries;
    QSet<PackageSource> m_packageSources;
    QWeakPointer<LocalPackageHub> m_localPackageHub;
};

} // namespace Lumet

#endif // LUMET_UPDATEFINDER_H
