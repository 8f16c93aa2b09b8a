#ifndef KORVEX_EXTRACTARCHIVEOPERATION_P_H
#define KORVEX_EXTRACTARCHIVEOPERATION_P_H

#include "operations/extractarchiveoperation.h"

#include "binarycontent/lib7z.h"

#include <QAtomicInt>
#include <QPair>
#include <QRunnable>
#include <QStringList>
#include <QThread>
#include <QVector>

namespace Korvex {

// Removes the paths an extraction recorded, newest first, so files go before
// the directories holding them.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    WorkerThread(ExtractArchiveOperation *op, const QStringList &files, const QString &targetDir,
                 QObject *parent = nullptr);

    void run() override;

Q_SIGNALS:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

private:
    // The recorded path as it is removed: cleaned, below the cleaned target
    // (whose resolved path is realTarget, empty when nothing may go) and
    // reached without a link that leaves it. Empty for anything else, which
    // stays where it is.
    static QString entryInsideTarget(const QString &recorded, const QString &target,
                                     const QString &realTarget);

    QStringList m_files;
    QString m_targetDir;
    ExtractArchiveOperation *m_op;
};

class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    Callback() = default;

    QVector<QPair<QString, QString>> backupFiles() const { return m_backupFiles; }
    QStringList extractedFiles() const { return m_extractedFiles; }

Q_SIGNALS:
    void progressChanged(double progress);

public Q_SLOTS:
    void statusChanged(int status);

private:
    bool prepareTargetFile(const QString &filename) override;
    void noteExtractedFile(const QString &filename) override;
    Lib7z::HRESULT reportProgress(quint64 completed, quint64 total) override;

    // Written on the performing thread, read at each progress report on the
    // extracting one.
    QAtomicInt m_state { Lib7z::S_OK };
    QVector<QPair<QString, QString>> m_backupFiles;
    QStringList m_extractedFiles;
};

class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY(Runnable)

public:
    Runnable(const QString &archivePath, const QString &targetDir, ExtractArchiveOperation::Callback *callback);

    void run() override;

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

private:
    QString m_archivePath;
    QString m_targetDir;
    ExtractArchiveOperation::Callback *m_callback;
};

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Receiver)

public:
    Receiver() = default;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void runnableFinished(bool ok, const QString &msg)
    {
        m_success = ok;
        m_errorString = msg;
        emit finished();
    }

private:
    bool m_success = false;
    QString m_errorString;
};

} // namespace Korvex

#endif // KORVEX_EXTRACTARCHIVEOPERATION_P_H
