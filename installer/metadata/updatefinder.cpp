/*
 * Finds the packages that apply to the installed application by reading the Updates.xml of the
 * package sources and merging the offers into at most one Update per name. doRun() goes through
 * fixed stages: check the hub and the sources, fetch and parse the files, compute the updates.
 * m_sourceEntries pairs an UpdatesInfo with its source and downloader, which is null for a local
 * file. Events are processed inside doRun(), so slotDownloadDone() and doStop() can run in the
 * middle of it and reach it through the counters and m_canceled. The finder owns updates, infos
 * and downloaders, and clear() frees them.
 */
#include "metadata/updatefinder.h"

#include "metadata/filedownloader.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/localpackagehub.h"
#include "metadata/updatesinfo.h"
#include "foundation/fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

namespace Lumet {

namespace {

// QString::compare() promises only the sign of its result. It is reduced to -1, 0 or 1 here
// because mergeUpdates() tests the outcome of compareVersion() for exactly 1.
int compareTexts(const QString &left, const QString &right)
{
    const int result = QString::compare(left, right, Qt::CaseSensitive);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

QString sourceName(const PackageSource &source)
{
    return QFileInfo(source.url.toLocalFile()).fileName();
}

} // namespace

// Walks both versions part by part and returns at the first difference. For "1.10" and "1.9" the
// first parts are equal, then 10 is greater than 9 as a number and the result is 1, where a text
// comparison would give -1.
int compareVersion(const QString &left, const QString &right)
{
    if (left == right)
        return 0;

    static const QRegularExpression separators(QStringLiteral("\\.|-|_"));
    const QStringList leftParts = left.split(separators);
    const QStringList rightParts = right.split(separators);

    // l and r hold what is left to compare of part i. partLoaded keeps them from being loaded
    // again while a shared prefix is being cut off.
    QString l, r;
    bool partLoaded = false;
    for (int i = 0;;) {
        const bool hasLeft = i < leftParts.size();
        const bool hasRight = i < rightParts.size();
        if (!hasLeft && !hasRight)
            return 0;
        bool numeric = false;
        // When one side runs out of parts, the kind of the extra part decides. "1.0" against
        // "1.0.1" gives -1, as a further number makes a version newer; "1.0" against "1.0-rc1"
        // gives 1, as a text suffix marks something older than the plain version.
        if (!hasLeft) {
            rightParts.at(i).toLongLong(&numeric);
            return numeric ? -1 : 1;
        }
        if (!hasRight) {
            leftParts.at(i).toLongLong(&numeric);
            return numeric ? 1 : -1;
        }
        if (!partLoaded) {
            l = leftParts.at(i);
            r = rightParts.at(i);
            partLoaded = true;
        }

        // A number too large for 64 bits fails the conversion and is treated as text.
        bool leftNumeric = false, rightNumeric = false;
        const qlonglong ln = l.toLongLong(&leftNumeric);
        const qlonglong rn = r.toLongLong(&rightNumeric);
        // The wildcard ends the comparison at once, whatever follows: "1.x" equals "1.5.3".
        if ((!leftNumeric && l == QLatin1String("x")) || (!rightNumeric && r == QLatin1String("x")))
            return 0;

        if (leftNumeric && rightNumeric) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
        } else if (leftNumeric != rightNumeric) {
            // A number against a text is compared by characters, so "1" comes before "beta".
            const int result = compareTexts(l, r);
            if (result != 0)
                return result;
        } else {
            int common = 0;
            while (common < l.size() && common < r.size() && l.at(common) == r.at(common))
                ++common;
            if (!l.isEmpty() && common > 0) {
                // Examine what follows the shared prefix, e.g. "rc10" / "rc9".
                l = l.mid(common);
                r = r.mid(common);
                // Goes round again with the same i. Each pass shortens both texts by at least one
                // character, so this ends.
                continue;
            }
            const int result = compareTexts(l, r);
            if (result != 0)
                return result;
        }
        ++i;
        partLoaded = false;
    }
}

// Only stopping is offered, so Task::pause() reports an error before it would call doPause(), and
// resume() never finds a paused task.
UpdateFinder::UpdateFinder()
    : Task(QLatin1String("UpdateFinder"), Stoppable)
{
}

UpdateFinder::~UpdateFinder()
{
    clear();
}

void UpdateFinder::setPackageSources(const QSet<PackageSource> &sources)
{
    m_packageSources = sources;
}

void UpdateFinder::setLocalPackageHub(const QWeakPointer<LocalPackageHub> &hub)
{
    m_localPackageHub = hub;
}

void UpdateFinder::setDropContestedPackages(bool drop)
{
    m_dropContestedPackages = drop;
}

QList<Update *> UpdateFinder::updates() const
{
    return m_updates.values();
}

// Frees everything a run has built up, so pointers handed out by updates() dangle afterwards.
// Local sources have a null downloader, which delete accepts.
void UpdateFinder::clear()
{
    qDeleteAll(m_updates);
    m_updates.clear();
    for (auto it = m_sourceEntries.begin(); it != m_sourceEntries.end(); ++it) {
        delete it.value().downloader.data();
        delete it.key();
    }
    m_sourceEntries.clear();
    m_doneDownloaders.clear();
    m_finishedDownloads = 0;
    m_startedDownloads = 0;
}

void UpdateFinder::doRun()
{
    // With the drop flag set, the updates of an earlier run stay and this run merges into them.
    if (!m_dropContestedPackages)
        clear();
    m_canceled = false;

    // The strong reference is held until doRun() returns, so the hub outlives the event processing
    // below.
    const QSharedPointer<LocalPackageHub> hub = m_localPackageHub.toStrongRef();
    if (!hub) {
        reportError(tr("Cannot access the package information of this application."));
        return;
    }
    if (!hub->isValid()) {
        reportError(hub->errorString());
        return;
    }
    if (m_packageSources.isEmpty()) {
        reportError(tr("No package sources set for this application."));
        return;
    }

    // No report is made here: a failed download stage has already reported its errors, and after a
    // cancel stop() emits stopped() itself. Clearing leaves updates() empty rather than half
    // filled.
    if (!downloadUpdatesXmlFiles() || m_canceled) {
        clear();
        return;
    }
    if (!computeUpdates() || m_canceled) {
        clear();
        return;
    }
    reportProgress(100, tr("%n update(s) found.", "", m_updates.count()));
    reportDone();
}

bool UpdateFinder::doStop()
{
    // Only sets a flag, which doRun() and its helpers test between steps; the cleanup happens
    // there, not inside the event that asked for the stop.
    m_canceled = true;
    return true;
}

bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::reportDownloadProgress()
{
    // Downloads take the range up to 45 of the overall progress. One of three finished gives 33,
    // then 33 * 45 / 100 = 14 in whole numbers. The zero test also covers a download that ends
    // inside download(), before it is counted as started.
    const int percent = m_startedDownloads == 0
        ? 0 : (m_finishedDownloads * 100 / m_startedDownloads) * 45 / 100;
    reportProgress(percent, tr("Downloading Updates.xml from update sources."));
}

bool UpdateFinder::downloadUpdatesXmlFiles()
{
    for (const PackageSource &source : qAsConst(m_packageSources)) {
        const QUrl url(QString::fromLatin1("%1/Updates.xml").arg(source.url.toString()));
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("resource") || scheme == QLatin1String("file")) {
            // Local files are parsed right away by setFileName() and take no part in the download
            // count.
            auto *info = new UpdatesInfo;
            info->setFileName(Korvex::localPathOfUrl(url));
            m_sourceEntries.insert(info, SourceEntry{ source, nullptr });
            continue;
        }
        FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, this);
        if (!downloader)
            continue; // no downloader for the scheme: not a source we can read
        downloader->setUrl(url);
        downloader->setAutoRemoveDownloadedFile(true);
        // All three endings lead to the same slot, since the wait below only needs to know that a
        // download is over; isDownloaded() tells success from failure later.
        connect(downloader, &FileDownloader::downloadCanceled, this, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadCompleted, this, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadAborted, this, &UpdateFinder::slotDownloadDone);
        m_sourceEntries.insert(new UpdatesInfo, SourceEntry{ source, downloader });
    }

    // Reset before the first download() call, because a downloader may report its end from within
    // it. Old addresses must go too, or a new downloader at a reused address would pass for one
    // already counted.
    m_finishedDownloads = 0;
    m_startedDownloads = 0;
    m_doneDownloaders.clear();
    for (const SourceEntry &entry : qAsConst(m_sourceEntries)) {
        if (!entry.downloader)
            continue;
        entry.downloader->download();
        ++m_startedDownloads;
    }

    // Processing events here lets the downloaders' signals and a call to stop() come through while
    // run() is still on the stack.
    while (m_finishedDownloads < m_startedDownloads) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
        if (m_canceled)
            return false;
        reportDownloadProgress();
    }
    // Catches a stop that arrived while the downloads were being started, when the loop above may
    // not have run at all.
    if (m_canceled)
        return false;

    for (auto it = m_sourceEntries.begin(); it != m_sourceEntries.end(); ++it) {
        FileDownloader *downloader = it.value().downloader;
        if (!downloader)
            continue;
        if (downloader->isDownloaded()) {
            it.key()->setFileName(downloader->downloadedFileName());
        } else {
            // One failed source does not end the search. The user info is removed from the URL to
            // keep a login out of the message.
            reportError(tr("Cannot download package source %1 from \"%2\".")
                .arg(downloader->url().fileName(QUrl::FullyEncoded),
                     it.value().source.url.toString(QUrl::RemoveUserInfo)));
        }
    }

    // Only sources with a valid file go on to computeUpdates(). An info whose download failed is
    // still NotRead and is removed here as well. erase() returns the next position, so the
    // iterator is advanced by hand only for entries that stay.
    for (auto it = m_sourceEntries.begin(); it != m_sourceEntries.end();) {
        if (it.key()->isValid()) {
            ++it;
            continue;
        }
        reportError(it.key()->errorString());
        delete it.value().downloader.data();
        delete it.key();
        it = m_sourceEntries.erase(it);
    }

    if (m_sourceEntries.isEmpty())
        return false;
    reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

