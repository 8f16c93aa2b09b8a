/*
 * Serves one client on a thread of its own: run() adopts the socket descriptor, serve() reads
 * packets until the connection ends, and the handlers carry the commands out on this connection's
 * process, settings or file engine. A client has to authorize first and create an object before it
 * sends commands for it; there is at most one object of each kind. One command is finished before
 * the next is read, so replies leave in the order of their commands. While a process exists,
 * waiting runs an event loop, so that its signals reach the recorder, whose list the client
 * fetches with a command of its own.
 */
#include "remote/remoteserverconnection.h"
#include "remote/remoteserverconnection_p.h"

#include "remote/permissionsettings.h"
#include "remote/protocol.h"
#include "remote/request.h"

#include "foundation/utils.h"

#include <private/qfsfileengine_p.h>

#include <QDataStream>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>

namespace Korvex {

namespace {

// A command whose arguments Qt does not take is not carried out; it gets the
// failure value of its result when it has one, so that its client does not
// wait in vain, and the connection goes on.
bool refused(QIODevice *socket, const QString &command, const QVariantList &arguments)
{
    const Protocol::Refusal refusal = Protocol::checkArguments(command, arguments);
    if (!refusal.isRefused())
        return false;
    qWarning().noquote() << "Remote connection sent" << command << "with" << refusal.reason;
    // A null reply marks a command that has no result. Sending something for it all the same would
    // put the client out of step: it would take that packet as the answer to its next command.
    if (!refusal.reply.isNull())
        Protocol::sendPacket(socket, Protocol::Reply, refusal.reply);
    return true;
}

} // namespace

// -- QProcessSignalReceiver

QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    // The receiver is a child of the process and lives on the same thread, so these slots run
    // directly as the signals are emitted, and the connections end with either object.
    connect(process, &QIODevice::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QIODevice::readChannelFinished, this,
            &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
            &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
            &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessSignalReceiver::onFinished);
    // Output on the current read channel is recorded twice, once here and once as the signal of
    // its own channel, just as QProcess emits both.
    connect(process, &QIODevice::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

void QProcessSignalReceiver::record(const char *name, const QVariantList &arguments)
{
    // The command that fetches the signals holds the same lock while it sends and clears the list,
    // so a name and its arguments are not torn apart.
    QMutexLocker _(&m_lock);
    m_receivedSignals.append(QString::fromLatin1(name));
    // Appending a list adds its items, not the list as one entry. A program that ends normally
    // with exit code 3 thus adds the name, then 3, then 0; a reader has to know how many arguments
    // follow each name.
    m_receivedSignals.append(arguments);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    record(Protocol::QProcessSignalBytesWritten, {QVariant(qlonglong(count))});
}

void QProcessSignalReceiver::onAboutToClose()
{
    record(Protocol::QProcessSignalAboutToClose);
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record(Protocol::QProcessSignalReadChannelFinished);
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    // Enums are recorded as plain integers, which a QVariant can stream without a registered type.
    record(Protocol::QProcessSignalError, {int(error)});
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    record(Protocol::QProcessSignalReadyReadStandardOutput);
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    record(Protocol::QProcessSignalReadyReadStandardError);
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    record(Protocol::QProcessSignalFinished, {exitCode, int(exitStatus)});
}

void QProcessSignalReceiver::onReadyRead()
{
    record(Protocol::QProcessSignalReadyRead);
}

void QProcessSignalReceiver::onStarted()
{
    record(Protocol::QProcessSignalStarted);
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    record(Protocol::QProcessSignalStateChanged, {int(newState)});
}

// -- RemoteServerConnection

RemoteServerConnection::RemoteServerConnection(quintptr socketDescriptor,
                                               const QString &authorizationKey, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_authorizationKey(authorizationKey)
{
    // The server prints this name when it leaves the thread behind at shutdown.
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection()
{
    // Normally gone with the end of run(), on the thread they belong to.
    releaseObjects();
}

template <typename T>
void RemoteServerConnection::sendData(QIODevice *device, const T &value)
{
    // The client does not look at which command a reply belongs to; it takes the next packet. A
    // command with a result must therefore be answered exactly once, and with the type that the
    // client reads.
    Protocol::sendPacket(device, Protocol::Reply, Protocol::payload(value));
}

void RemoteServerConnection::waitForData(QLocalSocket *socket)
{
    // Without a process there are no signals to deliver, and a plain blocking wait will do. Both
    // ways of waiting are cut off after one poll interval, so that serve() can look again at the
    // authorization time limit and at a request to stop.
    if (socket->bytesAvailable() == 0 && !m_process) {
        socket->waitForReadyRead(Protocol::PollInterval);
        return;
    }
    // A running process reports through signals, which need this thread's
    // events to be delivered while we wait for the next command.
    runEvents(socket, Protocol::PollInterval, true);
}

bool RemoteServerConnection::runEvents(QLocalSocket *socket, int msecs, bool untilData)
{
    // The loop is local to the call and ends at whichever comes first: the time-out, the loss of
    // the client, a change of the process's state or, if asked for, new data. The return value
    // does not tell these apart; callers check the state themselves. False means that the thread
    // has been told to quit.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    if (untilData)
        connect(socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    // Without this, the start or end of a program would be noticed only when the time slice runs
    // out.
    if (m_process)
        connect(m_process.get(), &QProcess::stateChanged, &loop, &QEventLoop::quit);
    timer.start(msecs);
    // Once the thread is asked to quit, no event loop of it runs again.
    return loop.exec() == 0;
}

bool RemoteServerConnection::waitForProcess(QLocalSocket *socket, bool finish, int msecs)
{
    // QProcess's own waits block without regard to the client: one without
    // limit, for a program that does not end, would hold this thread and the
    // program long after the client has gone, and keep the server from
    // stopping. This thread's event loop waits instead; it delivers the
    // process's signals as QProcess's wait would.
    QProcess *const process = m_process.get();
    // This is a reference, so the loop sees the flag change while events run. The flag is needed
    // because QProcess answers from its present state: a program that started and ended between
    // two commands is no longer running, and QProcess would say false to both waits although both
    // events took place.
    const bool &happened = finish ? m_finishedUnwaited : m_startedUnwaited;
    // A wait is pending only while the event can still come. With no program started, the state is
    // NotRunning and neither kind of wait enters the loop.
    auto pending = [&] {
        return !happened
            && (finish ? process->state() != QProcess::NotRunning
                       : process->state() == QProcess::Starting);
    };
    // As QProcess counts: -1 waits without limit, other negative times not
    // at all.
    const QDeadlineTimer deadline = msecs == -1 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                : QDeadlineTimer(qMax(msecs, 0));
    // The wait goes in slices so that a lost client or a request to stop is noticed within about
    // one poll interval. A time of -5 was raised to 0 above, which has expired already, so the
    // body is skipped.
    while (pending() && !deadline.hasExpired()
           && socket->state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        // An unlimited deadline reports -1 as its remaining time, which selects a full poll
        // interval. With 30 ms left, the slice is 30 ms or the poll interval, whichever is
        // shorter, so the wait does not run past its limit by a whole slice.
        const qint64 remaining = deadline.remainingTime();
        const int slice = int(remaining < 0 ? Protocol::PollInterval
                                            : qMin<qint64>(remaining, Protocol::PollInterval));
        if (!runEvents(socket, slice, false))
            return false;
    }
    // This comes before the check of the connection, so an event that did take place is reported
    // even when a stop was requested during the same slice.
    if (happened)
        return true;
    if (socket->state() != QLocalSocket::ConnectedState || isInterruptionRequested())
        return false;
    // Out of time, or past the point: QProcess's own answer, and the error
    // state it leaves.
    return finish ? process->waitForFinished(0) : process->waitForStarted(0);
}

void RemoteServerConnection::releaseObjects()
{
    // A program the client left running goes with its connection, as it
    // would with "Destroy".
    m_settings.reset();
    // The receiver is deleted along with the process, its parent, so the plain pointer is cleared
    // first and does not outlive what it points to. The same order is kept wherever the process is
    // replaced.
    m_signalReceiver = nullptr;
    m_process.reset();
    m_engine.reset();
}

void RemoteServerConnection::run()
{
    // The socket is made here and not in the constructor, which runs on the server's thread: a
    // socket and its notifications belong to the thread that creates it.
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
                                    QIODevice::ReadWrite)
        || socket.state() != QLocalSocket::ConnectedState) {
        return;
    }

    // Nothing a client sends may take the server down: whatever escapes the
    // handlers ends this connection only.
    try {
        serve(&socket);
    } catch (const std::exception &error) {
        qWarning().noquote() << "Remote connection ended by an error:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Remote connection ended by an unknown error.";
    }

    // This is reached after an exception too. Releasing the objects here keeps it on the thread
    // that made them, while the destructor runs on the server's thread.
    releaseObjects();
    if (socket.state() == QLocalSocket::ConnectedState) {
        // When serve() returned without closing the socket, a reply may still be in its buffer; it
        // gets one poll interval to leave.
        socket.waitForBytesWritten(Protocol::PollInterval);
        socket.close();
    }
}

void RemoteServerConnection::serve(QLocalSocket *socket)
{
    bool authorized = false;
    QElapsedTimer connected;
    // The clock runs from the start of the connection and is not reset by data, so sending a few
    // bytes now and then does not gain a client more time to authorize.
    connected.start();
    const int authorizeTimeout = Protocol::authorizeTimeout();
    // Until the key has been accepted, packets are limited to what an authorization with this key
    // needs. The larger limit for ordinary commands is set after that.
    qint64 maxLength = Protocol::maxAuthorizeLength(m_authorizationKey);
    // The socket takes in no more than one packet of the largest allowed
    // length ahead of us, so a client that streams cannot fill the memory.
    socket->setReadBufferSize(maxLength + 4);

    while (socket->state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        if (!authorized && connected.elapsed() > authorizeTimeout) {
            qDebug().noquote() << "Remote connection did not authorize in time.";
            return;
        }
        QByteArray commandBytes, payload;
        const Protocol::Received received =
            Protocol::receivePacket(socket, &commandBytes, &payload, maxLength);
        // Nothing behind an overlong packet is read: the connection ends here, and run() releases
        // its objects.
        if (received == Protocol::Received::TooLarge) {
            qWarning().noquote() << "Remote connection sent a packet longer than" << maxLength
                                 << "bytes.";
            return;
        }
        // No whole packet is there yet. What has arrived stays in the socket, as the two byte
        // arrays are new in each round, and the loop conditions are checked again after the wait.
        if (received == Protocol::Received::Nothing) {
            waitForData(socket);
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        // This check stands before the decoding, so that the arguments of an unauthorized client
        // are decoded for the authorization command alone.
        if (!authorized && command != QLatin1String(Protocol::Authorize)) {
            socket->close();
            qDebug().noquote() << "Unknown command:" << command;
            return;
        }
        if (command.isEmpty())
            continue;

        // The code from here on reads arguments by position without looking at their number, so it
        // relies on a decoded request to hold every argument that its command takes.
        Protocol::Request request;
        QString error;
        if (!Protocol::decodeRequest(commandBytes, payload, &request, &error)) {
            qWarning().noquote() << "Remote connection sent a damaged" << command
                                 << "packet:" << error;
            return;
        }
        // The raw bytes are let go before the command runs, so that a large write is not held both
        // here and in the decoded arguments for its whole duration.
        payload.clear();
        const QVariantList &arguments = request.arguments;

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            // The reply has to leave before the signal is emitted, because the signal makes the
            // server interrupt its connection threads, this one included. The signal is queued to
            // the server's thread, so this thread does not wait for itself there.
            sendData(socket, true);
            socket->flush();
            socket->close();
            emit shutdownRequested();
            return;
        }

        if (command == QLatin1String(Protocol::Authorize)) {
            // An authorized connection may send this again, and the result then replaces the
            // earlier one: a wrong key ends the connection even at that point.
            authorized = Protocol::keysMatch(m_authorizationKey, arguments.at(0).toString());
            sendData(socket, authorized);
            socket->flush();
            if (!authorized) {
                // The refusal gets one poll interval to go out, so that the client can read false
                // instead of only finding the connection closed.
                socket->waitForBytesWritten(Protocol::PollInterval);
                socket->close();
                return;
            }
            maxLength = Protocol::MaxPacketLength;
            // The buffer has to grow along with the limit. A packet stays in the socket until it
            // is complete, so one that is larger than the buffer would never become complete and
            // the loop would wait on.
            socket->setReadBufferSize(maxLength + 4);
            continue;
        }

        // Creating a kind that exists already replaces the old object. No branch sends a reply,
        // and an unknown kind is passed over, so the client learns nothing of the outcome here.
        if (command == QLatin1String(Protocol::Create)) {
            const QString kind = arguments.at(0).toString();
            if (kind == QLatin1String(Protocol::KindQSettings)) {
                const Protocol::Refusal refusal = Protocol::checkArguments(command, arguments);
                if (refusal.isRefused()) {
                    // "Create" has no reply to carry the refusal, and without
                    // the object the settings commands that follow could not
                    // be answered: the connection ends, as for damage.
                    qWarning().noquote() << "Remote connection asked for settings that"
                                         << "cannot be made:" << refusal.reason;
                    return;
                }
                // Argument 0 is the kind, so the settings' own arguments begin at 1.
                m_settings.reset(PermissionSettings::fromCreateArguments(arguments.mid(1)));
            } else if (kind == QLatin1String(Protocol::KindQProcess)) {
                m_signalReceiver = nullptr;
                m_process.reset(new QProcess);
                m_signalReceiver = new QProcessSignalReceiver(m_process.get());
                // The flags belong to the connection, not to the process object, so those of a
                // process that has just been replaced must not carry over to the new one.
                m_startedUnwaited = m_finishedUnwaited = false;
                // With the process as context object, the two lambdas are disconnected when it is
                // deleted. They run on this thread, the same one that reads the flags, so the
                // flags need no lock.
                connect(m_process.get(), &QProcess::started, m_process.get(), [this] { m_startedUnwaited = true; });
                connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), m_process.get(),
                        [this] { m_finishedUnwaited = true; });
            } else if (kind == QLatin1String(Protocol::KindQAbstractFileEngine)) {
                // The engine starts without a file name; the client names the file with a later
                // command, and that has to come before it opens or queries the file.
                m_engine.reset(new QFSFileEngine);
            }
            continue;
        }

        // Destroying one object ends the whole connection, whatever the kind: after the return,
        // run() releases the others as well. A client therefore sends this last.
        if (command == QLatin1String(Protocol::Destroy)) {
            const QString kind = arguments.at(0).toString();
            if (kind == QLatin1String(Protocol::KindQSettings)) {
                m_settings.reset();
            } else if (kind == QLatin1String(Protocol::KindQProcess)) {
                m_signalReceiver = nullptr;
                m_process.reset();
            } else if (kind == QLatin1String(Protocol::KindQAbstractFileEngine)) {
                m_engine.reset();
            }
            return;
        }

        // This is answered here and not in handleQProcess(), which returns without a reply when
        // there is no process.
        if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            if (m_signalReceiver) {
                QMutexLocker _(&m_signalReceiver->m_lock);
                sendData(socket, m_signalReceiver->m_receivedSignals);
                socket->flush();
                // Clearing under the same lock as the sending hands each recorded signal out once;
                // later ones wait for the next request.
                m_signalReceiver->m_receivedSignals.clear();
            } else {
                // Nothing recorded without a process: an empty list keeps a
                // waiting client from blocking.
                sendData(socket, QVariantList());
                socket->flush();
            }
            continue;
        }

        // The beginning of a command's name selects its handler, so a new command has to start
        // with the name of its kind to be found.
        if (command.startsWith(QLatin1String(Protocol::KindQProcess)))
            handleQProcess(socket, command, arguments);
        else if (command.startsWith(QLatin1String(Protocol::KindQSettings)))
            handleQSettings(socket, command, arguments, m_settings.get());
        else if (command.startsWith(QLatin1String(Protocol::KindQAbstractFileEngine)))
            handleQFSFileEngine(socket, command, arguments);
        else
            qDebug().noquote() << "Unknown command:" << command;
        // The handlers only queue their reply. Flushing here starts it on its way before the loop
        // goes back to waiting for the client.
        socket->flush();
    }
}

