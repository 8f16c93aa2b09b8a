/*
 * Fetches repository metadata in stages, each started by the finished signal of the one before:
 * Updates.xml files are downloaded and parsed, the meta archives they call for are downloaded in
 * chunks, and all are unpacked once their digests are checked. Compressed repositories are
 * unpacked and tested first and then join at the Updates.xml stage. New credentials or repository
 * changes found on the way restart the job through a queued doStart(). The pending archives,
 * results, unpack tables and temporary folders are shared by all stages; reset() waits for running
 * tasks before it removes them.
 */
#include "core/metadatajob.h"

#include "core/cachebreaker.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagerproxyfactory.h"
#include "core/packagepathnames.h"
#include "core/testrepository.h"
#include "core/unziparchivetask.h"
#include "metadata/authenticationdialogs.h"
#include "metadata/downloadfiletask.h"
#include "foundation/errors.h"
#include "foundation/repositorycategory.h"
#include "foundation/settings.h"
#include "foundation/xmlsafety.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrentRun>

#include <cmath>

namespace Korvex {

namespace {

// Metadata of one PackageUpdate element, as the job reads it.
struct PackageScan
{
    // Becomes a folder name and part of file names and addresses, so it is checked before use; the
    // same holds for the version.
    QString name;
    // Stays empty for a repository whose address has no scheme; the archive is then requested as
    // meta.7z without a version in front.
    QString version;
    // Stays empty when the repository switches checksums off.
    QString sha1;
    QStringList downloadableArchives;
    bool hasMetaArchive = false;
};

// The change runs before this returns, so lambdas may write their outcome into local variables of
// the caller, as the repository updates below do.
template<typename Change>
void changeSettings(PackageManagerCore *core, Change change)
{
    // Settings is implicitly shared: change a copy, then hand it back.
    Settings settings = core->settings();
    change(settings);
    core->setSettings(settings);
}

} // namespace

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
{
    // Only a positive decimal number is taken as the chunk size; text such as "abc", "0" or "-5"
    // leaves the default in place.
    const QByteArray size = qgetenv("KORVEX_METADATA_SIZE");
    if (!size.isEmpty()) {
        bool ok = false;
        const int value = QString::fromLatin1(size).toInt(&ok, 10);
        if (ok && value > 0)
            m_chunkSize = value;
    }
    setCapabilities(Cancelable);
    // Both watchers are members and get a new future for each pass or chunk, so they are connected
    // once here and never again.
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
    connect(&m_metaTask, &QFutureWatcherBase::finished, this, &MetadataJob::metadataTaskFinished);
    connect(&m_metaTask, &QFutureWatcherBase::progressValueChanged, this,
            &MetadataJob::progressChanged);
}

MetadataJob::~MetadataJob()
{
    // Both calls wait for running tasks, so no task can still work in a temporary folder when the
    // members go away.
    resetUnpacking();
    reset();
}

QList<RepositoryMetadata> MetadataJob::metadata() const
{
    QList<RepositoryMetadata> result = m_defaultMetadata.values();
    if (!m_core)
        return result;
    // An updater looks at all categories, enabled or not; an installer or package manager takes
    // only the enabled ones. Without a core there are no categories to ask about, and only the
    // default metadata is returned.
    const QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        if (m_core->isUpdater()
                || (category.isEnabled() && m_fetchedCategories.contains(category.displayName()))) {
            result += m_fetchedCategories.values(category.displayName());
        }
    }
    return result;
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    // The directory is the temporary folder made for one Updates.xml. One that is in neither table
    // gives a default-constructed Repository.
    if (m_defaultMetadata.contains(directory))
        return m_defaultMetadata.value(directory).repository;
    return m_categoryMetadata.value(directory).repository;
}

