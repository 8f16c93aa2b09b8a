#include "remote/remoteserverconnection.h"
#include "remote/remoteserverconnection_p.h"

#include "remote/permissionsettings.h"
#include "remote/protocol.h"

#include "foundation/utils.h"

#include <private/qfsfileengine_p.h>

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QLocalSocket>
#include <QScopedPointer>
#include <QTimer>

#include <limits>

namespace Korvex {

// -- QProcessSignalReceiver

QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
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
    connect(process, &QIODevice::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

void QProcessSignalReceiver::record(const char *name, const QVariantList &arguments)
{
    QMutexLocker _(&m_lock);
    m_receivedSignals.append(QString::fromLatin1(name));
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
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection() = default;

template <typename T>
void RemoteServerConnection::sendData(QIODevice *device, const T &value)
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setVersion(Protocol::StreamVersion);
        stream << value;
    }
    Protocol::sendPacket(device, Protocol::Reply, payload);
}

void RemoteServerConnection::waitForData(QLocalSocket *socket)
{
    if (socket->bytesAvailable() == 0 && !m_process) {
        socket->waitForReadyRead(Protocol::PollInterval);
        return;
    }
    // A running process reports through signals, which need this thread's
    // events to be delivered while we wait for the next command.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    connect(socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    timer.start(Protocol::PollInterval);
    loop.exec();
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
                                    QIODevice::ReadWrite)
        || socket.state() != QLocalSocket::ConnectedState) {
        return;
    }

    bool authorized = false;
    QScopedPointer<PermissionSettings> settings;

    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        QByteArray commandBytes, payload;
        if (!Protocol::receivePacket(&socket, &commandBytes, &payload)) {
            waitForData(&socket);
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QBuffer buffer(&payload);
        buffer.open(QIODevice::ReadOnly);
        QDataStream stream(&buffer);
        stream.setVersion(Protocol::StreamVersion);

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            sendData(&socket, true);
            socket.flush();
            socket.close();
            emit shutdownRequested();
            break;
        }

        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = Protocol::keysMatch(m_authorizationKey, key);
            sendData(&socket, authorized);
            socket.flush();
            if (!authorized) {
                socket.waitForBytesWritten(Protocol::PollInterval);
                socket.close();
                break;
            }
            continue;
        }

        if (!authorized) {
            socket.close();
            qDebug().noquote() << "Unknown command:" << command;
            break;
        }

        if (command.isEmpty())
            continue;

        if (command == QLatin1String(Protocol::Create)) {
            QString kind;
            stream >> kind;
            if (kind == QLatin1String(Protocol::KindQSettings)) {
                QVariantList arguments;
                for (int i = 0; i < 5; ++i) {
                    QVariant value;
                    stream >> value;
                    arguments.append(value);
                }
                settings.reset(PermissionSettings::fromCreateArguments(arguments));
            } else if (kind == QLatin1String(Protocol::KindQProcess)) {
                if (m_process)
                    m_process->deleteLater();
                m_process = new QProcess;
                m_signalReceiver = new QProcessSignalReceiver(m_process);
            } else if (kind == QLatin1String(Protocol::KindQAbstractFileEngine)) {
                delete m_engine;
                m_engine = new QFSFileEngine;
            }
            continue;
        }

        if (command == QLatin1String(Protocol::Destroy)) {
            QString kind;
            stream >> kind;
            if (kind == QLatin1String(Protocol::KindQSettings)) {
                settings.reset();
            } else if (kind == QLatin1String(Protocol::KindQProcess)) {
                if (m_signalReceiver) {
                    QMutexLocker _(&m_signalReceiver->m_lock);
                    m_signalReceiver->m_receivedSignals.clear();
                }
                if (m_process)
                    m_process->deleteLater();
                m_process = nullptr;
                m_signalReceiver = nullptr;
            } else if (kind == QLatin1String(Protocol::KindQAbstractFileEngine)) {
                delete m_engine;
                m_engine = nullptr;
            }
            break;
        }

        if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            if (m_signalReceiver) {
                QMutexLocker _(&m_signalReceiver->m_lock);
                sendData(&socket, m_signalReceiver->m_receivedSignals);
                socket.flush();
                m_signalReceiver->m_receivedSignals.clear();
            } else {
                // Nothing recorded without a process: an empty list keeps a
                // waiting client from blocking.
                sendData(&socket, QVariantList());
                socket.flush();
            }
            continue;
        }

        if (command.startsWith(QLatin1String(Protocol::KindQProcess)))
            handleQProcess(&socket, command, stream);
        else if (command.startsWith(QLatin1String(Protocol::KindQSettings)))
            handleQSettings(&socket, command, stream, settings.data());
        else if (command.startsWith(QLatin1String(Protocol::KindQAbstractFileEngine)))
            handleQFSFileEngine(&socket, command, stream);
        else
            qDebug().noquote() << "Unknown command:" << command;
        socket.flush();
    }

    settings.reset();
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForBytesWritten(Protocol::PollInterval);
        socket.close();
    }
}

