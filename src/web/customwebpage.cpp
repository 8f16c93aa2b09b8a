/*
 * Carries both directions of the bridge between the web interface and the launcher. Page scripts
 * write prefixed console messages, which are checked for marker and address, queued and dispatched
 * by handleCommand; the launcher answers by running scripts, which wait in pendingScripts until
 * the page reports javascriptReady. Child pages, used for sign-in, pass their commands to the page
 * that opened them. The same object follows server managers and game clients, lets one ticket
 * launch be pending at a time, and at exit asks the page for its user lists.
 */
#include "web/customwebpage.h"

#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/browserbreakoutfilter.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "net/diagnostics.h"
#include "system/attachedprocess.h"
#include "system/operatingsysteminformation.h"
#include "telemetry/eventlogger.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/googleanalyticseventlogger.h"
#include "telemetry/logging.h"
#include "telemetry/skivlog.h"
#include "ui/diagnosenetworkdialog.h"
#include "ui/migratesettingsgui.h"
#include "ui/settingsdialog.h"
#include "ui/verifiergui.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"
#include "web/loginwebengineview.h"
#include "web/sockethandler.h"
#include "web/webgui.h"
#include "web/weborigin.h"
#include "web/zevkit.h"

#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cmath>

namespace {

// Written into the injected guard and compared again in javaScriptConsoleMessage: both sides have
// to use the same text, or commands go unmarked and are ignored.
const QString commandPrefix = QStringLiteral("launcher:");
// How long the pending launch may block the others while it waits for its ticket. No timer watches
// it: the limit is tested when launchOrvanWithTicket runs next.
constexpr qint64 pendingTicketTimeoutMs = 10000;
// Ten minutes: a launch that waited longer in the queue is dropped instead of starting a client
// long after the click.
constexpr qint64 queuedLaunchTimeoutMs = 600000;

// Counts from its own first call, so a single reading means nothing and only differences between
// two readings count. Unlike the time of day, it is not meant to tell when something happened.
qint64 steadyNanoseconds()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.nsecsElapsed();
}

// Holds the clock that setClock replaces. Load times and launch timeouts read it through now(), in
// nanoseconds, so a replacement has to count in nanoseconds too.
std::function<qint64()> &launchClock()
{
    static std::function<qint64()> function = steadyNanoseconds;
    return function;
}

qint64 now()
{
    return launchClock()();
}

void defaultPlay(ServerManager *server, const LaunchArgs &args)
{
    server->play(args.token, args.settingsProfile, args.username, args.userId, args.refreshToken, args.ticket);
}

CustomWebPage::PlayFunction &playFunction()
{
    static CustomWebPage::PlayFunction function = defaultPlay;
    return function;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Wraps the text in a JavaScript template literal, in which line breaks may stand as they are.
// With the escaping, a`b goes out as `a\`b` and stays one piece of text.
QString quoted(const QString &value)
{
    return QLatin1Char('`') + CustomWebPage::escapeTemplate(value) + QLatin1Char('`');
}

// A value that is no array gives an empty list, and an element that is no number becomes 0 rather
// than being left out, so the positions stay the same.
QList<int> intList(const QJsonValue &value)
{
    QList<int> result;
    for (const QJsonValue &id : value.toArray())
        result.append(id.toInt());
    return result;
}

QList<ServerUsers> serverUsersList(const QJsonValue &value)
{
    QList<ServerUsers> result;
    for (const QJsonValue &entry : value.toArray()) {
        const QJsonObject object = entry.toObject();
        result.append({ object.value(QStringLiteral("server")).toString(),
                        intList(object.value(QStringLiteral("userIds"))) });
    }
    return result;
}

// Query, user info and fragment can carry codes and tokens, so addresses go through here before
// they reach a log, a report or an event.
QString withoutQuery(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

// ---- construction --------------------------------------------------------------

CustomWebPage::CustomWebPage(QObject *parent)
    : QWebEnginePage(parent)
{
    connectSignals();
    // Installed during construction, so that the script is in place before a caller can load the
    // first document.
    installCommandGuard();
}

// opener is the page that will execute this page's commands. It is separate from the QObject
// parent, which in openLoginWindow and createWindow is the view that owns the page.
CustomWebPage::CustomWebPage(CustomWebPage *opener, QObject *parent)
    : QWebEnginePage(parent)
    , isChildPage(true)
    , parentPage(opener)
{
    connectSignals();
    installCommandGuard();
}

// The console message of a command names no frame, and its script URL only
// says where the script came from: a frame of another origin inside the
// page can load the bridge's script and call it. So the main frame's own
// console marks commands with a secret of this page before they are
// written; frames inside the page have consoles of their own, which do not,
// and cannot reach the main frame's. The main page's frame gets it only
// while it shows a document of the launcher web host, so that no other
// site shown there learns the secret.
void CustomWebPage::installCommandGuard()
{
    // Two 64-bit numbers give a marker of 32 hex digits. Hex holds no quote or backslash, so it
    // can stand in the script's string literal without escaping.
    const quint64 secret[2] = { QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64() };
    commandMarker = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(secret), sizeof secret).toHex());
    // Decides inside the page whether its console gets marked. The origin is written as a
    // one-element JSON array and read back with [0], which leaves its quoting to QJsonDocument.
    const QString condition = isChildPage
            ? QStringLiteral("location.protocol === 'https:'")
            : QStringLiteral("location.origin === %1[0]")
                      .arg(QString::fromUtf8(QJsonDocument(QJsonArray{ launcherWebOrigin() }).toJson(QJsonDocument::Compact)));
    QWebEngineScript script;
    script.setName(QStringLiteral("orvan-command-guard"));
    // At document creation the console is wrapped before the page's own scripts run, so their
    // first command is marked already.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The world the page's scripts run in: in an isolated world the page would go on using an
    // unwrapped console, and its commands would arrive without the marker.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The console methods are wrapped, not replaced: arguments pass through to the original, and
    // only a first argument that is text beginning with the prefix gets the marker in front. The
    // three values go in by one arg() call, so a percent sign in an inserted value is not taken
    // for a placeholder.
    script.setSourceCode(QStringLiteral(R"((function () {
  'use strict';
  if (!(%1)) return;
  var marker = '%2';
  var prefix = '%3';
  var apply = Function.prototype.apply;
  ['log', 'info', 'debug', 'warn', 'error'].forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') return;
    console[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      if (typeof args[0] === 'string' && args[0].lastIndexOf(prefix, 0) === 0)
        args[0] = marker + args[0];
      return apply.call(original, console, args);
    };
  });
})();)")
                                 .arg(condition, commandMarker, commandPrefix));
    scripts().insert(script);
}

