/*
 * Chooses a version of the web interface, loads it into an embedded browser view and falls back to
 * a local error page. A check either takes a static version at once or schedules a download, whose
 * handler loads the page or shows an error and sets a timer for the next check. m_versionState,
 * m_errorPageShown and m_loadedOnce carry progress between these callbacks. Closing the window
 * deletes the page while timers and downloads may be pending, so the download and load handlers
 * test m_page first.
 */
#include "web/webgui.h"

#include "core/browserbreakoutfilter.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/task.h"
#include "net/downloader.h"
#include "telemetry/eventlogger.h"
#include "web/customwebengineview.h"
#include "web/customwebpage.h"
#include "web/protocolreceiver.h"
#include "web/webapi.h"

#include "steam/steam_api.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTimer>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEngineProfile>

#include <exception>

namespace {

// Values other than 1 and 2 count as release, so an unknown type still yields a key to look up in
// the version JSON.
QString tierKey(int launcherType)
{
    switch (launcherType) {
    case 2: return QStringLiteral("dev");
    case 1: return QStringLiteral("beta");
    default: return QStringLiteral("release");
    }
}

} // namespace

// Q_INIT_RESOURCE must not be expanded inside a namespace, so this stays outside the anonymous one
// above.
static void initWebUiResources()
{
    Q_INIT_RESOURCE(webui);
}

WebGui::WebGui(QWidget *parent)
    : QWidget(parent)
{
    initWebUiResources();
    m_view = new CustomWebEngineView(this);
    m_page = new CustomWebPage(this);
    m_channel = new QWebChannel(this);
    m_webApi = new WebAPI(this);
    m_errorHeading = tr("Error!");

    auto *layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // The direct connection runs the lambda inside the emit, so the filter has its URL before the
    // page's call into WebAPI returns.
    connect(m_webApi, &WebAPI::browserBreakoutFilterURLUpdated, this,
            [](const QString &url) {
                Settings::instance()->browserBreakoutFilter()->setUrl(QUrl(url, QUrl::TolerantMode));
            },
            Qt::DirectConnection);

    // Registered before the page gets the channel and loads anything, so "settings" is there when
    // the page connects.
    m_channel->registerObject(QStringLiteral("settings"), m_webApi);
    m_page->setWebChannel(m_channel);
    m_view->setPage(m_page);
    layout->addWidget(m_view, 0, 0, 3, 3);

    connect(m_page.data(), &QWebEnginePage::loadFinished, this, &WebGui::onLoadFinished);
    connect(this, &WebGui::ssoCodeReceived, m_page.data(), &CustomWebPage::onSsoCodeReceived);

    // Comes last because a static version makes this load the page at once, which needs the
    // channel and the connections above.
    checkGuiVersion();

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    qDebug() << "Web engine cache path:" << profile->cachePath();
    qDebug() << "Web engine persistent storage path:" << profile->persistentStoragePath();
    qDebug() << "Web engine persistent cookies policy:"
             << QMetaEnum::fromType<QWebEngineProfile::PersistentCookiesPolicy>().valueToKey(
                        profile->persistentCookiesPolicy());
}

// After closeEvent m_view is null, while m_page may still point to a page awaiting deletion.
// Calling deleteLater twice is harmless, as the object is deleted once.
WebGui::~WebGui()
{
    qDebug() << "Destroying WebGui";
    if (m_view)
        m_view->deleteLater();
    if (m_page)
        m_page->deleteLater();
    m_channel->deleteLater();
    m_webApi->deleteLater();
}

