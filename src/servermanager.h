/*
 * Keeps the state of one server's build and running clients behind inline getters, and declares
 * the signals by which its progress is reported. The fields are protected, so apart from the two
 * public setters it is derived classes that change them. The getters return the stored value as it
 * stands, without checking or refreshing it.
 */
#ifndef LAUNCHER_SERVERMANAGER_H
#define LAUNCHER_SERVERMANAGER_H

#include <QJsonObject>
#include <QObject>
#include <QString>

class AttachedProcess;

// The build manager of one game server of the server list.
class ServerManager : public QObject
{
    Q_OBJECT
public:
    // key: the server's key in the list; server: its entry ("displayName",
    // "server").
    ServerManager(const QString &key, const QJsonObject &server, QObject *parent = nullptr);

    QString name() const { return m_name; }
    QString serverName() const { return m_serverName; }
    QString displayName() const { return m_displayName; }
    QString currentBuild() const { return m_currentBuild; }
    QString lastDownloadedBuild() const { return m_lastDownloadedBuild; }
    QString buildInfoUrl() const { return m_buildInfoUrl; }

    bool isEnabled() const { return m_enabled; }
    // Stores the flag and emits nothing, so a caller that changes it must itself tell whoever
    // depends on it; setActive() works the same way.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool isReady() const { return m_ready; }
    // A count rather than a flag: with two clients running, the end of one leaves 1 and this stays
    // true.
    bool hasRunningProcesses() const { return m_runningProcesses > 0; }

    float downloadSpeed() const { return m_downloadSpeed; }
    qint64 bytesDownloaded() const { return m_bytesDownloaded; }

signals:
    void ready(ServerManager *server);
    void updateStarted(ServerManager *server);
    void updateProgress(ServerManager *server, float progress, QString msg);
    void updateEnded(ServerManager *server, bool changesMade);
    void updateFailed(ServerManager *server, int error, QString msg);
    void versionUpdated(ServerManager *server, QString version);
    void processRequested(ServerManager *server);
    void processStarted(ServerManager *server, AttachedProcess *process);
    // Unlike the signals above, this one carries no server pointer, so a slot shared by several
    // managers cannot tell from the arguments which one emitted it.
    void processFailedToStart(QString userName, bool shouldRequeue);
    void showErrorMessage(QString title, QString message, int timeout);
    void showUiNotification(QString title, QString message, int timeout);

protected:
    QString m_name;
    QString m_serverName;
    QString m_displayName;
    QString m_currentBuild;
    QString m_lastDownloadedBuild;
    QString m_buildInfoUrl;
    bool m_enabled = false;
    bool m_active = false;
    bool m_ready = false;
    int m_runningProcesses = 0;
    float m_downloadSpeed = 0.0f;
    // 64 bits wide, as a 32-bit int would overflow at 2 GiB.
    qint64 m_bytesDownloaded = 0;
};

#endif // LAUNCHER_SERVERMANAGER_H
