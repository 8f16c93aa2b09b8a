#ifndef KORVEX_PACKAGEMANAGERCORE_H
#define KORVEX_PACKAGEMANAGERCORE_H

#include <QFont>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "binarycontent/binarycontent.h"
#include "components/componenthost.h"
#include "foundation/settings.h"
#include "operations/operationhost.h"

#include <functional>

class QWidget;

namespace Protocol {
enum class Mode;
}

namespace Lumet {
class Update;
class UpdateOperation;
struct LocalPackage;
}

namespace Korvex {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class ScriptEngine;
class PackageManagerProxyFactory;

// One stored operation of the maintenance payload: its factory name and its
// XML text, in the order of the operations block.
struct OperationRecord
{
    QString name;
    QString xml;
};

// The installer's central object: one per process, alive for the whole run.
// Everything it knows lives in PackageManagerCorePrivate. It is the host of
// the operations it creates and of the components it owns.
class PackageManagerCore : public QObject, public Lumet::OperationHost,
    public Korvex::ComponentHost
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = Lumet::OperationHost::Success,
        Failure = Lumet::OperationHost::Failure,
        Running = Lumet::OperationHost::Running,
        Canceled = Lumet::OperationHost::Canceled,
        Unfinished = Lumet::OperationHost::Unfinished,
        ForceUpdate = Lumet::OperationHost::ForceUpdate
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = ComponentHost::Introduction,
        CustomIntroduction = ComponentHost::CustomIntroduction,
        TargetDirectory = ComponentHost::TargetDirectory,
        ComponentSelection = ComponentHost::ComponentSelection,
        LicenseCheck = ComponentHost::LicenseCheck,
        StartMenuSelection = ComponentHost::StartMenuSelection,
        ReadyForInstallation = ComponentHost::ReadyForInstallation,
        PerformInstallation = ComponentHost::PerformInstallation,
        InstallationFinished = ComponentHost::InstallationFinished,
        End = ComponentHost::End
    };
    Q_ENUM(WizardPage)

    // Run-mode markers as stored in the payload trailer.
    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 UninstallerMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    // Without a socket name the remote client is left as it is: for tools
    // and tests that never gain administrator rights.
    explicit PackageManagerCore(qint64 magicMarker = InstallerMarker,
        const QList<OperationRecord> &storedOperations = QList<OperationRecord>());
    // The program's core: outside updater mode it also prepares the remote
    // client that reaches the elevated server through that socket and key.
    PackageManagerCore(qint64 magicMarker, const QList<OperationRecord> &storedOperations,
        const QString &socketName, const QString &key, Protocol::Mode mode);
    ~PackageManagerCore() override;

    int status() const override;
    void onStatusChanged(QObject *context, const std::function<void(int)> &notify) override;

    static bool directoryWritable(const QString &path);

    void addFilesForDelayedDeletion(const QStringList &files) override;
    // The maintenance tool (or the running installer) and its data.
    QStringList filesRemovedLast() const override;

    // The core as the "installer" value of its operations: a
    // Korvex::PackageManagerCore pointer.
    QVariant toVariant() const override;

    // The core as the host of its components (the rest of that interface
    // is the core's own members marked override below).
    QObject *hostObject() const override;
    Lumet::OperationHost *operationHost() override;
    bool forcedInstallationIgnored() const override;
    bool virtualComponentsShown() const override;
    QFont fontOfVirtualComponents() const override;
    void onGuiObjectChanged(QObject *context,
        const std::function<void(QObject *)> &notify) override;
    // Emits unstableComponentFound.
    void announceUnstableComponent(const QString &type, const QString &errorMessage,
        const QString &component) override;

    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value) override;
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const override;
    Q_INVOKABLE QStringList values(const QString &key, const QStringList &defaultValue = QStringList()) const;

    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);

    Q_INVOKABLE bool isInstaller() const override;
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const override;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;
    bool isMaintainer() const override;
    Q_INVOKABLE bool isOfflineOnly() const override;

    Q_INVOKABLE bool isProcessRunning(const QString &name) const override;

    // Installer variables ("@Name@") replaced by their values.
    QString replaceVariables(const QString &str) const override;

    // The font the selection tree shows virtual components in; one for the
    // whole process.
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    // Whether the selection tree shows virtual components too; one switch
    // for the whole process.
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);

    bool foundEssentialUpdate() const override;
    void setFoundEssentialUpdate(bool found = true);

    // Components ignore "ForcedInstallation"; one switch for the process.
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);

    // The packages recorded as installed, by name; always empty while
    // installing. A file that cannot be read sets the status to Failure.
    QHash<QString, Lumet::LocalPackage> localInstalledPackages() override;

    // The components of the current trees whose dependencies name the given
    // component, once per naming entry.
    QList<Component *> dependees(const Component *component) const override;

    // The first component matching "name", "name:version" or
    // "name:<op>version" (op made of <, = and >), or null.
    Component *componentByName(const QString &text) const override;
    // The component is the named one and its "Version" meets the version
    // requirement (an empty requirement is met by any version).
    static bool matchesRequirement(const Component *component, const QString &name,
                                   const QString &version);
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);

    // The installer configuration in use.
    Settings settings() const override;
    void setSettings(const Settings &settings);

    QObject *guiObject() const override;
    void setGuiObject(QObject *gui);

    // The program file this process runs from and the file its payload was
    // read from (the program itself, "installer.dat" or the tool's data
    // file). By default the program is the application file and carries its
    // own payload.
    QString programFile() const;
    PayloadFile payloadFile() const;
    void setInstallerFiles(const QString &programFile, const PayloadFile &payload);
    // A maintenance run stopped before its end leaves its last record of
    // the installation staged beside the tool's data file: put in place
    // before the data is read, it is what the next run goes on from. True
    // when a staged file was taken up.
    static bool takeUpStagedDataFile(const QString &dataFile);

    // A setup host file that replaces the tool's program at the next write
    // of the maintenance tool; installer variables in it are replaced then.
    Q_INVOKABLE void setSetupHostBinary(const QString &path);

    // The finished run requires the maintenance tool to start again.
    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);

    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);

    // The component's value of that name as a number; 0 unless the
    // component is to be installed.
    quint64 componentSize(const Component *component, const QString &valueName) const;

    void writeMaintenanceConfigFiles();
    // Writes the maintenance tool when a run asked for it; a failure is
    // logged and shown, not thrown.
    void writeMaintenanceTool();
    bool maintenanceToolPending() const;
    void setMaintenanceToolPending(bool pending = true);

    // A new factory for the downloads of this run, owned by the caller: a
    // clone of the one set last, else a fresh one over this core.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership and gives the downloader factory a copy; null installs
    // a fresh default factory there.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    // Whether downloaded archives are checked against their ".sha1" files.
    bool testChecksum() const;
    void setTestChecksum(bool test);

    // Elevated rights through the remote server; gainAdminRights throws
    // Korvex::Error when the elevation fails.
    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();

    // ---- Wizard-facing members (packagemanagercore_wizard.cpp) ----------
    // Fetches the repositories' metadata (the payload's own first) and
    // builds the tree; in updater mode the list of available updates.
    Q_INVOKABLE bool fetchRemotePackagesTree();

    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories,
        bool replace = false, bool compressed = false);
    bool completeUninstallation() const;

    // Script access to the message-box handler's automatic answers.
    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);

    // Script pages: each asks the wizard through the matching signal.
    Q_INVOKABLE bool addWizardPage(Korvex::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Korvex::Component *component, const QString &name) override;
    Q_INVOKABLE bool addWizardPageItem(Korvex::Component *component, const QString &name,
        int page);
    Q_INVOKABLE bool removeWizardPageItem(Korvex::Component *component,
        const QString &name) override;
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Korvex::Component *component,
        const QString &name, const QString &callbackName);
    // A run slot the perform page asked for does not exist: the run counts
    // as failed, and its finished signal goes out so that the wizard goes on.
    void failMissingRun(const QString &runName);
    // ---- end of the wizard-facing members -------------------------------

    // -- Services for scripts: programs, files, registry and processes ----

    // Runs a program to its end (installer variables replaced in the
    // program, the arguments and stdIn); gives [output, exit code], or an
    // empty list when it does not start within the start limit or a codec is
    // unknown. A null stdIn leaves the program's input closed.
    Q_INVOKABLE QVariantList execute(const QString &program,
        const QStringList &arguments = QStringList(), const QString &stdIn = QString(),
        const QString &stdInCodec = QStringLiteral("latin1"),
        const QString &stdOutCodec = QStringLiteral("latin1")) const;
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE QString findLibrary(const QString &name, const QStringList &paths = QStringList());
    Q_INVOKABLE QString findPath(const QString &name, const QStringList &paths = QStringList());
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    // Ends every copy of the program at that path; true when none is left.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;
    Q_INVOKABLE bool localInstallerBinaryUsed();

    // The text set with the last status.
    QString error() const;
    bool finishedWithSuccess() const;
    // Back to a fresh run before the wizard starts again.
    void reset();
    // The settings dialog's result: takes the network part over, rewrites
    // the maintenance configuration, renews the proxy factory and tells the
    // listeners.
    void networkSettingsChanged(const Korvex::Settings &settings);

    // "name:version" or the legacy "name-version"; either output may be null.
    static void parseNameAndVersion(const QString &requirement, QString *name,
                                    QString *version = nullptr);
    static QStringList parseNames(const QStringList &requirements);

    // -- Archive download and rollback of a failed run ---------------------

    // Undoes the operations of the current run, last first, and takes their
    // components out of the installed-packages file. Problems are shown in
    // message boxes, never thrown.
    void rollBackInstallation();
    // Fetches the archives of the components to install as the given share
    // of the run's progress; the number of archives, 0 when none is needed.
    // Throws Korvex::Error when the download fails or is canceled.
    int downloadNeededArchives(double partProgressSize);

    // -- Silent update -----------------------------------------------------

    // Installs every offered update without questions; the outcome is
    // logged only.
    void updateComponentsSilently();

    // -- Component trees and calculations ----------------------------------

    // Kinds of components, a mask for components().
    enum ComponentType {
        Root = ComponentHost::Root,
        Descendants = ComponentHost::Descendants,
        Dependencies = ComponentHost::Dependencies,
        Replacements = ComponentHost::Replacements,
        AllNoReplacements = ComponentHost::AllNoReplacements,
        All = ComponentHost::All
    };
    Q_ENUM(ComponentType)

    QList<Component *> components(int mask = All) const override;
    // The first component of the list that "name", "name:version" or
    // "name-version" names and whose "Version" meets the requirement.
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // Name and version requirement: split at the first ":", else at the
    // first "-".
    static QPair<QString, QString> splitNameAndVersion(const QString &text);
    static QStringList dependencyNames(const QStringList &texts);

    // What the current selection wants present after the run.
    QList<Component *> markedComponents() const;
    Q_INVOKABLE bool calculateComponentsToInstall();
    Q_INVOKABLE bool calculateComponentsToUninstall();
    // Both calculations and an HTML summary of them.
    bool calculateComponents(QString *displayString);
    // Each component after the components it depends on.
    QList<Component *> orderedComponentsToInstall() const;
    QList<Component *> componentsToUninstall() const;
    QString installReason(const Component *component) const;

    // Bytes the components to install take on disk ("UncompressedSize") and
    // while downloading ("CompressedSize").
    Q_INVOKABLE quint64 requiredDiskSpace() const;
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;

    // Whether the target and temporary volumes have room for the run; the
    // message receives the refusal, a warning or the usage sentence.
    bool checkAvailableSpace(QString &message) const;
    bool checkAvailableSpaceEnabled() const;
    void setCheckAvailableSpace(bool check);

    void restoreUserCheckState();

    // Build flags from ":/config/config-internal.ini", read on every query;
    // false when the file or the key is missing.
    Q_INVOKABLE bool isCustomInstaller() const;
    Q_INVOKABLE bool noCancelButton() const;
    Q_INVOKABLE bool noDetails() const;
    Q_INVOKABLE bool preloadPackages() const;
    Q_INVOKABLE bool useCustomIntroductionPage() const;

    // The installer refuses to run from a network location.
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();

    // The tree from the installed-packages file alone (package-manager
    // mode); false with the status and error set when there is none.
    bool fetchLocalPackagesTree();
    // Takes ownership; announces the component.
    void appendRootComponent(Component *component);

    // -- Trees from the repositories (packagemanagercore_fetch.cpp) ---------

    // Rebuilds the tree after compressed repositories were added.
    bool fetchCompressedPackagesTree();
    bool fetchPackagesTree(const QList<Lumet::Update *> &packages,
                           const QHash<QString, Lumet::LocalPackage> &installed);
    // Whether the archives of this component are checked against their
    // digests: the Updates.xml of its own repository decides.
    bool testChecksum(const Component *component) const;

    // -- Models, script engines and shared flags ----------------------------

    // The selection tree's models of the all-components and the updater
    // tree, made on first use and reset by the tree builders' signals.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;

    // The engine shared by all component scripts (dropped whenever a tree is
    // cleared) and the one of the control script; each made on first use.
    ScriptEngine *componentScriptEngine() const override;
    ScriptEngine *controlScriptEngine() const override;

    // Named flags of old scripts.
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);
    Q_INVOKABLE bool sharedFlag(const QString &key) const;

