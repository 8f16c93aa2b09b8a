/*
 * Tests a repository by downloading its Updates.xml and checking that it is well-formed XML. A
 * start runs a timer and a download side by side; the first of download, time-out and cancel
 * decides the result, and the active timer is the mark that the run is still open. When
 * credentials are asked for and given, the start is queued again with them. The repository has to
 * be set before the start, and setting one cancels a running download.
 */
#include "core/testrepository.h"

#include "core/cachebreaker.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagerproxyfactory.h"
#include "metadata/authenticationdialogs.h"
#include "metadata/downloadfiletask.h"
#include "foundation/xmlsafety.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

namespace Korvex {

TestRepository::TestRepository(PackageManagerCore *core)
    : Job(nullptr)
    , m_core(core)
{
    // The object outlives its run, so the caller can still read the result and the repository,
    // which may hold newly entered credentials.
    setAutoDelete(false);
    setCapabilities(Cancelable);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TestRepository::onTimeout);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &TestRepository::downloadCompleted);
}

TestRepository::~TestRepository()
{
    reset();
}

Repository TestRepository::repository() const
{
    return m_repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    reset();
    m_repository = repository;
}

int TestRepository::timeLimit() const
{
    return m_timeLimit;
}

void TestRepository::setTimeLimit(int milliseconds)
{
    // Takes effect at the next start; a running timer keeps its old limit.
    m_timeLimit = milliseconds;
}

// Returns the job to its idle state. With the timer stopped, a download that ends later is ignored
// by downloadCompleted(). The error is cleared too, so the methods that end the job call this
// before they emit their code.
void TestRepository::reset()
{
    m_timer.stop();
    setError(NoError);
    setErrorString(QString());
    // The destructor comes through here as well, and an exception leaving it would end the
    // program.
    try {
        if (m_xmlTask.isRunning())
            m_xmlTask.cancel();
    } catch (...) {
    }
}

void TestRepository::doStart()
{
    reset();
    if (!m_core) {
        emitFinishedWithCode(Canceled, tr("Missing package manager core engine."));
        return;
    }
    if (m_repository.url().isEmpty()) {
        emitFinishedWithCode(UrlError, tr("Empty repository URL."));
        return;
    }

    QAuthenticator auth;
    auth.setUser(m_repository.username());
    auth.setPassword(m_repository.password());

    FileTaskItem item(m_repository.url().toString() + QLatin1String("/Updates.xml?")
                      + QString::number(cacheBreaker()));
    item.insert(Authenticator, QVariant::fromValue(auth));

    // The limit also covers the time the task waits for a thread.
    m_timer.start(m_timeLimit);

    auto *task = new DownloadFileTask(item);
    task->setProxyFactory(m_core->proxyFactory());
    // The watcher lets go of any earlier download here, so a cancelled one can no longer report
    // through it. The task is handed over with pool ownership and is not deleted here.
    m_xmlTask.setFuture(runTask<FileTaskResult>(task, TaskOwnership::Pool));
}

void TestRepository::doCancel()
{
    // Also reached through the queue when the user declines to enter credentials.
    reset();
    emitFinishedWithCode(Canceled, tr("Download canceled."));
}

void TestRepository::onTimeout()
{
    reset();
    // A time-out has the same code as a cancel; only the text tells them apart.
    emitFinishedWithCode(Canceled, tr("Timeout while testing repository \"%1\".")
                                       .arg(m_repository.displayName()));
}

void TestRepository::downloadCompleted()
{
    if (error() != NoError)
        return;
    // A time-out or cancel came first; a late answer changes nothing.
    if (!m_timer.isActive())
        return;

    try {
        // The download is over, so this does not block; it is called because it rethrows an
        // exception the task ended with. The timer is stopped only after it, which is why each
        // handler below stops it again.
        m_xmlTask.future().waitForFinished();
        m_timer.stop();
        const QList<FileTaskResult> results = m_xmlTask.future().results();
        // Without a result the name is empty, and the message below then says so instead of
        // quoting a file error.
        const QString target = results.isEmpty() ? QString() : results.first().target();
        QFile file(target);
        if (target.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            emitFinishedWithCode(DownloadError, tr("Cannot open Updates.xml for reading: %1")
                .arg(target.isEmpty() ? tr("No file was received.") : file.errorString()));
            return;
        }
        QDomDocument doc;
        QString message;
        const bool wellFormed = setDomContent(&doc, &file, &message);
        file.close();
        file.remove(); // the task's temporary copy
        if (wellFormed)
            emitFinishedWithCode(NoError, QString());
        else
            emitFinishedWithCode(UpdatesXmlError, tr("Cannot parse Updates.xml: %1").arg(message));
    } catch (const AuthenticationRequiredException &e) {
        // Stopped before the dialog opens, so the time the user spends typing cannot run into the
        // limit.
        m_timer.stop();
        if (e.type() == AuthenticationRequiredException::Server) {
            QString user, password;
            if (askForServerCredentials(e.message(), e.taskItem(), &user, &password)) {
                m_repository.setUsername(user);
                m_repository.setPassword(password);
                // Queued, so that the new start replaces the future only after this handler has
                // returned. The round repeats until the credentials are accepted or the user
                // declines.
                QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
            }
        } else {
            QString user, password;
            if (askForProxyCredentials(e.proxy(), &user, &password)) {
                PackageManagerProxyFactory *factory = m_core->proxyFactory();
                factory->setProxyCredentials(e.proxy(), user, password);
                // The next start asks m_core for the factory again and so gets the new proxy
                // credentials.
                m_core->setProxyFactory(factory);
                QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
            }
        }
    } catch (const TaskException &e) {
        m_timer.stop();
        emitFinishedWithCode(DownloadError, e.message());
    } catch (const QUnhandledException &) {
        // Qt uses this type for a task's exception that is not a QException. Its own text is not
        // at hand, so the message names the repository.
        m_timer.stop();
        emitFinishedWithCode(DownloadError, tr("Unknown error while testing repository \"%1\".")
                                                .arg(m_repository.displayName()));
    } catch (...) {
        m_timer.stop();
        emitFinishedWithCode(DownloadError, tr("Unknown error while testing repository \"%1\".")
                                                .arg(m_repository.displayName()));
    }
}

} // namespace Korvex
