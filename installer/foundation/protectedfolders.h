#ifndef KORVEX_PROTECTEDFOLDERS_H
#define KORVEX_PROTECTEDFOLDERS_H

#include <QString>
#include <QStringList>

namespace Korvex {

// Folders that no recursive removal may take, whatever a stored operation
// or a settings file names: the root, the user's home, the user's XDG base
// folders (config, data, state, cache, runtime, ~/.local/bin), the user
// folders of xdg-user-dirs (desktop, documents, downloads, music, pictures,
// videos, public, templates), the temporary folder, and every folder that
// holds one of them. Links are resolved before the comparison, the way the
// system resolves them when the folder is opened, and a folder is also
// known by its device and inode, so that a bind mount of one counts as the
// folder itself. Every removal of a whole tree asks this one function.
bool isProtectedFolder(const QString &path);

// A folder of the system's own layout (the root, /usr, /bin, /etc, /var and
// the like), by any path that leads to it: never an installation's folder,
// whose removal would take the system along.
bool isSystemFolder(const QString &path);

// Files that a removal of a tree leaves where they are, so that whoever
// asked for them removes them itself, last: the running maintenance tool and
// its data, without which a removal stopped half way could never be run
// again. A link is named by its own path, not by what it points to.
class KeptFiles
{
public:
    KeptFiles() = default;
    explicit KeptFiles(const QStringList &files);

    bool isEmpty() const { return m_files.isEmpty(); }
    // The entry is one of the files.
    bool contains(const QString &path) const;
    // One of the files lies somewhere below the folder.
    bool anyBelow(const QString &folder) const;

private:
    QStringList m_files;
};

} // namespace Korvex

#endif // KORVEX_PROTECTEDFOLDERS_H
