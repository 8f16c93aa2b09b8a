/*
 * Feeds a QIODevice to libarchive through three callbacks, tells whether a device holds an
 * accepted archive, and starts extractions. A Reader owns the handle and the stream behind it, and
 * its format questions make sense after open() and a first header read. extractArchive() creates
 * the missing parents of the target, checks the codecs and hands the items to ExtractRun. The last
 * error text is shared by the whole process behind a mutex. DirectoryGuard takes a created folder
 * away again when its owner fails before release().
 */
#include "binarycontent/lib7z.h"
#include "binarycontent/lib7z_p.h"
#include "binarycontent/lib7zextract_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <mutex>

namespace Lib7z {

static QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

SevenZipException::SevenZipException(const QString &message)
    : Korvex::Error(message)
{}

SevenZipException::SevenZipException(const char *message)
    : Korvex::Error(QString::fromLocal8Bit(message))
{}

// ---- last error ----

Q_GLOBAL_STATIC(QMutex, lastErrorMutex)
Q_GLOBAL_STATIC(QString, lastErrorText)

void setLastError(const QString &message)
{
    noteRunError(message);
    QMutexLocker locker(lastErrorMutex());
    *lastErrorText() = message;
}

QString lastError()
{
    QMutexLocker locker(lastErrorMutex());
    return *lastErrorText();
}

static QString describeCode(HRESULT result)
{
    switch (result) {
    case E_NOTIMPL: return tr("internal code: %1").arg(QLatin1String("E_NOTIMPL"));
    case E_NOINTERFACE: return tr("internal code: %1").arg(QLatin1String("E_NOINTERFACE"));
    case E_ABORT: return tr("internal code: %1").arg(QLatin1String("E_ABORT"));
    case E_FAIL: return tr("internal code: %1").arg(QLatin1String("E_FAIL"));
    case STG_E_INVALIDFUNCTION:
        return tr("internal code: %1").arg(QLatin1String("STG_E_INVALIDFUNCTION"));
    case E_OUTOFMEMORY: return tr("not enough memory");
    case E_INVALIDARG: return tr("internal code: %1").arg(QLatin1String("E_INVALIDARG"));
    // HRESULT is signed, so a code with the top bit set prints as a negative decimal: 0x80070005
    // becomes "Error: -2147024891".
    default: return tr("Error: %1").arg(result);
    }
}

// A stored last error wins over the code, whatever the code is; describeResultOnly() is for
// callers that must report exactly the code they hold.
QString describeResult(HRESULT result)
{
    const QString stored = lastError();
    if (!stored.isEmpty())
        return stored;
    return describeCode(result);
}

QString describeResultOnly(HRESULT result)
{
    return describeCode(result);
}

// ---- reference counting ----

HRESULT RefCounted::QueryInterface(int iid, void **out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IUnknown) {
        *out = this;
        // The pointer handed out counts as a reference, so the receiver owes a Release(). It was
        // stored as a RefCounted pointer and has to be cast back to that type.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

unsigned long RefCounted::AddRef()
{
    // The counter starts at 0, so a new object has no owner until the first AddRef(), which
    // returns 1.
    return unsigned(m_refs.fetchAndAddOrdered(1) + 1);
}

unsigned long RefCounted::Release()
{
    // The new count is kept in a local because the object may be gone by the return statement; no
    // member may be touched after the delete.
    const int left = m_refs.fetchAndAddOrdered(-1) - 1;
    if (left == 0)
        delete this;
    return unsigned(qMax(left, 0));
}

// ---- engine check ----

static void checkEngine()
{
    struct archive *a = archive_read_new();
    if (!a)
        throw SevenZipException(tr("Cannot load codecs."));
    // A warning here means the codec would run as an outside program; that is
    // not the in-process decoder the installer relies on.
    const bool ok = archive_read_support_format_7zip(a) == ARCHIVE_OK
        && archive_read_support_format_raw(a) == ARCHIVE_OK
        && archive_read_support_filter_xz(a) == ARCHIVE_OK
        && archive_read_support_filter_lzma(a) == ARCHIVE_OK;
    archive_read_free(a);
    struct archive *w = archive_write_new();
    const bool writeOk = w && archive_write_set_format_7zip(w) == ARCHIVE_OK
        && archive_write_set_format_option(w, "7zip", "compression", "lzma2") == ARCHIVE_OK;
    if (w)
        archive_write_free(w);
    if (!ok || !writeOk)
        throw SevenZipException(tr("Cannot load codecs."));
}

static std::once_flag s_registerOnce;

void registerCodecsOnce()
{
    // call_once leaves the flag unset when checkEngine() throws, which is what lets the next
    // caller repeat the check.
    std::call_once(s_registerOnce, checkEngine);
}

void loadCodecs()
{
    try {
        registerCodecsOnce();
    } catch (const SevenZipException &) {
        throw;
    } catch (...) {
        throw SevenZipException(tr("Cannot load codecs."));
    }
}

// ---- reader ----

static la_ssize_t readCallback(struct archive *a, void *data, const void **buffer)
{
    auto source = static_cast<ReaderSource *>(data);
    quint32 processed = 0;
    if (source->stream->Read(source->buffer.data(), quint32(source->buffer.size()), &processed)
        != S_OK) {
        const QIODevice *device = source->stream->device();
        // The text goes through "%s" because a device message may itself contain percent signs.
        archive_set_error(a, EIO, "%s", device ? device->errorString().toUtf8().constData()
                                               : "The archive device is gone.");
        return -1;
    }
    *buffer = source->buffer.constData();
    // Zero bytes tell libarchive that the data has ended. The buffer stays with the source and is
    // valid until the next read overwrites it.
    return la_ssize_t(processed);
}

static la_int64_t seekCallback(struct archive *, void *data, la_int64_t offset, int whence)
{
    auto source = static_cast<ReaderSource *>(data);
    quint64 position = 0;
    if (source->stream->Seek(offset, quint32(whence), &position) != S_OK)
        return ARCHIVE_FATAL;
    return la_int64_t(position);
}

// Returns the distance really moved: from 100 to 150 gives 50. A result of 0 is no error;
// libarchive then reads and discards the bytes instead.
static la_int64_t skipCallback(struct archive *, void *data, la_int64_t request)
{
    auto source = static_cast<ReaderSource *>(data);
    QIODevice *device = source->stream->device();
    if (!device)
        return 0;
    const qint64 before = device->pos();
    quint64 after = 0;
    if (source->stream->Seek(request, 1, &after) != S_OK)
        return 0;
    return la_int64_t(after) - before;
}

Reader::Reader(QIODevice *device, int bufferSize)
    : m_source(device, bufferSize)
{}

Reader::~Reader()
{
    // The handle goes first, while m_source, which its callbacks use, is still alive; members are
    // destroyed after this body.
    if (m_archive)
        archive_read_free(m_archive);
}

bool Reader::open()
{
    QIODevice *device = m_source.stream->device();
    if (!device || !device->seek(0))
        return false;
    m_archive = archive_read_new();
    if (!m_archive)
        return false;
    archive_read_support_format_7zip(m_archive);
    archive_read_support_format_raw(m_archive);
    archive_read_support_filter_xz(m_archive);
    archive_read_support_filter_lzma(m_archive);
    archive_read_set_read_callback(m_archive, readCallback);
    archive_read_set_seek_callback(m_archive, seekCallback);
    archive_read_set_skip_callback(m_archive, skipCallback);
    // libarchive keeps this address for later callbacks, so the Reader must stay where it is while
    // the handle lives; its copy operations are deleted.
    archive_read_set_callback_data(m_archive, &m_source);
    // On failure the handle is kept, so errorString() can still give libarchive's reason; the
    // destructor frees it. A warning also counts as failure.
    return archive_read_open1(m_archive) == ARCHIVE_OK;
}

bool Reader::isRawStream() const
{
    return (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
}

bool Reader::isAcceptedFormat() const
{
    const int format = archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK;
    // Filter 0 is the one next to the format reader, so for an xz file it is the xz filter itself.
    const int filter = archive_filter_code(m_archive, 0);
    if (format == ARCHIVE_FORMAT_7ZIP)
        return true;
    // The raw reader takes anything; only a real xz or lzma stream counts.
    if (format == ARCHIVE_FORMAT_RAW)
        return filter == ARCHIVE_FILTER_XZ || filter == ARCHIVE_FILTER_LZMA;
    return false;
}

QString Reader::errorString() const
{
    const char *text = m_archive ? archive_error_string(m_archive) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

bool has7zSignature(QIODevice *device)
{
    static const char signature[] = { '7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C };
    return device->seek(0) && device->read(6) == QByteArray(signature, 6);
}

// ---- testing ----

bool isSupportedArchive(QFileDevice *archive)
{
    // Restored on every way out, because the reader and the signature test both move the device.
    const qint64 position = archive->pos();
    bool supported = false;
    try {
        loadCodecs();
        Reader reader(archive, 64 * 1024);
        if (reader.open()) {
            struct archive_entry *entry = nullptr;
            const int r = archive_read_next_header(reader.handle(), &entry);
            // A warning still yields a usable header. An archive without items reports the end at
            // once; there the 7z signature is accepted too if the format test fails.
            if (r == ARCHIVE_OK || r == ARCHIVE_WARN)
                supported = reader.isAcceptedFormat();
            else if (r == ARCHIVE_EOF)
                supported = reader.isAcceptedFormat() || has7zSignature(archive);
        }
    } catch (const SevenZipException &) {
        archive->seek(position);
        throw;
    } catch (...) {
        archive->seek(position);
        throw SevenZipException(tr("Unknown exception caught (%1).")
                                    .arg(QLatin1String(Q_FUNC_INFO)));
    }
    archive->seek(position);
    return supported;
}

bool isSupportedArchive(const QString &archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

// ---- extraction ----

void extractArchive(QFileDevice *archive, const QString &targetDirectory,
                    ExtractCallback *callback)
{
    ExtractCallback *owned = nullptr;
    if (callback) {
        // Held for the whole call and never given back, so reference counting
        // can never destroy the caller's object.
        callback->AddRef();
    } else {
        owned = new ExtractCallback;
        owned->AddRef();
        callback = owned;
    }
    // Only the object made here is released, and giving up its single reference deletes it; for a
    // caller's callback the pointer is null and nothing happens.
    struct Releaser {
        ExtractCallback *cb;
        ~Releaser() { if (cb) cb->Release(); }
    } releaser { owned };

    // Guards the parent of the target, not the target itself: for "/a/b/c" that is "/a/b".
    // Declared before the run, it tries its rmdir after the run has been destroyed.
    DirectoryGuard outer(QFileInfo(targetDirectory).absolutePath());
    try {
        outer.createMissing();
        loadCodecs();
        ExtractRun run(archive, targetDirectory, callback);
        run.run();
        outer.release();
    } catch (const SevenZipException &) {
        throw;
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1).")
                                    .arg(QLatin1String(Q_FUNC_INFO)));
    }
}

// ---- callback ----

ExtractCallback::ExtractCallback() = default;
ExtractCallback::~ExtractCallback() = default;

HRESULT ExtractCallback::SetTotal(quint64 total)
{
    m_total = total;
    return S_OK;
}

HRESULT ExtractCallback::SetCompleted(quint64 completed)
{
    m_completed = completed;
    // Until a nonzero total is known nothing is reported, so a hook may divide by the total.
    if (m_total != 0)
        return reportProgress(completed, m_total);
    return S_OK;
}

HRESULT ExtractCallback::PrepareOperation(int)
{
    return S_OK;
}

bool ExtractCallback::prepareTargetFile(const QString &)
{
    return true;
}

void ExtractCallback::noteExtractedFile(const QString &)
{}

HRESULT ExtractCallback::reportProgress(quint64, quint64)
{
    return S_OK;
}

} // namespace Lib7z

// ---- directory guard ----

static QString guardTr(const char *text)
{
    return QCoreApplication::translate("DirectoryGuard", text);
}

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    // m_created stays false when the path already existed, so a folder that was there before is
    // left alone.
    if (!m_created || m_released)
        return;
    QDir dir(m_path);
    if (!dir.rmdir(m_path))
        qWarning().noquote() << "Cannot delete directory " + m_path;
}

QStringList DirectoryGuard::createMissing()
{
    QStringList created;
    if (m_path.isEmpty())
        return created;
    const QFileInfo info(m_path);
    if (info.exists()) {
        if (info.isDir())
            return created;
        throw Lib7z::SevenZipException(guardTr("Path \"%1\" exists but is not a directory.")
                                           .arg(QDir::toNativeSeparators(m_path)));
    }
    QString p = QFileInfo(m_path).absoluteFilePath();
    // Climbs from the path towards the root and prepends each missing level, so the list runs
    // outermost first. With only "/a" present, "/a/b/c" gives "/a/b" and then "/a/b/c".
    while (!p.isEmpty() && !QFileInfo(p).exists()) {
        created.prepend(p);
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        p.truncate(slash);
    }
    m_created = QDir().mkpath(m_path);
    if (!m_created)
        throw Lib7z::SevenZipException(guardTr("Cannot create directory \"%1\".")
                                           .arg(QDir::toNativeSeparators(m_path)));
    return created;
}
