#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"

#include "foundation/fileutils.h"
#include "foundation/protectedfolders.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QScopedPointer>
#include <QThreadPool>

#include <algorithm>
#include <new>

namespace Korvex {

namespace {

const QLatin1String relocatablePath("@RELOCATABLE_PATH@");

// The data file holds a list written in the installer's stored format.
const QDataStream::Version dataFileStreamVersion = QDataStream::Qt_5_12;

} // namespace

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QStringList &files,
                           const QString &targetDir, QObject *parent)
    : QThread(parent)
    , m_files(files)
    , m_targetDir(targetDir)
    , m_op(op)
{
    setObjectName(QLatin1String("ExtractArchive"));
}

QString WorkerThread::entryInsideTarget(const QString &recorded, const QString &target,
                                        const QString &realTarget)
{
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(recorded));
    if (realTarget.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    // The target itself is a folder the extraction made, never a link.
    if (path == target)
        return QFileInfo(path).isSymLink() ? QString() : path;
    const QString prefix = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
    if (path.size() <= prefix.size() || !path.startsWith(prefix))
        return QString();
    const QString realPrefix =
        realTarget.endsWith(QLatin1Char('/')) ? realTarget : realTarget + QLatin1Char('/');
    // Each folder on the way: a link among them may point anywhere, and is
    // only crossed while it stays inside the target. The entry itself is
    // removed as what it is, a link as a link.
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    QString walked = target;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + parts.at(i);
        const QFileInfo folder(walked);
        if (!folder.isSymLink())
            continue;
        const QString real = folder.canonicalFilePath();
        if (real.isEmpty() || (real != realTarget && !real.startsWith(realPrefix)))
            return QString();
    }
    return path;
}

void WorkerThread::run()
{
    // Nothing goes from a system folder, whatever the list says.
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(m_targetDir));
    const QString realTarget = QDir::isAbsolutePath(target) && !isSystemFolder(target)
        ? QFileInfo(target).canonicalFilePath()
        : QString();
    const int total = m_files.count();
    for (int i = 0; i < total; ++i) {
        const QString &recorded = m_files.at(i);
        emit currentFileChanged(QDir::toNativeSeparators(recorded));
        emit progressChanged(double(i + 1) / double(total));

        // The list is a file anyone may have changed: only what lies inside
        // the target goes.
        const QString file = entryInsideTarget(recorded, target, realTarget);
        if (file.isEmpty()) {
            qWarning().noquote() << "Not removing" << QDir::toNativeSeparators(recorded)
                                 << ": not inside the installation folder"
                                 << QDir::toNativeSeparators(m_targetDir);
            continue;
        }
        const QFileInfo info(file);
        if (info.isSymLink() || info.isFile()) {
            m_op->deleteFileNowOrLater(info.absoluteFilePath());
        } else if (info.isDir()) {
            // Removed only when empty: it may hold files of something else.
            removeThumbsDb(info.absoluteFilePath());
            QDir().rmdir(info.absoluteFilePath());
        }
    }
}

// -- Callback

void ExtractArchiveOperation::Callback::statusChanged(int status)
{
    switch (status) {
    case Lumet::OperationHost::Failure:
        m_state.storeRelaxed(Lib7z::E_FAIL);
        break;
    case Lumet::OperationHost::Canceled:
        m_state.storeRelaxed(Lib7z::E_ABORT);
        break;
    default:
        break;
    }
}

bool ExtractArchiveOperation::Callback::prepareTargetFile(const QString &filename)
{
    const QFileInfo info(filename);
    if (!info.exists() && !info.isSymLink())
        return true;

    QString backup = filename + QLatin1String(".tmpUpdate");
    for (int i = 0; QFileInfo(backup).exists() || QFileInfo(backup).isSymLink(); ++i)
        backup = filename + QLatin1String(".tmpUpdate") + QString::fromLatin1(".%1").arg(i);

    QFile file(filename);
    if (file.rename(backup) || !QFileInfo(filename).exists()) {
        m_backupFiles.append(qMakePair(filename, backup));
        return true;
    }
    qCritical("Cannot rename %s to %s: %s", qPrintable(filename), qPrintable(backup),
        qPrintable(file.errorString()));
    return false;
}