void MetadataJob::doStart()
{
    setError(NoError);
    setErrorString(QString());
    // A retry starts over: what the previous pass queued is not fetched or
    // unpacked a second time.
    m_pendingMetaArchives.clear();
    m_metaArchiveResults.clear();
    m_chunkNumber = 0;

    if (!m_core) {
        emitFinishedWithCode(Canceled, tr("Missing package manager core engine."));
        return;
    }

    if (m_fetchMode == AllRepositories) {
        emit infoMessage(this, tr("Preparing meta information download..."));
        // An offline-only installer has nothing to fetch, which counts as success and not as an
        // error.
        const bool online = (m_core->isInstaller() && !m_core->isOfflineOnly())
            || m_core->isUpdater() || m_core->isPackageManager();
        if (!online) {
            emitFinishedWithCode(NoError, QString());
            return;
        }

        const QString query = m_core->value(QLatin1String("UrlQueryString"));
        QList<FileTaskItem> items;
        const QSet<Repository> repositories = repositoriesToFetch();
        for (const Repository &repository : repositories) {
            if (!repository.isEnabled())
                continue;
            QAuthenticator auth;
            auth.setUser(repository.username());
            auth.setPassword(repository.password());
            if (repository.isCompressed()) {
                // Compressed repositories are handled in the other fetch mode, which unpacks them
                // first.
                qDebug() << "Trying to parse compressed repo as normal repository."
                            "Check repository syntax.";
                continue;
            }
            // With the query a=b and the number 17 the address ends in /Updates.xml?a=b&17,
            // without a query in /Updates.xml?17.
            QString url = repository.url().toString() + QLatin1String("/Updates.xml?");
            if (!query.isEmpty())
                url += query + QLatin1Char('&');
            url += QString::number(cacheBreaker());

            FileTaskItem item(url);
            // The repository travels with the item: parseUpdatesXml() needs it to know whose file
            // arrived, and xmlTaskFinished() to know whose credentials to replace.
            item.insert(UserRole, QVariant::fromValue(repository));
            item.insert(Authenticator, QVariant::fromValue(auth));
            items.append(item);
        }
        if (items.isEmpty())
            emitFinishedWithCode(NoError, QString());
        else
            startXMLTask(items);
        return;
    }

    // CompressedRepositories
    resetUnpacking();
    bool started = false;
    // A copy, so the loop is not disturbed when its body changes the repositories in the settings.
    const QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
    for (const Repository &repository : temporaries) {
        if (!repository.isCompressed() || !repository.isEnabled())
            continue;
        startRepositoryUnzip(repository);
        started = true;
        // Switched off so that it is not unpacked twice.
        changeSettings(m_core, [&repository](Settings &settings) {
            QSet<Repository> set = settings.temporaryRepositories();
            // Elements of a set cannot be changed in place, so the entry is taken out and a
            // disabled copy put in. If the repository is no longer in the set, the settings stay
            // untouched.
            if (set.remove(repository)) {
                Repository disabled = repository;
                disabled.setEnabled(false);
                set.insert(disabled);
                settings.setTemporaryRepositories(set, true);
            }
        });
    }
    if (!started) {
        emitFinishedWithCode(NoError, QString());
        return;
    }
    setTotal(0);
    emit infoMessage(this, tr("Unpacking compressed repositories. This may take a while..."));
}

void MetadataJob::doCancel()
{
    // Must come first: reset() clears the error code and text, which would wipe out the Canceled
    // set by the next line. It blocks until the running tasks have ended.
    reset();
    emitFinishedWithCode(Canceled, tr("Meta data download canceled."));
}

QSet<Repository> MetadataJob::repositoriesToFetch() const
{
    QSet<Repository> result;
    const Settings settings = m_core->settings();
    // Default repositories are fetched only while no default metadata is there. That is why
    // parseUpdatesXml() empties m_defaultMetadata before it asks for a retry: otherwise the
    // changed list would not be fetched.
    if (m_defaultMetadata.isEmpty())
        result = settings.repositories();

    const QSet<RepositoryCategory> categories = settings.repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        if (!m_core->isUpdater() && !category.isEnabled())
            continue;
        const QSet<Repository> repositories = category.repositories();
        for (const Repository &repository : repositories) {
            // Repositories are compared by address, so one that several categories share is not
            // fetched again once it has arrived for one of them. A later run with a newly enabled
            // category fetches just what is still missing.
            bool fetched = false;
            for (const RepositoryMetadata &metadata : m_fetchedCategories) {
                if (metadata.repository.url() == repository.url()) {
                    fetched = true;
                    break;
                }
            }
            if (!fetched)
                result.insert(repository);
        }
    }
    return result;
}

void MetadataJob::startXMLTask(const QList<FileTaskItem> &items)
{
    auto *task = new DownloadFileTask(items);
    task->setProxyFactory(m_core->proxyFactory());
    // The task is handed over with TaskOwnership::Pool and is not deleted here, unlike the unpack
    // tasks, which the job's own tables own.
    m_xmlTask.setFuture(runTask<FileTaskResult>(task, TaskOwnership::Pool));
}

void MetadataJob::finishWithCurrentException()
{
    // May only be called from inside a catch block, because the bare throw below needs a current
    // exception and would otherwise end the program. reset() comes first as it clears the error
    // that the handlers then set.
    reset();
    try {
        throw;
    } catch (const TaskException &e) {
        emitFinishedWithCode(DownloadError, e.message());
    } catch (const Error &) {
        // Gaining rights for the maintenance configuration failed.
        emitFinishedWithCode(DownloadError, tr("Unknown exception during download."));
    } catch (const std::exception &e) {
        emitFinishedWithCode(DownloadError, QString::fromLatin1(e.what()));
    } catch (...) {
        emitFinishedWithCode(DownloadError, tr("Unknown exception during download."));
    }
}

