#ifndef LAUNCHER_CONSTANTS_H
#define LAUNCHER_CONSTANTS_H

#include <QMap>
#include <QString>

// Values several launcher sources share.
namespace Launcher {

// The build number; also the launcher's version text.
constexpr int buildNumber = 2430257;

// Local server through which a second instance forwards a link.
extern const QString protocolServerName;
// Names of the two messages between launcher instances.
extern const QString areYouMeMessageName;
extern const QString restoreMainWindowMessageName;
// Their ids: the same name gives the same id in every launcher process.
extern const unsigned areYouMeMessage;
extern const unsigned restoreMainWindowMessage;

// Language code to display name of every language the launcher offers.
const QMap<QString, QString> &supportedLanguages();

} // namespace Launcher

#endif // LAUNCHER_CONSTANTS_H