public Q_SLOTS:
    // The runs the perform-installation page calls by name; true on success.
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();

    // Also stops a metadata fetch that has not finished yet.
    void setCanceled();
    void interrupt();
    void cancelMetaInfoJob();
    // With true the maintenance run removes everything.
    void setCompleteUninstallation(bool complete);
    void languageChanged();

    // Recalculates both lists after a change of the selection and updates
    // every component's install action and the size column.
    void componentsToInstallNeedsRecalculation();
    void clearComponentsToInstallCalculated();

Q_SIGNALS:
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Korvex::PackageManagerCore::Status status);
    void installationInterrupted();
    void guiObjectChanged(QObject *gui);
    void unstableComponentFound(const QString &type, const QString &errorMessage,
        const QString &component);
    void coreNetworkSettingsChanged();
    void titleMessageChanged(const QString &title);
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Korvex::Component *> &rootComponents);
    void componentAdded(Korvex::Component *component);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Korvex::Component *> &componentsWithUpdates);
    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;

    // Relayed from the private object as a run begins and ends.
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    // Wizard-facing signals.
    void metaJobProgress(int progress);
    void metaJobTotalProgress(int total);
    void metaJobInfoMessage(const QString &message);
    void currentPageChanged(int page);
    void finishButtonClicked();
    void setAutomatedPageSwitchEnabled(bool request);
    void wizardPageInsertionRequested(QWidget *widget, Korvex::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Korvex::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Korvex::Component *component, const QString &name,
        const QString &callbackName);
    // ---- end of the wizard-facing signals -------------------------------

    // Kept for scripts and connections; nothing in the program emits them.
    void rootComponentsAdded(const QList<Korvex::Component *> &components);
    void updaterComponentsAdded(const QList<Korvex::Component *> &components);
    void updateFinished();

private:
    static void releaseVirtualComponentsFont();

    friend class PackageManagerCorePrivate;
    PackageManagerCorePrivate *const d;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERCORE_H