void MetadataJob::xmlTaskFinished()
{
    // Stays Failure unless parsing or a credentials dialog says otherwise, so an exception that
    // sets neither an error nor a retry still ends the job as failed.
    ParseStatus status = Failure;
    m_parseError.clear();
    try {
        // The future has already finished, so this does not block; it is here to rethrow an
        // exception from the task.
        m_xmlTask.future().waitForFinished();
        status = parseUpdatesXml(m_xmlTask.future().results());
    } catch (const AuthenticationRequiredException &e) {
        if (e.type() == AuthenticationRequiredException::Proxy) {
            qDebug().noquote() << e.message();
            QString user, password;
            if (askForProxyCredentials(e.proxy(), &user, &password)) {
                qDebug() << "Retrying with new credentials ...";
                PackageManagerProxyFactory *factory = m_core->proxyFactory();
                factory->setProxyCredentials(e.proxy(), user, password);
                m_core->setProxyFactory(factory);
                status = Retry;
            } else {
                reset();
                emitFinishedWithCode(DownloadError, tr("Missing proxy credentials."));
            }
        } else if (e.type() == AuthenticationRequiredException::Server) {
            qDebug().noquote() << e.message();
            QString user, password;
            if (askForServerCredentials(e.message(), e.taskItem(), &user, &password)) {
                const Repository original = e.taskItem().value(UserRole).value<Repository>();
                Repository replacement = original;
                replacement.setUsername(user);
                replacement.setPassword(password);

                QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
                // A temporary repository is exchanged in the temporary set only. Any other one may
                // be in a category, in the defaults or among the user's repositories, so these are
                // updated through the settings.
                if (temporaries.contains(original)) {
                    temporaries.remove(original);
                    temporaries.insert(replacement);
                    changeSettings(m_core, [&temporaries](Settings &settings) {
                        settings.addTemporaryRepositories(temporaries, true);
                    });
                } else {
                    Settings::RepositoryUpdates updates;
                    // The pair holds the old repository first and the new one second, the same
                    // form parseUpdatesXml() builds for a replace action.
                    updates.insert(QLatin1String("replace"), qMakePair(original, replacement));
                    Settings::UpdateResult categoryResult = Settings::NothingApplied;
                    Settings::UpdateResult defaultResult = Settings::NothingApplied;
                    Settings::UpdateResult userResult = Settings::NothingApplied;
                    changeSettings(m_core, [&](Settings &settings) {
                        // The category update is tried in any case, since a repository can be in a
                        // category and in the defaults at once. The user's repositories are tried
                        // only when the defaults had no match.
                        categoryResult = settings.applyRepositoryCategoryUpdates(updates);
                        defaultResult = settings.applyDefaultRepositoryUpdates(updates);
                        if (defaultResult == Settings::NothingApplied)
                            userResult = settings.applyUserRepositoryUpdates(updates);
                    });
                    if (categoryResult == Settings::Applied)
                        qDebug() << "Repository categories updated.";
                    // The configuration files hold default and user repositories but no
                    // categories, so a change to categories alone needs no rewrite.
                    if ((defaultResult == Settings::Applied || userResult == Settings::Applied)
                            && m_core->isMaintainer()) {
                        try {
                            rewriteMaintenanceConfiguration();
                        } catch (const Error &error) {
                            // The new credentials still hold for this run.
                            qWarning().noquote() << error.message();
                        }
                    }
                }
                status = Retry;
            } else {
                reset();
                emitFinishedWithCode(DownloadError, tr("Authentication failed."));
            }
        }
    } catch (...) {
        finishWithCurrentException();
    }

    // The handlers above have already ended the job when an error is set; going on would end it a
    // second time with the initial Failure.
    if (error() != NoError)
        return;

    switch (status) {
    case Success:
        if (!fetchNextMetaArchives())
            emitFinishedWithCode(NoError, QString());
        break;
    case Retry:
        // Queued so that the new pass starts from the event loop after this slot has returned, and
        // not while the finished signal of m_xmlTask is still being handled.
        QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
        break;
    case Failure: {
        const QString text = m_parseError.isEmpty() ? tr("Failure to fetch repositories.")
                                                    : m_parseError;
        reset();
        emitFinishedWithCode(DownloadError, text);
        break;
    }
    }
}

