#ifndef KORVEX_STAGEDFILE_H
#define KORVEX_STAGEDFILE_H

#include <QTemporaryFile>

namespace Korvex {

// A file written in full under a fresh private name beside its final name
// (created exclusively, mode 0600) and moved into place in one step by
// commit(). The same open file is used from creation to the move, and a file
// or link already at the final name is replaced, never written through.
// Without a commit the private file goes when the object does.
class StagedFile : public QTemporaryFile
{
    Q_OBJECT

public:
    explicit StagedFile(const QString &finalName, QObject *parent = nullptr);

    QString finalName() const { return m_finalName; }
    // Opens it without Qt's write buffer: a write that fails says why at
    // once, rather than on a later flush that no longer knows.
    bool openUnbuffered() { return QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

    // Sets the mode bits of the open file (0644, 0755, ...).
    bool setMode(uint mode);
    // Flushes, moves the file to its final name and closes it; false with
    // errorText() set when that fails (the private file is removed then).
    bool commit();
    QString errorText() const { return m_errorText; }

private:
    QString m_finalName;
    QString m_errorText;
};

} // namespace Korvex

#endif // KORVEX_STAGEDFILE_H