void RemoteServerConnection::handleQProcess(QLocalSocket *socket, const QString &command,
                                            const QVariantList &arguments)
{
    // A detached start needs no process object, so it is handled before the check for one.
    if (command == QLatin1String(Protocol::QProcessStartDetached)) {
        qint64 pid = -1;
        const bool success = Korvex::startDetachedProcess(
            arguments.at(0).toString(), arguments.at(1).toStringList(), arguments.at(2).toString(),
            &pid);
        // This reply carries two values in one packet, the success and the process id, which the
        // client reads as a pair. The id is preset to -1 for a start that fails.
        Protocol::sendPacket(socket, Protocol::Reply, Protocol::payload(success, pid));
        return;
    }

    QProcess *const process = m_process.get();
    if (!process) {
        // The client always creates the process first; without one there is
        // nothing to run the command on.
        return;
    }
    // A refused command that has a result has been answered by now, so there is nothing left to
    // send. The casts from integers to Qt's enums further down do no checking of their own and
    // depend on this step.
    if (refused(socket, command, arguments))
        return;

    if (command == QLatin1String(Protocol::QProcessCloseWriteChannel)) {
        process->closeWriteChannel();
    } else if (command == QLatin1String(Protocol::QProcessExitCode)) {
        // Integers and enums are sent as qint32 throughout, which fixes their width in the stream;
        // the client has to read them with the same width.
        sendData(socket, qint32(process->exitCode()));
    } else if (command == QLatin1String(Protocol::QProcessExitStatus)) {
        sendData(socket, qint32(process->exitStatus()));
    } else if (command == QLatin1String(Protocol::QProcessKill)) {
        process->kill();
    } else if (command == QLatin1String(Protocol::QProcessReadAll)) {
        // This reads the current read channel only, the one that the set-channel command selects.
        sendData(socket, process->readAll());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardOutput)) {
        sendData(socket, process->readAllStandardOutput());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardError)) {
        sendData(socket, process->readAllStandardError());
    } else if (command == QLatin1String(Protocol::QProcessSetWorkingDirectory)) {
        process->setWorkingDirectory(arguments.at(0).toString());
    } else if (command == QLatin1String(Protocol::QProcessSetEnvironment)) {
        process->setEnvironment(arguments.at(0).toStringList());
    } else if (command == QLatin1String(Protocol::QProcessEnvironment)) {
        sendData(socket, process->environment());
    } else if (command == QLatin1String(Protocol::QProcessStart3)) {
        // The flags are cleared before the start, not after it, because signals may be emitted
        // while start() runs. A flag left from an earlier run would make the next wait return true
        // at once.
        m_startedUnwaited = m_finishedUnwaited = false;
        process->start(arguments.at(0).toString(), arguments.at(1).toStringList(),
                       QIODevice::OpenMode(arguments.at(2).toInt()));
    } else if (command == QLatin1String(Protocol::QProcessStart2)) {
        m_startedUnwaited = m_finishedUnwaited = false;
        // This overload takes the program and its arguments as one string, which QProcess splits
        // itself. Qt marks it as deprecated, so the warning is turned off for this call.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        process->start(arguments.at(0).toString(), QIODevice::OpenMode(arguments.at(1).toInt()));
        QT_WARNING_POP
    } else if (command == QLatin1String(Protocol::QProcessState)) {
        sendData(socket, qint32(process->state()));
    } else if (command == QLatin1String(Protocol::QProcessTerminate)) {
        process->terminate();
    } else if (command == QLatin1String(Protocol::QProcessWaitForFinished)) {
        const bool finished = waitForProcess(socket, true, arguments.at(0).toInt());
        // The end has now been reported, and the start is covered by it, so both flags go. If the
        // client waits for the end once more without a new start, QProcess answers, with false for
        // a program that is not running.
        m_finishedUnwaited = false;
        m_startedUnwaited = false;
        // The client may have gone during the wait; then there is nobody to answer, and serve()
        // leaves its loop.
        if (socket->state() == QLocalSocket::ConnectedState)
            sendData(socket, finished);
    } else if (command == QLatin1String(Protocol::QProcessWaitForStarted)) {
        const bool started = waitForProcess(socket, false, arguments.at(0).toInt());
        // Only the start counts as reported. If a program started and ended within 20 ms, this
        // wait says true, and a following wait for the end still says true through the other flag.
        m_startedUnwaited = false;
        if (socket->state() == QLocalSocket::ConnectedState)
            sendData(socket, started);
    } else if (command == QLatin1String(Protocol::QProcessWorkingDirectory)) {
        sendData(socket, process->workingDirectory());
    } else if (command == QLatin1String(Protocol::QProcessErrorString)) {
        sendData(socket, process->errorString());
    } else if (command == QLatin1String(Protocol::QProcessReadChannel)) {
        sendData(socket, qint32(process->readChannel()));
    } else if (command == QLatin1String(Protocol::QProcessSetReadChannel)) {
        process->setReadChannel(QProcess::ProcessChannel(arguments.at(0).toInt()));
    } else if (command == QLatin1String(Protocol::QProcessWrite)) {
        const QByteArray bytes = arguments.at(0).toByteArray();
        // The result is the number of bytes QProcess has taken into its buffer, or -1. The program
        // gets them as this thread's events run, which waitForData() sees to between commands.
        sendData(socket, process->write(bytes));
    } else if (command == QLatin1String(Protocol::QProcessProcessChannelMode)) {
        sendData(socket, qint32(process->processChannelMode()));
    } else if (command == QLatin1String(Protocol::QProcessSetProcessChannelMode)) {
        process->setProcessChannelMode(QProcess::ProcessChannelMode(arguments.at(0).toInt()));
    } else if (command == QLatin1String(Protocol::QProcessSetNativeArguments)) {
        // Native arguments exist on Windows only; elsewhere they mean nothing.
#ifdef Q_OS_WIN
        process->setNativeArguments(arguments.at(0).toString());
#endif
    } else {
        qDebug().noquote() << "Unknown QProcess command:" << command;
    }
}