// templateName starts with a slash and ends in XXXXXX, which QTemporaryDir replaces to make the
// name unique. Returns an empty string when no folder could be made, which callers have to check.
QString MetadataJob::createTemporaryDirectory(const QString &templateName)
{
    QTemporaryDir dir(QDir::tempPath() + templateName);
    if (!dir.isValid())
        return QString();
    // Otherwise the folder would vanish at the end of this function. From here on m_tempDirs owns
    // it, and reset() deletes it.
    dir.setAutoRemove(false);
    m_tempDirs.add(dir.path());
    return dir.path();
}

void MetadataJob::rewriteMaintenanceConfiguration()
{
    // Rights are asked for only when the target folder is not writable, and dropped only when this
    // call gained them, so rights held before stay.
    const bool writable = PackageManagerCore::directoryWritable(m_core->value(QLatin1String("TargetDir")));
    bool gainedRights = false;
    if (!writable)
        gainedRights = m_core->gainAdminRights();
    m_core->writeMaintenanceConfigFiles();
    if (gainedRights)
        m_core->dropAdminRights();
}

QUrl MetadataJob::resolveRepositoryUrl(const FileTaskResult &result, const QString &text) const
{
    const QUrl url(text, QUrl::TolerantMode);
    // Relative addresses start from the Updates.xml they stand in. For a source with the path
    // /win/repo/Updates.xml, "extra" gives /win/repo/extra and "../extra" gives /win/extra.
    if (url.isRelative())
        return QUrl(result.taskItem().source()).resolved(url);
    return url;
}