// Called from both constructors. Slots that push to the page can run long before it is ready,
// since executeJavaScript keeps their scripts until then.
void CustomWebPage::connectSignals()
{
    Settings *settings = Settings::instance();
    for (const QString &key : settings->serverNames()) {
        ServerManager *server = settings->serverManager(key);
        if (!server)
            continue;
        connect(server, &ServerManager::ready, this, &CustomWebPage::onServerReady);
        connect(server, &ServerManager::readyLost, this, &CustomWebPage::onServerReadyLost);
        connect(server, &ServerManager::updateStarted, this, &CustomWebPage::onServerUpdateStarted);
        connect(server, &ServerManager::updateFailed, this, &CustomWebPage::onServerUpdateFailed);
        connect(server, &ServerManager::updateProgress, this, &CustomWebPage::onServerUpdateProgress);
        connect(server, &ServerManager::updateEnded, this, &CustomWebPage::onServerUpdateEnded);
        connect(server, &ServerManager::versionUpdated, this, &CustomWebPage::onServerVersionUpdate);
        connect(server, &ServerManager::processStarted, this, &CustomWebPage::onProcessStarted);
        connect(server, &ServerManager::showErrorMessage, this, &CustomWebPage::showErrorMessage);
        connect(server, &ServerManager::showUiNotification, this, &CustomWebPage::showUiNotification);
        connect(server, &ServerManager::processFailedToStart, this, &CustomWebPage::onProcessFailedToStart);
    }
    // This edition has no Wine manager (Settings::wineManager stays null).
    connect(this, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &url) { qDebug() << this << "urlChanged" << withoutQuery(url); });
    connect(this, &QWebEnginePage::loadStarted, this, &CustomWebPage::onLoadStarted);
    connect(this, &QWebEnginePage::loadFinished, this, &CustomWebPage::onLoadFinished);
    // A change of the settings sends them to the page again as a whole, with no record of what
    // changed, so the page has to accept repeated calls.
    connect(settings, &Settings::settingsChanged, this, &CustomWebPage::setSettings);
    connect(settings, &Settings::clientSettingsProfilesChanged, this, &CustomWebPage::profilelist);
    connect(settings, &Settings::deviceIdAllocated, this, &CustomWebPage::onDeviceIdAllocated);
}

CustomWebPage::~CustomWebPage()
{
    Settings *settings = Settings::instance();
    for (const QString &key : settings->serverNames()) {
        // Cut off first, so that no server signal reaches this object while its windows and queue
        // are being taken down.
        if (ServerManager *server = settings->serverManager(key))
            server->disconnect(this);
    }
    // A copy is walked and the member emptied beforehand: closing a view can run handlers that
    // remove entries from popupViews, which would upset a loop over the member itself.
    const QList<QWebEngineView *> views = popupViews;
    popupViews.clear();
    for (QWebEngineView *view : views) {
        view->close();
        delete view;
    }
    closeLoginWindow();
    // The queue holds plain pointers released from their unique_ptr, so what is still waiting is
    // deleted here. The pending launch has an owner and goes with the member.
    qDeleteAll(launchQueue);
    launchQueue.clear();
    qDebug() << "CustomWebPage destructor done";
}

// ---- helpers ---------------------------------------------------------------------

QString CustomWebPage::escapeTemplate(const QString &value)
{
    QString result;
    result.reserve(value.size() + 8);
    for (const QChar c : value) {
        // In a template literal the backslash starts an escape, the backtick ends the text and the
        // dollar can open an expression: a$b becomes a\$b. Other characters need no escape there.
        if (c == QLatin1Char('\\') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            result.append(QLatin1Char('\\'));
        result.append(c);
    }
    return result;
}

// Fills %1 to %9 in one pass and never looks at inserted text again. format("f(%1, %2)", {"%2",
// "x"}) gives f(%2, x), while chained QString::arg calls would also replace the %2 that came in as
// a value.
QString CustomWebPage::format(const QString &fmt, const QStringList &values)
{
    QString result;
    result.reserve(fmt.size() + 64);
    for (int i = 0; i < fmt.size(); ++i) {
        if (fmt.at(i) == QLatin1Char('%') && i + 1 < fmt.size() && fmt.at(i + 1).isDigit()) {
            // One digit only: %10 is %1 followed by a 0. For %0, or a number beyond the list, the
            // index is out of range and the percent sign is copied as ordinary text.
            const int index = fmt.at(i + 1).digitValue() - 1;
            if (index >= 0 && index < values.size()) {
                result.append(values.at(index));
                ++i;
                continue;
            }
        }
        result.append(fmt.at(i));
    }
    return result;
}

// Gives the log a name without the arguments. For "if (window.showNotification)
// showNotification(`a`)" the first match is "if" and is skipped; window.showNotification is
// followed by no opening bracket, so the result is showNotification.
QString CustomWebPage::scriptName(const QString &script)
{
    static const QRegularExpression call(QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)\\s*\\("));
    QRegularExpressionMatchIterator it = call.globalMatch(script);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (name != QLatin1String("if"))
            return name;
    }
    return QStringLiteral("<script>");
}

bool CustomWebPage::isLauncherWebOrigin(const QUrl &url)
{
    return ::isLauncherWebOrigin(url);
}

// Wider than isLauncherWebOrigin: child windows may also show https pages on the hosts that
// Settings accepts. The main page is never judged by this.
bool CustomWebPage::isTrustedChildOrigin(const QUrl &url)
{
    return isLauncherWebOrigin(url) || (url.scheme() == QLatin1String("https") && Settings::isTrustedHost(url));
}

// An empty function puts defaultPlay back, so playFunction can be called without a test. setClock
// treats an empty clock in the same way.
void CustomWebPage::setPlayFunction(PlayFunction function)
{
    playFunction() = function ? std::move(function) : PlayFunction(defaultPlay);
}

void CustomWebPage::setClock(std::function<qint64()> function)
{
    launchClock() = function ? std::move(function) : std::function<qint64()>(steadyNanoseconds);
}

QString CustomWebPage::urlWithoutQuery() const
{
    return withoutQuery(url());
}

// ---- the bridge ------------------------------------------------------------------

void CustomWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                             int lineNumber, const QString &sourceID)
{
    // Marker and prefix must both stand at the very start, in this order, as the guard writes
    // them. A message with the bare prefix enters the branch too, but only to be refused rather
    // than logged as ordinary console output.
    const bool marked = message.startsWith(commandMarker + commandPrefix);
    if (marked || message.startsWith(commandPrefix)) {
        // Judged by the frame that wrote it: only the main frame's console
        // marks a command, and only the main frame's address counts.
        if (!marked) {
            qDebug() << this << "Ignoring a command from a frame of another origin";
            return;
        }
        // Only marked messages get here, so 32 characters of marker and 9 of prefix are cut off
        // and the rest is the command's JSON.
        const QString json = message.mid(commandMarker.size() + commandPrefix.size());
        // A child page's command runs on its opener, which holds the login window, the pop-ups and
        // the launch queue that the command works on.
        CustomWebPage *executing = parentPage ? parentPage.data() : this;
        // Commands steer the launcher: only the launcher's own web pages may
        // send them. Sign-in pages in child windows may only finish their
        // sign-in.
        if (isChildPage) {
            // Tested when the message arrives, not when the queued command runs, because the page
            // may have moved to another address by then.
            if (!isTrustedChildOrigin(url())) {
                qDebug() << this << "Ignoring a command from a page of another origin";
                return;
            }
            const QString cmd = QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("cmd")).toString();
            if (cmd != QLatin1String("ssoCode") && cmd != QLatin1String("closeloginwindow")) {
                qDebug() << this << "Ignoring a command a child page may not send:" << cmd;
                return;
            }
        } else if (!isLauncherWebOrigin(url())) {
            qDebug() << this << "Ignoring a command from a page of another origin";
            return;
        }
        // Run from the event loop, not inside the engine's callback: a
        // command may close or delete the window of the page that sent it.
        QPointer<CustomWebPage> target(executing);
        // Both pages are held weakly. If the executing page is gone when the call comes up,
        // nothing runs; if only the sender is gone, handleCommand gets a null source and must
        // allow for it.
        QPointer<CustomWebPage> sender(this);
        QMetaObject::invokeMethod(
                executing,
                [target, sender, json] {
                    if (target)
                        target->handleCommand(json, sender.data());
                },
                Qt::QueuedConnection);
        return;
    }
    const QString source = withoutQuery(QUrl(sourceID));
    switch (level) {
    case InfoMessageLevel:
        qCDebug(lcWeb).noquote() << "info:" << message << lineNumber << source;
        break;
    case WarningMessageLevel:
        qCWarning(lcWeb).noquote() << "warning:" << message << lineNumber << source;
        break;
    case ErrorMessageLevel:
        // Errors also go to the exception log, and the message text alone sorts them: one that
        // mentions Access-Control-Allow-Origin counts as CorsError, the rest as JavaScriptError.
        ExceptionLogger::logException(message.contains(QLatin1String("Access-Control-Allow-Origin"))
                                              ? QStringLiteral("CorsError")
                                              : QStringLiteral("JavaScriptError"),
                                      QStringLiteral("%1 %2 %3").arg(message, QString::number(lineNumber), source),
                                      QStringLiteral("CustomWebPage::javaScriptConsoleMessage"),
                                      QStringLiteral(__FILE__), __LINE__);
        qCCritical(lcWeb).noquote() << "error:" << message << lineNumber << source;
        break;
    }
}

