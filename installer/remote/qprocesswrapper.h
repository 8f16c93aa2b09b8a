#ifndef KORVEX_QPROCESSWRAPPER_H
#define KORVEX_QPROCESSWRAPPER_H

#include "remote/remoteobject.h"

#include <QProcess>
#include <QReadWriteLock>
#include <QStringList>
#include <QTimer>

namespace Korvex {

// The installer's process object. While the remote client is active the
// program runs as a child of the elevated server and its signals, recorded
// there, are fetched every 250 ms and emitted again here; otherwise every call
// goes to a local QProcess whose signals are forwarded directly.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    void closeWriteChannel();
    QString errorString() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QByteArray readAll();
    QByteArray readAllStandardError();
    QByteArray readAllStandardOutput();
    void setEnvironment(const QStringList &environment);
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);
    void setWorkingDirectory(const QString &dir);
    void start(const QString &program, const QStringList &arguments,
               QIODevice::OpenMode mode = QIODevice::ReadWrite);
    QProcess::ProcessState state() const;
    bool waitForFinished(int msecs = 30000);
    bool waitForStarted(int msecs = 30000);
    qint64 write(const QByteArray &data);

    // pid is left alone when a local start fails.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);

Q_SIGNALS:
    void bytesWritten(qint64);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public Q_SLOTS:
    // Asks a running program to end, waits up to 10 s and kills it if it has
    // not ended by then.
    void cancel();
    void processSignals();

private:
    bool createSocket() const;
    template <typename T, typename... Args>
    T remoteValue(const char *command, const Args &...args) const;
    template <typename... Args>
    void remoteCall(const char *command, const Args &...args) const;

    QTimer m_timer;
    QProcess m_process;
    mutable QReadWriteLock m_lock;
};

} // namespace Korvex

#endif // KORVEX_QPROCESSWRAPPER_H
