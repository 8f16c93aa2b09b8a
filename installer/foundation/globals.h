#ifndef KORVEX_GLOBALS_H
#define KORVEX_GLOBALS_H

#include <QLoggingCategory>
#include <QStringList>

namespace Korvex {

Q_DECLARE_LOGGING_CATEGORY(lcComponentChecker)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcResources)
Q_DECLARE_LOGGING_CATEGORY(lcTranslations)

// The framework's category names, as the command-line help lists them.
QStringList loggingCategories();

// The sub-folders of a component's meta archive that are kept and registered:
// "Script", "Licenses", "UserInterfaces", "Translations".
const QStringList &metadataFolderNames();

} // namespace Korvex

#endif // KORVEX_GLOBALS_H