// Runs on the page that owns the state, while source is the page that sent the command: this one,
// a child, or null. Text that is no JSON object gives an empty cmd, which matches no branch.
void CustomWebPage::handleCommand(const QString &json, CustomWebPage *source)
{
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString cmd = object.value(QStringLiteral("cmd")).toString();
    qDebug() << "handleCommand:" << cmd << source;
    // A field that is missing or is no string reads as empty text, so the branches see no
    // difference between absent and empty.
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };

    if (cmd == QLatin1String("javascriptReady")) {
        handleJavascriptReady();
    } else if (cmd == QLatin1String("launchorvan")) {
        const QString server = text("server");
        if (!Settings::instance()->serverManager(server)) {
            qWarning() << "Invalid server name:" << server;
            return;
        }
        auto args = std::make_unique<LaunchArgs>();
        args->server = server;
        args->token = text("token");
        args->refreshToken = text("refreshToken");
        args->settingsProfile = text("settingsProfile");
        args->username = text("username");
        args->userId = object.value(QStringLiteral("userId")).toInt();
        args->sdkuid = text("sdkuid");
        // With a ticket the launch has to outlive this call, so its ownership moves into the
        // queue. Without one, launchOrvan only borrows the arguments and they are freed at the end
        // of the branch.
        if (Settings::instance()->ticketLogin())
            launchOrvanWithTicket(std::move(args));
        else
            launchOrvan(args.get());
    } else if (cmd == QLatin1String("processstatus")) {
        // The page hears back only about a running client: when none matches, no script is sent at
        // all.
        if (findProcess(text("server"), text("username"))) {
            executeJavaScript(format(QStringLiteral("processstatus({server:%1, username:%2, isRunning: true})"),
                                     { quoted(text("server")), quoted(text("username")) }));
        }
    } else if (cmd == QLatin1String("quitprocess")) {
        if (AttachedProcess *process = findProcess(text("server"), text("username")))
            closeProcessWindow(process);
    } else if (cmd == QLatin1String("switchtoprocess")) {
        if (AttachedProcess *process = findProcess(text("server"), text("username")))
            activateProcessWindow(process);
    } else if (cmd == QLatin1String("openurl")) {
        const QString medium = text("medium");
        openUrlInSystemBrowser(QUrl(text("url"), QUrl::TolerantMode),
                               medium.isEmpty() ? QStringLiteral("unknown") : medium);
    } else if (cmd == QLatin1String("settings")) {
        // The settings arrive as JSON text inside the command's JSON, so they are parsed a second
        // time. Text that does not parse becomes an empty object.
        Settings::instance()->receiveSettingsFromWeb(QJsonDocument::fromJson(text("value").toUtf8()).object());
    } else if (cmd == QLatin1String("createprofile") || cmd == QLatin1String("renameprofile")
               || cmd == QLatin1String("deleteprofile") || cmd == QLatin1String("getprofiles")) {
        handleProfileCommand(cmd, object);
    } else if (cmd == QLatin1String("settitlebarheight")) {
        emit Settings::instance()->setTitleBarHeight(object.value(QStringLiteral("height")).toInt());
    } else if (cmd == QLatin1String("clearAllVisitedLinks")) {
        profile()->clearAllVisitedLinks();
    } else if (cmd == QLatin1String("openwebsocket")) {
        // Only a port that local programs can be told: anything else would
        // close their live channel for one on some other port.
        const QJsonValue portValue = object.value(QStringLiteral("port"));
        // A value that is no number reads as -1. Of real numbers, 70000 fails the range and 80.5
        // the comparison with its floor. The test happens on the double, before the cast to int
        // could cut anything off.
        const double number = portValue.toDouble(-1);
        if (!portValue.isDouble() || !(number >= 1 && number <= 65535) || std::floor(number) != number) {
            qWarning() << "openwebsocket refused: the port is no whole number from 1 to 65535";
            return;
        }
        const int port = int(number);
        // The old handler goes before the new one is made, so there is at most one. The page is
        // then told the port with 1 or 0, and the new handler stays in place even when listening
        // failed.
        socketHandler.reset();
        socketHandler = std::make_unique<SocketHandler>();
        connect(socketHandler.get(), &SocketHandler::textMessageReceived, this, &CustomWebPage::onTextMessageReceived);
        const bool listening = socketHandler->startListening(quint16(port));
        executeJavaScript(format(QStringLiteral("websocketopened(%1, %2)"),
                                 { QString::number(port), listening ? QStringLiteral("1") : QStringLiteral("0") }));
    } else if (cmd == QLatin1String("closewebsocket")) {
        socketHandler.reset();
    } else if (cmd == QLatin1String("settoken")) {
        const QString server = text("server");
        if (ServerManager *manager = Settings::instance()->serverManager(server)) {
            manager->setToken(text("token"));
            qDebug() << "setToken";
            // Sent after the manager has its token, so that whoever answers the signal finds the
            // new one.
            emit Settings::instance()->startRefreshCycle();
        }
        // The event logger keeps a single token, the main server's; tokens of other servers stay
        // with their managers.
        if (Settings::instance()->isMainServer(server))
            EventLogger::instance()->setAuthenticationToken(text("token"));
    } else if (cmd == QLatin1String("ssoCode")) {
        qDebug() << "Got ssoCode:";
        // The code comes from the query of the sending page's address, not from the command. It is
        // read before the windows below are closed, and with the sender gone there is nothing to
        // reply.
        if (source)
            replySsoCode(QUrlQuery(source->url()));
        // A code from the main page itself leaves no window to close. For a child, the login view
        // is told first that its sign-in is complete, and only then closed.
        if (source && source != this) {
            // A finished sign-in is no cancelled one.
            if (loginView && source == loginView->page())
                loginView->setSsoCodeReceived();
            if (!popupViews.isEmpty()) {
                if (QWidget *view = source->view())
                    view->close();
            }
            closeLoginWindow();
        }
    } else if (cmd == QLatin1String("openloginwidget")) {
        // Returns null when a login window is open already, so loginView is tested below rather
        // than the result: an open window is kept and loads the new address.
        openLoginWindow();
        if (loginView) {
            // Sign-in pages come from the launcher's own hosts, over TLS.
            const QUrl target(text("url"), QUrl::StrictMode);
            // The scheme is tested separately, because isTrustedChildOrigin accepts the launcher's
            // own origin without asking for https itself. A refused address leaves the window open
            // without loading anything.
            if (target.scheme() == QLatin1String("https") && isTrustedChildOrigin(target))
                loginView->page()->load(target);
            else
                qWarning() << "Refusing to open a login page that is not https on a trusted host";
        }
    } else if (cmd == QLatin1String("closeloginwindow")) {
        closeLoginWindow();
    } else if (cmd == QLatin1String("userlogin")) {
        Zevkit::instance()->login(1);
        executeJavaScript(QStringLiteral("setIsLoginWindowOpen(true)"));
    } else if (cmd == QLatin1String("zevkitjson")) {
        Zevkit::instance()->setUserInfo(text("zevkitLoginJson"), text("uid"), text("server"));
    } else if (cmd == QLatin1String("showPersonalInfoList")) {
        Zevkit::instance()->showPersonalInfoList();
    } else if (cmd == QLatin1String("showThirdPartyShareList")) {
        Zevkit::instance()->showThirdPartyShareList();
    } else if (cmd == QLatin1String("showcompact")) {
        Zevkit::instance()->showCompact();
    } else {
        // Both handlers see every command that is left. They compare against different names, so
        // at most one acts, and an unknown command passes through both without effect.
        handleAnalyticsCommand(cmd, object);
        handleToolCommand(cmd, object);
    }
}