// m_view is a plain pointer and is cleared by hand. m_page is a QPointer that clears itself, but
// only when the event loop has really deleted the page.
void WebGui::closeEvent(QCloseEvent *event)
{
    qDebug() << "Closing WebGui";
    if (m_view) {
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (m_page)
        m_page->deleteLater();
    event->accept();
}

void WebGui::processStarted(ServerManager *server, AttachedProcess *process)
{
    if (m_page)
        m_page->onProcessStarted(server, process);
}

void WebGui::showStatus(const QString &text)
{
    if (m_page)
        m_page->setProgress(QString(), -1.0f, text);
}

// Hands the error to the page that is loaded, whereas showError puts the built-in error page in
// its place.
void WebGui::showErrorMessage(const QString &heading, const QString &message, int code)
{
    if (m_page)
        m_page->showErrorMessage(heading, message, code);
}

// Signal to signal: the constructor has already joined ssoCodeReceived to the page, so the
// receiver needs no page pointer.
void WebGui::attachProtocolReceiver(ProtocolReceiver *receiver)
{
    connect(receiver, &ProtocolReceiver::readMessage, this, &WebGui::ssoCodeReceived);
}

// ---- version check ---------------------------------------------------------------

void WebGui::checkGuiVersion()
{
    QTimer::singleShot(3000, this, &WebGui::onLoadTimeout);
    // 0 while a check is open, 1 once loadWebUi has requested a page, 2 when the version JSON
    // lacks the tier's key. A download error leaves it at 0.
    m_versionState = 0;
    if (useStaticUiVersion())
        return;
    const QUrl url(Settings::guiVersionInfoUrl());
    qDebug() << "Checking gui version at" << url.toDisplayString();
    Settings *settings = Settings::instance();
    auto *download = new Downloader(url);
    download->setHeader(QStringLiteral("Launcher-Version"), Settings::launcherVersion());
    download->setHeader(QStringLiteral("Launcher-Tier"), settings->launcherTier());
    download->setHeader(QStringLiteral("Machine-Hash"), QString::fromLatin1(settings->machineHash().toHex()));
    download->setProperty("name", QStringLiteral("Gui version info downloader"));
    connect(download, &Task::finished, this, &WebGui::onVersionInfoDownloadFinished);
    emit Scheduler::instance()->schedule(QStringLiteral("launcher"), download);
}

// A failed download is retried after 1 second, JSON without the tier's key after 3. For example,
// launcher type 1 needs "beta", so an object holding only "release" takes the second path.
void WebGui::onVersionInfoDownloadFinished(Task *task)
{
    // The task is the sender of this signal, so it is only marked for deletion and stays readable
    // until this function is done.
    task->deleteLater();
    if (!m_page)
        return;
    Settings *settings = Settings::instance();
    if (task->hasError()) {
        const QString message = settings->isOnline()
                ? tr("Couldn't get GUI version info") + QStringLiteral("<br><br>") + tr("See logs for details")
                : tr("Can't get GUI version info when offline");
        qCritical() << "Version-info download task returned an error: " << task->errorString();
        showError(tr("Error"), message, task->errorCode());
        QTimer::singleShot(1000, this, &WebGui::checkGuiVersion);
        return;
    }
    // A failed cast or malformed JSON ends as an empty object, which the key test below handles
    // like a missing version.
    auto *download = qobject_cast<Downloader *>(task);
    const QByteArray contents = download ? download->getContents() : QByteArray();
    const QJsonObject object = QJsonDocument::fromJson(contents).object();
    const QString key = tierKey(settings->launcherType());
    if (!object.contains(key)) {
        qWarning() << "Couldn't establish gui version";
        showError(tr("Error"), tr("Couldn't establish gui version"), 7);
        QTimer::singleShot(3000, this, &WebGui::checkGuiVersion);
        m_versionState = 2;
        return;
    }
    const QString version = object.value(key).toString();
    qDebug() << "Gui version is" << version;
    loadWebUi(version);
}

// More than a query: when it returns true, it has already started loading the page.
bool WebGui::useStaticUiVersion()
{
    Settings *settings = Settings::instance();
    if (settings->launcherType() != 2 || settings->staticUiVersion().isEmpty())
        return false;
    qDebug() << "Using static GUI version: " << settings->staticUiVersion();
    loadWebUi(settings->staticUiVersion());
    return true;
}

// With isUpdating true, ticket bytes 0A FF and startup server abc, the address ends in
// ?updating=true&steam_ticket=0aff#abc.
QUrl WebGui::webUiUrl(const QString &version, const QByteArray &ticket) const
{
    Settings *settings = Settings::instance();
    QUrl url(Settings::launcherApiUrl(version));
    QUrlQuery query;
    if (settings->isUpdating())
        query.addQueryItem(QStringLiteral("updating"), QStringLiteral("true"));
    if (!ticket.isEmpty())
        query.addQueryItem(QStringLiteral("steam_ticket"), QString::fromLatin1(ticket.toHex()));
    url.setQuery(query);
    if (!settings->startupServer().isEmpty())
        url.setFragment(settings->startupServer());
    return url;
}

void WebGui::loadWebUi(const QString &version)
{
    const QUrl url = webUiUrl(version, steamTicket());
    if (Settings::instance()->isUpdating())
        QWebEngineProfile::defaultProfile()->clearAllVisitedLinks();
    // The query can carry the Steam ticket.
    qDebug() << "Loading web gui from" << url.toDisplayString(QUrl::RemoveQuery);
    // Cleared before loading, so that onLoadFinished does not run error-page scripts in the web
    // interface.
    m_errorPageShown = false;
    m_page->load(url);
    m_versionState = 1;
}

// Stays silent once any page has finished loading, the error page included.
void WebGui::onLoadTimeout()
{
    if (m_versionState == 0 && !m_loadedOnce)
        showError(tr("Please wait"), tr("Checking GUI version..."), 10);
}

// ---- error page ------------------------------------------------------------------

void WebGui::runErrorPageScript(const char *function, const QString &text)
{
    // The error page is ours and never announces itself as the web UI does:
    // its scripts run at once instead of waiting in the page's queue.
    qDebug() << "Error page:" << function;
    // The text lands inside a JavaScript template literal, where an unescaped backtick would end
    // the string. Both placeholders are filled in one pass, so a %1 within the text is left alone.
    m_page->runJavaScript(QStringLiteral("%1(`%2`)").arg(QLatin1String(function), CustomWebPage::escapeTemplate(text)));
}

// An error page that is already up is updated by script. Otherwise the texts are stored and the
// page is loaded, and onLoadFinished fills them in. The event is logged only on that second path,
// so repeated retries do not log it again.
void WebGui::showError(const QString &heading, const QString &message, int code)
{
    if (!m_page)
        return;
    m_errorHeading = heading;
    m_errorMessage = message;
    if (m_errorPageShown && m_loadedOnce) {
        runErrorPageScript("setHeading", heading);
        runErrorPageScript("setMessage", message);
        runErrorPageScript("setRetryButtonCaption", tr("Retry"));
        return;
    }
    m_errorPageShown = true;
    m_page->load(QUrl(errorPageUrl()));
    EventLogger::instance()->errorPageDisplayed(code);
}

void WebGui::onLoadFinished(bool ok)
{
    if (!m_page)
        return;
    if (m_errorPageShown) {
        runErrorPageScript("setHeading", m_errorHeading);
        runErrorPageScript("setMessage", m_errorMessage);
    }
    // Emitted once per WebGui, for whichever page finishes first, even if that load failed; ok
    // tells the listener which it was.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        emit loadFinished(ok);
    }
}

