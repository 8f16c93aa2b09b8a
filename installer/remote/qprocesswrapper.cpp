/*
 * Offers one process interface over two back ends and chooses between them anew at each operation:
 * if createSocket gives true, the matching protocol command goes to the server, otherwise
 * m_process does the work. Remote operations hold m_lock for one exchange at a time, so threads
 * sharing a wrapper do not mix their requests. Signals take a separate path: the constructor
 * forwards those of m_process, while processSignals, driven by the timer, unpacks the server's
 * list. Settings made on one back end are not carried over to the other, so a process should be
 * set up, started and read under the same connection state.
 */
#include "remote/qprocesswrapper.h"

#include "remote/protocol.h"

#include "foundation/errors.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QPair>

namespace Korvex {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QLatin1String(Protocol::KindQProcess), parent)
{
    // Registered so that these enums can be passed through queued connections, for example to a
    // receiver in another thread.
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    qRegisterMetaType<QProcess::ProcessState>();

    // The timer also runs in local use, where processSignals returns at once. Its ticks need a
    // running event loop in this object's thread.
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    m_timer.start();

    // These connections serve local use only. In remote use start goes to the server and m_process
    // stays idle, so a signal is not reported twice.
    connect(&m_process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(&m_process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(&m_process, &QIODevice::readChannelFinished, this,
            &QProcessWrapper::readChannelFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            &QProcessWrapper::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
            &QProcessWrapper::readyReadStandardError);
    // QProcess::finished is overloaded in Qt 5, so the variant with the exit status has to be
    // picked explicitly.
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessWrapper::finished);
    connect(&m_process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(&m_process, &QProcess::started, this, &QProcessWrapper::started);
    connect(&m_process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    // A local program that is still running does not survive this object, because QProcess kills
    // it on destruction; startDetached is the way to outlive the wrapper.
    m_timer.stop();
}

bool QProcessWrapper::createSocket() const
{
    return connectToServer();
}

template <typename T, typename... Args>
T QProcessWrapper::remoteValue(const char *command, const Args &...args) const
{
    // The write lock covers the request together with its reply and shuts out both other
    // operations and the poll, which takes the read side. The lock is not recursive: calling this
    // while the same thread holds m_lock would deadlock.
    QWriteLocker hold(&m_lock);
    return callRemoteMethod<T>(QLatin1String(command), args...);
}

template <typename... Args>
void QProcessWrapper::remoteCall(const char *command, const Args &...args) const
{
    QWriteLocker hold(&m_lock);
    callRemoteMethod(QLatin1String(command), args...);
}

void QProcessWrapper::closeWriteChannel()
{
    if (createSocket())
        remoteCall(Protocol::QProcessCloseWriteChannel);
    else
        m_process.closeWriteChannel();
}

QString QProcessWrapper::errorString() const
{
    if (createSocket())
        return remoteValue<QString>(Protocol::QProcessErrorString);
    return m_process.errorString();
}

int QProcessWrapper::exitCode() const
{
    if (createSocket())
        return remoteValue<qint32>(Protocol::QProcessExitCode);
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    // Enums cross the connection as plain integers, so the value is read as qint32 and cast back.
    if (createSocket())
        return QProcess::ExitStatus(remoteValue<qint32>(Protocol::QProcessExitStatus));
    return m_process.exitStatus();
}

QByteArray QProcessWrapper::readAll()
{
    if (createSocket())
        return remoteValue<QByteArray>(Protocol::QProcessReadAll);
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (createSocket())
        return remoteValue<QByteArray>(Protocol::QProcessReadAllStandardError);
    return m_process.readAllStandardError();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (createSocket())
        return remoteValue<QByteArray>(Protocol::QProcessReadAllStandardOutput);
    return m_process.readAllStandardOutput();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    // QProcess applies the environment and the working directory when it starts a program, so both
    // must be set before start; a running program keeps what it was given.
    if (createSocket())
        remoteCall(Protocol::QProcessSetEnvironment, environment);
    else
        m_process.setEnvironment(environment);
}

void QProcessWrapper::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    if (createSocket())
        remoteCall(Protocol::QProcessSetProcessChannelMode, int(mode));
    else
        m_process.setProcessChannelMode(mode);
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    if (createSocket())
        remoteCall(Protocol::QProcessSetWorkingDirectory, dir);
    else
        m_process.setWorkingDirectory(dir);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
                            QIODevice::OpenMode mode)
{
    if (createSocket())
        remoteCall(Protocol::QProcessStart3, program, arguments, int(mode));
    else
        m_process.start(program, arguments, mode);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    if (createSocket())
        return QProcess::ProcessState(remoteValue<qint32>(Protocol::QProcessState));
    return m_process.state();
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    // m_lock stays taken until the server answers. Meanwhile operations of other threads wait and
    // polls skip their ticks, so signals may arrive late.
    if (createSocket())
        return remoteValue<bool>(Protocol::QProcessWaitForFinished, qint32(msecs));
    return m_process.waitForFinished(msecs);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    if (createSocket())
        return remoteValue<bool>(Protocol::QProcessWaitForStarted, qint32(msecs));
    return m_process.waitForStarted(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (!createSocket())
        return m_process.write(data);
    // The server takes at most a piece in one packet.
    return Protocol::transferInPieces(data.size(), [&](qint64 offset, qint64 length) {
        // Each piece takes the lock by itself, so a call from another thread may come between two
        // pieces. Writers that need their data kept together must coordinate among themselves.
        return remoteValue<qint64>(Protocol::QProcessWrite, data.mid(int(offset), int(length)));
    });
}

void QProcessWrapper::cancel()
{
    // A process that is still starting is not asked to end; it goes straight to the wait. The lock
    // is released between these steps, so the state may change from one to the next.
    if (state() == QProcess::Running) {
        if (createSocket())
            remoteCall(Protocol::QProcessTerminate);
        else
            m_process.terminate();
    }
    if (waitForFinished(10000))
        return;
    // On Windows terminate only posts a close message, which console programs ignore, so there the
    // kill is often what ends the program. A local wait also returns false when nothing is
    // running, and the kill then has no effect.
    if (createSocket())
        remoteCall(Protocol::QProcessKill);
    else
        m_process.kill();
}

void QProcessWrapper::processSignals()
{
    // Only checks for a connection, where createSocket would try to make one: a timer tick should
    // not open a connection by itself.
    if (!isConnectedToServer())
        return;
    // An operation of another thread is exchanging with the server: try
    // again at the next tick rather than interleave on the socket.
    if (!m_lock.tryLockForRead())
        return;
    QVariantList receivedSignals;
    try {
        // Called directly and not through remoteValue, which would wait for the write lock while
        // this thread holds the read lock.
        receivedSignals = callRemoteMethod<QVariantList>(
            QLatin1String(Protocol::GetQProcessSignals));
    } catch (const Error &error) {
        // The poll runs from the event loop, which an exception must not
        // cross. The connection is gone; the next operation reports it to
        // its caller.
        m_lock.unlock();
        qWarning().noquote() << error.message();
        return;
    }
    // Released before emitting: a receiver may call back into the wrapper
    // (reading the output in its readyRead slot), which needs the lock.
    m_lock.unlock();

    // The list is flat, each name followed by its arguments: stateChanged, 2, finished, 0, 0 gives
    // stateChanged(Running) and finished(0, NormalExit). Each branch must remove exactly its own
    // arguments, or the next one would be taken for a name. Unknown entries are skipped.
    while (!receivedSignals.isEmpty()) {
        const QString name = receivedSignals.takeFirst().toString();
        if (name == QLatin1String(Protocol::QProcessSignalBytesWritten)) {
            // value(0) yields 0 when the argument is absent, but removeFirst needs a list that is
            // not empty, hence the check after it.
            emit bytesWritten(receivedSignals.value(0).toLongLong());
            if (!receivedSignals.isEmpty())
                receivedSignals.removeFirst();
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            emit aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            emit readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalError)) {
            emit error(QProcess::ProcessError(receivedSignals.value(0).toInt()));
            if (!receivedSignals.isEmpty())
                receivedSignals.removeFirst();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            emit readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            emit readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            emit started();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            emit readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged)) {
            emit stateChanged(QProcess::ProcessState(receivedSignals.value(0).toInt()));
            if (!receivedSignals.isEmpty())
                receivedSignals.removeFirst();
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished)) {
            const int code = receivedSignals.value(0).toInt();
            const auto status = QProcess::ExitStatus(receivedSignals.value(1).toInt());
            // Both arguments have been read by now, since removing the first would shift the
            // second to its place.
            for (int i = 0; i < 2 && !receivedSignals.isEmpty(); ++i)
                receivedSignals.removeFirst();
            emit finished(code, status);
        }
    }
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    QProcessWrapper wrapper;
    if (wrapper.connectToServer()) {
        // This wrapper is local to the call and no other thread can use it, so the exchange does
        // without m_lock.
        const auto reply = wrapper.callRemoteMethod<QPair<bool, qint64>>(
            QLatin1String(Protocol::QProcessStartDetached), program, arguments, workingDirectory);
        // The server's number is stored even when it reports a failed start, so check the result
        // before using pid.
        if (pid)
            *pid = reply.second;
        wrapper.processSignals();
        return reply.first;
    }
    return startDetachedProcess(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    // Passed explicitly because the server is a separate process with a current directory of its
    // own.
    return startDetached(program, arguments, QDir::currentPath());
}

} // namespace Korvex