void RemoteServerConnection::handleQProcess(QIODevice *socket, const QString &command,
                                            QDataStream &data)
{
    if (command == QLatin1String(Protocol::QProcessStartDetached)) {
        QString program, workingDirectory;
        QStringList arguments;
        data >> program;
        data >> arguments;
        data >> workingDirectory;
        qint64 pid = -1;
        const bool success = Korvex::startDetachedProcess(program, arguments, workingDirectory,
                                                          &pid);
        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(Protocol::StreamVersion);
            stream << success;
            stream << pid;
        }
        Protocol::sendPacket(socket, Protocol::Reply, payload);
        return;
    }

    QProcess *const process = m_process;
    if (!process) {
        // The client always creates the process first; without one there is
        // nothing to run the command on.
        return;
    }

    if (command == QLatin1String(Protocol::QProcessCloseWriteChannel)) {
        process->closeWriteChannel();
    } else if (command == QLatin1String(Protocol::QProcessExitCode)) {
        sendData(socket, qint32(process->exitCode()));
    } else if (command == QLatin1String(Protocol::QProcessExitStatus)) {
        sendData(socket, qint32(process->exitStatus()));
    } else if (command == QLatin1String(Protocol::QProcessKill)) {
        process->kill();
    } else if (command == QLatin1String(Protocol::QProcessReadAll)) {
        sendData(socket, process->readAll());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardOutput)) {
        sendData(socket, process->readAllStandardOutput());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardError)) {
        sendData(socket, process->readAllStandardError());
    } else if (command == QLatin1String(Protocol::QProcessSetWorkingDirectory)) {
        QString directory;
        data >> directory;
        process->setWorkingDirectory(directory);
    } else if (command == QLatin1String(Protocol::QProcessSetEnvironment)) {
        QStringList environment;
        data >> environment;
        process->setEnvironment(environment);
    } else if (command == QLatin1String(Protocol::QProcessEnvironment)) {
        sendData(socket, process->environment());
    } else if (command == QLatin1String(Protocol::QProcessStart3)) {
        QString program;
        QStringList arguments;
        qint32 mode = 0;
        data >> program;
        data >> arguments;
        data >> mode;
        process->start(program, arguments, QIODevice::OpenMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessStart2)) {
        QString program;
        qint32 mode = 0;
        data >> program;
        data >> mode;
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        process->start(program, QIODevice::OpenMode(mode));
        QT_WARNING_POP
    } else if (command == QLatin1String(Protocol::QProcessState)) {
        sendData(socket, qint32(process->state()));
    } else if (command == QLatin1String(Protocol::QProcessTerminate)) {
        process->terminate();
    } else if (command == QLatin1String(Protocol::QProcessWaitForFinished)) {
        qint32 msecs = 0;
        data >> msecs;
        sendData(socket, process->waitForFinished(msecs));
    } else if (command == QLatin1String(Protocol::QProcessWaitForStarted)) {
        qint32 msecs = 0;
        data >> msecs;
        sendData(socket, process->waitForStarted(msecs));
    } else if (command == QLatin1String(Protocol::QProcessWorkingDirectory)) {
        sendData(socket, process->workingDirectory());
    } else if (command == QLatin1String(Protocol::QProcessErrorString)) {
        sendData(socket, process->errorString());
    } else if (command == QLatin1String(Protocol::QProcessReadChannel)) {
        sendData(socket, qint32(process->readChannel()));
    } else if (command == QLatin1String(Protocol::QProcessSetReadChannel)) {
        qint32 channel = 0;
        data >> channel;
        process->setReadChannel(QProcess::ProcessChannel(channel));
    } else if (command == QLatin1String(Protocol::QProcessWrite)) {
        QByteArray bytes;
        data >> bytes;
        sendData(socket, process->write(bytes, bytes.size()));
    } else if (command == QLatin1String(Protocol::QProcessProcessChannelMode)) {
        sendData(socket, qint32(process->processChannelMode()));
    } else if (command == QLatin1String(Protocol::QProcessSetProcessChannelMode)) {
        qint32 mode = 0;
        data >> mode;
        process->setProcessChannelMode(QProcess::ProcessChannelMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessSetNativeArguments)) {
        QString arguments;
        data >> arguments;
        // Native arguments exist on Windows only; elsewhere they mean nothing.
#ifdef Q_OS_WIN
        process->setNativeArguments(arguments);
#endif
    } else {
        qDebug().noquote() << "Unknown QProcess command:" << command;
    }
}

