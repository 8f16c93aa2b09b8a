/*
 * Builds a core and a component tree in memory, so that a test can run calculations over them
 * without a repository. The constructor prepares the core with a temporary target folder and
 * strict settings; add() then attaches components one by one, either checked for installation or
 * recorded as installed. A test adjusts check states on the returned pointers before it starts a
 * calculation.
 */
#ifndef COMPONENTTREE_H
#define COMPONENTTREE_H

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/settings.h"
#include "metadata/localpackagehub.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace {

using Korvex::Component;
using Korvex::PackageManagerCore;

// A core and the components of one test, strict about missing
// dependencies; the components go first.
class Tree
{
public:
    explicit Tree(qint64 marker = PackageManagerCore::InstallerMarker)
        : core(new PackageManagerCore(marker))
    {
        // The installed-packages record lives there.
        core->setValue(QStringLiteral("TargetDir"), target.path());
        Korvex::Settings settings;
        settings.setAllowUnstableComponents(false);
        core->setSettings(settings);
    }
    // A component with its dependencies; checked unless installed. A root
    // belongs to the core, a child to its parent.
    Component *add(const QString &name, const QString &dependencies = QString(),
                   const QString &installedVersion = QString(), Component *parent = nullptr)
    {
        auto *component = new Component(core.get());
        if (parent)
            parent->appendComponent(component);
        else
            core->appendRootComponent(component);
        components.append(component);
        component->setValue(QStringLiteral("Name"), name);
        if (!dependencies.isEmpty())
            component->setValue(QStringLiteral("Dependencies"), dependencies);
        // Null, not empty, decides: an empty but non-null version still makes an installed
        // component. Such a component also goes into the package hub, so that its own values and
        // the core's record name the same version. Its check state is left to the caller.
        if (!installedVersion.isNull()) {
            component->setInstalled();
            component->setValue(QStringLiteral("InstalledVersion"), installedVersion);
            component->setValue(QStringLiteral("Version"), installedVersion);
            installed.insert(name);
            Korvex::PackageManagerCorePrivate::get(core.get())->localPackageHub().addPackage(
                name, installedVersion, name, QString(), {}, {}, false, false, 0, QString(),
                true, false);
        } else {
            component->setCheckState(Qt::Checked);
        }
        return component;
    }

    QList<Component *> all() const { return core->components(); }

    // Declared before the core, so destroyed after it: the target folder still exists while the
    // core is torn down.
    QTemporaryDir target;
    std::unique_ptr<PackageManagerCore> core;
    QList<Component *> components;
    QSet<QString> installed;
};

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

} // namespace

#endif // COMPONENTTREE_H
