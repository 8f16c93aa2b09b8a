/*
 * Starts the SDK, steps it from a timer and translates between its calls and callbacks and the web
 * page. Login calls do nothing until init has set sdk and onInitFinished has reported code 0. Each
 * login records its kind and action in the pending fields, which onLoginFinished takes out to
 * decide what to do next. A launch ticket may need a silent login first; its answer then arrives
 * as an extension message. The page is looked up through the main window for each answer, so
 * answers are dropped once that window is gone.
 */
#include "web/zevkit.h"

#include "core/editionconfig.h"
#include "core/settings.h"
#include "web/customwebpage.h"
#include "web/webgui.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>

namespace {

QString edition(const char *key, const QString &fallback)
{
    return EditionConfig::instance().value(QLatin1String(key), fallback).toString();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Registered as the SDK's handler in init; whatever is reported through it is dropped.
void doNothing(int, const char *) {}

} // namespace

Zevkit::Zevkit() = default;

// Created on first use and never deleted, so the delegate pointer given to the SDK stays valid
// until the process ends.
Zevkit *Zevkit::instance()
{
    static Zevkit *zevkit = new Zevkit;
    return zevkit;
}

// True means that the SDK was found and start was called, not that it is ready; onInitFinished
// decides that. On false, a first call leaves sdk null and the other methods skip their SDK work.
bool Zevkit::init(bool debug)
{
    SdkMgr::init(nullptr, "2.5.1");
    IZevkitGamerInterface *instance = SdkMgr::getInst();
    if (!instance) {
        qWarning() << "Zevkit SDK is not available";
        return false;
    }
    sdk = instance;
    sdk->setDelegate(this);
    sdk->setHandler(&doNothing);

    const auto set = [this](const char *key, const QString &value) {
        sdk->setProperty(key, value.toUtf8().constData());
    };
    set("ZEVKIT_DISABLE_CONFIG", QStringLiteral("1"));
    if (debug) {
        set("IS_PC_GAME", QStringLiteral("1"));
        set("TIAX_DEBUG", QStringLiteral("1"));
    }
    set("APPID", edition("zevkitAppId", QStringLiteral("5230017")));
    set("APP_CHANNEL", QStringLiteral("halvik"));
    set("JF_GAMEID", QStringLiteral("kx52"));
    set("ZEVKIT_JF_GAS3", QStringLiteral("1"));
    // Debug and normal runs read different edition keys for the host; the path appended to it is
    // the same.
    const QString host = debug ? edition("zevkitTestServiceHost", QStringLiteral("sdk-test.halvik.cn"))
                               : edition("zevkitServiceHost", QStringLiteral("sdk.halvik.cn"));
    set("ZEVKIT_JF_GAS3_URL", QStringLiteral("https://") + host + QStringLiteral("/kx52/sdk/"));
    set("JF_LOG_KEY", edition("zevkitLogKey", QStringLiteral("k52Lq8Vn3Rt6Yw1Zp9Mx-Bc4Hd7Jf2Gs")));

    // Called after the delegate and properties are set, because the outcome comes back through the
    // delegate.
    sdk->start();

    // A repeated init keeps the existing timer, so the SDK is not ticked twice per interval.
    if (!loopTimer) {
        loopTimer = new QTimer(this);
        connect(loopTimer, &QTimer::timeout, this, &Zevkit::loop);
        loopTimer->start(500);
    }
    return true;
}

// The window is remembered even without an SDK, since page() searches it, but its handle is passed
// on only if init has set sdk.
void Zevkit::setParentWindow(QWidget *window)
{
    mainWindow = window;
    if (window && sdk) {
        const WId handle = window->winId();
        sdk->setOption("tiax_option_parent_hwnd", &handle);
    }
}

// Sends the handle of the enclosing top-level window as decimal text, so 0x1A goes out as "26". A
// null window leaves the earlier handle in place and still calls showCompact.
void Zevkit::setGameWindow(QWidget *window, int value)
{
    if (!sdk)
        return;
    if (window) {
        const QByteArray handle = QByteArray::number(quint64(window->window()->winId()));
        sdk->setProperty("ZK_GAME_WND_HANDLE", handle.constData());
    }
    sdk->showCompact(value);
}

void Zevkit::login(int action)
{
    if (!sdk || !sdkReady)
        return;
    if (sdk->isLoggedIn())
        sdk->logout();
    // Recorded before the SDK call, so a callback that arrives during the call already finds them.
    pendingKind = WindowLogin;
    pendingAction = action;
    sdk->openLogin();
}

// Callers must have checked sdk and sdkReady. If "a" is signed in and "b" is asked for, this logs
// out and starts a silent login as "b"; onLoginFinished then stores "b" and calls back here, where
// the UIDs match and the ticket is requested.
void Zevkit::requestTicketFor(const QString &sdkUid)
{
    if (!currentSdkUid.isEmpty() && sdk->isLoggedIn() && currentSdkUid == sdkUid) {
        sdk->callExtension("{\"methodId\":\"getUserTicket\"}");
        return;
    }
    if (sdkUid.isEmpty())
        return;
    if (sdk->isLoggedIn())
        sdk->logout();
    uiLessUidLogin(sdkUid, RequestTicket);
}

void Zevkit::loginForLaunch(const QString &sdkUid)
{
    if (!sdk || !sdkReady)
        return;
    requestTicketFor(sdkUid);
}

// onLoginFinished picks up the pending fields on success; an extension message with a non-zero
// code clears them.
void Zevkit::uiLessUidLogin(const QString &sdkUid, int action)
{
    if (!sdk || !sdkReady)
        return;
    const QByteArray json = compact({ { "methodId", "tiaxUILessUidLogin" },
                                      { "uid", sdkUid },
                                      { "platform", "" },
                                      { "otp", "" } });
    pendingKind = UidLogin;
    pendingAction = action;
    pendingArgument = sdkUid;
    sdk->callExtension(json.constData());
}

void Zevkit::ticketLogin(const QString &ticket, int action)
{
    if (!sdk || !sdkReady)
        return;
    const QByteArray json = compact({ { "methodId", "tiaxTicketLogin" }, { "ticket", ticket } });
    pendingKind = TicketLogin;
    pendingAction = action;
    // Kept because HandTicketToPage returns this ticket to the page together with the UID.
    pendingArgument = ticket;
    sdk->callExtension(json.constData());
}

void Zevkit::setUserInfo(const QString &loginJson, const QString &uid, const QString &hostId)
{
    Q_UNUSED(loginJson)
    if (!sdk)
        return;
    // The part after the last colon is the short id: "x:y:42" gives "42", and a uid without a
    // colon is used whole. USERINFO_NAME gets the full uid either way.
    const int colon = uid.lastIndexOf(QLatin1Char(':'));
    const QString shortUid = colon < 0 ? uid : uid.mid(colon + 1);
    sdk->setProperty("USERINFO_UID", shortUid.toUtf8().constData());
    sdk->setProperty("USERINFO_NAME", uid.toUtf8().constData());
    sdk->setProperty("USERINFO_HOSTID", hostId.toUtf8().constData());
}

void Zevkit::showCompact()
{
    if (sdk)
        sdk->showCompact(0);
}

void Zevkit::showPersonalInfoList()
{
    if (sdk && sdk->isLoggedIn())
        sdk->callExtension("{\"channel\": \"personal_info_list\",\"methodId\" : \"showPersonalInfoList\"}");
}

QString Zevkit::thirdPartyShareListUrl()
{
    const QByteArray fallback = compact({ { "gameCode", "kx52" }, { "channel", "halvik" }, { "platform", "pc" } })
                                        .toBase64(QByteArray::OmitTrailingEquals);
    return QStringLiteral("https://") + edition("zevkitProtocolHost", QStringLiteral("protocol.halvik.cn"))
            + QStringLiteral("/tpsl/html/sdk_list.html?data=")
            + edition("zevkitShareListData", QString::fromLatin1(fallback));
}

void Zevkit::showThirdPartyShareList()
{
    if (sdk && sdkReady)
        sdk->openWebPage(thirdPartyShareListUrl().toUtf8().constData());
}

// The 0.5f step corresponds to the 500 ms interval set in init, so the two should change together.
void Zevkit::loop()
{
    if (sdk)
        sdk->update(0.5f);
}

void Zevkit::clearMainWindow()
{
    mainWindow = nullptr;
}

void Zevkit::logout()
{
    if (sdk)
        sdk->logout();
}

// The window may itself be the WebGui or contain one at any depth. The result is null when the
// window, the WebGui or its page is gone, so callers test it.
CustomWebPage *Zevkit::page() const
{
    if (!mainWindow)
        return nullptr;
    WebGui *gui = qobject_cast<WebGui *>(mainWindow.data());
    if (!gui)
        gui = mainWindow->findChild<WebGui *>();
    return gui ? gui->page().data() : nullptr;
}

void Zevkit::resetPending()
{
    pendingKind = NoLogin;
    pendingAction = NoAction;
    pendingArgument.clear();
}

void Zevkit::onInitFinished(int code)
{
    if (code == 0) {
        sdkReady = true;
        qDebug() << "Zevkit SDK started";
        return;
    }
    sdkReady = false;
    // Ends the run through the event loop's normal way out, after the SDK's
    // call has returned, so the shutdown steps still run.
    qCritical() << "Zevkit SDK failed to start, code" << code << "- exiting";
    QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(2); }, Qt::QueuedConnection);
}

