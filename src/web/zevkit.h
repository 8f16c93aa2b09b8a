#ifndef LAUNCHER_ZEVKIT_H
#define LAUNCHER_ZEVKIT_H

#include "zevkit/zevkitbase.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CustomWebPage;
class QTimer;
class QWidget;

// The launcher's glue to the publisher's SDK: starts and configures it once
// the web user interface has loaded, drives it with a 500 ms tick, opens its
// windows on commands of the web page, and hands its answers (sign-in
// result, device identifier, launch tickets) to the page and to Settings.
class Zevkit : public QObject, public IZevkitDelgate
{
    Q_OBJECT
public:
    static Zevkit *instance();

    enum PendingKind { NoLogin = 0, WindowLogin = 1, UidLogin = 2, TicketLogin = 3 };
    enum PendingAction { NoAction = 0, RequestTicket = 2, HandTicketToPage = 3 };

    bool init(bool debug);
    void setParentWindow(QWidget *window);
    void setGameWindow(QWidget *window, int value);
    void login(int action);
    void loginForLaunch(const QString &sdkUid);
    void uiLessUidLogin(const QString &sdkUid, int action);
    void ticketLogin(const QString &ticket, int action);
    void setUserInfo(const QString &loginJson, const QString &uid, const QString &hostId);
    void showCompact();
    void showPersonalInfoList();
    void showThirdPartyShareList();
    void clearMainWindow();
    void logout();

    // The page of the main window's web user interface, when both exist.
    CustomWebPage *page() const;
    bool isReady() const { return sdkReady; }
    QString currentUid() const { return currentSdkUid; }
    int pendingLoginKind() const { return pendingKind; }
    int pendingLoginAction() const { return pendingAction; }
    bool hasLoopTimer() const { return loopTimer != nullptr; }
    static QString thirdPartyShareListUrl();

    // IZevkitDelgate
    void onInitFinished(int code) override;
    void onLoginFinished(int code) override;
    void onExtensionMessage(const char *json) override;
    void onCompactResult(int result) override;

public slots:
    void loop();

private:
    Zevkit();
    void requestTicketFor(const QString &sdkUid);
    void onTicketResult(int errCode, const QString &ticket);
    void resetPending();

    IZevkitGamerInterface *sdk = nullptr;
    bool sdkReady = false;
    QTimer *loopTimer = nullptr;
    QPointer<QWidget> mainWindow;
    QString currentSdkUid;
    int pendingKind = NoLogin;
    int pendingAction = NoAction;
    QString pendingArgument;
};

// What the main window does when its web user interface has loaded for the
// first time: start the SDK and give it the window.
void startZevkitForWindow(QWidget *window);

#endif // LAUNCHER_ZEVKIT_H