void CustomWebPage::handleProfileCommand(const QString &cmd, const QJsonObject &object)
{
    const QString server = object.value(QStringLiteral("server")).toString();
    const QString name = object.value(QStringLiteral("name")).toString();
    if (cmd == QLatin1String("createprofile")) {
        // Without an inherit object both of its texts are empty, and createSettingsProfile gets
        // empty names as its model.
        const QJsonObject inherit = object.value(QStringLiteral("inherit")).toObject();
        const ClientSettingsProfileResult result = createSettingsProfile(
                nullptr, server, name, inherit.value(QStringLiteral("server")).toString(),
                inherit.value(QStringLiteral("name")).toString());
        settingResult(int(result), server, name);
    } else if (cmd == QLatin1String("renameprofile")) {
        const ClientSettingsProfileResult result =
                renameSettingsProfile(nullptr, server, name, object.value(QStringLiteral("newname")).toString());
        // The reply names the profile by its old name, the one the page sent as name, on success
        // as well as on failure.
        settingResult(int(result), server, name);
    } else if (cmd == QLatin1String("deleteprofile")) {
        settingResult(int(deleteSettingsProfile(nullptr, server, name)), server, name);
    } else if (cmd == QLatin1String("getprofiles")) {
        // Unlike its siblings, getprofiles answers with the list and no result code, and also
        // makes the server the active one afterwards.
        profilelist(server);
        Settings::instance()->activateServer(server);
    }
}

void CustomWebPage::handleToolCommand(const QString &cmd, const QJsonObject &object)
{
    Q_UNUSED(object)
    if (cmd == QLatin1String("openSkivlog")) {
        connectSkivlog();
    } else if (cmd == QLatin1String("openLauncherLogDirectory")) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(Settings::launcherLogFolder()));
    } else if (cmd == QLatin1String("openSharedCacheDirectory")) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(Settings::instance()->sharedCacheFolder()));
    } else if (cmd == QLatin1String("openServerList")) {
        Settings::instance()->requestServerList();
    } else if (cmd == QLatin1String("refreshLauncher")) {
        Settings::instance()->requestLauncherRefresh();
    } else if (cmd == QLatin1String("openCacheDialog")) {
        qDebug() << "VerifierGui opened from web gui";
        // The dialog lives on the stack and runDialog blocks in a nested event loop until it
        // closes. Server signals and queued commands can still arrive meanwhile, so nothing here
        // relies on the page's state after it returns. The three dialogs below work alike.
        VerifierGui dialog(false);
        runDialog(&dialog);
    } else if (cmd == QLatin1String("openprofilesdialog")) {
        MigrateSettingsGui dialog;
        runDialog(&dialog);
    } else if (cmd == QLatin1String("openSettingsDialog")) {
        SettingsDialog dialog;
        runDialog(&dialog);
    } else if (cmd == QLatin1String("openNetworkDiagnostics")) {
        DiagnoseNetworkDialog dialog;
        runDialog(&dialog);
    }
}

void CustomWebPage::handleAnalyticsCommand(const QString &cmd, const QJsonObject &object)
{
    EventLogger *events = EventLogger::instance();
    // These readers turn a missing field, or one of the wrong type, into empty text, 0 or false,
    // so an incomplete command still logs an event with those values.
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    const auto number = [&object](const char *key) { return object.value(QLatin1String(key)).toInt(); };
    const auto flag = [&object](const char *key) { return object.value(QLatin1String(key)).toBool(); };

    if (cmd == QLatin1String("useradded")) {
        events->userAdded(text("server"), number("userId"), EventLogger::rememberTypeFromString(text("rememberType")));
    } else if (cmd == QLatin1String("ui-settings")) {
        events->uiSettings(flag("settingsChanged"), flag("startClientOnLogin"), unsigned(number("startupDelay")),
                           flag("rememberAccounts"), flag("debugLogsEnabled"));
    } else if (cmd == QLatin1String("user-toggled-remember")) {
        events->userRememberToggled(text("serverId"), number("userId"), flag("rememberEnabled"));
    } else if (cmd == QLatin1String("usersremoved")) {
        events->usersRemoved(text("server"), intList(object.value(QStringLiteral("userIds"))));
    } else if (cmd == QLatin1String("playbuttonclicked")) {
        // A button name that is not in the map is reported as 0.
        static const QMap<QString, int> buttons{ { QStringLiteral("SINGLE_USER"), 1 },
                                                 { QStringLiteral("PLAY_NOW"), 2 },
                                                 { QStringLiteral("LAUNCH_GROUP"), 3 } };
        events->playButtonClicked(text("server"), buttons.value(text("sourceButton"), 0));
    } else if (cmd == QLatin1String("loginbuttonclicked")) {
        // Only sign-ins a user started are counted: an AUTOMATIC origin is left out, and so is a
        // command that names no origin.
        const QString origin = text("origin");
        if (!origin.isEmpty() && origin != QLatin1String("AUTOMATIC"))
            events->loginButtonClicked(text("server"));
    } else if (cmd == QLatin1String("userlistloaded")) {
        WebGui *gui = qobject_cast<WebGui *>(parent());
        // 0 when the page has no WebGui as its parent; otherwise 2 or 1, depending on
        // isSteamInitialised.
        const int platform = !gui ? 0 : (gui->isSteamInitialised() ? 2 : 1);
        events->webLoaded(serverUsersList(object.value(QStringLiteral("users"))), platform);
    } else if (cmd == QLatin1String("bitnesswarningshown")) {
        events->bitnessWarningShown();
    } else if (cmd == QLatin1String("bitnesswarningclosed")) {
        events->bitnessWarningClosed();
    } else if (cmd == QLatin1String("loginfailed")) {
        static const QMap<QString, int> types{ { QStringLiteral("NETWORK_ERROR"), 1 }, { QStringLiteral("TIMEOUT"), 2 } };
        // NETWORK_ERROR is sent as 1, TIMEOUT as 2 and other texts as 0.
        events->loginFailed(text("server"), types.value(text("type"), 0));
    } else if (cmd == QLatin1String("experimentparticipation")) {
        if (flag("inExperiment"))
            events->assignedToExperiment(text("experimentName"), text("experimentGroup"));
    } else if (cmd == QLatin1String("uiSettingsToggled")) {
        events->settingsMenuToggled(flag("opened"), 1);
    } else if (cmd == QLatin1String("notificationDisplayed")) {
        const int code = number("notificationCode");
        // Only negative codes are reported as they are: -3 is logged as -3, while 7 is logged as 0
        // and its real number appears in the debug log alone.
        if (code < 0) {
            events->notificationDisplayed(code);
            qDebug() << "Received UI notification code " << code;
        } else {
            events->notificationDisplayed(0);
            qDebug() << "Received UI notification code " << code << "but am displaying 0";
        }
    }
}

// The one way for pushes to reach the page. Until the page has reported javascriptReady its
// functions may not exist yet, so scripts wait in their order and handleJavascriptReady runs them.
void CustomWebPage::executeJavaScript(const QString &script)
{
    // Scripts carry sign-in codes, tokens and texts: the log names the
    // function only.
    if (javascriptLoaded) {
        qDebug() << this << "runJavaScript" << scriptName(script);
        runJavaScript(script);
    } else {
        qDebug() << "Queueing" << this << scriptName(script);
        pendingScripts.append(script);
    }
}

