/*
 * Defines the logging categories and two fixed name lists, each built on its first call and kept
 * until exit.
 */
#include "foundation/globals.h"

namespace Korvex {

Q_LOGGING_CATEGORY(lcComponentChecker, "korvex.componentChecker")
Q_LOGGING_CATEGORY(lcNetwork, "korvex.network")
Q_LOGGING_CATEGORY(lcResources, "korvex.resources")
Q_LOGGING_CATEGORY(lcTranslations, "korvex.translations")

QStringList loggingCategories()
{
    // Names are read from the category objects, so a renamed category shows up here without a
    // second edit.
    static const QStringList categories = {
        QLatin1String(lcComponentChecker().categoryName()),
        QLatin1String(lcResources().categoryName()),
        QLatin1String(lcTranslations().categoryName()),
        QLatin1String(lcNetwork().categoryName()),
    };
    return categories;
}

const QStringList &metadataFolderNames()
{
    static const QStringList names = {
        QStringLiteral("Script"),
        QStringLiteral("Licenses"),
        QStringLiteral("UserInterfaces"),
        QStringLiteral("Translations"),
    };
    return names;
}

} // namespace Korvex