// On code 0 this stores the device id, reads the account from SAUTH_JSON and runs the pending
// action. Whatever the code, the page is told at the end that the login window is closed.
void Zevkit::onLoginFinished(int code)
{
    if (code == 0) {
        if (sdk && sdkReady) {
            if (const char *deviceId = sdk->getProperty("DEVICE_ID"))
                Settings::instance()->setSarnikDeviceId(QString::fromUtf8(deviceId));
        }
        // Copied and cleared first, because requestTicketFor below may start another login that
        // fills these fields again; a later reset would wipe that login out.
        const int kind = pendingKind;
        const int action = pendingAction;
        const QString argument = pendingArgument;
        resetPending();

        QString uid;
        if (sdk) {
            const char *sauth = sdk->getProperty("SAUTH_JSON");
            const QByteArray sauthJson(sauth ? sauth : "");
            if (kind == WindowLogin || kind == UidLogin) {
                if (CustomWebPage *p = page())
                    p->sendSauthCode(QString::fromUtf8(sauthJson));
            }
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(sauthJson, &error);
            if (error.error == QJsonParseError::NoError) {
                // Going through a variant accepts a number as well as a string: 42 and "42" both
                // give "42". Valid JSON without sdkuid yields an empty uid, which also clears
                // currentSdkUid.
                uid = document.object().value(QStringLiteral("sdkuid")).toVariant().toString();
                if (sdkReady)
                    currentSdkUid = uid;
            }
        }
        if (action == RequestTicket && !uid.isEmpty() && sdk && sdkReady)
            requestTicketFor(uid);
        if (action == HandTicketToPage) {
            if (CustomWebPage *p = page())
                p->onTicketReceived(argument, uid);
        }
    }
    if (CustomWebPage *p = page())
        p->setIsLoginWindowOpen(false);
}