void RemoteServerConnection::handleQSettings(QIODevice *socket, const QString &command,
                                             QDataStream &data, PermissionSettings *settings)
{
    if (!settings)
        return;

    if (command == QLatin1String(Protocol::QSettingsAllKeys)) {
        sendData(socket, settings->allKeys());
    } else if (command == QLatin1String(Protocol::QSettingsBeginGroup)) {
        QString prefix;
        data >> prefix;
        settings->beginGroup(prefix);
    } else if (command == QLatin1String(Protocol::QSettingsBeginWriteArray)) {
        QString prefix;
        qint32 size = 0;
        data >> prefix;
        data >> size;
        settings->beginWriteArray(prefix, size);
    } else if (command == QLatin1String(Protocol::QSettingsBeginReadArray)) {
        QString prefix;
        data >> prefix;
        sendData(socket, qint32(settings->beginReadArray(prefix)));
    } else if (command == QLatin1String(Protocol::QSettingsChildGroups)) {
        sendData(socket, settings->childGroups());
    } else if (command == QLatin1String(Protocol::QSettingsChildKeys)) {
        sendData(socket, settings->childKeys());
    } else if (command == QLatin1String(Protocol::QSettingsClear)) {
        settings->clear();
    } else if (command == QLatin1String(Protocol::QSettingsContains)) {
        QString key;
        data >> key;
        sendData(socket, settings->contains(key));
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
        QString key;
        data >> key;
        settings->remove(key);
    } else if (command == QLatin1String(Protocol::QSettingsSetArrayIndex)) {
        qint32 index = 0;
        data >> index;
        settings->setArrayIndex(index);
    } else if (command == QLatin1String(Protocol::QSettingsSetFallbacksEnabled)) {
        bool enabled = false;
        data >> enabled;
        settings->setFallbacksEnabled(enabled);
    } else if (command == QLatin1String(Protocol::QSettingsStatus)) {
        sendData(socket, qint32(settings->status()));
    } else if (command == QLatin1String(Protocol::QSettingsSync)) {
        settings->sync();
    } else if (command == QLatin1String(Protocol::QSettingsSetValue)) {
        QString key;
        QVariant value;
        data >> key;
        data >> value;
        settings->setValue(key, value);
    } else if (command == QLatin1String(Protocol::QSettingsValue)) {
        QString key;
        QVariant defaultValue;
        data >> key;
        data >> defaultValue;
        sendData(socket, settings->value(key, defaultValue));
    } else if (command == QLatin1String(Protocol::QSettingsOrganizationName)) {
        sendData(socket, settings->organizationName());
    } else if (command == QLatin1String(Protocol::QSettingsApplicationName)) {
        sendData(socket, settings->applicationName());
    } else if (!command.isEmpty()) {
        qDebug().noquote() << "Unknown QSettings command:" << command;
    }
}

