#ifndef KORVEX_PACKAGEPATHNAMES_H
#define KORVEX_PACKAGEPATHNAMES_H

#include <QString>

namespace Korvex {

// Package names, versions and archive names from repositories become parts
// of folder, file and "installer://" paths. True when the text cannot step
// out of the folder it is put in: no "/", "\\", "..", ":" or control
// character. An empty text is safe (an empty version is common).
bool isSafePackagePathPart(const QString &text);

} // namespace Korvex

#endif // KORVEX_PACKAGEPATHNAMES_H