// Runs after each load whose scripts report ready, so it has to send the page its complete
// starting state. The calls before javascriptLoaded is set join the end of the queue, behind
// scripts that were waiting already.
void CustomWebPage::handleJavascriptReady()
{
    Settings *settings = Settings::instance();
    // Once in the life of this object: a reload reports ready again but is no second startup.
    if (!startupUserListSent) {
        executeJavaScript(QStringLiteral("sendUserListToAnalytics('startup')"));
        startupUserListSent = true;
    }
    qDebug() << "Informing UI of support for new login widget";
    // The test for the function lets a page that does not define it carry on without an error.
    executeJavaScript(QStringLiteral("if (window.setDoesAppSupportLoginWidget) setDoesAppSupportLoginWidget(true);"));
    executeJavaScript(format(QStringLiteral("if (window.setNumberOfLauncherTypes) setNumberOfLauncherTypes(%1);"),
                             { QString::number(settings->launcherTypeDisplayNames().size()) }));
    executeJavaScript(format(QStringLiteral("setVersion(%1)"), { quoted(Settings::launcherVersion()) }));

    // Must be set before the loop: with the flag still false, executeJavaScript would put each
    // script back at the end of the queue and the loop would never finish.
    javascriptLoaded = true;
    while (!pendingScripts.isEmpty()) {
        const QString script = pendingScripts.takeFirst();
        executeJavaScript(script);
    }

    // Servers may have become ready before this document existed, so their state is sent again
    // instead of waiting for a signal that has already been given.
    for (const QString &key : settings->enabledServers()) {
        ServerManager *server = settings->serverManager(key);
        if (!server || !server->isReady())
            continue;
        setPlayable(key, true);
        setProgress(key, 1.0f, tr("Ready"));
        if (!server->currentBuild().isEmpty())
            setClientVersion(key, server->currentBuild());
    }

    QStringList elements;
    // Every known server is listed here, not only the enabled ones. One without a manager appears
    // with an empty display name.
    for (const QString &key : settings->serverNames()) {
        ServerManager *server = settings->serverManager(key);
        elements.append(format(QStringLiteral("{'name': %1, 'displayName': %2}"),
                               { quoted(key), quoted(server ? server->displayName() : QString()) }));
    }
    // The entries were quoted one by one, so the joined text is a JavaScript array literal and
    // goes in as an expression, without quotes of its own.
    const QString list = QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    qDebug() << "Server list:" << list;
    executeJavaScript(format(QStringLiteral("addServers(%1)"), { list }));

    if (settings->isFirstRun())
        executeJavaScript(QStringLiteral("sendFirstRunToAnalytics()"));
    sendOsInformationToAnalytics();
    setSettings();
    const QString deviceId = settings->sarnikDeviceId();
    // An id that is not there yet is not sent as empty text; onDeviceIdAllocated delivers it once
    // it is allocated.
    if (!deviceId.isEmpty())
        setDeviceId(deviceId);
    qDebug() << "handleJavascriptReady";
    emit settings->startRefreshCycle();
}

void CustomWebPage::sendOsInformationToAnalytics()
{
    const OperatingSystemInformation *os = OperatingSystemInformation::instance();
    executeJavaScript(format(QStringLiteral("sendosinformationtoanalytics({type:%1, version:%2, build: %3, name: %4, "
                                            "cpu: %5, bitness: %6, id: %7, sessionId: %8})"),
                             { quoted(os->GetOperatingSystemKindName()), quoted(QSysInfo::productVersion()),
                               quoted(QSysInfo::kernelVersion()), quoted(QSysInfo::prettyProductName()),
                               quoted(QSysInfo::currentCpuArchitecture()), quoted(os->GetOperatingSystemBitnessName()),
                               quoted(os->GetOperatingSystemUuid()),
                               quoted(GoogleAnalyticsEventLogger::instance()->sessionId()) }));
}

// ---- load tracking ----------------------------------------------------------------

void CustomWebPage::onLoadStarted()
{
    // Start time and start address are kept for onLoadFinished, which reports them together with
    // the address the load ended on, since redirects can make the two differ.
    loadTimerStart = now();
    loadStartUrl = urlWithoutQuery();
    qDebug() << this << "loadStarted (clears Javascript loaded flag)";
    // The new document has none of the old one's functions, so scripts go back to waiting until it
    // reports ready itself.
    javascriptLoaded = false;
}

void CustomWebPage::onLoadFinished(bool ok)
{
    const QString requested = withoutQuery(requestedUrl());
    if (ok) {
        qDebug() << "URL opened succesfully:" << requested;
    } else {
        ExceptionLogger::logException(QStringLiteral("LoadFailed"), QStringLiteral("Couldn't open %1").arg(requested),
                                      QStringLiteral("CustomWebPage::onLoadFinished"), QStringLiteral(__FILE__),
                                      __LINE__);
    }
    // The clock counts nanoseconds and the event takes milliseconds: 2500000000 becomes 2500.
    // Failed loads are reported as well, with ok telling them apart.
    EventLogger::instance()->webPageLoaded(loadStartUrl, urlWithoutQuery(), int((now() - loadTimerStart) / 1000000),
                                           ok);
}

// ---- pushes ----------------------------------------------------------------------

void CustomWebPage::setPlayable(const QString &server, bool playable)
{
    executeJavaScript(format(QStringLiteral("setPlayable(%1, %2)"), { quoted(server), boolText(playable) }));
}

void CustomWebPage::setProgress(QString server, float progress, QString message)
{
    // %g writes the shortest usual form, 0.25 as 0.25 and 1.0 as 1, which JavaScript reads as a
    // number without quotes.
    executeJavaScript(format(QStringLiteral("updateProgress(%1, %2, %3)"),
                             { quoted(server), QString::asprintf("%g", double(progress)), quoted(message) }));
}

void CustomWebPage::showErrorMessage(QString title, QString message, int timeout)
{
    executeJavaScript(format(QStringLiteral("showError(%1, %2, %3)"),
                             { quoted(title), quoted(message), QString::number(timeout) }));
}

void CustomWebPage::showUiNotification(QString title, QString message, int timeout)
{
    executeJavaScript(format(QStringLiteral("if (window.showNotification) showNotification(%1, %2, %3)"),
                             { quoted(title), quoted(message), QString::number(timeout) }));
}

void CustomWebPage::setSettings()
{
    // JSON can stand as a JavaScript expression, so the object goes in unquoted and the page
    // receives an object, not text to parse.
    const QByteArray json = QJsonDocument(Settings::instance()->marshalSettingsToWeb()).toJson(QJsonDocument::Indented);
    executeJavaScript(format(QStringLiteral("setSettings(%1)"), { QString::fromUtf8(json) }));
}

void CustomWebPage::setDeviceId(const QString &deviceId)
{
    executeJavaScript(format(QStringLiteral("setDeviceId(%1)"), { quoted(deviceId) }));
}

void CustomWebPage::onDeviceIdAllocated(QString deviceId)
{
    qDebug() << "Device ID allocated:" << deviceId;
    setDeviceId(deviceId);
}

void CustomWebPage::profilelist(QString server)
{
    QStringList names = listSettingsProfiles(server);
    // The page always gets at least one name: a server without profiles is shown with Default.
    if (names.isEmpty())
        names.append(QStringLiteral("Default"));
    QStringList items;
    for (const QString &name : names)
        items.append(quoted(name));
    executeJavaScript(format(QStringLiteral("profilelist(%1, %2)"),
                             { quoted(server), QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']') }));
}

