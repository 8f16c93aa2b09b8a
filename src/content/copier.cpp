#include "content/copier.h"

#include "content/index.h"
#include "core/fileutils.h"
#include "core/settings.h"
#include "telemetry/eventlogger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <cerrno>
#include <functional>


namespace {
const QString appPrefix = QStringLiteral("app:");
const qint64 copyPiece = 1 << 20;

enum class CopyResult { Copied, SourceMissing, SourceCorrupt, Failed };

// Copies through a temporary file renamed into place, hashing what it reads:
// a source that does not match its MD5 is not copied. A failure leaves the
// system's reason in *reason, with the source's name when reading failed.
CopyResult copyChecked(const CopyItem &item, QString *reason)
{
    QFile source(item.source);
    const auto sourceFailed = [&] {
        *reason = QStringLiteral("reading %1: %2").arg(item.source, source.errorString());
        return CopyResult::Failed;
    };
    QSaveFile destination(item.destination);
    // When the disk took part of a buffered block, the file's own error text
    // is only "Unknown error"; the failed call's error number still says why.
    const auto destinationFailed = [&] {
        *reason = errno != 0 ? qt_error_string(errno) : destination.errorString();
        return CopyResult::Failed;
    };
    if (!source.open(QIODevice::ReadOnly))
        return source.exists() ? sourceFailed() : CopyResult::SourceMissing;
    errno = 0;
    if (!destination.open(QIODevice::WriteOnly))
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
    // The last piece may still sit in the file's buffer, and commit() takes
    // a failure to write it out for success: the file would be short.
    errno = 0;
    if (!destination.flush())
        return destinationFailed();
    return destination.commit() ? CopyResult::Copied : destinationFailed();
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
    connect(&m_watcher, &QFutureWatcher<int>::finished, this, &Copier::onMapFinished);
    connect(&m_watcher, &QFutureWatcher<int>::progressRangeChanged, this, &Copier::onProgressRangeChanged);
    connect(&m_watcher, &QFutureWatcher<int>::progressValueChanged, this, &Copier::onProgressValueChanged);
}

bool Copier::clientsRunning() const
{
    return m_clientsRunning && m_clientsRunning();
}

bool Copier::determineFilesToCopy()
{
    m_items.clear();
    if (!m_index || !m_index->isValid()) {
        if (m_index)
            reportInvalidIndex(*m_index, QStringLiteral("for %1").arg(m_key), "Copier::determineFilesToCopy");
        return false;
    }
    // Without a shared cache folder (or a server) there is no folder of our
    // own to copy into: "/wine" would be the root's.
    const QString cache = Settings::instance()->sharedCacheFolder();
    if (cache.isEmpty() || m_destinationRoot.isEmpty()) {
        qWarning() << "Copier has no destination folder for" << m_key;
        return false;
    }
    const QString sourceRoot = cache + QStringLiteral("/ResFiles");
    for (const IndexEntry &entry : m_index->entries()) {
        const QString cachePath = entry.cachePath();
        const QString name = entry.name();
        if (cachePath.startsWith(QLatin1String("sym:")))
            continue;
        if (name.startsWith(appPrefix)) {
            // Only the leading prefix stands for the folder.
            m_items.append(CopyItem{ cachePath, sourceRoot + QLatin1Char('/') + cachePath,
                                     m_destinationRoot + name.mid(appPrefix.size()), entry.checksum() });
        } else {
            qWarning() << "Copier asked to copy" << cachePath << "to" << name;
        }
    }
    return true;
}

Copier::Result Copier::needsCopy(const CopyItem &item)
{
    const QString md5 = fileMd5(item.destination);
    return !md5.isEmpty() && md5 == item.checksum ? Result::InLine : Result::DestinationDiffers;
}

Copier::Result Copier::copyIfNeeded(const CopyItem &item)
{
    if (needsCopy(item) == Result::InLine)
        return Result::InLine;
    QDir().mkpath(QFileInfo(item.destination).path());
    qDebug() << "Copying" << item.source << "to" << item.destination;
    QString reason;
    switch (copyChecked(item, &reason)) {
    case CopyResult::Copied:
        return Result::InLine;
    case CopyResult::Failed:
        qDebug().noquote() << "Couldn't copy file:" << item.destination + QLatin1String(": ") + reason;
        EventLogger::instance()->copierFailed(unsigned(Result::CopyFailed), item.cachePath);
        return Result::CopyFailed;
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

void Copier::go()
{
    if (!determineFilesToCopy()) {
        m_errorCode = int(Result::CopyFailed);
        m_errorString = tr("The files of %1 cannot be copied").arg(m_key);
        emit finished(this);
        return;
    }
    if (m_items.isEmpty()) {
        m_errorCode = int(Result::InLine);
        emit finished(this);
        return;
    }
    m_verifying = clientsRunning();
    const auto check = m_verifying ? &Copier::needsCopy : &Copier::copyIfNeeded;
    const std::function<int(const CopyItem &)> perFile = [check](const CopyItem &item) { return int(check(item)); };
    m_watcher.setFuture(QtConcurrent::mapped(m_items, perFile));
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

void Copier::onMapFinished()
{
    const QFuture<int> results = m_watcher.future();
    m_errorCode = int(Result::InLine);
    for (int i = 0; i < results.resultCount(); ++i) {
        m_errorCode = results.resultAt(i);
        if (m_errorCode != int(Result::InLine)) {
            if (clientsRunning())
                m_errorCode = int(Result::ClientsRunning);
            break;
        }
    }
    m_items.clear();
    emit finished(this);
}

int Copier::copyFiles()
{
    m_verifying = false;
    if (!determineFilesToCopy()) {
        m_errorCode = int(Result::CopyFailed);
        return m_errorCode;
    }
    m_errorCode = int(Result::InLine);
    if (m_items.isEmpty())
        return m_errorCode;
    const bool running = clientsRunning();
    Result result = Result::InLine;
    for (const CopyItem &item : qAsConst(m_items)) {
        result = running ? needsCopy(item) : copyIfNeeded(item);
        if (result != Result::InLine)
            break;
    }
    if (result != Result::InLine && clientsRunning())
        result = Result::ClientsRunning;
    m_errorCode = int(result);
    m_items.clear();
    return m_errorCode;
}
