#ifndef KORVEX_COMPONENT_H
#define KORVEX_COMPONENT_H

#include "componentmodelhelper.h"

#include <QJSValue>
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
class UpdateOperation;
}

namespace Korvex {

class ComponentPrivate;
class PackageManagerCore;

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

    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // Installation hooks a component script may override.
    virtual void beginInstallation() {}
    virtual void createOperations() {}
    virtual void createOperationsForArchive(const QString &archive) { Q_UNUSED(archive) }
    virtual void createOperationsForPath(const QString &path) { Q_UNUSED(path) }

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
    PackageManagerCore *packageManagerCore() const;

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
    void valueChanged(const QString &key, const QString &value);
    void virtualStateChanged();

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    void markAsUnstable();
    void takeOutOfParent();

    friend class ComponentModelHelper;
    ComponentPrivate *d;
};

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::Component *)
Q_DECLARE_METATYPE(QList<Korvex::Component *>)

#endif // KORVEX_COMPONENT_H
