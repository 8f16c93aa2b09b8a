/*
 * Vets one piece of a path before it is joined to others; an empty text passes both checks.
 */
#include "core/packagepathnames.h"

namespace Korvex {

bool isSafePackagePathPart(const QString &text)
{
    // The ".." is refused anywhere in the text, so "1..2" fails too.
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'))
            || text.contains(QLatin1String("..")) || text.contains(QLatin1Char(':'))) {
        return false;
    }
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace Korvex
