#ifndef KORVEX_PACKAGEMANAGERCORE_P_H
#define KORVEX_PACKAGEMANAGERCORE_P_H

#include "core/packagemanagercore.h"
#include "core/packagemanagercoredata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace Lumet {
class UpdateOperation;
}

namespace Korvex {

class PackageManagerProxyFactory;

// Runs a method that an operation asks for by name on the operation's own
// thread, while the step that asked waits. Owned by the operation.
class BlockingExecutor : public QObject
{
    Q_OBJECT

public:
    explicit BlockingExecutor(QObject *operation);

public Q_SLOTS:
    void execute(const QString &method);

private:
    QPointer<QObject> m_operation;
};

// All run state of the core; the core and its helpers work on it directly.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    enum OperationType {
        Backup = 0,
        Perform = 1,
        Undo = 2
    };

    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker,
        const QList<OperationRecord> &storedOperations);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d; }

    void initialize(const QHash<QString, QString> &params);

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;
    QString error() const { return m_error; }

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    static bool readInternalConfig(const QString &key, bool defaultValue);
    bool isOfflineOnly() const;

    QString targetDir() const;
    QString replaceVariables(const QString &str) const;

    static bool directoryWritable(const QString &path);

    // Image paths of the running processes.
    static QStringList runningProcesses();
    static bool isProcessRunning(const QString &name, const QStringList &processes);

    // Runs one step of an operation on the global thread pool while the
    // calling thread waits in a local event loop. A framework error thrown by
    // the step becomes the operation's error; nothing escapes the pool thread.
    bool performOperationThreaded(Lumet::UpdateOperation *operation, OperationType type);
    void connectOperationToInstaller(Lumet::UpdateOperation *operation, double partProgressSize);

    QList<Lumet::UpdateOperation *> performedOperationsOld() const { return m_performedOperationsOld; }
    QList<Lumet::UpdateOperation *> performedOperationsCurrentSession() const { return m_performedOperationsCurrentSession; }
    void appendPerformedOperation(Lumet::UpdateOperation *operation) { m_performedOperationsCurrentSession.append(operation); }
    void commitSessionOperations();

    QStringList filesForDelayedDeletion() const { return m_filesForDelayedDeletion; }
    void addFilesForDelayedDeletion(const QStringList &files) { m_filesForDelayedDeletion += files; }

public:
    PackageManagerCore *m_core = nullptr;
    qint64 m_magicBinaryMarker = 0;
    int m_status = PackageManagerCore::Unfinished;
    QString m_error;
    PackageManagerCoreData m_data;
    QStringList m_filesForDelayedDeletion;
    QList<Lumet::UpdateOperation *> m_performedOperationsOld;
    QList<Lumet::UpdateOperation *> m_performedOperationsCurrentSession;
    bool m_virtualComponentsVisible = false;
    bool m_foundEssentialUpdate = false;
    bool m_noForceInstallation = false;
    QSet<QString> m_localInstalledPackageNames;
    QList<QPointer<QObject>> m_components;
    QPointer<QObject> m_guiObject;
    Settings m_settings;
    PackageManagerProxyFactory *m_proxyFactory = nullptr;
    bool m_testChecksum = false;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERCORE_P_H
