#ifndef LAUNCHER_PATCHMANAGER_H
#define LAUNCHER_PATCHMANAGER_H

#include "content/index.h"

#include <QAtomicInt>
#include <QHash>
#include <QObject>
#include <QString>

class QFile;
class QIODevice;

// Hands out the next bytes of an unpacked patch stream; false unless all n
// bytes were delivered.
class PatchStreamReader
{
public:
    virtual ~PatchStreamReader() = default;
    virtual bool read(char *buffer, qint64 n) = 0;
};

// Rebuilds files of a new build from the files of the build in the shared
// cache and a downloaded patch ("TLVPATCH", version 1, then a qCompress'd
// control/diff/extra stream), and keeps the base map of that build.
class PatchManager : public QObject
{
    Q_OBJECT
public:
    static PatchManager *instance();

    // Writes outputPath from basePath and the open patchFile (left open)
    // when the result has expectedSize bytes and the MD5 expectedMd5. The
    // output appears complete or not at all. Any thread.
    bool applyPatch(const QString &basePath, const QString &outputPath, quint64 expectedSize,
                    const QString &expectedMd5, QFile *patchFile);
    // The control/diff/extra stream applied to base into output (exactly
    // outputSize bytes); 0 on success, -1 on failure.
    static int applyPatchStream(const char *base, qint64 baseSize, char *output, qint64 outputSize,
                                PatchStreamReader &reader);

    // The base map's entry of the same name, null when there is none.
    IndexEntry baseEntryFor(const IndexEntry &entry) const;

    void resetStats();
    void logStats(const QString &suffix) const;
    int requestedCount() const { return m_requested.loadRelaxed(); }
    int failedCount() const { return m_failed.loadRelaxed(); }
    int succeededCount() const { return m_succeeded.loadRelaxed(); }

public slots:
    // Rebuilds the base map from the default server's installed binary and
    // prefetch indices; without that server the map stays.
    void setBaseIndex();

private:
    PatchManager();
    bool fail(const QString &message);

    QHash<QString, IndexEntry> m_baseMap;
    QAtomicInt m_requested;
    QAtomicInt m_failed;
    QAtomicInt m_succeeded;
};

#endif // LAUNCHER_PATCHMANAGER_H
