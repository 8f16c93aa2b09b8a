// The package data the component trees are built from: the repositories'
// metadata, the updates they offer (the last search kept until a fetch makes
// it stale) and the installed packages. Failures go to the core's status and
// error text, never out as exceptions.

#include "core/packagemanagercore_p.h"

#include "foundation/errors.h"
#include "metadata/localpackagehub.h"
#include "metadata/update.h"
#include "metadata/updatefinder.h"

namespace Korvex {

namespace {

bool jobSucceeded(const Job &job)
{
    // A repository whose trouble the job chose to ignore is no failure.
    return job.error() == NoError || job.error() == IgnoredError;
}

} // namespace

bool PackageManagerCorePrivate::runMetadataJob(MetadataJob::FetchMode mode, QString *failure)
{
    m_metadataJob.setCore(m_core);
    m_metadataJob.setFetchMode(mode);
    try {
        m_metadataJob.start();
        m_metadataJob.waitForFinished();
    } catch (const Error &error) {
        *failure = tr("Cannot retrieve meta information: %1").arg(error.message());
        return false;
    }
    return true;
}

bool PackageManagerCorePrivate::fetchRepositoryMetadata()
{
    m_updates = false;
    m_repoFetched = false;
    m_updateSourcesAdded = false;

    QString failure;
    if (!runMetadataJob(MetadataJob::AllRepositories, &failure)) {
        setStatus(PackageManagerCore::Failure, failure);
        return m_repoFetched;
    }
    if (!jobSucceeded(m_metadataJob)) {
        // The user's cancel stays a cancel: the program then ends as canceled,
        // not as failed.
        const bool canceledByUser = m_metadataJob.error() == Canceled
            && m_status == PackageManagerCore::Canceled;
        setStatus(canceledByUser ? PackageManagerCore::Canceled : PackageManagerCore::Failure,
                  m_metadataJob.errorString());
        return m_repoFetched;
    }
    m_repoFetched = true;
    return true;
}

bool PackageManagerCorePrivate::fetchCompressedRepositoryMetadata()
{
    m_compressedUpdates = false;
    m_updateSourcesAdded = false;

    QString failure;
    if (!runMetadataJob(MetadataJob::CompressedRepositories, &failure)) {
        // Left on: the next fetch sets the mode it needs.
        setStatus(PackageManagerCore::Failure, failure);
        return false;
    }
    m_metadataJob.setFetchMode(MetadataJob::AllRepositories);
    if (!jobSucceeded(m_metadataJob)) {
        // A broken compressed repository does not fail the run; it only says why.
        setStatus(m_status, m_metadataJob.errorString());
        return false;
    }
    return true;
}

void PackageManagerCorePrivate::resetMetadataFetch()
{
    m_repoFetched = false;
    m_updates = false;
    m_compressedUpdates = false;
    m_updateSourcesAdded = false;
}

// The packages a finder offers over the given sources; a finder whose list
// is current is asked again without a new search.
QList<Lumet::Update *> PackageManagerCorePrivate::findPackages(Lumet::UpdateFinder *&finder,
        const QSet<Lumet::PackageSource> &sources, bool &found, bool dropContested)
{
    if (found && finder)
        return finder->updates();

    found = false;
    delete finder;
    finder = new Lumet::UpdateFinder;
    finder->setAutoDelete(false);
    finder->setDropContestedPackages(dropContested);
    finder->setPackageSources(sources);
    finder->setLocalPackageHub(m_localPackageHub);
    finder->run();

    if (finder->updates().isEmpty()) {
        setStatus(PackageManagerCore::Failure,
                  tr("Cannot retrieve remote tree %1.").arg(finder->errorString()));
        return QList<Lumet::Update *>();
    }
    found = true;
    return finder->updates();
}

QList<Lumet::Update *> PackageManagerCorePrivate::remoteUpdatePackages()
{
    return findPackages(m_updateFinder, m_packageSources, m_updates, false);
}

QList<Lumet::Update *> PackageManagerCorePrivate::compressedUpdatePackages()
{
    return findPackages(m_compressedFinder, m_compressedPackageSources, m_compressedUpdates, true);
}

QHash<QString, Lumet::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, Lumet::LocalPackage> installed;
    if (isInstaller())
        return installed;

    Lumet::LocalPackageHub &hub = *m_localPackageHub;
    // The target may have changed since the hub was pointed at it.
    const QString path = componentsXmlPath();
    if (hub.fileName() != path)
        hub.setFileName(path);
    else if (hub.error() != Lumet::LocalPackageHub::NoError)
        hub.refresh();
    if (hub.applicationName().isEmpty())
        hub.setApplicationName(m_data.settings().applicationName());
    if (hub.applicationVersion().isEmpty())
        hub.setApplicationVersion(QLatin1String("1.0.0"));
    if (hub.error() != Lumet::LocalPackageHub::NoError) {
        setStatus(PackageManagerCore::Failure,
                  tr("Failure to read packages from %1.").arg(componentsXmlPath()));
    }

    const QList<Lumet::LocalPackage> packages = hub.packageInfos();
    for (const Lumet::LocalPackage &package : packages) {
        if (statusCanceledOrFailed())
            break;
        installed.insert(package.name, package);
    }
    return installed;
}

} // namespace Korvex
