/*
 * Plays a login SDK whose results come from a JSON answer object and whose calls go to a log.
 * SdkMgr::getInst hands out one process-wide object, which keeps the handler, the delegate, the
 * properties and the signed-in uid between calls. Results do not come back as return values of the
 * login calls: they reach the delegate synchronously, before the call that caused them returns. A
 * delegate therefore has to be set before start or a login, or its notification is dropped.
 */
#include "zevkit/zevkitbase.h"

#include "standin/standin.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

const char answersVariable[] = "ORVAN_ZEVKIT_ANSWERS";
const char logVariable[] = "ORVAN_ZEVKIT_LOG";

// The name goes in last, so it replaces an argument that is itself called "call".
void logCall(const char *name, QJsonObject arguments = QJsonObject())
{
    arguments.insert(QStringLiteral("call"), QLatin1String(name));
    Standin::logCall(logVariable, arguments);
}

QJsonObject answers()
{
    return Standin::readAnswers(answersVariable);
}

class StandinSdk : public IZevkitGamerInterface
{
public:
    void setHandler(ZevkitHandler handler) override
    {
        logCall("setHandler");
        m_handler = handler;
    }
    void setDelegate(IZevkitDelgate *delegate) override
    {
        logCall("setDelegate");
        m_delegate = delegate;
    }
    const char *getProperty(const char *key) override
    {
        logCall("getProperty", { { "key", QLatin1String(key) } });
        const auto it = m_properties.constFind(QByteArray(key));
        if (it == m_properties.constEnd())
            return nullptr;
        // The member shares the bytes with the map entry, so the returned pointer stays good when
        // setProperty or a sign-in replaces that entry. It lasts until the next getProperty call
        // that finds its key.
        m_returned = it.value();
        return m_returned.constData();
    }
    void setProperty(const char *key, const char *value) override
    {
        logCall("setProperty", { { "key", QLatin1String(key) }, { "value", QString::fromUtf8(value) } });
        m_properties.insert(QByteArray(key), QByteArray(value));
    }
    void start() override
    {
        logCall("start");
        // The handler runs before the delegate hears the init result, and the answers are read
        // only after it returns.
        if (m_handler)
            m_handler(0, "start");
        if (m_delegate)
            m_delegate->onInitFinished(answers().value(QStringLiteral("initCode")).toInt(0));
    }
    void openLogin() override
    {
        logCall("openLogin");
        const QJsonObject a = answers();
        const int code = a.value(QStringLiteral("loginCode")).toInt(0);
        // Signing in comes before the notification, so the delegate can already read SAUTH_JSON
        // and DEVICE_ID inside onLoginFinished. A code other than 0 leaves an earlier sign-in as
        // it was.
        if (code == 0)
            signIn(a.value(QStringLiteral("loginUid")).toString(QStringLiteral("user1")), a);
        if (m_delegate)
            m_delegate->onLoginFinished(code);
    }
    bool isLoggedIn() override
    {
        logCall("isLoggedIn");
        return !m_uid.isEmpty();
    }
    void logout() override
    {
        // The count is the running total of update calls on this object; logging out does not
        // reset it.
        logCall("logout", { { "updates", qint64(m_updates) } });
        m_uid.clear();
    }
    void callExtension(const char *json) override
    {
        const QJsonObject call = QJsonDocument::fromJson(QByteArray(json)).object();
        // Logged as received, under its own keys and without a "call" name. Text that does not
        // parse becomes an empty object, which is logged as {} and matches no method below.
        Standin::logCall(logVariable, call);
        const QJsonObject a = answers();
        const QString method = call.value(QStringLiteral("methodId")).toString();
        if (method == QLatin1String("tiaxUILessUidLogin")) {
            const int code = a.value(QStringLiteral("uidLoginCode")).toInt(0);
            // The extension message goes out first, while the uid and properties are still the old
            // ones; onLoginFinished follows once they are new. With a failing code the message is
            // the only notification.
            report({ { "methodId", "tiaxOnUILessUidLoginFinish" }, { "code", code } });
            if (code == 0) {
                signIn(call.value(QStringLiteral("uid")).toString(), a);
                if (m_delegate)
                    m_delegate->onLoginFinished(0);
            }
        } else if (method == QLatin1String("tiaxTicketLogin")) {
            const int code = a.value(QStringLiteral("ticketLoginCode")).toInt(0);
            report({ { "methodId", "tiaxOnTicketLoginFinish" }, { "code", code } });
            if (code == 0) {
                // Without a "ticketUid" answer the current uid is kept, so a ticket login can
                // renew the session of the user already signed in.
                signIn(a.value(QStringLiteral("ticketUid")).toString(m_uid), a);
                if (m_delegate)
                    m_delegate->onLoginFinished(0);
            }
        } else if (method == QLatin1String("getUserTicket")) {
            report({ { "methodId", "getUserTicket" },
                     { "errCode", a.value(QStringLiteral("ticketErrCode")).toInt(0) },
                     { "result", a.value(QStringLiteral("ticket")).toString() } });
        } else if (method == QLatin1String("showPersonalInfoList")) {
            report({ { "methodId", "showPersonalInfoList" }, { "errorCode", 0 } });
        }
    }
    void update(float seconds) override
    {
        // Called twice a second: counted, not logged line by line.
        (void)seconds;
        ++m_updates;
    }
    void setOption(const char *key, const void *value) override
    {
        logCall("setOption", { { "key", QLatin1String(key) }, { "hasValue", value != nullptr } });
    }
    void showCompact(int mode) override
    {
        logCall("showCompact", { { "mode", mode } });
        if (m_delegate)
            m_delegate->onCompactResult(answers().value(QStringLiteral("compactResult")).toInt(1));
    }
    void openWebPage(const char *url) override
    {
        logCall("openWebPage", { { "url", QString::fromUtf8(url) } });
    }

private:
    void signIn(const QString &uid, const QJsonObject &a)
    {
        m_uid = uid;
        m_properties.insert("DEVICE_ID", a.value(QStringLiteral("deviceId")).toString().toUtf8());
        // For uid "user1" the property becomes {"sauth":"S-user1","sdkuid":"user1"}.
        const QJsonObject sauth{ { "sdkuid", uid }, { "sauth", QStringLiteral("S-") + uid } };
        m_properties.insert("SAUTH_JSON", QJsonDocument(sauth).toJson(QJsonDocument::Compact));
    }
    void report(const QJsonObject &message)
    {
        // The text lives in a temporary that is destroyed when this statement ends, so a delegate
        // must copy whatever it wants to keep.
        if (m_delegate)
            m_delegate->onExtensionMessage(QJsonDocument(message).toJson(QJsonDocument::Compact).constData());
    }

    ZevkitHandler m_handler = nullptr;
    // Not owned: it must outlive its use here or be replaced through setDelegate, where null turns
    // notifications off.
    IZevkitDelgate *m_delegate = nullptr;
    QMap<QByteArray, QByteArray> m_properties;
    QByteArray m_returned;
    // Empty means that nobody is signed in.
    QString m_uid;
    long m_updates = 0;
};

} // namespace

bool SdkMgr::init(const char *configuration, const char *version)
{
    // A null configuration is logged as JSON null, a null version as an empty string.
    logCall("init", { { "configuration", configuration ? QJsonValue(QString::fromUtf8(configuration)) : QJsonValue() },
                      { "version", QString::fromUtf8(version ? version : "") } });
    return true;
}

IZevkitGamerInterface *SdkMgr::getInst()
{
    static StandinSdk sdk;
    // Checked at each call, so the SDK can disappear and return while the program runs; the object
    // behind it keeps its state meanwhile.
    if (!answers().value(QStringLiteral("available")).toBool(true))
        return nullptr;
    return &sdk;
}
