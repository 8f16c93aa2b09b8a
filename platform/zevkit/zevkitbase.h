#ifndef PLATFORM_ZEVKITBASE_H
#define PLATFORM_ZEVKITBASE_H

// Stand-in for the publisher's SDK library: the operations the launcher
// uses, an interface of our own. The SDK reports through the delegate, from
// inside the call that caused the report (start, login, extension calls,
// compact view), on the caller's thread.
//
// Answers come from the JSON file named by $ORVAN_ZEVKIT_ANSWERS (all keys
// optional):
//   "available"       bool  SdkMgr::getInst returns the SDK (default true)
//   "initCode"        int   start's result (default 0)
//   "loginCode"       int   the login window's result (default 0)
//   "loginUid"        text  SDK user id the login window signs in ("user1")
//   "deviceId"        text  property DEVICE_ID after a login (default "")
//   "uidLoginCode"    int   result of the UI-less login (default 0)
//   "ticket"          text  the user ticket (default "")
//   "ticketErrCode"   int   errCode of getUserTicket (default 0)
//   "ticketLoginCode" int   result of the ticket login (default 0)
//   "ticketUid"       text  SDK user id a ticket login signs in (default:
//                           the one signed in)
//   "compactResult"   int   the compact view's result (default 1)
// Every call is logged to $ORVAN_ZEVKIT_LOG, one JSON object a line:
// extension calls as their JSON text's object, the others as
// {"call": <operation>, ...arguments}.

class IZevkitDelgate
{
public:
    virtual void onInitFinished(int code) = 0;
    virtual void onLoginFinished(int code) = 0;
    virtual void onExtensionMessage(const char *json) { (void)json; }
    virtual void onCompactResult(int result) { (void)result; }

protected:
    virtual ~IZevkitDelgate() = default;
};

typedef void (*ZevkitHandler)(int kind, const char *message);

class IZevkitGamerInterface
{
public:
    virtual void setHandler(ZevkitHandler handler) = 0;
    virtual void setDelegate(IZevkitDelgate *delegate) = 0;
    // The value stays valid until the next call of getProperty.
    virtual const char *getProperty(const char *key) = 0;
    virtual void setProperty(const char *key, const char *value) = 0;
    virtual void start() = 0;
    virtual void openLogin() = 0;
    virtual bool isLoggedIn() = 0;
    virtual void logout() = 0;
    virtual void callExtension(const char *json) = 0;
    virtual void update(float seconds) = 0;
    virtual void setOption(const char *key, const void *value) = 0;
    virtual void showCompact(int mode) = 0;
    virtual void openWebPage(const char *url) = 0;

protected:
    virtual ~IZevkitGamerInterface() = default;
};

class SdkMgr
{
public:
    static bool init(const char *configuration, const char *version);
    // Null when the SDK is not available.
    static IZevkitGamerInterface *getInst();
};

#endif // PLATFORM_ZEVKITBASE_H