// ---- Steam -----------------------------------------------------------------------

void WebGui::requestSteamTicket(QByteArray *buffer, int *length)
{
    *length = 0;
    // Any failure, exceptions included, leaves length 0. That becomes an empty ticket, and
    // webUiUrl then leaves out steam_ticket.
    try {
        m_steamInitialised = SteamAPI_Init();
        if (m_steamInitialised) {
            if (ISteamUser *user = SteamUser()) {
                uint32_t written = 0;
                user->GetAuthSessionTicket(buffer->data(), buffer->size(), &written);
                *length = int(qMin<uint32_t>(written, uint32_t(buffer->size())));
            }
        }
    } catch (...) {
        *length = 0;
    }
}

// The 1024-byte buffer is cut to the reported length: 240 bytes written give a 240-byte ticket.
QByteArray WebGui::steamTicket()
{
    QByteArray buffer(1024, '\0');
    int length = 0;
    requestSteamTicket(&buffer, &length);
    buffer.truncate(length);
    // Once per process, however many web GUIs ask for tickets.
    static bool shutdownConnected = false;
    // Without an application object the flag stays false, so a later call can still make the
    // connection.
    if (!shutdownConnected && QCoreApplication::instance()) {
        shutdownConnected = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { SteamAPI_Shutdown(); });
    }
    return buffer;
}

// Exceptions from the constructor are logged and become a null return, so callers test the pointer
// instead of catching.
WebGui *createWebGui(QWidget *parent)
{
    try {
        return new WebGui(parent);
    } catch (const std::exception &e) {
        qCritical() << "Failed to create web gui:" << e.what();
    } catch (...) {
        qCritical() << "Failed to create web gui";
    }
    return nullptr;
}
