#ifndef KORVEX_DOWNLOADFILETASK_P_H
#define KORVEX_DOWNLOADFILETASK_P_H

#include "http/httpaccessmanager.h"
#include "metadata/abstracttask.h"
#include "metadata/downloadfiletask.h"
#include "metadata/observer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>

#include <memory>
#include <unordered_map>

namespace Korvex {

struct Data
{
    FileTaskItem taskItem;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
    // Bytes of the reply written to the file.
    qint64 written = 0;
    // The observer's progress value as counted in the downloader's sum.
    int progress = 0;
    // Runs from the answer's head on, restarted by each byte.
    QElapsedTimer sinceData;
    // Runs from the answer's head on, restarted by each speed window.
    QElapsedTimer speedWindow;
    qint64 speedWindowBytes = 0;
    // Why a limit ended the transfer; the abort it takes is no error of its own.
    QString limitProblem;
};

// Lives on the task's pool thread and runs there on a local event loop.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    Downloader();
    ~Downloader() override;

    void download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
                  QNetworkProxyFactory *networkProxyFactory,
                  const TransferLimits &limits = TransferLimits());

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void doDownload();
    void onReadyRead();
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply::NetworkError error);
    void onSslErrors(const QList<QSslError> &sslErrors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();

private:
    // The slots' work for a reply known to the caller (see startDownload).
    void readyRead(QNetworkReply *reply);
    void networkError(QNetworkReply *reply, QNetworkReply::NetworkError error);
    void downloadProgress(QNetworkReply *reply, qint64 bytesTotal);
    void headArrived(QNetworkReply *reply);
    // Ends a transfer that a limit stops; onFinished reports why.
    void stopAtLimit(QNetworkReply *reply, Data &data, const QString &problem);
    void checkTimeLimits();
    QString sizeProblem() const;
    bool testCanceledOrPaused();
    void finish();
    bool openTarget(Data &data);
    bool writeChunk(Data &data, QNetworkReply *reply, char *buffer);
    void updateProgress(const Data &data, QNetworkReply *reply);
    // Brings the sum of the records' progress values up to date with one.
    void recount(Data &data);
    QNetworkReply *startDownload(const FileTaskItem &item);
    void dropReply(QNetworkReply *reply);
    // A failed transfer: an exception, except for a repository's
    // Updates.xml, whose caller decides (then true: the item goes on).
    bool reportNetworkError(QNetworkReply *reply, const QString &error);
    QString bodyProblem(const Data &data, QNetworkReply *reply) const;

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    TransferLimits m_limits;
    // Since anything of the task last arrived: a head, a byte, a finish.
    QElapsedTimer m_sinceActivity;
    QTimer m_timer;
    int m_finished = 0;
    // The sum of progressValue over the records in flight, kept as they
    // change: summing them on each chunk costs a pass over all of them.
    int m_progressInFlight = 0;
    HttpAccessManager m_nam;
    QList<FileTaskItem> m_items;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
};

} // namespace Korvex

#endif // KORVEX_DOWNLOADFILETASK_P_H