void ExtractArchiveOperation::Callback::noteExtractedFile(const QString &filename)
{
    m_extractedFiles.prepend(QDir::toNativeSeparators(filename));
}

Lib7z::HRESULT ExtractArchiveOperation::Callback::reportProgress(quint64 completed, quint64 total)
{
    emit progressChanged(double(completed) / double(total));
    return Lib7z::HRESULT(m_state.loadRelaxed());
}

// -- Runnable

ExtractArchiveOperation::Runnable::Runnable(const QString &archivePath, const QString &targetDir,
        ExtractArchiveOperation::Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDir(targetDir)
    , m_callback(callback)
{
}

void ExtractArchiveOperation::Runnable::run()
{
    QFile archive(m_archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        emit finished(false, tr("Cannot open archive \"%1\" for reading: %2")
            .arg(m_archivePath, archive.errorString()));
        return;
    }
    try {
        Lib7z::extractArchive(&archive, m_targetDir, m_callback);
        emit finished(true, QString());
    } catch (const Lib7z::SevenZipException &e) {
        emit finished(false, tr("Error while extracting archive \"%1\": %2").arg(m_archivePath, e.message()));
    } catch (...) {
        emit finished(false, tr("Unknown exception caught while extracting \"%1\".").arg(m_archivePath));
    }
}

// -- ExtractArchiveOperation

ExtractArchiveOperation::ExtractArchiveOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Extract"));
}

void ExtractArchiveOperation::backup()
{
    // Files the extraction overwrites are moved aside while it runs.
}