void RemoteServerConnection::handleQSettings(QIODevice *socket, const QString &command,
                                             const QVariantList &arguments,
                                             PermissionSettings *settings)
{
    if (!settings || refused(socket, command, arguments))
        return;

    if (command == QLatin1String(Protocol::QSettingsAllKeys)) {
        sendData(socket, settings->allKeys());
    } else if (command == QLatin1String(Protocol::QSettingsBeginGroup)) {
        // The settings object keeps its group and array between commands, so the keys in later
        // commands are relative to them. This works because commands run strictly in the order
        // they were sent.
        settings->beginGroup(arguments.at(0).toString());
    } else if (command == QLatin1String(Protocol::QSettingsBeginWriteArray)) {
        // A size of -1 has QSettings work the size out from the indexes that are written.
        settings->beginWriteArray(arguments.at(0).toString(), arguments.at(1).toInt());
    } else if (command == QLatin1String(Protocol::QSettingsBeginReadArray)) {
        // Unlike the start of a write, the start of a read has a reply, the number of entries,
        // which the client needs for its loop.
        sendData(socket, qint32(settings->beginReadArray(arguments.at(0).toString())));
    } else if (command == QLatin1String(Protocol::QSettingsChildGroups)) {
        sendData(socket, settings->childGroups());
    } else if (command == QLatin1String(Protocol::QSettingsChildKeys)) {
        sendData(socket, settings->childKeys());
    } else if (command == QLatin1String(Protocol::QSettingsClear)) {
        settings->clear();
    } else if (command == QLatin1String(Protocol::QSettingsContains)) {
        sendData(socket, settings->contains(arguments.at(0).toString()));
    } else if (command == QLatin1String(Protocol::QSettingsEndArray)) {
        settings->endArray();
    } else if (command == QLatin1String(Protocol::QSettingsEndGroup)) {
        settings->endGroup();
    } else if (command == QLatin1String(Protocol::QSettingsFallbacksEnabled)) {
        sendData(socket, settings->fallbacksEnabled());
    } else if (command == QLatin1String(Protocol::QSettingsFileName)) {
        sendData(socket, settings->fileName());
    } else if (command == QLatin1String(Protocol::QSettingsGroup)) {
        sendData(socket, settings->group());
    } else if (command == QLatin1String(Protocol::QSettingsIsWritable)) {
        sendData(socket, settings->isWritable());
    } else if (command == QLatin1String(Protocol::QSettingsRemove)) {
        settings->remove(arguments.at(0).toString());
    } else if (command == QLatin1String(Protocol::QSettingsSetArrayIndex)) {
        settings->setArrayIndex(arguments.at(0).toInt());
    } else if (command == QLatin1String(Protocol::QSettingsSetFallbacksEnabled)) {
        settings->setFallbacksEnabled(arguments.at(0).toBool());
    } else if (command == QLatin1String(Protocol::QSettingsStatus)) {
        sendData(socket, qint32(settings->status()));
    } else if (command == QLatin1String(Protocol::QSettingsSync)) {
        settings->sync();
    } else if (command == QLatin1String(Protocol::QSettingsSetValue)) {
        // Writing has no reply. A client that wants to know whether it worked has to ask for the
        // status, usually after a sync.
        settings->setValue(arguments.at(0).toString(), arguments.at(1));
    } else if (command == QLatin1String(Protocol::QSettingsValue)) {
        // The second argument is the default, which comes back when the key does not exist.
        sendData(socket, settings->value(arguments.at(0).toString(), arguments.at(1)));
    } else if (command == QLatin1String(Protocol::QSettingsOrganizationName)) {
        sendData(socket, settings->organizationName());
    } else if (command == QLatin1String(Protocol::QSettingsApplicationName)) {
        sendData(socket, settings->applicationName());
    } else if (!command.isEmpty()) {
        qDebug().noquote() << "Unknown QSettings command:" << command;
    }
}

