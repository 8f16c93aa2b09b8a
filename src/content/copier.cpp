#include "content/copier.h"

#include "content/index.h"
#include "core/fileutils.h"
#include "core/settings.h"
#include "telemetry/eventlogger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <cerrno>
#include <functional>


namespace {
const QString appPrefix = QStringLiteral("app:");
// The client folder's build marker: the folder holds the build it names.
const QString buildMarker = QStringLiteral("app:/start.ini");
const qint64 copyPiece = 1 << 20;

enum class CopyResult { Copied, SourceMissing, SourceCorrupt, Failed };

// The temporary name of a copy in progress: "<file>.copy-XXXXXX", unique
// to the copy, so two copies of one file never share it, and not a name a
// client folder holds otherwise.
const QString copySuffix = QStringLiteral(".copy-");

// Copies through a temporary file renamed into place, hashing what it reads:
// a source that does not match its MD5 is not copied. A failure leaves the
// system's reason in *reason, with the source's name when reading failed.
CopyResult copyChecked(const CopyItem &item, QString *reason)
{
    QFile source;
    const auto sourceFailed = [&] {
        *reason = QStringLiteral("reading %1: %2").arg(item.source, source.errorString());
        return CopyResult::Failed;
    };
    // Removed on every way out but the rename.
    QTemporaryFile destination(item.destination + copySuffix + QStringLiteral("XXXXXX"));
    // When the disk took part of a buffered block, the file's own error text
    // is only "Unknown error"; the failed call's error number still says why.
    const auto destinationFailed = [&] {
        *reason = errno != 0 ? qt_error_string(errno) : destination.errorString();
        return CopyResult::Failed;
    };
    // A link, a FIFO or a folder in the cache is no file of the entry's:
    // dropped like a file of the wrong content, never read or followed.
    errno = 0;
    if (!openRegularFile(source, item.source)) {
        if (errno == ENOENT)
            return CopyResult::SourceMissing;
        if (errno == ELOOP || errno == EINVAL)
            return CopyResult::SourceCorrupt;
        *reason = QStringLiteral("reading %1: %2").arg(item.source, qt_error_string(errno));
        return CopyResult::Failed;
    }
    errno = 0;
    if (!destination.open())
        return destinationFailed();
    Md5 hash;
    QByteArray buffer;
    while (!source.atEnd()) {
        buffer = source.read(copyPiece);
        if (buffer.isEmpty() && source.error() != QFileDevice::NoError)
            return sourceFailed();
        hash.addData(buffer.constData(), buffer.size());
        errno = 0;
        if (destination.write(buffer) != buffer.size())
            return destinationFailed();
    }
    if (hash.hex() != item.checksum)
        return CopyResult::SourceCorrupt;
    destination.setPermissions(source.permissions());
    // The last piece may still sit in the file's buffer: a failure to write
    // it out would leave the file short.
    errno = 0;
    if (!destination.flush())
        return destinationFailed();
    const QString temporaryPath = destination.fileName();
    destination.close();
    destination.setAutoRemove(false);
    errno = 0;
    if (!replaceFile(temporaryPath, item.destination)) {
        destinationFailed();
        QFile::remove(temporaryPath);
        return CopyResult::Failed;
    }
    return CopyResult::Copied;
}
} // namespace

Copier::Copier(QSharedPointer<Index> index, const QString &key, const QString &destinationRoot,
               RunningCheck clientsRunning, QObject *parent)
    : Task(parent)
    , m_index(std::move(index))
    , m_key(key)
    , m_destinationRoot(destinationRoot)
    , m_clientsRunning(std::move(clientsRunning))
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &Copier::onMapFinished);
    connect(&m_watcher, &QFutureWatcher<Outcome>::progressRangeChanged, this, &Copier::onProgressRangeChanged);
    connect(&m_watcher, &QFutureWatcher<Outcome>::progressValueChanged, this, &Copier::onProgressValueChanged);
}

bool Copier::clientsRunning() const
{
    return m_clientsRunning && m_clientsRunning();
}