bool UpdateFinder::computeUpdates()
{
    int index = 0;
    const int count = m_sourceEntries.count();
    for (auto it = m_sourceEntries.constBegin(); it != m_sourceEntries.constEnd(); ++it, ++index) {
        if (m_canceled)
            return false;
        const QList<PackageEntry> packages = applicablePackages(*it.key());
        if (!packages.isEmpty())
            mergeUpdates(it.value().source, packages);
        // Computing starts at 51 and stays below 100: with two sources the steps are 51 and 51 +
        // 50 * 49 / 100 = 75.
        reportProgress(51 + (index * 100 / count) * 49 / 100, tr("Computing applicable updates."));
    }
    reportProgress(99, tr("Application updates computed."));
    return true;
}

QList<PackageEntry> UpdateFinder::applicablePackages(const UpdatesInfo &info) const
{
    const QSharedPointer<LocalPackageHub> hub = m_localPackageHub.toStrongRef();
    if (info.packageCount() == 0 || !hub)
        return QList<PackageEntry>();

    const QString applicationName = info.applicationName();
    // The placeholder name makes a repository fit every application. Otherwise the element may
    // list several names, and the installed one must match one of them exactly, including case.
    if (applicationName != QLatin1String("{AnyApplication}")) {
        QString names = applicationName;
        // Spaces next to the commas are removed before splitting: "A, B ,C" becomes "A,B,C" and
        // then three names.
        names.replace(QLatin1String(", "), QLatin1String(","));
        names.replace(QLatin1String(" ,"), QLatin1String(","));
        static const QRegularExpression separator(QStringLiteral("(, |,)"));
        const QStringList list = names.split(separator, Qt::SkipEmptyParts);
        const QString installed = hub->isValid() ? hub->applicationName()
                                                 : QCoreApplication::applicationName();
        if (!list.contains(installed))
            return QList<PackageEntry>();
    }
    return info.packages();
}

