/*
 * Defines the names and message numbers that launcher instances share, and the table of supported
 * languages.
 */
#include "core/constants.h"

#include "core/instancemessages.h"

namespace Launcher {

const QString protocolServerName = QStringLiteral("LauncherProtocolServer");
const QString areYouMeMessageName = QStringLiteral("ORVANLAUNCHER_ARE_YOU_ME");
const QString restoreMainWindowMessageName = QStringLiteral("ORVANLAUNCHER_RESTORE_MAIN_WINDOW");
// Registered during static initialisation, so the number is fixed before main() runs.
const unsigned areYouMeMessage = registerInstanceMessage(QStringLiteral("ORVANLAUNCHER_ARE_YOU_ME"));
const unsigned restoreMainWindowMessage =
        registerInstanceMessage(QStringLiteral("ORVANLAUNCHER_RESTORE_MAIN_WINDOW"));

const QMap<QString, QString> &supportedLanguages()
{
    // Built on the first call, so it is ready even for other static initialisers.
    static const QMap<QString, QString> languages{ { QStringLiteral("zh"), QStringLiteral("Chinese") } };
    return languages;
}

} // namespace Launcher
