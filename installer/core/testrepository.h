#ifndef KORVEX_TESTREPOSITORY_H
#define KORVEX_TESTREPOSITORY_H

#include "metadata/abstracttask.h"
#include "metadata/job.h"
#include "foundation/repository.h"

#include <QFutureWatcher>
#include <QTimer>

namespace Korvex {

class PackageManagerCore;

// Checks that one repository answers with a well-formed Updates.xml within a
// time limit, asking for server or proxy credentials when it needs them. The
// repository, with any credentials the user typed, is read back afterwards.
class TestRepository : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(PackageManagerCore *core = nullptr);
    ~TestRepository() override;

    Repository repository() const;
    void setRepository(const Repository &repository);

    // How long one attempt may take; 10000 ms unless changed.
    int timeLimit() const;
    void setTimeLimit(int milliseconds);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void onTimeout();
    void downloadCompleted();

private:
    void reset();

    PackageManagerCore *m_core;
    QTimer m_timer;
    int m_timeLimit = 10000;
    Repository m_repository;
    QFutureWatcher<FileTaskResult> m_xmlTask;
};

} // namespace Korvex

#endif // KORVEX_TESTREPOSITORY_H
