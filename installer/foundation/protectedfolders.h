#ifndef KORVEX_PROTECTEDFOLDERS_H
#define KORVEX_PROTECTEDFOLDERS_H

#include <QString>
#include <QStringList>

namespace Korvex {

// Folders that no recursive removal may take, whatever a stored operation
// or a settings file names: the root, the user's home and the user's
// standard folders (desktop, documents, downloads, music, pictures, videos,
// config, data, cache, temporary, runtime), and every folder that holds one
// of them. Links are resolved before the comparison, the way the system
// resolves them when the folder is opened. Every removal of a whole tree
// asks this one function.
bool isProtectedFolder(const QString &path);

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
