#ifndef LAUNCHER_WINEMANAGER_H
#define LAUNCHER_WINEMANAGER_H

#include <QObject>
#include <QProcessEnvironment>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class Index;
class Task;

// Keeps the launcher's own Wine runtime in the shared cache current: asks
// the content servers which versions exist, fetches the chosen version's
// files through its index, copies them into {cache}/wine and resets the
// prefix's staging parts and registry settings.
//
// One cycle: refresh() -> version information -> (nothing to do, or) Wine
// index -> (done, or) files -> copy -> prefix; endUpdate exactly once.
class WineManager : public QObject
{
    Q_OBJECT
public:
    explicit WineManager(QObject *parent = nullptr);

    // Starts a version check unless game clients are running.
    void refresh();
    // The next update copies the Wine files again.
    void resetLastDownloadedVersion();

    // {cache}/wine; empty without a shared cache folder.
    static QString wineFolder();
    // "wine__<version>.txt".
    static QString wineIndexName(const QString &version);
    // The "version" texts of the information, in its order, that contain
    // filter (all when none does).
    static QStringList versionsFromInfo(const QByteArray &info, const QString &filter);

    QString targetVersion() const { return m_targetVersion; }
    QString lastDownloadedVersion() const { return m_lastDownloadedVersion; }
    QString currentVersion() const { return m_currentVersion; }
    bool isUpToDate() const { return m_upToDate; }

    void prepareEnv();
    void purgeStagingFolders();
    void writeSettingsReg(const QString &path);
    void runRegedit(const QStringList &arguments);
    QProcessEnvironment wineEnvironment() const;

signals:
    void startUpdate();
    void endUpdate(int error);
    void progressUpdate(float percentage, QString msg);

private slots:
    void onWineInfoDownloadFinished(Task *task);
    void onWineIndexDownloadFinished(Task *task);
    void onDownloadFromWineIndexFinished(Task *task);
    void onWineCopyFinished(Task *task);
    void onProgressUpdate(float percentage, QString msg);

private:
    void downloadVersionInfo();
    void startWineUpdate(const QString &version);
    void downloadWineFiles();
    void copyWineFiles();
    void saveLastDownloadedVersion();

    QString m_targetVersion;
    QString m_lastDownloadedVersion;
    QString m_currentVersion;
    bool m_upToDate = false;
    int m_stage = 0;
    QSharedPointer<Index> m_wineIndex;
};

#endif // LAUNCHER_WINEMANAGER_H
