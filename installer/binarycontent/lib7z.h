#ifndef LIB7Z_H
#define LIB7Z_H

#include "foundation/errors.h"

#include <QAtomicInt>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QIODevice;
QT_END_NAMESPACE

struct archive;

namespace Lib7z {

// Result codes of the archive layer. The values are the classic COM codes the
// callers (and the texts of describeResult) are written against.
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

// Interface identifiers understood by QueryInterface. Every object of this
// layer answers only IID_IUnknown.
enum InterfaceId { IID_IUnknown = 0, IID_ISequentialInStream, IID_IInStream,
                   IID_ISequentialOutStream, IID_IArchiveExtractCallback,
                   IID_IUpdateCallbackUI2 };

class SevenZipException : public Korvex::Error
{
public:
    explicit SevenZipException(const QString &message);
    explicit SevenZipException(const char *message);
    SevenZipException(const SevenZipException &other) = default;
    SevenZipException &operator=(const SevenZipException &other) = default;
    ~SevenZipException() override = default;
};

// Checks once per process that the archive engine can read and write what the
// installer ships (7z with its LZMA/LZMA2/BCJ codecs, xz and lzma streams).
// Safe from several threads; a failure is thrown and a later call tries again.
void registerCodecsOnce();

QString describeResult(HRESULT result);
void setLastError(const QString &message);
QString lastError();

// Reference counting shared by the stream adapters and callbacks.
class RefCounted
{
public:
    virtual ~RefCounted() = default;
    HRESULT QueryInterface(int iid, void **out);
    unsigned long AddRef();
    unsigned long Release();
    int refCount() const { return m_refs.loadAcquire(); }

private:
    QAtomicInt m_refs = 0;
};

class ExtractCallback : public RefCounted
{
public:
    ExtractCallback();
    ~ExtractCallback() override;

    HRESULT SetTotal(quint64 total);
    HRESULT SetCompleted(quint64 completed);
    HRESULT PrepareOperation(int askExtractMode);

    QString targetDirectory() const { return m_targetDir; }
    quint64 total() const { return m_total; }
    quint64 completed() const { return m_completed; }
    quint32 currentIndex() const { return m_currentIndex; }

    // Hooks, called on the extracting thread in archive order.
    // An absolute path of a file that is about to be written; false refuses it.
    virtual bool prepareTargetFile(const QString &filename);
    // Every directory created for an item (outermost first), then the item.
    virtual void noteExtractedFile(const QString &filename);
    // Anything but S_OK stops the extraction with that code.
    virtual HRESULT reportProgress(quint64 completed, quint64 total);

private:
    friend class ExtractRun;
    friend void extractArchive(QFileDevice *, const QString &, ExtractCallback *);
    struct archive *m_archive = nullptr;
    QString m_targetDir;
    quint64 m_total = 0;
    quint64 m_completed = 0;
    quint32 m_currentIndex = 0;
};

// Extracts every item of the (open, readable) device below targetDirectory.
// Throws SevenZipException on any failure.
void extractArchive(QFileDevice *archive, const QString &targetDirectory,
                    ExtractCallback *callback = nullptr);

bool isSupportedArchive(QFileDevice *archive);
bool isSupportedArchive(const QString &archive);

// ---- creation ----

enum TmpFile { No = 0, Yes = 1 };
// Compression level 0 (store) to 9 (ultra).
enum Compression { Non = 0, Fastest = 1, Fast = 3, Normal = 5, Maximum = 7, Ultra = 9 };

// Notifications while an archive is written. Every notification answers S_OK
// by default; a non-S_OK answer from SetCompleted or CheckBreak stops the run.
// Archives are never encrypted: the password queries answer "no password".
class UpdateCallback : public RefCounted
{
public:
    UpdateCallback() = default;
    ~UpdateCallback() override = default;

    virtual HRESULT SetTotal(quint64 total);
    virtual HRESULT SetCompleted(const quint64 *completed);
    virtual HRESULT SetRatioInfo(const quint64 *inSize, const quint64 *outSize);
    virtual HRESULT CheckBreak();
    virtual HRESULT Finilize();
    virtual HRESULT SetNumFiles(quint64 numFiles);
    virtual HRESULT GetStream(const QString &name, bool isAnti);
    virtual HRESULT OpenFileError(const QString &name, int systemError);
    virtual HRESULT SetOperationResult(qint32 operationResult);
    virtual HRESULT CryptoGetTextPassword2(qint32 *passwordIsDefined, QString *password);
    virtual HRESULT CryptoGetTextPassword(QString *password);
    virtual HRESULT StartArchive(const QString &name, bool updating);
    virtual HRESULT FinishArchive();
};

void createArchive(const QString &archive, const QStringList &sources,
                   TmpFile mode = TmpFile::No, Compression level = Compression::Normal,
                   UpdateCallback *callback = nullptr);
void createArchive(QFileDevice *archive, const QStringList &sources,
                   Compression level = Compression::Normal,
                   UpdateCallback *callback = nullptr);
QString createTemporaryEmptyArchive();

} // namespace Lib7z

// Creates the missing directories of a path and removes the innermost one again
// (when still empty) unless released, so a failing step leaves no empty folder.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();
    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

    QStringList createMissing();
    void release() { m_released = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

#endif // LIB7Z_H
