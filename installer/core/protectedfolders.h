#ifndef KORVEX_PROTECTEDFOLDERS_H
#define KORVEX_PROTECTEDFOLDERS_H

#include <QString>

namespace Korvex {

// Folders that no recursive removal may take, whatever a stored operation
// or a settings file names: the root, the user's home and the user's
// standard folders (desktop, documents, downloads, music, pictures, videos,
// config, data, cache, temporary, runtime), and every folder that holds one
// of them. Links are resolved before the comparison.
bool isProtectedFolder(const QString &path);

} // namespace Korvex

#endif // KORVEX_PROTECTEDFOLDERS_H
