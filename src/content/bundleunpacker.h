#ifndef LAUNCHER_BUNDLEUNPACKER_H
#define LAUNCHER_BUNDLEUNPACKER_H

#include <QAtomicInt>
#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>

class Index;
class QFile;

// Checks every chunk file base + ".bundle.<i>" against the bundle
// information (size and MD5); false, with a report, at the first that fails.
bool verifyChunks(QJsonArray &chunks, const QString &base);

// Reads the chunk files base + ".bundle.1", ".bundle.2" ... as one stream.
class ChunkReader
{
public:
    explicit ChunkReader(const QString &base);
    ~ChunkReader();

    // Closes the current chunk and opens the next; false when it cannot be
    // opened ("OpenChunkFailed").
    bool advanceChunk();
    // The next n bytes, fewer when the stream ends.
    QByteArray read(qint64 n);
    int chunkNumber() const { return m_chunk; }

private:
    QString m_base;
    int m_chunk = 0;
    QScopedPointer<QFile> m_file;
};

// Unpacks the bundle of an index (one qCompress'd record per entry, in
// entry order, across the chunk files) into the shared cache, checking each
// file's size and MD5. start() runs on a pool thread; the signals cross
// back to the creator's thread.
class BundleUnpacker : public QObject
{
    Q_OBJECT
public:
    explicit BundleUnpacker(QObject *parent = nullptr);

    // name is "bundles/<version>/<bundle name>" below folder (the cache's
    // "ResFiles/" folder).
    void start(QSharedPointer<Index> index, const QString &name, QJsonArray chunks, const QString &folder);
    // Any thread; once set, stays set.
    void cancel() { m_cancelled.storeRelease(1); }
    // After start() returned: which file could not be written and why,
    // empty when none failed. A failed write ends the unpack (the disk
    // would refuse the others too) without error(): the files are not
    // to be fetched one by one instead.
    QString writeFailure() const { return m_writeFailure; }

signals:
    void error();
    void finished();
    void progressUpdate(float percentage, QString msg);

private:
    bool isCancelled() const { return m_cancelled.loadAcquire() != 0; }

    QSharedPointer<Index> m_index;
    QString m_name;
    QString m_folder;
    QString m_writeFailure;
    QAtomicInt m_cancelled;
};

#endif // LAUNCHER_BUNDLEUNPACKER_H
