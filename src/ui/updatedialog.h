#ifndef LAUNCHER_UPDATEDIALOG_H
#define LAUNCHER_UPDATEDIALOG_H

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

class DownloadFromIndexTask;
class Index;
class QLabel;
class QProgressBar;
class QPushButton;
class Task;

// Downloads a newer launcher version into the shared cache and hands it to
// the updater program, which replaces the launcher's files once it has
// exited. Accepted: the updater runs and the application is leaving its
// event loops with code 1. Rejected: the launcher stays on its version.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDialog(QString version);
    ~UpdateDialog() override;

    // Copies the updater out of the shared cache, checks it and starts it;
    // true when it runs.
    bool performAutoUpdate();
    void raiseUpdateStarted(int kind);
    static bool needsElevation();

    // Versions end up in file names and addresses: letters, digits, ".",
    // "_" and "-" only, and never "..".
    static bool isValidVersion(const QString &version);

    QString version() const { return m_version; }
    bool isCancelled() const { return m_cancelled; }
    QSharedPointer<Index> launcherIndex() const { return m_launcherIndex; }

protected slots:
    void onIndexDownloadFinished(Task *task);
    void onDownloadFinished(Task *task);
    void onProgressUpdate(float percentage, QString message);
    void cancelUpdate();

protected:
    // The launcher's own arguments, forwarded to the updater.
    virtual QStringList launcherArguments() const;
    void showEvent(QShowEvent *event) override;

private slots:
    void onLinkActivated(const QString &link);
    void failInvalidVersion();

private:
    void downloadIndex();
    void downloadFiles();
    QString helpSuffix() const;
    QString prompt(bool writeable, int secondsLeft) const;

    QString m_version;
    QSharedPointer<Index> m_launcherIndex;
    QPointer<DownloadFromIndexTask> m_downloadTask;
    bool m_started = false;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    bool m_cancelled = false;
    bool m_invalidVersion = false;
    float m_downloadSpeed = -1.0f;
};

#endif // LAUNCHER_UPDATEDIALOG_H
