#ifndef LAUNCHER_SIMPLEGUI_H
#define LAUNCHER_SIMPLEGUI_H

#include <QWidget>

class QComboBox;
class QLabel;
class QLayout;
class QMenu;
class QProgressBar;
class ServerManager;

// The native server list: one row per enabled server, for starting a client
// without the web page. Rows are rebuilt whenever the server list, the menu
// or the footer changes.
class SimpleGui : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleGui(QWidget *parent = nullptr);

    void setMenu(QMenu *menu);
    void setFooterText(const QString &text);

public slots:
    void onServerListChanged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void rebuild();

    QMenu *m_menu = nullptr;
    QString m_footerText;
};

// One server of the native list: its build, state, progress, the settings
// profile to start with and the play button.
class ServerLine : public QWidget
{
    Q_OBJECT
public:
    ServerLine(ServerManager *server, QWidget *parent = nullptr);

    ServerManager *server() const { return m_server; }
    QString selectedProfile() const;

protected slots:
    void onStartUpdate(ServerManager *server);
    void onVersionUpdate(ServerManager *server, const QString &version);
    void onProgressUpdate(ServerManager *server, float percentage, const QString &msg);
    void onPlay();
    void onClientSettingsProfilesChanged(const QString &servername);

private:
    void refreshProfiles();

    ServerManager *m_server = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_profiles = nullptr;
};

#endif // LAUNCHER_SIMPLEGUI_H
