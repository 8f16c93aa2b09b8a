/*
 * Adds a trailing colon to a dashed name lacking one: "a-b" becomes "a-b:".
 */
#include "components/componenthost.h"

namespace Korvex {

QString ComponentHost::nameForLookup(const QString &name)
{
    if (name.contains(QLatin1Char(':')) || !name.contains(QLatin1Char('-')))
        return name;
    return name + QLatin1Char(':');
}

} // namespace Korvex