// result is a ClientSettingsProfileResult as a number. 0 goes to settingok; any other value goes
// to settingerror, with the number as last argument.
void CustomWebPage::settingResult(int result, const QString &server, const QString &name)
{
    // Names from the page go back as text, never as code.
    if (result == 0) {
        executeJavaScript(format(QStringLiteral("settingok(%1, %2)"), { quoted(server), quoted(name) }));
    } else {
        executeJavaScript(format(QStringLiteral("settingerror(%1, %2, %3)"),
                                 { quoted(server), quoted(name), QString::number(result) }));
    }
}

void CustomWebPage::setClientVersion(const QString &server, const QString &build)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // A build of digits alone goes in as a number, anything else as quoted text: 12345 stays
    // 12345, while 1.2b becomes `1.2b`. Empty text has no digit and is quoted too.
    const QString value = digits.match(build).hasMatch() ? build : quoted(build);
    executeJavaScript(format(QStringLiteral("setClientVersion(%1, %2)"), { quoted(server), value }));
}

void CustomWebPage::sendDownloadStatus(const QString &type, const QString &server, const QString &message)
{
    if (type == QLatin1String("error")) {
        executeJavaScript(format(QStringLiteral("sendDownloadStatusToAnalytics({type: 'error', server: %1, message: %2})"),
                                 { quoted(server), quoted(message) }));
    } else {
        // type is inserted between the quotes as it stands, without escaping, so callers have to
        // pass fixed words such as started and completed, never text from outside.
        executeJavaScript(format(QStringLiteral("sendDownloadStatusToAnalytics({type: '%1', server: %2})"),
                                 { type, quoted(server) }));
    }
}

void CustomWebPage::onServerReady(ServerManager *server)
{
    setPlayable(server->name(), true);
}

void CustomWebPage::onServerReadyLost(ServerManager *server)
{
    setPlayable(server->name(), false);
}

void CustomWebPage::onServerUpdateStarted(ServerManager *server)
{
    // The end of the update does not switch this back: onServerUpdateEnded only reports, and the
    // server becomes playable again through its ready signal.
    setPlayable(server->name(), false);
    sendDownloadStatus(QStringLiteral("started"), server->name());
}

void CustomWebPage::onServerUpdateProgress(ServerManager *server, float progress, QString msg)
{
    setProgress(server->name(), progress, msg);
}

void CustomWebPage::onServerUpdateEnded(ServerManager *server, bool changesMade)
{
    // An update that changed nothing is not reported as completed.
    if (changesMade)
        sendDownloadStatus(QStringLiteral("completed"), server->name());
}

void CustomWebPage::onServerUpdateFailed(ServerManager *server, int error, QString msg)
{
    sendDownloadStatus(QStringLiteral("error"), server->name(), msg);
    // A failed download while offline shows no error box, although it was reported to analytics
    // just above. Other errors are shown even when offline.
    if (!(error == ServerManager::DownloadError && !Settings::instance()->isOnline()))
        showErrorMessage(tr("Error"), msg, 0);
}

void CustomWebPage::onServerVersionUpdate(ServerManager *server, QString version)
{
    setClientVersion(server->name(), version);
}

void CustomWebPage::onWineStartUpdate()
{
    for (const QString &key : Settings::instance()->enabledServers())
        setPlayable(key, false);
}

void CustomWebPage::onWineProgressUpdate(float progress, QString msg)
{
    for (const QString &key : Settings::instance()->enabledServers())
        setProgress(key, progress, msg);
}

void CustomWebPage::onTextMessageReceived(QString message)
{
    // Local programs may send anything, the page's own commands among them:
    // the log keeps the size only.
    qDebug() << "Text message received:" << message.size() << "characters";
    // One apostrophe is enough for the whole message to be dropped; it is not escaped and passed
    // on.
    if (message.contains(QLatin1Char('\''))) {
        qWarning() << "CustomWebPage::onTextMessageReceived - Invalid message:" << message;
        return;
    }
    // Handed over as one quoted argument: the text is data for websocketmessage, and the launcher
    // does not look for commands in it.
    executeJavaScript(format(QStringLiteral("websocketmessage(%1)"), { quoted(message) }));
}

void CustomWebPage::openUrlInSystemBrowser(const QUrl &url, const QString &medium)
{
    const QString scheme = url.scheme().toLower();
    // Other schemes would make the desktop start whatever program is registered for them, or open
    // local files, on the word of a web page.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning() << "Not opening a URL of the scheme" << scheme << "in the system browser";
        return;
    }
    QDesktopServices::openUrl(url);
    EventLogger::instance()->systemBrowserOpened(withoutQuery(url), medium);
}

// ---- game clients -------------------------------------------------------------------

void CustomWebPage::launchOrvan(LaunchArgs *args)
{
    // Looked up again although handleCommand checked the name, because a launch with a ticket can
    // start up to ten minutes after that check.
    ServerManager *server = Settings::instance()->serverManager(args->server);
    if (!server) {
        qWarning() << "Invalid server name:" << args->server;
        return;
    }
    playFunction()(server, *args);
}

// Queues a launch and also moves the queue on; a null args only does the latter. Say A is asked
// for at 0 s and becomes pending, and B at 3 s has to wait. When A's ticket comes at 5 s,
// onTicketReceived launches A, clears it and calls this with null, which makes B pending.
void CustomWebPage::launchOrvanWithTicket(std::unique_ptr<LaunchArgs> args)
{
    // A launch without an sdkuid has no user a ticket could be matched to, so it is not queued,
    // but the queue is still looked at.
    if (args && !args->sdkuid.isEmpty()) {
        args->requestedAt = now();
        // The queue takes ownership of the plain pointer; it passes to pendingLaunch below, or the
        // entry is deleted there or in the destructor.
        launchQueue.enqueue(args.release());
    }
    if (pendingLaunch) {
        const qint64 elapsed = (now() - pendingLaunch->requestedAt) / 1000000;
        // Up to 10000 ms the pending launch keeps its place and the new one stays queued. After
        // that it is given up: a request made at 12 s clears it and goes on to the queue.
        if (elapsed <= pendingTicketTimeoutMs)
            return;
        qWarning().nospace().noquote() << "Launch with ticket expired in " << elapsed << "ms :" << pendingLaunch->username;
        clearPendingLaunch();
    }
    while (!launchQueue.isEmpty()) {
        // The head has waited longest, so stale launches are thrown away one by one until the
        // first that is still within its time.
        LaunchArgs *front = launchQueue.head();
        const qint64 elapsed = (now() - front->requestedAt) / 1000000;
        if (elapsed <= queuedLaunchTimeoutMs) {
            pendingLaunch.reset(launchQueue.dequeue());
            break;
        }
        qWarning().nospace().noquote() << "Launch with ticket expired in queue in " << elapsed << "ms :" << front->username;
        delete launchQueue.dequeue();
    }
    if (pendingLaunch) {
        // The time starts anew: from here it measures the wait for the ticket, and the minutes
        // spent in the queue must not count against those ten seconds.
        pendingLaunch->requestedAt = now();
        Zevkit::instance()->loginForLaunch(pendingLaunch->sdkuid);
    }
}

void CustomWebPage::clearPendingLaunch()
{
    pendingLaunch.reset();
}

