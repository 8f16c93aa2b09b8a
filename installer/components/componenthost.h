#ifndef KORVEX_COMPONENTHOST_H
#define KORVEX_COMPONENTHOST_H

#include "foundation/settings.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QObject;

namespace Lumet {
class OperationHost;
struct LocalPackage;
}

namespace Korvex {

class Component;
class ScriptEngine;

// What components, their selection model and their script engines need of
// the installer that owns them, and nothing more: the package manager core
// implements it, so this layer is built, linked and tested without the core.
class ComponentHost
{
public:
    // The wizard's pages as scripts name them; the core's page enum takes
    // its numbers from here.
    enum WizardPage {
        Introduction = 0x1000,
        CustomIntroduction = 0x1001,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };

    // Kinds of components, a mask for components(); the core's enum takes
    // its numbers from here.
    enum ComponentType {
        Root = 0x1,
        Descendants = 0x2,
        Dependencies = 0x4,
        Replacements = 0x8,
        AllNoReplacements = Root | Descendants | Dependencies,
        All = AllNoReplacements | Replacements
    };

    virtual ~ComponentHost() = default;

    // The host as an object: the parent of the models and engines made over
    // it, and what scripts know as "installer".
    virtual QObject *hostObject() const = 0;
    // The host of the operations the components create.
    virtual Lumet::OperationHost *operationHost() = 0;

    virtual bool isInstaller() const = 0;
    virtual bool isUpdater() const = 0;
    virtual bool foundEssentialUpdate() const = 0;

    // Installer variables ("@Name@") replaced by their values.
    virtual QString replaceVariables(const QString &text) const = 0;
    // The installer configuration in use.
    virtual Settings settings() const = 0;
    // The packages recorded as installed, by name.
    virtual QHash<QString, Lumet::LocalPackage> localInstalledPackages() = 0;

    // The process-wide switches of the selection tree: forced installations
    // ignored, virtual components shown, and the font they are shown in.
    virtual bool forcedInstallationIgnored() const = 0;
    virtual bool virtualComponentsShown() const = 0;
    virtual QFont fontOfVirtualComponents() const = 0;

    virtual QList<Component *> components(int mask = All) const = 0;
    // The components of the current trees whose dependencies name the given
    // component, once per naming entry.
    virtual QList<Component *> dependees(const Component *component) const = 0;
    // The first component matching "name", "name:version" or
    // "name:<op>version" (op made of <, = and >), or null.
    virtual Component *componentByName(const QString &text) const = 0;
    // The text componentByName reads as exactly this name: a "-" in a name
    // without ":" would otherwise read as a version requirement.
    static QString nameForLookup(const QString &name);

    // The engine of the component scripts and the one of the control script.
    virtual ScriptEngine *componentScriptEngine() const = 0;
    virtual ScriptEngine *controlScriptEngine() const = 0;

    // The wizard the scripts' "gui" talks to, and a call with each new one
    // for as long as context lives.
    virtual QObject *guiObject() const = 0;
    virtual void onGuiObjectChanged(QObject *context,
        const std::function<void(QObject *)> &notify) = 0;

    // The wizard lets go of a component's form of that name.
    virtual bool removeWizardPage(Component *component, const QString &name) = 0;
    virtual bool removeWizardPageItem(Component *component, const QString &name) = 0;

    // A component was marked unstable: the key name of its error, the error
    // text and the component's name.
    virtual void announceUnstableComponent(const QString &type, const QString &errorMessage,
        const QString &component) = 0;
};

} // namespace Korvex

#endif // KORVEX_COMPONENTHOST_H
