#ifndef KORVEX_UNZIPARCHIVETASK_H
#define KORVEX_UNZIPARCHIVETASK_H

#include "metadata/abstracttask.h"

#include <QException>
#include <QString>

namespace Korvex {

// A failure to unpack an archive, carried through the task's future.
class UnzipArchiveException : public QException
{
public:
    UnzipArchiveException() = default;
    explicit UnzipArchiveException(const QString &message) : m_message(message) {}
    ~UnzipArchiveException() override = default;

    void raise() const override { throw *this; }
    UnzipArchiveException *clone() const override { return new UnzipArchiveException(*this); }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Unpacks one archive into a folder on a pool thread.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    UnzipArchiveTask(const QString &archive, const QString &targetDirectory);

    QString archive() const { return m_archive; }
    QString targetDirectory() const { return m_targetDirectory; }

    void doTask(QFutureInterface<void> &futureInterface) override;

private:
    QString m_archive;
    QString m_targetDirectory;
};

} // namespace Korvex

#endif // KORVEX_UNZIPARCHIVETASK_H
