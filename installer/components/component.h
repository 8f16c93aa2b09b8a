#ifndef KORVEX_COMPONENT_H
#define KORVEX_COMPONENT_H

#include "components/componentmodelhelper.h"

#include <QDir>
#include <QJSValue>
#include <QVariant>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Lumet {
struct LocalPackage;
struct PackageEntry;
class Update;
class UpdateOperation;
}

namespace Korvex {

class ComponentHost;
class ComponentPrivate;

// One installable package: its value table, its place in the component tree,
// and the check and install state the selection tree shows.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_INTERFACES(Korvex::ComponentModelHelper)
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool unstable READ isUnstable)

public:
    enum UnstableError {
        DepencyToUnstable = 0,
        ShaMismatch,
        ScriptLoadingFailed,
        MissingDependency
    };
    Q_ENUM(UnstableError)

    // The host is the installer that owns the component: the package
    // manager core in the program.
    explicit Component(ComponentHost *core);
    ~Component() override;

    // Installation hooks; the component script may take each of them over.
    Q_INVOKABLE virtual void beginInstallation();
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    void loadComponentScript();
    void loadComponentScript(const QString &fileName);
    void languageChanged();

    void loadLicenseTexts(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    void installTranslations(const QDir &directory, const QStringList &fileNames);
    void loadUserInterfaceForms(const QDir &directory, const QStringList &fileNames);

    Lumet::UpdateOperation *createOperation(const QString &operationName,
        const QStringList &arguments = QStringList());
    void appendOperation(Lumet::UpdateOperation *operation);
    // Hands a performed operation over to the core, which owns it from then
    // on; the component no longer lists or deletes it.
    void releaseOperation(Lumet::UpdateOperation *operation);
    QList<Lumet::UpdateOperation *> operations();

    // Script form: addOperation(name, arguments...), arrays are spread.
    Q_INVOKABLE bool addOperation(const QJSValue &a0, const QJSValue &a1 = QJSValue(),
        const QJSValue &a2 = QJSValue(), const QJSValue &a3 = QJSValue(),
        const QJSValue &a4 = QJSValue(), const QJSValue &a5 = QJSValue(),
        const QJSValue &a6 = QJSValue(), const QJSValue &a7 = QJSValue(),
        const QJSValue &a8 = QJSValue(), const QJSValue &a9 = QJSValue());
    Q_INVOKABLE bool addElevatedOperation(const QJSValue &a0, const QJSValue &a1 = QJSValue(),
        const QJSValue &a2 = QJSValue(), const QJSValue &a3 = QJSValue(),
        const QJSValue &a4 = QJSValue(), const QJSValue &a5 = QJSValue(),
        const QJSValue &a6 = QJSValue(), const QJSValue &a7 = QJSValue(),
        const QJSValue &a8 = QJSValue(), const QJSValue &a9 = QJSValue());

    // Fill the value table from an installed-packages record, or from a
    // repository's package entry and the URL of the folder it was read from.
    void loadDataFromPackage(const Lumet::LocalPackage &package);
    void loadDataFromPackage(const Lumet::PackageEntry &package, const QUrl &sourceUrl);
    // An offered package: its entry and the folder its metadata was read from.
    void loadDataFromPackage(const Lumet::Update &package);

    // The meta archive failed its digest: what it unpacked is not trusted,
    // so no script, form, licence or translation is loaded from it.
    void setMetaDataRejected(bool rejected);
    bool isMetaDataRejected() const;

    QHash<QString, QString> allValues() const;

    QString name() const;
    QString displayName() const;
    QStringList dependencies() const;
    QStringList autoDependencies() const;
    bool isVirtual() const;
    bool forcedInstallation() const;
    bool isUnstable() const;

    void appendComponent(Component *component);
    QList<Component *> childComponents() const;
    QList<Component *> allChildComponents() const;
    QList<Component *> descendantComponents() const;
    Component *parentComponent() const;
    ComponentHost *packageManagerCore() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    QString localTempPath() const;
    void setLocalTempPath(const QString &path);

    bool autoCreateOperations() const;
    void markInstallationPerformed();
    bool installationPerformed() const;
    bool operationsCreatedSuccessfully() const;

    QStringList archives() const;
    QStringList downloadableArchives() const;
    QStringList stopProcessForUpdateRequests() const;
    QList<QPair<QString, bool>> pathsForUninstallation() const;
    QHash<QString, QPair<QString, QString>> licenses() const;
    QStringList userInterfaces() const;

    // The object the component script's constructor returned.
    QJSValue scriptContext() const;
    void setScriptContext(const QJSValue &context);

    void setUnstable(Component::UnstableError error, const QString &errorMessage = QString());

    // The order of siblings everywhere: higher priority first, then name.
    static bool sortsBefore(const Component *a, const Component *b);

    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;

    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE void addAutoDependOn(const QString &newDependOn);

    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);

    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    // The script function that decides whether the component's script page
    // may be left.
    void setPageValidator(const QString &functionName);
    bool runPageValidator();

    Q_INVOKABLE bool isDefault() const;
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    Q_INVOKABLE bool installationRequested() const;

    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;

    Q_INVOKABLE bool isFromOnlineRepository() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;

    quint64 updateUncompressedSize();

public Q_SLOTS:
    void setAutoCreateOperations(bool autoCreateOperations);

Q_SIGNALS:
    void loaded();
    void valueChanged(const QString &key, const QString &value);
    void virtualStateChanged();

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    void markAsUnstable();
    bool addOperationFromScript(const QJSValueList &arguments, bool elevated);
    QJSValue callScriptMethod(const QString &method, const QJSValueList &arguments = QJSValueList());
    bool isChecksumFileOfSibling(const QString &path) const;
    void takeOutOfParent();

    friend class ComponentModelHelper;
    ComponentPrivate *d;
};

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::Component *)
Q_DECLARE_METATYPE(QList<Korvex::Component *>)

#endif // KORVEX_COMPONENT_H