void UpdateFinder::mergeUpdates(const PackageSource &source, const QList<PackageEntry> &packages)
{
    for (const PackageEntry &entry : packages) {
        // Both keys exist, as UpdatesInfo rejects a file with a package that lacks either.
        const QString name = entry.data.value(QLatin1String("Name")).toString();
        const QString version = entry.data.value(QLatin1String("Version")).toString();
        Update *existing = m_updates.value(name);
        if (!existing) {
            m_updates.insert(name, new Update(source, entry));
            continue;
        }

        const QString existingVersion = existing->data(QLatin1String("Version")).toString();
        // The version decides first: 1.10 with priority 0 replaces 1.9 with priority 5. Priority
        // counts only between equal versions, and a lower version never replaces anything. If both
        // are equal, the package merged first stays, unless contested packages are dropped.
        const int versionOrder = compareVersion(version, existingVersion);
        bool replace = false;
        if (versionOrder == 1) {
            replace = true;
            qDebug().nospace().noquote() << "Remove Package 'Name: " << name << ", Version: "
                << existingVersion << ", Source: " << sourceName(existing->packageSource())
                << "' found a package with higher version 'Name: " << name << ", Version: "
                << version << ", Source: " << sourceName(source) << "'";
        } else if (versionOrder == 0 && source.priority > existing->priority()) {
            replace = true;
            qDebug().nospace().noquote() << "Remove Package 'Name: " << name << ", Priority: "
                << existing->priority() << ", Source: " << sourceName(existing->packageSource())
                << "' found a package with higher priority 'Name: " << name << ", Priority: "
                << source.priority << ", Source: " << sourceName(source) << "'";
        } else if (versionOrder == 0 && source.priority == existing->priority()) {
            replace = m_dropContestedPackages;
        }
        if (!replace)
            continue;
        // The old Update is taken out and freed before the insert, which would otherwise overwrite
        // the only pointer to it. With the drop flag set nothing takes its place.
        delete m_updates.take(name);
        if (!m_dropContestedPackages)
            m_updates.insert(name, new Update(source, entry));
    }
}

void UpdateFinder::slotDownloadDone()
{
    // A refused login reports both an abort and a cancel: count each
    // downloader once, or the wait would end before the others are done.
    QObject *downloader = sender();
    if (downloader && m_doneDownloaders.contains(downloader))
        return;
    // The set serves only to recognize a sender; its pointers are never dereferenced.
    m_doneDownloaders.insert(downloader);
    ++m_finishedDownloads;
    reportDownloadProgress();
}

} // namespace Lumet