// Whatever the outcome, the pending launch ends here and the next one is started. A ticket that
// arrives with nothing pending is not used, but still moves the queue on.
void CustomWebPage::onTicketReceived(const QString &ticket, const QString &uid)
{
    if (pendingLaunch) {
        if (pendingLaunch->sdkuid == uid) {
            pendingLaunch->ticket = ticket;
            // The launch runs before clearPendingLaunch below, because launchOrvan reads the
            // arguments that pendingLaunch owns.
            launchOrvan(pendingLaunch.get());
        } else {
            // The box waits for the user: it opens once the SDK's call that
            // brought the ticket has returned.
            const QString text = tr("The launch ticket was issued for the SDK user %1, but the launch was "
                                    "requested for the SDK user %2.")
                                         .arg(uid, pendingLaunch->sdkuid);
            // The text is built beforehand and captured by value: pendingLaunch is cleared before
            // the box opens. The timer is not bound to this page, so the box appears even if the
            // page is gone.
            QTimer::singleShot(0, [text] {
                LauncherMessageBox::warning(nullptr, CustomWebPage::tr("Zevkit Ticket Check Failed"), text);
            });
        }
    }
    clearPendingLaunch();
    launchOrvanWithTicket(nullptr);
}

void CustomWebPage::onUserTicket(const QString &ticket)
{
    // The launch stays pending while ticketLogin runs, since onTicketReceived needs it later. An
    // empty ticket means there is nothing to wait for, so the launch is dropped and the next one
    // takes its turn.
    if (pendingLaunch && !ticket.isEmpty()) {
        Zevkit::instance()->ticketLogin(ticket, Zevkit::HandTicketToPage);
        return;
    }
    clearPendingLaunch();
    launchOrvanWithTicket(nullptr);
}

// Server and user name together identify a client, and both must match exactly. They are read from
// the dynamic properties of the process object; null when no running client carries them.
AttachedProcess *CustomWebPage::findProcess(const QString &server, const QString &username) const
{
    for (AttachedProcess *process : runningProcesses) {
        if (process->property("server").toString() == server && process->property("username").toString() == username)
            return process;
    }
    return nullptr;
}

void CustomWebPage::onProcessStarted(ServerManager *server, AttachedProcess *process)
{
    // A process that is known already is not connected a second time, but the page is told again
    // that it runs.
    if (!runningProcesses.contains(process)) {
        runningProcesses.insert(process);
        connect(process, &AttachedProcess::finished, this, &CustomWebPage::onProcessFinished, Qt::UniqueConnection);
    }
    executeJavaScript(format(QStringLiteral("processstatus({server:%1, username:%2, isRunning: true})"),
                             { quoted(server->name()), quoted(process->property("username").toString()) }));
}

void CustomWebPage::onProcessFailedToStart(QString username, bool shouldRequeue)
{
    executeJavaScript(format(QStringLiteral("if (window.processFailedDuringStartup) processFailedDuringStartup(%1, %2)"),
                             { quoted(username), shouldRequeue ? QStringLiteral("1") : QStringLiteral("0") }));
}

void CustomWebPage::onProcessFinished(AttachedProcess *process, int exitCode)
{
    if (!runningProcesses.contains(process)) {
        qWarning() << "CustomWebPage::onProcessFinished couldn't find process";
        return;
    }
    // Taken out before anything is reported, so a later command for this client no longer finds
    // it. A second finished signal for the same process stops at the test above.
    runningProcesses.remove(process);
    const QString server = process->property("server").toString();
    const QString username = process->property("username").toString();
    const int userId = process->property("userId").toInt();
    const bool crashed = process->exitStatus() == 1 || exitCode > 0;
    // A crash must not be shown as 0: exit status 1 with exit code 0 becomes 1, and a positive
    // code is kept. A negative code with another exit status counts as a normal end and is shown
    // as 0.
    const int shownCode = !crashed ? 0 : (exitCode == 0 ? 1 : exitCode);
    if (crashed) {
        QString type = QStringLiteral("ClientCrash");
        QString message = QStringLiteral("Client crashed with exitCode: %1").arg(shownCode);
        // Code 3 changes both type and message, code 12 only the type, so its report keeps the
        // general text.
        if (shownCode == 3) {
            type = QStringLiteral("ClientCrashWineFailure");
            message = QStringLiteral("Client crashed with exitCode: %1. This is most likely caused by faulty wine "
                                     "installation.")
                              .arg(shownCode);
        } else if (shownCode == 12) {
            type = QStringLiteral("ClientCrashDeviceError");
        }
        // This code gets no exception report, yet it still counts as a crash in the event below
        // and in what the page is told.
        if (shownCode != 62097)
            ExceptionLogger::logException(type, message, QStringLiteral("CustomWebPage::onProcessFinished"),
                                          QStringLiteral(__FILE__), __LINE__);
        EventLogger::instance()->clientCrashed(server, userId, shownCode);
    } else {
        EventLogger::instance()->clientShutdown(server, userId);
    }
    executeJavaScript(format(QStringLiteral("processstatus({server:%1, username:%2, isRunning: false, crashed: %3, "
                                            "exitCode: %4, userId: %5})"),
                             { quoted(server), quoted(username), boolText(crashed), QString::number(shownCode),
                               QString::number(userId) }));
    // Deferred, because this slot runs inside a signal of that very object. The properties were
    // copied above, so nothing reads it later.
    process->deleteLater();
}

// ---- login window, pop-ups, single sign-on ---------------------------------------------

QWebEnginePage *CustomWebPage::openLoginWindow()
{
    // One login window at a time: null tells the caller that an earlier one is still open and has
    // been left as it is.
    if (loginView)
        return nullptr;
    loginView = new LoginWebEngineView;
    loginView->resize(Settings::loginWindowSize());
    keepOnScreen(loginView);
    // The view is the page's parent, so deleting the view frees the page with it, while this page
    // is its opener and executes its commands.
    auto *page = new CustomWebPage(this, loginView);
    loginView->setPage(page);
    loginView->setAttribute(Qt::WA_TranslucentBackground, true);
    loginView->setStyleSheet(QStringLiteral("background:transparent"));
    page->setBackgroundColor(Qt::transparent);

    QWidget *ownView = view();
    QWidget *host = ownView ? ownView->parentWidget() : nullptr;
    // When this page's view sits in a grid layout, the login view is placed inside the main
    // window, in the cell at row 1, column 1, with room kept around it. Without such a grid it
    // stays a window of its own.
    if (auto *grid = host ? qobject_cast<QGridLayout *>(host->layout()) : nullptr) {
        grid->addWidget(loginView, 1, 1, 1, 1);
        grid->setRowMinimumHeight(0, 90);
        grid->setRowMinimumHeight(2, 40);
        grid->setColumnMinimumWidth(1, 500);
    }
    // The signal is taken as a cancelled sign-in, which is why the paths that end with a code call
    // setSsoCodeReceived before they close the view.
    connect(loginView, &LoginWebEngineView::closing, this, [this] {
        EventLogger::instance()->loginCancelled();
        executeJavaScript(QStringLiteral("sendLoginCancelledToAnalytics()"));
    });
    connect(loginView, &QWebEngineView::loadFinished, this, &CustomWebPage::onLoginWindowLoadFinished);
    EventLogger::instance()->loginFlowStarted(1);
    loginView->showNormal();
    return page;
}

// On failure the page is told that the window is shut, the user sees the error, and the empty
// window is closed instead of being left on screen.
void CustomWebPage::onLoginWindowLoadFinished(bool ok)
{
    if (ok) {
        executeJavaScript(QStringLiteral("setIsLoginWindowOpen(true)"));
        if (loginView)
            loginView->setFocus();
    } else {
        executeJavaScript(QStringLiteral("setIsLoginWindowOpen(false)"));
        showErrorMessage(tr("Login failure"), tr("Could not open login window. Check internet connection and try again."),
                         10);
        EventLogger::instance()->notificationDisplayed(EventLogger::LoginWindowFailed);
        closeLoginWindow();
    }
    EventLogger::instance()->webPageLoaded(loadStartUrl, urlWithoutQuery(), int((now() - loadTimerStart) / 1000000),
                                           ok);
}