QString ExtractArchiveOperation::dataFilePath(const QString &archivePath, const QString &targetDir)
{
    // By position: for installer://component/version-and-name.7z the
    // component name and the archive's file name.
    const QStringList sections = archivePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString folder = sections.value(1);
    QString fileName = sections.value(2);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        fileName.truncate(dot);

    const QString dir = QFileInfo(targetDir + QLatin1String("/installerResources/") + folder)
        .absoluteFilePath();
    return dir + QLatin1Char('/') + fileName + QLatin1String(".txt");
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString archivePath = args.at(0);
    const QString targetDir = args.at(1);

    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    if (Lumet::OperationHost *core = packageManager())
        core->onStatusChanged(&callback, [&callback](int status) { callback.statusChanged(status); });

    auto *runnable = new Runnable(archivePath, targetDir, &callback);
    connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::QueuedConnection);

    emit outputTextChanged(tr("Extracting \"%1\"").arg(QFileInfo(archivePath).fileName()));

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);
    if (QThreadPool::globalInstance()->tryStart(runnable)) {
        loop.exec();
    } else {
        // No free pool thread: extract right here. The outcome still travels
        // through the queued connection, so take it from the local loop too.
        runnable->run();
        delete runnable;
        loop.exec();
    }

    QStringList files = callback.extractedFiles();
    const auto backups = callback.backupFiles();

    if (!receiver.success()) {
        // A failed extraction must not cost the files it was about to
        // overwrite: put each one back, and keep it out of the data file so
        // that undoing this operation leaves it alone.
        for (auto it = backups.crbegin(); it != backups.crend(); ++it) {
            const QString &original = it->first;
            if (QFileInfo(original).exists() || QFileInfo(original).isSymLink())
                QFile::remove(original);
            QFile backupFile(it->second);
            if (backupFile.rename(original)) {
                files.removeAll(original);
            } else {
                qWarning() << "Cannot restore" << original << "from" << it->second << ":"
                           << backupFile.errorString();
            }
        }
    }

    // A retry after a failure sees the files of the earlier attempt as
    // existing ones and puts them back when it fails as well; they are still
    // this operation's to remove.
    if (!m_extractedEarlier.isEmpty()) {
        for (const QString &path : qAsConst(m_extractedEarlier)) {
            if (!files.contains(path))
                files.append(path);
        }
        // Deepest first, so that undo still empties each folder before it
        // comes to the folder itself.
        std::stable_sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
            return QDir::fromNativeSeparators(a).count(QLatin1Char('/'))
                > QDir::fromNativeSeparators(b).count(QLatin1Char('/'));
        });
    }
    m_extractedEarlier = files;

    const QString dataFile = dataFilePath(archivePath, targetDir);
    const QString dataDir = QFileInfo(dataFile).absolutePath();
    if (!QDir(dataDir).exists())
        QDir().mkpath(dataDir);

    bool written = false;
    QFile file(dataFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        applyFilePermissions(file, DefaultFilePermissions);
        QStringList relocated = files;
        for (QString &path : relocated)
            path = rebasePath(path, targetDir, relocatablePath);
        QDataStream out(&file);
        out.setVersion(dataFileStreamVersion);
        out << relocated;
        written = out.status() == QDataStream::Ok && file.flush();
        file.close();
        if (written) {
            setValue(QLatin1String("files"), file.fileName());
        } else {
            qWarning() << "Cannot write file" << file.fileName() << ":" << file.errorString();
            file.remove();
        }
    } else {
        qWarning() << "Cannot open file for writing " << file.fileName() << ":" << file.errorString();
    }
    if (!written) {
        // A full disk has no room for the list either: keep it in the
        // operation itself, so that undo still knows what to remove.
        QFile::remove(dataFile);
        QDir().rmdir(dataDir);
        setValue(QLatin1String("files"), files);
    }

    if (receiver.success()) {
        for (const auto &backup : backups)
            deleteFileNowOrLater(backup.second);
    }

    if (!receiver.success()) {
        setError(UserDefinedError);
        setErrorString(receiver.errorString());
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::undoOperation()
{
    const QVariant files = value(QLatin1String("files"));
    const bool useStringListType = files.userType() == QMetaType::QStringList;
    const QString targetDir = arguments().value(1);

    QStringList paths;
    if (useStringListType) {
        paths = files.toStringList();
    } else {
        m_relocatedDataFileName = rebasePath(files.toString(), relocatablePath, targetDir);
        QFile file(m_relocatedDataFileName);
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            in.setVersion(dataFileStreamVersion);
            bool damaged = false;
            try {
                in >> paths;
                damaged = in.status() != QDataStream::Ok;
            } catch (const std::bad_alloc &) {
                // A damaged count asked for more memory than there is.
                paths.clear();
                damaged = true;
            }
            if (damaged)
                qWarning() << "The data file" << file.fileName() << "is damaged.";
            for (QString &path : paths)
                path = rebasePath(path, relocatablePath, targetDir);
        } else {
            qWarning() << "Cannot open file " << file.fileName() << " for reading:" << file.errorString()
                       << ". Component is already uninstalled " << "or file is manually deleted.";
        }
    }

    startUndoProcess(paths);
    if (!useStringListType)
        deleteDataFile(m_relocatedDataFileName);
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

void ExtractArchiveOperation::startUndoProcess(const QStringList &files)
{
    QScopedPointer<WorkerThread> thread(new WorkerThread(this, files, arguments().value(1)));
    connect(thread.data(), &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(thread.data(), &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(thread.data(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    // Finished: nothing is left to wait for, and a pool thread that runs this
    // step has no event loop to serve a deferred deletion later.
    thread->wait();
}

void ExtractArchiveOperation::deleteDataFile(const QString &fileName)
{
    if (fileName.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "data file name cannot be empty.";
        return;
    }
    QFile file(fileName);
    if (file.remove()) {
        QDir dir(QFileInfo(fileName).absolutePath());
        if (dir.exists() && dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                | QDir::NoDotAndDotDot).isEmpty()) {
            dir.rmdir(dir.path());
        }
    } else {
        qWarning() << "Cannot remove data file" << file.fileName();
    }
}

} // namespace Korvex
