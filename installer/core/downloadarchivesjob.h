#ifndef KORVEX_DOWNLOADARCHIVESJOB_H
#define KORVEX_DOWNLOADARCHIVESJOB_H

#include "metadata/job.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

class QNetworkAccessManager;

namespace Lumet {
class FileDownloader;
}

namespace Korvex {

class Component;
class PackageManagerCore;

// Downloads the archives of the components to install one after the other,
// each checked against its ".sha1" file when the core checks checksums, and
// registers every downloaded file under its "installer://" path so that the
// extraction reads it as if it were part of the payload.
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of ("installer://<component>/<archive>", source URL).
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);
    int downloadedArchiveCount() const { return m_downloadedCount; }

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);

protected:
    void doStart() override;
    void doCancel() override;
    void timerEvent(QTimerEvent *event) override;

protected Q_SLOTS:
    void registerFile();
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);
    void fetchNextArchive();
    void fetchNextArchiveHash();
    void finishedHashDownload();
    void emitDownloadProgress(double progress);

private:
    // The component of the archive in front, as the core finds it by name.
    Component *currentComponent() const;
    // Whether the archive in front is checked against its digest: its
    // component's repository decides.
    bool currentArchiveChecked() const;
    Lumet::FileDownloader *setupDownloader(const QString &suffix, const QString &query);
    void replaceDownloader(Lumet::FileDownloader *downloader);
    // Ends the job when it was canceled or nothing is left to fetch.
    bool finishedOrCanceled();

    PackageManagerCore *m_core;
    Lumet::FileDownloader *m_downloader = nullptr;
    int m_downloadedCount = 0;
    int m_archiveCount = 0;
    QList<QPair<QString, QString>> m_archivesToDownload;
    bool m_canceled = false;
    QByteArray m_currentHash;
    double m_lastFileProgress = 0;
    int m_progressTimerId = 0;
    // One network manager for the run's HTTP downloads, so that they keep
    // one connection instead of setting up a new one per file.
    QSharedPointer<QNetworkAccessManager> m_networkManager;
    // The components as the job starts: the run does not change them while
    // it downloads, and each archive's lookup need not walk the tree again.
    QList<Component *> m_components;
};

} // namespace Korvex

#endif // KORVEX_DOWNLOADARCHIVESJOB_H
