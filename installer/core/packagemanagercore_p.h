#ifndef KORVEX_PACKAGEMANAGERCORE_P_H
#define KORVEX_PACKAGEMANAGERCORE_P_H

#include "binarycontent/binarycontent.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercoredata.h"
#include "foundation/volumes.h"
#include "core/metadatajob.h"
#include "metadata/packagesource.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QMessageBox>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QCoreApplication>

#include <functional>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
QT_END_NAMESPACE

#include <atomic>
#include <memory>

namespace Lumet {
class LocalPackageHub;
class Update;
class UpdateFinder;
struct ProcessInfo;
class UpdateOperation;
struct LocalPackage;
}

namespace Korvex {

class Component;
class ComponentModel;
class Error;
class RemoteFileEngineHandler;
class ScriptEngine;
class InstallerCalculator;

// One tree build: the package being converted, the components built so far
// by name, the installed packages and what each replacing component replaces.
struct ComponentBuildContext
{
    const Lumet::Update *package = nullptr;
    QHash<QString, Component *> *components = nullptr;
    const QHash<QString, Lumet::LocalPackage> *installedPackages = nullptr;
    QHash<Component *, QStringList> replacementToExchangeables;
};
class PackageManagerProxyFactory;
class UninstallerCalculator;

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

    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d; }

    void initialize(const QHash<QString, QString> &params);

    // Logs whether every installed package has stored operations and every
    // stored operation an installed package; repairs nothing.
    void checkOperationsSanity();

    // Rebuilds the operations of an earlier run. Called once the core is
    // whole: an operation hands its files to the core when it is deleted,
    // also one that failed to load.
    void loadStoredOperations(const QList<OperationRecord> &records);

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;
    QString error() const { return m_error; }

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    static bool readInternalConfig(const QString &key, bool defaultValue);
    static bool readInternalConfig(const QString &fileName, const QString &key, bool defaultValue);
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
    // The current run takes the operation over from the component that made
    // it, so that each operation has one owner to delete it.
    void appendPerformedOperation(Lumet::UpdateOperation *operation);
    void commitSessionOperations();

    QStringList filesForDelayedDeletion() const { return m_filesForDelayedDeletion; }
    void addFilesForDelayedDeletion(const QStringList &files) { m_filesForDelayedDeletion += files; }

    // -- Maintenance tool, its settings files and the uninstall entry -------

    // "<TargetDir>/<MaintenanceToolName>.exe", the target taken as it is.
    QString maintenanceToolName() const;
    // The configured tool name ("maintenancetool" when none is configured).
    QString maintenanceToolBaseName() const;
    QString maintenanceToolIniFileName() const;
    QString installedPackagesFileName() const;

    // The INI file and "network.xml" in the target folder. Throws
    // Korvex::Error when the INI file cannot be written.
    void writeMaintenanceConfigFiles();
    // Restores what the writer stored, with the tool's folder put in place of
    // the target folder. Never throws.
    void readMaintenanceConfigFiles(const QString &targetFolder);

    // The uninstall key of the product; makes and saves "ProductUUID" when
    // there is none yet.
    QString uninstallRegistryKey();
    // Makes "ProductUUID" when there is none yet, without saving it; whether
    // it made one.
    bool makeProductKey();
    void registerMaintenanceTool();
    // The size shown in the uninstall list, in KiB; -1 when it does not fit
    // the 32-bit registry value.
    static qint64 estimatedSizeKiB(quint64 requiredBytes, qint64 toolBytes,
                                   quint64 localRepositoryBytes);

    // Writes the script that moves oldName over newName once the program has
    // ended (and restarts the new tool in updater mode with the program's
    // arguments) and hands that work to the finaliser. Throws Korvex::Error.
    static void deferredRename(const QString &oldName, const QString &newName, bool restart,
                               const QStringList &programArguments = QCoreApplication::arguments());
    // The script extension for the deferred rename, registering ".korvex"
    // as a script class for the user when ".vbs" is taken by another class.
    static QString deferredRenameScriptExtension();
    // Writes "uninstall.vbs" and hands the removal of the tool (and of the
    // installation folder) to the finaliser. Throws Korvex::Error.
    void deleteMaintenanceTool();
    // The folder the uninstall may remove: the first recorded operation when
    // it is the core's own "Mkdir" of a folder that is not protected.
    QString selfDeleteFolder() const;
    // That folder, protected or not; empty when the core made none.
    QString createdInstallationFolder() const;
    // The folders the install made above the target, deepest first.
    QStringList createdParentFolders() const;
    // The uninstall takes the installation's folder: the core made it, or
    // "RemoveTargetDir" asks for it.
    bool removesInstallationFolder() const;

    void writeMaintenanceTool(QList<Lumet::UpdateOperation *> performedOperations);
    // The steps of writeMaintenanceTool(), in its order.
    // The tool's folder, made by a "Mkdir" the written operations list.
    void makeMaintenanceToolFolder(const QString &toolFolder,
                                   QList<Lumet::UpdateOperation *> *performedOperations);
    // Stages the setup host binary a script set as the tool, and removes
    // it; true when the tool was written from it.
    bool writeReplacementSetupHost();
    // Opens source on the resources the data is written from: the tool's
    // data file, or else the payload, with the tool then written from the
    // program unless it was written already. Throws Korvex::Error.
    BinaryLayout openToolResources(QFile *source, const QString &dataFile,
                                   bool *newBinaryWritten);
    // Stages the data file; when that fails, the data goes at the end of
    // the staged tool. True when the data file was staged. Throws
    // Korvex::Error.
    bool writeMaintenanceToolData(const QString &dataFile, const QString &toolPath,
                                  QFile *source, const BinaryLayout &layout,
                                  const QList<Lumet::UpdateOperation *> &performedOperations,
                                  bool *newBinaryWritten);
    struct WrittenTool
    {
        bool newBinaryWritten = false;
        bool replacementWritten = false;
        bool dataFileStaged = false;
    };
    // An installer puts what it staged in place and lists the installation;
    // a maintenance run leaves the renames to when the tool has ended.
    void placeMaintenanceTool(const QString &dataFile, const QString &toolPath,
                              const WrittenTool &written);
    // The tool's data file with the operations given, staged beside it as
    // ".new" from the resources of source. Throws Korvex::Error.
    void stageDataFile(const QString &dataFile, QFile *source, const BinaryLayout &layout,
                       const QList<Lumet::UpdateOperation *> &performedOperations);
    QString dataFilePath() const;
    // While an update or add/remove run changes the installation, the staged
    // data file follows each step that changes what is installed, so that a
    // run stopped at any point leaves a record the next run can finish from:
    // the recorded operations that stay, those of the components undone for
    // a reinstall that has not happened yet, and those of this run.
    void writeRunCheckpoint();
    void restoreRecordsOfReinstalled(const QList<Component *> &components,
                                     const QList<Lumet::LocalPackage> &recordedBefore);
    bool m_runCheckpoints = false;
    // Ends them, deleting the undone operations the run kept for them.
    void endRunCheckpoints(QList<Lumet::UpdateOperation *> *undone);
    QHash<QString, QList<Lumet::UpdateOperation *>> m_undoneUntilReinstalled;
    void writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
                                        const QList<Lumet::UpdateOperation *> &performedOperations,
                                        const BinaryLayout &layout);
    // The first size bytes of input, as the staged tool; with appendData the
    // data block follows before the file is put in place.
    void writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout,
                                    const std::function<void(QFileDevice *)> &appendData);
    // How many leading bytes of the program file at path are the program
    // itself: all of them unless the payload was read from that very file.
    qint64 executablePartSize(QFile *program) const;
    // The operations without a component first, then those of each
    // component after the components it depends on; operations of components
    // the tree no longer knows follow in their order. Throws Korvex::Error
    // on a dependency cycle.
    QList<Lumet::UpdateOperation *> sortOperationsByComponentDependencies(
        const QList<Lumet::UpdateOperation *> &operations) const;

    // -- Installed-packages file and rollback ------------------------------

    // The record of installed packages, pointed at componentsXmlPath() each
    // time it is asked for, since the target can change until a run starts.
    Lumet::LocalPackageHub &localPackageHub();
    // Writes a modified hub; throws Korvex::Error when that fails.
    void writeLocalPackageHub();
    void rollBackOperation(Lumet::UpdateOperation *operation);
    // Image paths of the running programs whose files lie under the folder
    // of the program this process runs from, apart from the excluded ones.
    QStringList runningInstallerProcesses(const QStringList &excludeFiles) const;
    // Runs work with administrator rights gained for it when the target
    // folder is not writable; they are dropped again however work ends.
    void runWithRightsForTarget(const std::function<void()> &work);

    // -- Calculators and check states -----------------------------------------

    // Created on first use; discarded before every new calculation.
    InstallerCalculator *installerCalculator() const;
    UninstallerCalculator *uninstallerCalculator() const;
    void clearInstallerCalculator();
    void clearUninstallerCalculator();

    void rememberCheckStates();
    void reapplyStoredCheckStates();

    mutable InstallerCalculator *m_installerCalculator = nullptr;
    mutable UninstallerCalculator *m_uninstallerCalculator = nullptr;
    bool m_componentsToInstallCalculated = false;
    QHash<Component *, Qt::CheckState> m_coreCheckedHash;

    // -- Component trees -----------------------------------------------------

    // Parents the components by their dotted names, makes the parentless
    // ones roots, preselects and sorts them and checks that every
    // dependency resolves. The core owns the components afterwards.
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript);
    void clearAllComponentLists();
    QString componentsXmlPath() const;

    QList<Component *> m_rootComponents;

    // -- Models, script engines, shared flags ---------------------------------

    ScriptEngine *componentScriptEngine();
    ScriptEngine *controlScriptEngine();
    // Drops what the components of a cleared tree registered: the payload
    // resources of a maintenance tool and the component script engine.
    void cleanUpComponentEnvironment();
    ComponentModel *createComponentModel(const QString &objectName);

    ScriptEngine *m_componentScriptEngine = nullptr;
    ScriptEngine *m_controlScriptEngine = nullptr;
    ComponentModel *m_defaultModel = nullptr;
    ComponentModel *m_updaterModel = nullptr;
    QHash<QString, bool> m_sharedFlags;
    // Routes the process's file access through the elevated server while
    // the remote client is active.
    RemoteFileEngineHandler *m_remoteFileEngineHandler = nullptr;

    // -- Package data queries (packagemanagercore_queries.cpp) ---------------

    // The installed packages by name: none while installing, else the
    // installed-packages file (a read failure sets the status to Failure).
    QHash<QString, Lumet::LocalPackage> localInstalledPackages();
    // Run the metadata job over the configured or the compressed
    // repositories; false with the status (or, for a compressed repository,
    // only the error text) set.
    bool fetchRepositoryMetadata();
    bool fetchCompressedRepositoryMetadata();
    bool runMetadataJob(MetadataJob::FetchMode mode, QString *failure);
    // The updates the package sources offer; the last search is kept until
    // a metadata fetch or new sources make it stale.
    QList<Lumet::Update *> remoteUpdatePackages();
    QList<Lumet::Update *> compressedUpdatePackages();
    QList<Lumet::Update *> findPackages(Lumet::UpdateFinder *&finder,
        const QSet<Lumet::PackageSource> &sources, bool &found, bool dropContested);
    void resetMetadataFetch();

    // -- Trees from the repositories (packagemanagercore_fetch.cpp) ----------

    // The fetched repository folders as package sources; for the installer
    // the payload's own metadata comes first.
    bool addUpdateResourcesFromRepositories(bool parseChecksum, bool compressedRepository);
    void clearUpdaterComponentLists();

    bool fetchAllPackages(const QList<Lumet::Update *> &packages,
                          const QHash<QString, Lumet::LocalPackage> &installed);
    bool fetchUpdaterPackages(const QList<Lumet::Update *> &packages,
                              const QHash<QString, Lumet::LocalPackage> &installed);
    // Fills in what the package record alone does not say; false drops the
    // component.
    bool updateComponentData(ComponentBuildContext &context, Component *component);
    // A component of the core loaded from the package; null when dropped.
    Component *createComponent(ComponentBuildContext &context, const Lumet::Update *package);
    void storeReplacedComponents(QHash<QString, Component *> &components,
                                 const ComponentBuildContext &context);
    void updateDisplayVersions(const QString &displayKey);
    void clearReplacements(bool updater);

    // Replaced name to (replacing component, replaced component); the
    // replaced components are owned here.
    using ReplacementTable = QHash<QString, QPair<Component *, Component *>>;
    ReplacementTable m_componentsToReplaceAllMode;
    ReplacementTable m_componentsToReplaceUpdaterMode;
    QList<Component *> m_replacementDependencyComponents;
    QList<Component *> m_updaterReplacementDependencyComponents;
    ReplacementTable &componentsToReplace();
    // The component an operation's records are kept under: one of the
    // tree, or one the tree build replaced, which is no longer in it.
    Component *recordedComponent(const QString &name);

    MetadataJob m_metadataJob;
    QSharedPointer<Lumet::LocalPackageHub> m_localPackageHub;
    Lumet::UpdateFinder *m_updateFinder = nullptr;
    Lumet::UpdateFinder *m_compressedFinder = nullptr;
    QSet<Lumet::PackageSource> m_packageSources;
    QSet<Lumet::PackageSource> m_compressedPackageSources;
    bool m_updates = false;
    bool m_compressedUpdates = false;
    bool m_repoFetched = false;
    bool m_updateSourcesAdded = false;
    // Whether a repository's Updates.xml asks for archive digests, by the
    // local folder its metadata was unpacked to.
    QHash<QString, bool> m_checksumByFolder;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterComponentsDeps;

    // The volume that holds a path; tests put fixed volumes here.
    std::function<MountedVolume(const QString &)> m_volumeForPath;
    bool m_checkAvailableSpace = true;

    // -- Runs: operation steps, process stop, undo, installing a component --

    // One step of an operation, with its log lines; runs on a pool thread.
    static bool performOperationStep(Lumet::UpdateOperation *operation, OperationType type);
    static void logOperation(Lumet::UpdateOperation *operation, const QString &word);

    bool isCanceledOrFailed() const { return statusCanceledOrFailed(); }

    // Asks the user to end the programs the components name, until none
    // runs, the user ignores them (return) or cancels (throws).
    void stopProcessesForUpdates(const QList<Component *> &components);
    // Executables below the program's folder, except the excluded ones, that
    // are running.
    static QStringList runningProgramsBesideInstaller(const QStringList &excluded);
    // The names, in order, that belong to running processes; empty names
    // are skipped.
    static QStringList filterRunningPrograms(const QStringList &names);
    static void collectExecutables(const QString &folder, const QStringList &excluded,
                                   QStringList *found);
    static bool processNameMatches(const QString &name,
                                   const QList<Lumet::ProcessInfo> &processes);

    // A box whose answer is fixed in advance would ask again without end:
    // its Retry is taken a bounded number of times with a pause, after which
    // (and for any answer not among the offered ways on) fallback holds.
    // Interactive answers are passed on unchanged. attempts counts the
    // automatic retries of one box; past maxAutomaticRetries they were
    // given up, which is no one's choice to cancel.
    static QMessageBox::StandardButton askRetryBox(const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton fallback, int *attempts);
    static int maxAutomaticRetries();

    // Undoes the operations in list order; the installed-packages file is
    // written at the end, also when an error ends the undo. What could not
    // be undone is in m_undoFailures afterwards.
    // The components named in keptRecords are installed again by the
    // calling run: their package records stay until the new ones replace
    // them.
    void runUndoOperations(const QList<Lumet::UpdateOperation *> &operations, double stepWeight,
                           bool callerElevated, bool deleteAfterUndo,
                           const QSet<QString> &keptRecords = QSet<QString>());
    // One line for each undo step of the last runUndoOperations that did not
    // succeed: failed (also when ignored or passed silently), or the core's
    // own removal of the installation folder leaving files behind. While it
    // holds anything an uninstall keeps its tool, to be run again.
    QStringList m_undoFailures;
    // Adds what the undo step of the operation left undone, ok its result.
    void recordUndoFailure(const Lumet::UpdateOperation *operation, bool ok);

    // Backs up and performs the component's operations, records them, its
    // removable paths and its package record. Throws Korvex::Error.
    void installComponent(Component *component, double progressOperationSize, bool adminRightsGained);
    void recordPathsForRemoval(const QList<QPair<QString, bool>> &paths, const QString &component);

    void deletePostponedFiles();

    // The run bodies behind the core's slots.
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool m_completeUninstallation = false;
    // The shared ends of the installer and the update run.
    bool finishInstallationRun(const QString &finishedText, bool elevatedByRun);
    bool failInstallationRun(const Error &error, const QString &abortedText, bool elevatedByRun);
    static bool requiresAdminRights(const QList<Component *> &components);
    // "TargetDir" as stored.
    QString targetDirectoryValue() const { return targetDir(); }
    // An operation owned by the core until released into a run's list.
    Lumet::UpdateOperation *createCoreOperation(const QString &name);
    Lumet::UpdateOperation *releaseCoreOperation(Lumet::UpdateOperation *operation);
    static int countProgressReporters(const QList<Lumet::UpdateOperation *> &operations);
    static bool readsAsTrue(const QString &text);
    bool m_localInstallerRequired = false;


Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    // Relays of the metadata job to the core's signals.
    void infoMessage(Job *job, const QString &message);
    void infoProgress(Job *job, quint64 progress, quint64 total);
    void totalProgress(quint64 total);
    void handleMethodInvocationRequest(const QString &invokableMethodName);

public:
    PackageManagerCore *m_core = nullptr;
    qint64 m_magicBinaryMarker = 0;
    // Operations read it from the pool threads their steps run on.
    std::atomic<int> m_status { PackageManagerCore::Unfinished };
    QString m_error;
    PackageManagerCoreData m_data;
    QStringList m_filesForDelayedDeletion;
    QList<Lumet::UpdateOperation *> m_performedOperationsOld;
    QList<Lumet::UpdateOperation *> m_performedOperationsCurrentSession;
    bool m_foundEssentialUpdate = false;
    QPointer<QObject> m_guiObject;

    // The program file and the file its payload came from.
    QString m_programFile;
    PayloadFile m_payloadFile;
    QString m_setupHostBinary;
    bool m_needsHardRestart = false;
    bool m_needToWriteMaintenanceTool = false;
    QList<Lumet::UpdateOperation *> m_coreCreatedOperations;
    PackageManagerProxyFactory *m_proxyFactory = nullptr;
    bool m_testChecksum = false;

};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERCORE_P_H