void RemoteServerConnection::sendRead(QIODevice *socket, bool line, qint64 maxlen)
{
    // No more than one piece per packet (the client asks again for the rest),
    // and no more than the file still holds: the buffer is sized by the file,
    // not by the length asked for. Where the file's size says nothing
    // (devices, pipes), the read goes in small steps.
    QAbstractFileEngine *const engine = m_engine.get();
    const qint64 Step = 64 * 1024;
    const qint64 wanted = qMin<qint64>(maxlen, Protocol::MaxDataPiece);
    // For an ordinary file this is what lies between the position and the end. A position beyond
    // the end would give a negative number, which is raised to 0.
    const qint64 left =
        engine->isSequential() ? 0 : qMax<qint64>(0, engine->size() - engine->pos());
    QByteArray buffer;
    // Asked for 1,000,000 bytes with 1,000 left in the file, this reserves 1,000 plus one step of
    // 65,536, not the million.
    buffer.reserve(int(qMin(wanted, left + Step)));
    qint64 result = 0;
    qint64 total = 0;
    while (total < wanted) {
        // In that example the first piece is 1,000 bytes. After it, left is no longer above total,
        // so a step of 65,536 is tried, which reads 0 bytes at the end of the file and stops the
        // loop. That extra read also picks up data added since the size was taken.
        const qint64 piece = qMin(wanted - total, left > total ? left - total : Step);
        buffer.resize(int(total + piece));
        const qint64 count = line ? engine->readLine(buffer.data() + total, piece)
                                  : engine->read(buffer.data() + total, piece);
        if (count < 0) {
            // An error counts only when nothing was read before it. If it follows 65,536 good
            // bytes, those are delivered as a success.
            if (total == 0)
                result = -1;
            break;
        }
        total += count;
        // A line ends with its read; a short read is the end for now.
        if (line || count < piece)
            break;
    }
    // Zero here means that no error was noted, so the count becomes the result; at the end of the
    // file it stays 0, with an empty buffer.
    if (result == 0)
        result = total;
    // The buffer was enlarged for a full piece before each read; this cuts off the part that was
    // not filled.
    buffer.resize(int(total));

    // The stream form of a byte array is its length, then its bytes.
    Protocol::sendPacket(socket, Protocol::Reply, Protocol::payload(result, quint32(buffer.size())),
                         buffer);
}

