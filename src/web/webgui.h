#ifndef LAUNCHER_WEBGUI_H
#define LAUNCHER_WEBGUI_H

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class AttachedProcess;
class CustomWebEngineView;
class CustomWebPage;
class ProtocolReceiver;
class QWebChannel;
class ServerManager;
class Task;
class WebAPI;

// The main window's web content: the view and page of the maker's web user
// interface, the web channel with the "settings" object, the check of which
// interface version to load, and a built-in error page while that is not
// known. It is also the main window's way to the page.
class WebGui : public QWidget
{
    Q_OBJECT
public:
    explicit WebGui(QWidget *parent = nullptr);
    ~WebGui() override;

    QPointer<CustomWebPage> page() const { return m_page; }
    CustomWebEngineView *view() const { return m_view; }

    void processStarted(ServerManager *server, AttachedProcess *process);
    void showStatus(const QString &text);
    void showErrorMessage(const QString &heading, const QString &message, int code);
    bool isSteamInitialised() const { return m_steamInitialised; }
    QByteArray steamTicket();
    void checkGuiVersion();
    bool useStaticUiVersion();
    void showError(const QString &heading, const QString &message, int code);

    // The page's address for a GUI version: the launcher web host, the
    // version as a path segment, "updating" and "steam_ticket" when they
    // apply, the startup server as fragment.
    QUrl webUiUrl(const QString &version, const QByteArray &ticket) const;
    int versionState() const { return m_versionState; }
    bool isErrorPageShown() const { return m_errorPageShown; }
    static QString errorPageUrl() { return QStringLiteral("qrc:/errorpage/index_zh.html"); }

    // Sign-in links that later launcher starts forward reach the page.
    void attachProtocolReceiver(ProtocolReceiver *receiver);

signals:
    void loadFinished(bool ok);
    void ssoCodeReceived(QString message);

public slots:
    void onVersionInfoDownloadFinished(Task *task);
    void onLoadFinished(bool ok);
    void onLoadTimeout();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void requestSteamTicket(QByteArray *buffer, int *length);
    void loadWebUi(const QString &version);
    void runErrorPageScript(const char *function, const QString &text);

    CustomWebEngineView *m_view = nullptr;
    QPointer<CustomWebPage> m_page;
    QWebChannel *m_channel = nullptr;
    WebAPI *m_webApi = nullptr;
    int m_versionState = 0;
    bool m_loadedOnce = false;
    bool m_errorPageShown = false;
    QString m_errorHeading;
    QString m_errorMessage;
    bool m_steamInitialised = false;
};

// What the main window calls to make its web content: null when the web
// engine could not be set up (the window then shows the native server list).
WebGui *createWebGui(QWidget *parent = nullptr);

#endif // LAUNCHER_WEBGUI_H