// An error becomes an empty ticket, so the page gets an answer in both cases.
void Zevkit::onTicketResult(int errCode, const QString &ticket)
{
    if (CustomWebPage *p = page())
        p->onUserTicket(errCode != 0 ? QString() : ticket);
}

// Null or malformed text is ignored.
void Zevkit::onExtensionMessage(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json ? json : ""), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    const QJsonObject message = document.object();
    const QString method = message.value(QStringLiteral("methodId")).toString();
    if (method == QLatin1String("getUserTicket")) {
        onTicketResult(message.value(QStringLiteral("errCode")).toInt(),
                       message.value(QStringLiteral("result")).toString());
    } else if (method == QLatin1String("tiaxOnUILessUidLoginFinish")
               || method == QLatin1String("tiaxOnTicketLoginFinish")) {
        // Only failures are handled here. A code of 0, or none at all, leaves the pending fields
        // for onLoginFinished.
        if (message.value(QStringLiteral("code")).toInt() != 0) {
            qWarning() << "Zevkit" << method << "failed with code" << message.value(QStringLiteral("code")).toInt();
            resetPending();
            if (CustomWebPage *p = page())
                p->onUserTicket(QString());
        }
    } else if (method == QLatin1String("showPersonalInfoList")) {
        Q_UNUSED(message.value(QStringLiteral("errorCode")).toInt())
    }
}

void Zevkit::onCompactResult(int result)
{
    if (result != 1 && result != 2)
        return;
    if (CustomWebPage *p = page())
        p->setCompactResult(result);
}

// init goes first because the two window calls pass handles on only when sdk is set.
void startZevkitForWindow(QWidget *window)
{
    Zevkit *zevkit = Zevkit::instance();
    zevkit->init(Settings::instance()->debugZevkit());
    zevkit->setParentWindow(window);
    zevkit->setGameWindow(window, 0);
}