void CustomWebPage::closeLoginWindow()
{
    if (!loginView)
        return;
    executeJavaScript(QStringLiteral("setIsLoginWindowOpen(false)"));
    qDebug() << "Closing login window";
    LoginWebEngineView *view = loginView;
    // Cleared before close(), so that a nested call made while the view closes finds no window and
    // returns at once.
    loginView = nullptr;
    view->close();
    // Deferred, since the request to close can come from the login page or its view, whose code
    // may still be running.
    view->deleteLater();
}

// Called by the engine when a page opens a window; the engine then loads the address into the page
// returned here. Unlike the login window, several of these can be open at once, each in its own
// top-level window.
QWebEnginePage *CustomWebPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    auto *view = new LoginWebEngineView;
    view->setWindowTitle(tr("Orvan"));
    view->setAcceptDrops(false);
    removeWindowDropShadow(view);
    view->resize(Settings::loginWindowSize());
    keepOnScreen(view);
    // The pop-up's own view owns its page, so closing the window frees it.
    auto *page = new CustomWebPage(this, view);
    view->setPage(page);
    // The list lets the destructor close the pop-ups that are still open, and lets ssoCode tell
    // that there are any.
    popupViews.append(view);
    view->showNormal();
    // Runs when a script closes the window. The view leaves the list before it goes, so the
    // destructor does not delete it again, and deletion is deferred because the signal comes from
    // the page the view owns.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this, view] {
        popupViews.removeOne(view);
        view->close();
        view->deleteLater();
    });
    // Shared with the handler so that it can disconnect itself: a pop-up reports a cancelled
    // sign-in at most once, even if the view signals closing again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &LoginWebEngineView::closing, this, [this, connection] {
        disconnect(*connection);
        EventLogger::instance()->loginCancelled();
        executeJavaScript(QStringLiteral("sendLoginCancelledToAnalytics()"));
    });
    EventLogger::instance()->loginFlowStarted(2);
    return page;
}

// Serves a code that arrives as query text instead of through a page's command. The login view is
// marked as finished first, so that closing it does not count as cancelling.
void CustomWebPage::onSsoCodeReceived(QString query)
{
    if (loginView)
        loginView->setSsoCodeReceived();
    replySsoCode(QUrlQuery(query));
    closeLoginWindow();
}

void CustomWebPage::replySsoCode(const QUrlQuery &query)
{
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // The third argument is passed only when the query has a remember item at all, so the page can
    // tell a missing choice from a refused one.
    if (query.hasQueryItem(QStringLiteral("remember"))) {
        const QString remember = query.queryItemValue(QStringLiteral("remember"), QUrl::FullyDecoded).toLower();
        // true and false go in as JavaScript booleans, in any case of letters: True is lowered and
        // becomes true. Other texts are quoted, so yes arrives as `yes`.
        const bool bare = remember == QLatin1String("true") || remember == QLatin1String("false");
        executeJavaScript(format(QStringLiteral("ssoCode(%1, %2, %3)"),
                                 { quoted(code), quoted(state), bare ? remember : quoted(remember) }));
    } else {
        executeJavaScript(format(QStringLiteral("ssoCode(%1, %2)"), { quoted(code), quoted(state) }));
    }
}

bool CustomWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    qDebug() << this << "acceptNavigationRequest, url:" << withoutQuery(url) << ", type:"
             << QMetaEnum::fromType<NavigationType>().valueToKey(type) << ", isMainFrame:" << isMainFrame;
    // The main page may navigate anywhere; its commands are checked against its address when they
    // arrive instead. The rules below bind child pages, in their main frame and in frames inside
    // it.
    if (!isChildPage)
        return true;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning() << "Refusing a navigation of a child page to the scheme" << scheme;
        return false;
    }
    // The filter gets the full address, encoded and with its query. On a match the child window
    // stays on its present page while the system browser opens the address.
    if (Settings::instance()->browserBreakoutFilter()->shouldBreakOut(url.toString(QUrl::FullyEncoded))) {
        QDesktopServices::openUrl(url);
        qDebug() << "Following page opened in system browser:" << withoutQuery(url);
        return false;
    }
    return true;
}

bool CustomWebPage::certificateError(const QWebEngineCertificateError &error)
{
    // The return value is the engine's answer: true lets the load go on despite the error. This
    // method decides nothing itself and passes on what handleCertificateError says.
    qCWarning(lcWeb) << "certificateError" << error.error() << withoutQuery(error.url());
    // The box and the report show the address without its query, which can
    // carry a user's token.
    return Diagnostics::handleCertificateError(int(error.error()), error.errorDescription(), withoutQuery(error.url()));
}

// ---- shutdown ----------------------------------------------------------------------------

UserList CustomWebPage::runWebShutdownProcess()
{
    // Blocks its caller in a nested event loop, because the page's answer arrives through the
    // event loop. It ends with the answer or after webShutdownTimeoutMs(), whichever is first.
    QEventLoop loop;
    connect(this, &CustomWebPage::webShutdownFinished, &loop, &QEventLoop::quit);
    qDebug() << "Web shutdown - Starting";
    // Shared by both lambdas, since the page's callback can outlive this function. Whoever sets it
    // first wins, so an answer that comes after the timeout is ignored.
    auto answered = std::make_shared<bool>(false);
    // The engine calls back from its destructor too, when this page is a
    // CustomWebPage no longer: the cast tells.
    QPointer<QObject> guard(this);
    // Not sent through executeJavaScript: the return value is needed, and a page that is not ready
    // would only have the script queued.
    runJavaScript(QStringLiteral("sendUserListToAnalytics('shutdown')"), [guard, answered](const QVariant &result) {
        CustomWebPage *self = qobject_cast<CustomWebPage *>(guard.data());
        if (!self || *answered)
            return;
        *answered = true;
        // A result that is no object gives an empty one, so the lists simply gain nothing.
        const QJsonObject object = QJsonDocument::fromVariant(result).object();
        self->pinned.append(serverUsersList(object.value(QStringLiteral("pinned"))));
        self->notPinned.append(serverUsersList(object.value(QStringLiteral("notPinned"))));
        emit self->webShutdownFinished();
    });
    // A page that never answers must not hold the launcher's exit.
    QTimer::singleShot(webShutdownTimeoutMs(), &loop, [&loop, answered] {
        if (!*answered)
            qWarning() << "Web shutdown - no answer from the page";
        *answered = true;
        loop.quit();
    });
    // A callback that has run already has emitted its signal before the loop started, and quit()
    // does nothing to a loop that is not running: exec() would then wait for the timeout.
    if (!*answered)
        loop.exec();
    qDebug() << "Web shutdown - Finished";
    // After a timeout these are the lists as they stood, without anything from the page.
    return UserList{ pinned, notPinned };
}

// ---- SDK pushes -----------------------------------------------------------------------------

void CustomWebPage::setIsLoginWindowOpen(bool open)
{
    executeJavaScript(format(QStringLiteral("setIsLoginWindowOpen(%1)"), { boolText(open) }));
}

void CustomWebPage::sendSauthCode(const QString &json)
{
    // Inserted as an expression: only what parses as a JSON object, written
    // anew, so the SDK's text cannot become code.
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // A JSON array or a bare value is refused as well as broken text, so sauthCode is called with
    // an object or not at all.
    if (!document.isObject()) {
        qWarning() << "Not sending a sign-in result that is no JSON object";
        return;
    }
    executeJavaScript(format(QStringLiteral("sauthCode(%1)"),
                             { QString::fromUtf8(document.toJson(QJsonDocument::Compact)) }));
}

void CustomWebPage::setCompactResult(int result)
{
    // A number cannot break out of the script, so it goes in without quotes.
    executeJavaScript(format(QStringLiteral("setCompactResult(%1)"), { QString::number(result) }));
}