// Handles one downloaded file after another: moves it into its own folder, reads and checks its
// packages, queues their archives, files the metadata and applies repository changes. Failure and
// Retry leave at once, so later results are then not looked at.
MetadataJob::ParseStatus MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &results)
{
    QSet<QString> queuedTargets;
    for (const FileTaskItem &item : qAsConst(m_pendingMetaArchives))
        queuedTargets.insert(item.target());

    for (const FileTaskResult &result : results) {
        if (error() != NoError)
            return Failure;
        const QString target = result.target();
        if (target.isEmpty())
            continue; // nothing arrived: an unreachable repository is skipped

        RepositoryMetadata metadata;
        const QString directory = createTemporaryDirectory(QLatin1String("/remoterepo-XXXXXX"));
        if (directory.isEmpty()) {
            qDebug() << "Cannot create unique temporary directory.";
            return Failure;
        }
        metadata.directory = directory;

        QFile file(target);
        // Moves the download into the repository's folder, where the meta archives and their
        // unpacked content go as well.
        if (!file.rename(directory + QLatin1String("/Updates.xml"))) {
            qDebug() << "Cannot rename target to Updates.xml:" << file.errorString();
            return Failure;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Cannot open Updates.xml for reading:" << file.errorString();
            return Failure;
        }

        const Repository repository = result.taskItem().value(UserRole).value<Repository>();
        QDomDocument doc;
        QString message;
        // A file that is not valid XML drops only its own repository. The folder and file errors
        // above end the whole pass, as they point to the local disk and not to one repository.
        if (!setDomContent(&doc, &file, &message)) {
            qDebug().nospace().noquote()
                << "Cannot fetch a valid version of Updates.xml from repository "
                << repository.displayName() << ": " << message;
            continue;
        }
        file.close();
        metadata.repository = repository;

        const QDomElement root = doc.documentElement();
        const QDomElement checksumElement = root.firstChildElement(QLatin1String("Checksum"));
        // Checksums are on unless the file says otherwise: a missing element or "TRUE" means on,
        // while "false" or an empty element means off.
        const bool checksum = checksumElement.isNull()
            || checksumElement.text().toLower() == QLatin1String("true");
        const bool useVersions = !repository.url().scheme().isEmpty();

        // Packages are collected first and acted on in a second loop, so one bad entry stops this
        // file before a folder is made or a download queued for it.
        QList<PackageScan> packages;
        for (QDomElement element = root.firstChildElement(QLatin1String("PackageUpdate"));
                !element.isNull();
                element = element.nextSiblingElement(QLatin1String("PackageUpdate"))) {
            PackageScan package;
            for (QDomElement child = element.firstChildElement(); !child.isNull();
                    child = child.nextSiblingElement()) {
                const QString tag = child.tagName();
                if (tag == QLatin1String("Name")) {
                    package.name = child.text();
                } else if (tag == QLatin1String("Version")) {
                    if (useVersions)
                        package.version = child.text();
                } else if (tag == QLatin1String("SHA1")) {
                    if (checksum)
                        package.sha1 = child.text();
                } else if (tag == QLatin1String("DownloadableArchives")) {
                    package.downloadableArchives = child.text().split(
                        QRegularExpression(QStringLiteral("(, |,)")), Qt::SkipEmptyParts);
                } else if (tag == QLatin1String("Script") || tag == QLatin1String("Licenses")
                        || tag == QLatin1String("UserInterfaces")
                        || tag == QLatin1String("Translations")) {
                    package.hasMetaArchive = true;
                }
            }
            // These strings become parts of paths and addresses, and an entry such as "../x" would
            // lead out of the repository's folder.
            QStringList parts = QStringList() << package.name << package.version;
            parts += package.downloadableArchives;
            for (const QString &part : qAsConst(parts)) {
                if (!isSafePackagePathPart(part)) {
                    m_parseError = tr("Invalid entry \"%1\" of package \"%2\" in repository \"%3\": "
                                      "names, versions and archives must not contain \"/\", \"\\\", "
                                      "\"..\", \":\" or control characters.")
                                       .arg(part, package.name, repository.displayName());
                    // Refuses the whole fetch and not just the package; xmlTaskFinished() shows
                    // m_parseError in place of its general text.
                    return Failure;
                }
            }
            packages.append(package);
        }

        for (const PackageScan &package : qAsConst(packages)) {
            if (!package.hasMetaArchive) {
                // There is nothing to download for this package, but its folder is still created.
                QDir().mkpath(directory + QLatin1Char('/') + package.name);
                continue;
            }
            // For package org.demo in version 1.2 the local file is org.demo-1.2-meta.7z, while
            // the remote one is org.demo/1.2meta.7z below the repository's address.
            const QString targetFile = directory
                + QString::fromLatin1("/%1-%2-meta.7z").arg(package.name, package.version);
            if (queuedTargets.contains(targetFile))
                continue; // the same package twice in one file: one download
            queuedTargets.insert(targetFile);

            // All three values go into one arg() call: with separate calls, a "%2F" inside the
            // address would be taken for the second placeholder.
            FileTaskItem item(QString::fromLatin1("%1/%2/%3meta.7z")
                                  .arg(repository.url().toString(), package.name, package.version),
                              targetFile);
            QAuthenticator auth;
            auth.setUser(repository.username());
            auth.setPassword(repository.password());
            // Here UserRole holds the folder to unpack into, not the repository as in the items
            // for Updates.xml. metadataTaskFinished() reads it as a string.
            item.insert(UserRole, directory);
            item.insert(Checksum, package.sha1.toLatin1());
            item.insert(Authenticator, QVariant::fromValue(auth));
            // Lets metadataTaskFinished() name the package when its digest does not match.
            item.insert(PackageName, package.name);
            m_pendingMetaArchives.append(item);
        }

        if (repository.categoryName().isEmpty()) {
            m_defaultMetadata.insert(directory, metadata);
        } else {
            m_fetchedCategories.insert(repository.categoryName(), metadata);
            // The same repository can belong to further categories. It is filed under them too,
            // because metadata() looks up by category name and repositoriesToFetch() will not
            // fetch the address again.
            const QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
            for (const RepositoryCategory &category : categories) {
                if (category.displayName() == repository.categoryName())
                    continue;
                const QSet<Repository> members = category.repositories();
                for (const Repository &member : members) {
                    if (member.url() == repository.url())
                        m_fetchedCategories.insert(category.displayName(), metadata);
                }
            }
            m_categoryMetadata.insert(directory, metadata);
        }

        const QDomElement updateElement = root.firstChildElement(QLatin1String("RepositoryUpdate"));
        if (updateElement.isNull())
            continue;

        Settings::RepositoryUpdates updates;
        for (QDomElement element = updateElement.firstChildElement(QLatin1String("Repository"));
                !element.isNull();
                element = element.nextSiblingElement(QLatin1String("Repository"))) {
            const QString action = element.attribute(QLatin1String("action"));
            if (action == QLatin1String("add")) {
                Repository add(resolveRepositoryUrl(result, element.attribute(QLatin1String("url"))), true);
                add.setUsername(element.attribute(QLatin1String("username")));
                add.setPassword(element.attribute(QLatin1String("password")));
                add.setDisplayName(element.attribute(QLatin1String("displayname")));
                // Add and remove use only the first half of the pair; the second is an empty
                // filler. Only replace needs both.
                updates.insert(action, qMakePair(add, Repository()));
                qDebug() << "Repository to add:" << add.displayName();
            } else if (action == QLatin1String("remove")) {
                Repository remove(resolveRepositoryUrl(result, element.attribute(QLatin1String("url"))), true);
                remove.setDisplayName(element.attribute(QLatin1String("displayname")));
                updates.insert(action, qMakePair(remove, Repository()));
                qDebug() << "Repository to remove:" << remove.displayName();
            } else if (action == QLatin1String("replace")) {
                const Repository oldRepository(
                    resolveRepositoryUrl(result, element.attribute(QLatin1String("oldUrl"))), true);
                Repository newRepository(
                    resolveRepositoryUrl(result, element.attribute(QLatin1String("newUrl"))), true);
                newRepository.setUsername(element.attribute(QLatin1String("username")));
                newRepository.setPassword(element.attribute(QLatin1String("password")));
                newRepository.setDisplayName(element.attribute(QLatin1String("displayname")));
                updates.insert(action, qMakePair(oldRepository, newRepository));
                qDebug() << "Replace repository" << oldRepository.displayName() << "with"
                         << newRepository.displayName();
            } else {
                qDebug() << "Invalid additional repositories action set in Updates.xml fetched "
                            "from" << metadata.repository.displayName() << "line:"
                         << element.lineNumber();
            }
        }
        // The usual end for a file whose update element holds no known action.
        if (updates.isEmpty())
            continue;

        const QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        // What a temporary repository announces changes only the temporary set, which is not
        // written to the configuration files. Announcements of other repositories change the
        // defaults and, in a maintenance tool, are saved at once.
        if (!temporaries.contains(metadata.repository)) {
            Settings::UpdateResult applied = Settings::NothingApplied;
            changeSettings(m_core, [&](Settings &settings) {
                applied = settings.applyDefaultRepositoryUpdates(updates);
            });
            if (applied == Settings::Applied) {
                if (m_core->isMaintainer())
                    rewriteMaintenanceConfiguration();
                // Makes repositoriesToFetch() return the defaults again, now with the changes,
                // when the retry runs.
                m_defaultMetadata.clear();
                return Retry;
            }
        } else {
            QSet<Repository> toAdd;
            // Only repositories to be added matter here: those of an add action and the new half
            // of a replace.
            for (auto it = updates.constBegin(); it != updates.constEnd(); ++it) {
                if (it.key() == QLatin1String("add"))
                    toAdd.insert(it.value().first);
                else if (it.key() == QLatin1String("replace"))
                    toAdd.insert(it.value().second);
            }
            // Essential for the job to end: the same file is read again after a retry, and without
            // this its additions would look new each time and cause one retry after another.
            toAdd.subtract(temporaries);
            if (!toAdd.isEmpty()) {
                changeSettings(m_core, [&toAdd](Settings &settings) {
                    settings.addTemporaryRepositories(toAdd, true);
                });
                m_defaultMetadata.clear();
                return Retry;
            }
        }
    }

    // Rounded up, so that a last, partly filled chunk counts: 250 archives in chunks of 100 give
    // 3. The number is used only for the progress text.
    m_chunkCount = int(std::ceil(double(m_pendingMetaArchives.count()) / double(m_chunkSize)));
    m_chunkNumber = 0;
    return Success;
}