Copier::Result Copier::determineFilesToCopy()
{
    m_items.clear();
    m_hasMarker = false;
    if (!m_index || !m_index->isValid()) {
        if (m_index)
            reportInvalidIndex(*m_index, QStringLiteral("for %1").arg(m_key), "Copier::determineFilesToCopy");
        return Result::CopyFailed;
    }
    // Without a shared cache folder (or a server) there is no folder of our
    // own to copy into: "/wine" would be the root's.
    const QString cache = Settings::instance()->sharedCacheFolder();
    if (cache.isEmpty() || m_destinationRoot.isEmpty()) {
        qWarning() << "Copier has no destination folder for" << m_key;
        return Result::CopyFailed;
    }
    const QString sourceRoot = cache + QStringLiteral("/ResFiles");
    const int split = m_destinationRoot.lastIndexOf(QLatin1Char('/'));
    const QString base = m_destinationRoot.left(qMax(split, 0));
    const QString rootName = m_destinationRoot.mid(split + 1);
    bool skipped = false;
    CopyItem marker;
    // A valid index gives a repeated name one checksum: the file is
    // brought in line once, not by two copies at once.
    QSet<QString> destinations;
    for (const IndexEntry &entry : m_index->entries()) {
        const QString cachePath = entry.cachePath();
        const QString name = entry.name();
        if (cachePath.startsWith(QLatin1String("sym:")))
            continue;
        if (name.startsWith(appPrefix)) {
            // Only the leading prefix stands for the folder.
            const QString relative = name.mid(appPrefix.size() + 1);
            CopyItem item{ cachePath,
                           sourceRoot + QLatin1Char('/') + cachePath,
                           m_destinationRoot + name.mid(appPrefix.size()),
                           entry.checksum(),
                           base,
                           rootName + QLatin1Char('/') + relative.left(qMax(relative.lastIndexOf(QLatin1Char('/')), 0)) };
            if (destinations.contains(item.destination))
                continue;
            destinations.insert(item.destination);
            if (name == buildMarker) {
                marker = std::move(item);
                m_hasMarker = true;
            } else {
                m_items.append(std::move(item));
            }
        } else {
            // A folder that lacks one of its files is not in line with the
            // index, whatever else was copied.
            qWarning() << "Copier asked to copy" << cachePath << "to" << name;
            skipped = true;
        }
    }
    if (skipped) {
        m_items.clear();
        m_hasMarker = false;
        return Result::IndexUnusable;
    }
    if (m_hasMarker)
        m_items.append(marker);
    return Result::InLine;
}

Copier::Result Copier::needsCopy(const CopyItem &item)
{
    // A folder of the client replaced by a link holds files of elsewhere,
    // which are not the client's however well they match.
    if (!isRealFolderBelow(item.base, item.folders))
        return Result::DestinationDiffers;
    const QString md5 = fileMd5(item.destination);
    return !md5.isEmpty() && md5 == item.checksum ? Result::InLine : Result::DestinationDiffers;
}

Copier::Result Copier::copyIfNeeded(const CopyItem &item, QString *failure)
{
    if (needsCopy(item) == Result::InLine)
        return Result::InLine;
    const QString folder = QFileInfo(item.destination).path();
    const auto copyFailed = [&](const QString &reason) {
        qDebug().noquote() << "Couldn't copy file:" << item.destination + QLatin1String(": ") + reason;
        EventLogger::instance()->copierFailed(unsigned(Result::CopyFailed), item.cachePath);
        if (failure)
            *failure = tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(folder), reason);
        return Result::CopyFailed;
    };
    QString folderFailure;
    if (!makeRealFoldersBelow(item.base, item.folders, &folderFailure))
        return copyFailed(folderFailure);
    // A folder of the cache replaced by a link: what it leads to is not
    // read, let alone removed; the download puts a real folder there.
    const QString resFiles = item.source.left(item.source.size() - item.cachePath.size() - 1);
    const int cut = resFiles.lastIndexOf(QLatin1Char('/'));
    if (!isRealFolderBelow(resFiles.left(cut),
                           resFiles.mid(cut + 1) + QLatin1Char('/')
                                   + item.cachePath.left(qMax(item.cachePath.lastIndexOf(QLatin1Char('/')), 0)))) {
        qDebug().noquote() << "Source file lies behind a link, not read:" << item.source;
        EventLogger::instance()->copierFailed(unsigned(Result::SourceMissing), item.cachePath);
        return Result::SourceMissing;
    }
    qDebug() << "Copying" << item.source << "to" << item.destination;
    QString reason;
    switch (copyChecked(item, &reason)) {
    case CopyResult::Copied:
        return Result::InLine;
    case CopyResult::Failed:
        return copyFailed(reason);
    case CopyResult::SourceCorrupt:
        // The client would run from it: drop it so the download fetches it.
        qDebug().noquote() << "Source file does not match its checksum, removed from the cache:" << item.source;
        QFile::remove(item.source);
        EventLogger::instance()->copierFailed(unsigned(Result::SourceMissing), item.cachePath);
        return Result::SourceMissing;
    case CopyResult::SourceMissing:
        break;
    }
    qDebug().noquote() << "Source file does not exists: " << item.source << "(" << item.destination << ")";
    EventLogger::instance()->copierFailed(unsigned(Result::SourceMissing), item.cachePath);
    return Result::SourceMissing;
}

Copier::Outcome Copier::processItem(const CopyItem &item) const
{
    Outcome outcome;
    outcome.result = int(m_verifying ? needsCopy(item) : copyIfNeeded(item, &outcome.failure));
    return outcome;
}