void RemoteServerConnection::handleQFSFileEngine(QIODevice *socket, const QString &command,
                                                 const QVariantList &arguments)
{
    QAbstractFileEngine *const engine = m_engine.get();
    if (!engine || refused(socket, command, arguments))
        return;

    // The engine keeps the open file and its position between commands, so reads, writes and seeks
    // build on the ones before them.
    if (command == QLatin1String(Protocol::QAbstractFileEngineAtEnd)) {
        sendData(socket, engine->atEnd());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCaseSensitive)) {
        sendData(socket, engine->caseSensitive());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineClose)) {
        sendData(socket, engine->close());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCopy)) {
        sendData(socket, engine->copy(arguments.at(0).toString()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineEntryList)) {
        sendData(socket, engine->entryList(QDir::Filters(arguments.at(0).toInt()),
                                           arguments.at(1).toStringList()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineError)) {
        sendData(socket, qint32(engine->error()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineErrorString)) {
        sendData(socket, engine->errorString());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileFlags)) {
        sendData(socket, qint32(engine->fileFlags(
                             QAbstractFileEngine::FileFlags(arguments.at(0).toInt()))));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileName)) {
        sendData(socket,
                 engine->fileName(QAbstractFileEngine::FileName(arguments.at(0).toInt())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFlush)) {
        sendData(socket, engine->flush());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineHandle)) {
        // The number is a descriptor of the server's process, so the client cannot use it for file
        // access of its own.
        sendData(socket, qint32(engine->handle()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsRelativePath)) {
        sendData(socket, engine->isRelativePath());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsSequential)) {
        sendData(socket, engine->isSequential());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineLink)) {
        sendData(socket, engine->link(arguments.at(0).toString()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineMkdir)) {
        sendData(socket, engine->mkdir(arguments.at(0).toString(), arguments.at(1).toBool()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOpen)) {
        sendData(socket, engine->open(QIODevice::OpenMode(arguments.at(0).toInt())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwner)) {
        sendData(socket,
                 engine->owner(QAbstractFileEngine::FileOwner(arguments.at(0).toInt())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwnerId)) {
        sendData(socket, qint32(engine->ownerId(
                             QAbstractFileEngine::FileOwner(arguments.at(0).toInt()))));
    } else if (command == QLatin1String(Protocol::QAbstractFileEnginePos)) {
        sendData(socket, qint64(engine->pos()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRead)) {
        sendRead(socket, false, arguments.at(0).toLongLong());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineReadLine)) {
        // A line gets a single read, so one that is longer than the piece comes back in part,
        // without its line end, and the client has to ask again for the rest.
        sendRead(socket, true, arguments.at(0).toLongLong());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRemove)) {
        sendData(socket, engine->remove());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRename)) {
        sendData(socket, engine->rename(arguments.at(0).toString()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRmdir)) {
        sendData(socket, engine->rmdir(arguments.at(0).toString(), arguments.at(1).toBool()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSeek)) {
        sendData(socket, engine->seek(arguments.at(0).toLongLong()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetFileName)) {
        // Naming the file has no reply, unlike the commands around it; a wrong name shows only
        // when the file is used.
        engine->setFileName(arguments.at(0).toString());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetPermissions)) {
        sendData(socket, engine->setPermissions(uint(arguments.at(0).toInt())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetSize)) {
        sendData(socket, engine->setSize(arguments.at(0).toLongLong()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSize)) {
        sendData(socket, qint64(engine->size()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSupportsExtension)
               || command == QLatin1String(Protocol::QAbstractFileEngineExtension)) {
        // Clients answer these locally and never send them.
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineWrite)) {
        // The array is kept in a variable so that the pointer and the size passed on belong to the
        // same data and stay valid during the write. The result may be less than the size, or -1
        // on failure.
        const QByteArray bytes = arguments.at(0).toByteArray();
        sendData(socket, qint64(engine->write(bytes.constData(), bytes.size())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSyncToDisk)) {
        sendData(socket, engine->syncToDisk());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRenameOverwrite)) {
        sendData(socket, engine->renameOverwrite(arguments.at(0).toString()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileTime)) {
        sendData(socket,
                 engine->fileTime(QAbstractFileEngine::FileTime(arguments.at(0).toInt())));
    } else if (!command.isEmpty()) {
        qDebug().noquote() << "Unknown QAbstractFileEngine command:" << command;
    }
}

} // namespace Korvex