bool MetadataJob::fetchNextMetaArchives()
{
    // Takes the next archives off the front of the queue and starts one download for them. False
    // means the queue was empty and nothing was started, so the caller has to go on or end the job
    // itself.
    const int n = qMin(m_chunkSize, m_pendingMetaArchives.count());
    if (n == 0)
        return false;
    const QList<FileTaskItem> chunk = m_pendingMetaArchives.mid(0, n);
    m_pendingMetaArchives = m_pendingMetaArchives.mid(n);

    ++m_chunkNumber;
    // Progress runs from 0 to 100 for each chunk anew, not across all of them.
    setProcessed(0);
    auto *task = new DownloadFileTask(chunk);
    task->setProxyFactory(m_core->proxyFactory());
    m_metaTask.setFuture(runTask<FileTaskResult>(task, TaskOwnership::Pool));
    setTotal(100);

    if (m_chunkCount > 1) {
        emit infoMessage(this, tr("Retrieving meta information from remote repository... %1/%2 ")
                                   .arg(m_chunkNumber).arg(m_chunkCount));
    } else {
        emit infoMessage(this, tr("Retrieving meta information from remote repository... "));
    }
    return true;
}

void MetadataJob::metadataTaskFinished()
{
    try {
        m_metaTask.future().waitForFinished();
        // Results pile up over all chunks, since this slot runs once per chunk and goes past the
        // next call only after the last one.
        m_metaArchiveResults += m_metaTask.future().results();
        if (fetchNextMetaArchives())
            return;
        if (m_metaArchiveResults.isEmpty()) {
            emitFinishedWithCode(NoError, QString());
            return;
        }

        // Every digest is checked before anything is unpacked: an archive
        // that fails its digest is never unpacked, and a refused run has
        // no unpacking in its folders when they are removed.
        QList<FileTaskResult> toUnpack;
        const bool allowUnstable = m_core->settings().allowUnstableComponents();
        for (const FileTaskResult &result : qAsConst(m_metaArchiveResults)) {
            const FileTaskItem item = result.taskItem();
            if (result.checksumMismatch()) {
                const QString text = tr("Checksum mismatch detected for \"%1\".").arg(item.source());
                // Caught by the handler at the end of this function, which resets the job and
                // reports the text. With unstable components allowed, the package is noted and
                // left out, and the others go on.
                if (!allowUnstable)
                    throw TaskException(text);
                m_checksumMismatchPackages.append(item.value(PackageName).toString());
                qDebug().noquote() << text;
                continue;
            }
            toUnpack.append(result);
        }

        emit infoMessage(this, tr("Extracting meta information..."));
        // Reached when every archive failed its digest and unstable components are allowed. No
        // unpack task would then be there to end the job, so it ends here.
        if (toUnpack.isEmpty()) {
            setProcessed(100);
            emitFinishedWithCode(NoError, QString());
            return;
        }
        for (const FileTaskResult &result : qAsConst(toUnpack)) {
            auto *task = new UnzipArchiveTask(result.target(),
                                              result.taskItem().value(UserRole).toString());
            auto *watcher = new QFutureWatcher<void>;
            // Filled for all tasks before the first end is handled, as a watcher reports through
            // the event loop. Otherwise unzipTaskDone() could find the table empty too early and
            // end the job.
            m_unzipTasks.insert(watcher, task);
            // Told its watcher: sender() looks through every connection to
            // the job, one per unpack task, so a repository's unpacking would
            // grow with the square of its packages.
            connect(watcher, &QFutureWatcherBase::finished, this,
                    [this, watcher] { unzipTaskDone(watcher); });
            watcher->setFuture(runTask<void>(task));
        }
    } catch (...) {
        finishWithCurrentException();
    }
}