Copier::Outcome Copier::processMarker() const
{
    // The marker says the folder holds its build, also after a power loss:
    // every file written before it, the copies and the downloads of the
    // shared cache (on the same file system), is on disk before it is
    // written, and it is after. One sync for them all: a sync per file
    // made a download of many small files many times slower.
    const auto sync = [this] {
        if (!m_verifying && !syncFileSystem(m_destinationRoot))
            qWarning() << "Could not sync" << m_destinationRoot << ":" << qt_error_string(errno);
    };
    sync();
    const Outcome outcome = processItem(m_items.last());
    if (outcome.result == int(Result::InLine))
        sync();
    return outcome;
}

void Copier::removeStaleTemporaryFiles() const
{
    // A file is written as "<name>.copy-XXXXXX" and renamed: a killed run
    // leaves that name behind.
    static const QRegularExpression leftover(QStringLiteral("^(.+)\\.copy-[A-Za-z0-9]{6}$"));
    QHash<QString, QSet<QString>> namesByFolder;
    QHash<QString, const CopyItem *> itemOfFolder;
    for (const CopyItem &item : m_items) {
        const QFileInfo info(item.destination);
        namesByFolder[info.path()].insert(info.fileName());
        itemOfFolder.insert(info.path(), &item);
    }
    for (auto it = namesByFolder.cbegin(); it != namesByFolder.cend(); ++it) {
        // What lies behind a link is not ours to tidy.
        const CopyItem *item = itemOfFolder.value(it.key());
        if (!isRealFolderBelow(item->base, item->folders))
            continue;
        const QStringList files = QDir(it.key()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &file : files) {
            const QRegularExpressionMatch match = leftover.match(file);
            if (match.hasMatch() && it.value().contains(match.captured(1)) && !it.value().contains(file)) {
                qDebug() << "Removing a copy left unfinished:" << it.key() + QLatin1Char('/') + file;
                QFile::remove(it.key() + QLatin1Char('/') + file);
            }
        }
    }
}

void Copier::go()
{
    const Result usable = determineFilesToCopy();
    if (usable != Result::InLine) {
        m_errorCode = int(usable);
        m_errorString = tr("The files of %1 cannot be copied").arg(m_key);
        emit finished(this);
        return;
    }
    if (m_items.isEmpty()) {
        m_errorCode = int(Result::InLine);
        emit finished(this);
        return;
    }
    m_verifying = m_checkOnly || clientsRunning();
    // Scheduled copies of one folder run one at a time, and a copy before
    // play runs on this thread: nothing is writing beside the items now.
    if (!m_verifying)
        removeStaleTemporaryFiles();
    QVector<CopyItem> items = m_items;
    if (m_hasMarker)
        items.removeLast();
    const std::function<Outcome(const CopyItem &)> perFile = [this](const CopyItem &item) {
        return processItem(item);
    };
    m_watcher.setFuture(QtConcurrent::mapped(items, perFile));
}

void Copier::onProgressRangeChanged(int minimum, int maximum)
{
    m_progressMinimum = minimum;
    m_progressMaximum = maximum;
}

void Copier::onProgressValueChanged(int value)
{
    const int span = m_progressMaximum - m_progressMinimum;
    const float percentage = span > 0 ? float(value - m_progressMinimum) / float(span) : 1.0f;
    emit progressUpdate(percentage, m_verifying ? tr("Verifying files") : tr("Copying files"));
}

void Copier::settle(const QVector<Outcome> &outcomes)
{
    m_errorCode = int(Result::InLine);
    m_errorString.clear();
    for (const Outcome &outcome : outcomes) {
        if (outcome.result != int(Result::InLine)) {
            m_errorCode = outcome.result;
            m_errorString = outcome.failure;
            break;
        }
    }
    if (m_errorCode != int(Result::InLine) && clientsRunning())
        m_errorCode = int(Result::ClientsRunning);
}

void Copier::onMapFinished()
{
    const QFuture<Outcome> results = m_watcher.future();
    QVector<Outcome> outcomes;
    outcomes.reserve(results.resultCount() + 1);
    bool inLine = true;
    for (int i = 0; i < results.resultCount(); ++i) {
        outcomes.append(results.resultAt(i));
        inLine = inLine && outcomes.last().result == int(Result::InLine);
    }
    // The marker goes last, and only into a folder that holds the rest.
    if (m_hasMarker && inLine)
        outcomes.append(processMarker());
    settle(outcomes);
    m_items.clear();
    emit finished(this);
}

int Copier::copyFiles()
{
    m_verifying = false;
    const Result usable = determineFilesToCopy();
    if (usable != Result::InLine) {
        m_errorCode = int(usable);
        return m_errorCode;
    }
    m_errorCode = int(Result::InLine);
    if (m_items.isEmpty())
        return m_errorCode;
    m_verifying = clientsRunning();
    QVector<Outcome> outcomes;
    // In item order, the marker last, up to the first failure.
    for (int i = 0; i < m_items.size(); ++i) {
        const bool marker = m_hasMarker && i == m_items.size() - 1;
        outcomes.append(marker ? processMarker() : processItem(m_items.at(i)));
        if (outcomes.last().result != int(Result::InLine))
            break;
    }
    settle(outcomes);
    m_items.clear();
    return m_errorCode;
}
