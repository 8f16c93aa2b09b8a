#ifndef KORVEX_REMOTESERVERCONNECTION_P_H
#define KORVEX_REMOTESERVERCONNECTION_P_H

#include <QMutex>
#include <QProcess>
#include <QVariantList>

namespace Korvex {

// Records the signals of a connection's process until the client fetches
// them with "GetQProcessSignals": each as its name and its arguments, in one
// flat list.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);

    QMutex m_lock;
    QVariantList m_receivedSignals;

private slots:
    void onBytesWritten(qint64 count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void record(const char *name, const QVariantList &arguments = QVariantList());
};

} // namespace Korvex

#endif // KORVEX_REMOTESERVERCONNECTION_P_H