void MetadataJob::unzipTaskFinished()
{
    // Valid only as a slot of an unpack watcher, because sender() has to tell which one has ended.
    unzipTaskDone(static_cast<QFutureWatcher<void> *>(sender()));
}

void MetadataJob::unzipTaskDone(QFutureWatcher<void> *watcher)
{
    try {
        watcher->future().waitForFinished();
    } catch (const UnzipArchiveException &e) {
        emitFinishedWithCode(UnzipError, e.message());
    } catch (const TaskException &e) {
        emitFinishedWithCode(DownloadError, e.message());
    } catch (...) {
        emitFinishedWithCode(DownloadError, tr("Unknown exception during extracting."));
    }
    // Once a task has failed, the ends of the others stop here and cannot report success. Their
    // entries stay in the table until dropUnpackTasks() clears it.
    if (error() != NoError)
        return;

    delete m_unzipTasks.take(watcher);
    // Not a plain delete, because this code runs inside the watcher's own signal. The task has no
    // such tie and is deleted at once.
    watcher->deleteLater();
    if (m_unzipTasks.isEmpty()) {
        setProcessed(100);
        emitFinishedWithCode(NoError, QString());
    }
}

// Unpacks one local archive into a new folder. Several may run side by side, each with its own
// watcher in the table.
void MetadataJob::startRepositoryUnzip(const Repository &repository)
{
    const QString directory = createTemporaryDirectory(QLatin1String("/compressedRepo-XXXXXX"));
    if (directory.isEmpty()) {
        qDebug() << "Cannot create unique temporary directory.";
        return;
    }
    auto *task = new UnzipArchiveTask(repository.url().toLocalFile(), directory);
    auto *watcher = new QFutureWatcher<void>;
    m_repositoryUnzipTasks.insert(watcher, task);
    // Connected before setFuture(), so that the end of a very short task is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipRepositoryTaskFinished);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
    watcher->setFuture(runTask<void>(task));
}