void RemoteServerConnection::handleQFSFileEngine(QIODevice *socket, const QString &command,
                                                 QDataStream &data)
{
    QAbstractFileEngine *const engine = m_engine;
    if (!engine)
        return;

    if (command == QLatin1String(Protocol::QAbstractFileEngineAtEnd)) {
        sendData(socket, engine->atEnd());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCaseSensitive)) {
        sendData(socket, engine->caseSensitive());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineClose)) {
        sendData(socket, engine->close());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCopy)) {
        QString newName;
        data >> newName;
        sendData(socket, engine->copy(newName));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineEntryList)) {
        qint32 filters = 0;
        QStringList filterNames;
        data >> filters;
        data >> filterNames;
        sendData(socket, engine->entryList(QDir::Filters(filters), filterNames));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineError)) {
        sendData(socket, qint32(engine->error()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineErrorString)) {
        sendData(socket, engine->errorString());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileFlags)) {
        qint32 flags = 0;
        data >> flags;
        sendData(socket,
                 qint32(engine->fileFlags(QAbstractFileEngine::FileFlags(flags))));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileName)) {
        qint32 kind = 0;
        data >> kind;
        sendData(socket, engine->fileName(QAbstractFileEngine::FileName(kind)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFlush)) {
        sendData(socket, engine->flush());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineHandle)) {
        sendData(socket, qint32(engine->handle()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsRelativePath)) {
        sendData(socket, engine->isRelativePath());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsSequential)) {
        sendData(socket, engine->isSequential());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineLink)) {
        QString newName;
        data >> newName;
        sendData(socket, engine->link(newName));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineMkdir)) {
        QString dirName;
        bool createParents = false;
        data >> dirName;
        data >> createParents;
        sendData(socket, engine->mkdir(dirName, createParents));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOpen)) {
        qint32 mode = 0;
        data >> mode;
        sendData(socket, engine->open(QIODevice::OpenMode(mode)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwner)) {
        qint32 owner = 0;
        data >> owner;
        sendData(socket, engine->owner(QAbstractFileEngine::FileOwner(owner)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwnerId)) {
        qint32 owner = 0;
        data >> owner;
        sendData(socket, qint32(engine->ownerId(QAbstractFileEngine::FileOwner(owner))));
    } else if (command == QLatin1String(Protocol::QAbstractFileEnginePos)) {
        sendData(socket, qint64(engine->pos()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRead)
               || command == QLatin1String(Protocol::QAbstractFileEngineReadLine)) {
        qint64 maxlen = 0;
        data >> maxlen;
        // The whole buffer goes back; a length the data stream cannot carry
        // is cut to what it can.
        maxlen = qBound<qint64>(0, maxlen, std::numeric_limits<int>::max() - 64);
        QByteArray buffer(int(maxlen), '\0');
        const qint64 result = command == QLatin1String(Protocol::QAbstractFileEngineRead)
            ? engine->read(buffer.data(), maxlen)
            : engine->readLine(buffer.data(), maxlen);
        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(Protocol::StreamVersion);
            stream << result;
            stream << buffer;
        }
        Protocol::sendPacket(socket, Protocol::Reply, payload);
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRemove)) {
        sendData(socket, engine->remove());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRename)) {
        QString newName;
        data >> newName;
        sendData(socket, engine->rename(newName));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRmdir)) {
        QString dirName;
        bool recurse = false;
        data >> dirName;
        data >> recurse;
        sendData(socket, engine->rmdir(dirName, recurse));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSeek)) {
        qint64 offset = 0;
        data >> offset;
        sendData(socket, engine->seek(offset));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetFileName)) {
        QString fileName;
        data >> fileName;
        engine->setFileName(fileName);
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetPermissions)) {
        qint32 permissions = 0;
        data >> permissions;
        sendData(socket, engine->setPermissions(uint(permissions)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetSize)) {
        qint64 size = 0;
        data >> size;
        sendData(socket, engine->setSize(size));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSize)) {
        sendData(socket, qint64(engine->size()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSupportsExtension)
               || command == QLatin1String(Protocol::QAbstractFileEngineExtension)) {
        // Clients answer these locally and never send them.
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineWrite)) {
        QByteArray bytes;
        data >> bytes;
        sendData(socket, qint64(engine->write(bytes.constData(), bytes.size())));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSyncToDisk)) {
        sendData(socket, engine->syncToDisk());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRenameOverwrite)) {
        QString newName;
        data >> newName;
        sendData(socket, engine->renameOverwrite(newName));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileTime)) {
        qint32 time = 0;
        data >> time;
        sendData(socket, engine->fileTime(QAbstractFileEngine::FileTime(time)));
    } else if (!command.isEmpty()) {
        qDebug().noquote() << "Unknown QAbstractFileEngine command:" << command;
    }
}

} // namespace Korvex
