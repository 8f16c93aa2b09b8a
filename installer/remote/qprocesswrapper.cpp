#include "qprocesswrapper.h"

#include <utils.h>

#include <QDir>

namespace Korvex {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    qRegisterMetaType<QProcess::ProcessState>();

    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    m_timer.start();

    connect(&m_process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(&m_process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(&m_process, &QIODevice::readChannelFinished, this,
            &QProcessWrapper::readChannelFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            &QProcessWrapper::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
            &QProcessWrapper::readyReadStandardError);
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessWrapper::finished);
    connect(&m_process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(&m_process, &QProcess::started, this, &QProcessWrapper::started);
    connect(&m_process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    m_timer.stop();
}

void QProcessWrapper::closeWriteChannel()
{
    m_process.closeWriteChannel();
}

QString QProcessWrapper::errorString() const
{
    return m_process.errorString();
}

int QProcessWrapper::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return m_process.exitStatus();
}

QByteArray QProcessWrapper::readAll()
{
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return m_process.readAllStandardError();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return m_process.readAllStandardOutput();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    m_process.setEnvironment(environment);
}

void QProcessWrapper::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    m_process.setProcessChannelMode(mode);
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    m_process.setWorkingDirectory(dir);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
                            QIODevice::OpenMode mode)
{
    m_process.start(program, arguments, mode);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return m_process.state();
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return m_process.waitForFinished(msecs);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return m_process.waitForStarted(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return m_process.write(data);
}

void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        m_process.terminate();
    if (!waitForFinished(10000))
        m_process.kill();
}

void QProcessWrapper::processSignals()
{
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    return startDetachedProcess(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

} // namespace Korvex