void MetadataJob::unzipRepositoryTaskFinished()
{
    // Guarded because the repository test below runs an event loop in which a reset can delete the
    // watcher; the pointer then becomes null and does not dangle.
    QPointer<QFutureWatcher<void>> watcher = static_cast<QFutureWatcher<void> *>(sender());
    int testError = NoError;
    QString testErrorText;
    try {
        watcher->future().waitForFinished();
        if (UnzipArchiveTask *task = m_repositoryUnzipTasks.value(watcher)) {
            // The test below waits in an event loop, where a cancel may
            // drop the task: keep what is needed of it.
            const QString archive = task->archive();
            const QUrl folderUrl = QUrl::fromLocalFile(task->targetDirectory());
            const Repository repository(folderUrl, false, true);
            TestRepository test(m_core);
            test.setRepository(repository);
            test.start();
            test.waitForFinished();
            // Both checks are needed: after a reset the watcher may be gone already or may still
            // wait for its deletion, and in the latter case only the missing table entry shows it.
            if (!watcher || !m_repositoryUnzipTasks.contains(watcher))
                return; // the job was reset meanwhile
            testError = test.error();
            testErrorText = test.errorString();
            if (testError == NoError) {
                // The unpacked folder now serves as a repository with a file address, so its
                // Updates.xml takes the same way as a downloaded one.
                FileTaskItem item(folderUrl.toString() + QLatin1String("/Updates.xml"));
                item.insert(UserRole, QVariant::fromValue(repository));
                m_unpackedRepositoryItems.append(item);
            } else {
                changeSettings(m_core, [&archive](Settings &settings) {
                    QSet<Repository> set = settings.temporaryRepositories();
                    for (auto it = set.begin(); it != set.end();) {
                        // Matched by archive path, since the entry in the settings was replaced by
                        // a disabled copy when unpacking began. Only the archive that failed its
                        // test is removed.
                        if (it->url().toLocalFile() == archive)
                            it = set.erase(it);
                        else
                            ++it;
                    }
                    settings.setTemporaryRepositories(set, false);
                });
            }
        }
    } catch (const UnzipArchiveException &e) {
        reset();
        emitFinishedWithCode(UnzipError, e.message());
        return;
    } catch (const TaskException &e) {
        reset();
        emitFinishedWithCode(DownloadError, e.message());
        return;
    } catch (...) {
        reset();
        emitFinishedWithCode(DownloadError, tr("Unknown exception during extracting."));
        return;
    }

    // Must come before the check below, which takes an empty table as the sign that this was the
    // last archive.
    delete m_repositoryUnzipTasks.take(watcher);
    watcher->deleteLater();

    // One XML task serves all unpacked repositories, so it waits for the last of them. If that
    // last one fails its test but an earlier one passed, the good ones are still fetched and its
    // error is not reported.
    if (!m_unpackedRepositoryItems.isEmpty() && m_repositoryUnzipTasks.isEmpty())
        startXMLTask(m_unpackedRepositoryItems);
    else if (testError != NoError)
        emitFinishedWithCode(DownloadError, testErrorText);
}

void MetadataJob::progressChanged(int progress)
{
    setProcessed(quint64(progress));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotal(quint64(maximum));
}

// Blocks the calling thread until all tasks have ended, with or without success. Exceptions are
// swallowed because the results are about to be thrown away, and one that escaped would stop the
// clean-up halfway.
void MetadataJob::waitForRunningTasks()
{
    // Folders are removed, and tasks deleted, only when nothing runs in them.
    for (QFuture<FileTaskResult> future : { m_xmlTask.future(), m_metaTask.future() }) {
        try {
            future.waitForFinished();
        } catch (...) {
        }
    }
    for (auto *table : { &m_unzipTasks, &m_repositoryUnzipTasks }) {
        for (auto it = table->constBegin(); it != table->constEnd(); ++it) {
            try {
                it.key()->future().waitForFinished();
            } catch (...) {
            }
        }
    }
}

// Brings the job back to its state before the first fetch, including the metadata already
// gathered. The order matters: cancel, wait, drop the unpack tasks, and only then delete the
// folders they worked in.
void MetadataJob::reset()
{
    m_pendingMetaArchives.clear();
    m_defaultMetadata.clear();
    m_categoryMetadata.clear();
    m_fetchedCategories.clear();

    setError(NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);

    try {
        // Only the downloads are cancelled; unpacking that already runs is waited for until it
        // ends by itself.
        m_xmlTask.cancel();
        m_metaTask.cancel();
    } catch (...) {
    }
    waitForRunningTasks();
    // What was unpacked into the removed folders is gone with them: a late
    // end of those tasks must not finish a later run.
    dropUnpackTasks();
    m_tempDirs.releaseAndDeleteAll();
    m_metaArchiveResults.clear();
    m_chunkNumber = 0;
}

// The smaller reset for a new round of compressed repositories: metadata fetched earlier and its
// folders are kept, and only the unpack tasks and their queued items go.
void MetadataJob::resetUnpacking()
{
    setError(NoError);
    setErrorString(QString());
    m_unpackedRepositoryItems.clear();
    waitForRunningTasks();
    dropUnpackTasks();
}

void MetadataJob::dropUnpackTasks()
{
    // Only finished tasks are dropped (see waitForRunningTasks); their
    // watchers may be the sender of the slot that is running.
    for (auto *table : { &m_unzipTasks, &m_repositoryUnzipTasks }) {
        for (auto it = table->begin(); it != table->end(); ++it) {
            // Waiting for a task does not deliver its finished signal, which may still be on its
            // way. Disconnecting first keeps it from reaching a slot that would look for an entry
            // no longer there.
            it.key()->disconnect(this);
            it.key()->deleteLater();
            delete it.value();
        }
        table->clear();
    }
}

} // namespace Korvex
