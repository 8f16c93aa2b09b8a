/*
 * Reports whether the process is an administrator and starts programs elevated through the
 * Platform layer. A start first sets up the component library for its own duration, gives up early
 * if no prompt can appear, logs a masked command line and turns the system's result into true or
 * false.
 */
#include "remote/adminrights.h"

#include "remote/protocol.h"

#include "elevation/elevation.h"
#include "registry/platformsettings.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>

ComInitGuard::ComInitGuard()
    : m_initialized(Platform::initializeComponents())
{
}

ComInitGuard::~ComInitGuard()
{
    if (m_initialized)
        Platform::uninitializeComponents();
}

namespace AdminRights {

bool hasAdminRights()
{
    return Platform::isAdministrator();
}

bool executeElevated(const QString &program, const QStringList &arguments)
{
    // Must live until the function returns, so that the library stays initialised during
    // startElevated.
    ComInitGuard guard;

    if (!hasAdminRights()) {
        // With account control switched off there is no prompt that could
        // grant the rights.
        const Platform::Settings policy(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                           "Policies\\System"),
            QSettings::NativeFormat);
        const QVariant enableLua = policy.value(QStringLiteral("EnableLUA"));
        bool isInt = false;
        const int value = enableLua.toInt(&isInt);
        // Only a readable zero stops the start; a missing or non-numeric value leaves isInt false
        // and the attempt goes ahead.
        if (enableLua.isValid() && isInt && value == 0)
            return false;
    }

    const QString file = QDir::toNativeSeparators(program);
    // The log line must not carry the server's authorization key.
    const QString parameters =
        Korvex::buildWindowsCommandLine(QString(), Protocol::maskedArguments(arguments)).trimmed();
    qDebug().noquote() << "Starting elevated process" << file << "with arguments" << parameters;

    // The real arguments go to the program; the masked ones serve the log only.
    const quint32 error = Platform::startElevated(file, arguments);
    if (error == Platform::ErrorSuccess) {
        qDebug() << "Finished starting elevated process.";
        return true;
    }
    qWarning().noquote() << "Error while starting elevated process" << program << ":"
                         << Korvex::describeWindowsError(error);
    return false;
}

} // namespace AdminRights
