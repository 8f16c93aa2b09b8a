/*
 * Looks for combinations of component settings that conflict and returns one English warning text
 * for each. The checks only read the component and its host and change neither. Conflicts around
 * automatic dependencies are tested in every mode, those around tree position and checkability
 * only when the host runs as an installer.
 */
#include "core/componentchecker.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

namespace Korvex {

QStringList ComponentChecker::checkComponent(Component *component)
{
    QStringList warnings;
    ComponentHost *core = component ? component->packageManagerCore() : nullptr;
    // An empty list therefore also results from a null component or one without a host.
    if (!core)
        return warnings;

    const QString name = component->name();
    // Puts the component name in place of %1 when the condition holds; the conditions themselves
    // are evaluated either way.
    const auto warn = [&warnings, &name](bool condition, const char *text) {
        if (condition)
            warnings.append(QString::fromLatin1(text).arg(name));
    };

    const int childCount = component->childCount();
    warn(childCount > 0 && !component->archives().isEmpty(),
         "Component %1 contains data to be installed while having child components. "
         "This may not work properly.");

    // The raw value: a default that a script decides reads as "script" here.
    const QString defaultValue = component->allValues().value(QStringLiteral("Default"));
    // Case is ignored, so "Script" and "TRUE" count as well. A missing value is empty and matches
    // neither.
    const bool defaultIsScript = defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    const bool defaultIsTrue = defaultValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;

    const QStringList autoDependencies = component->autoDependencies();
    const bool autoDepends = !autoDependencies.isEmpty();
    // Kept because it is used twice: for automatic dependencies here and for parents further down.
    const bool hasDependees = !core->dependees(component).isEmpty();
    if (autoDepends) {
        warn(component->forcedInstallation(),
             "Component %1 specifies \"ForcedInstallation\" property together with \"AutoDependOn\" "
             "list. This combination of states may not work properly.");
        warn(defaultIsScript,
             "Component %1 specifies script value for \"Default\" property together with "
             "\"AutoDependOn\" list. This combination of states may not work properly.");
        warn(defaultIsTrue,
             "Component %1 specifies \"Default\" property together with \"AutoDependOn\" list. "
             "This combination of states may not work properly.");
        warn(hasDependees,
             "Other components depend on auto dependent component %1. This may not work properly.");
    }

    if (!core->isInstaller())
        return warnings;

    // The tests are independent, so one setting can be reported twice: a tristate component that
    // is not checkable and has Default "true" gets both messages.
    const bool tristate = component->isTristate();
    warn(tristate && defaultIsScript,
         "Component %1 specifies script value for \"Default\" property while not being a leaf "
         "node. The \"Default\" property will get a \"false\" value.");
    warn(tristate && defaultIsTrue,
         "Component %1 specifies \"Default\" property while not being a leaf node. The "
         "\"Default\" property will get a \"false\" value.");
    const bool notCheckable = !component->isCheckable();
    warn(notCheckable && defaultIsScript,
         "Component %1 specifies script value for \"Default\" property while being not "
         "checkable. The \"Default\" property will get a \"false\" value.");
    warn(notCheckable && defaultIsTrue,
         "Component %1 specifies \"Default\" property while being not checkable. The "
         "\"Default\" property will get a \"false\" value.");
    if (childCount > 0) {
        warn(autoDepends,
             "Component %1 auto depends on other components while having child components. "
             "This will not work properly.");
        warn(!component->dependencies().isEmpty(),
             "Component %1 depends on other components while having child components. "
             "This will not work properly.");
        warn(hasDependees,
             "Other components depend on component %1 which has child components. "
             "This will not work properly.");
    }

    // Fetched once, so that each name in the loop is looked up in the same full list.
    const QList<Component *> allComponents = core->components(PackageManagerCore::All);
    for (const QString &autoDependency : autoDependencies) {
        const Component *target = PackageManagerCore::componentByName(autoDependency, allComponents);
        // A name that matches no component gives null and is passed over without a warning.
        if (target && target->childCount() > 0) {
            // Both names are filled in by one arg call, so a percent sequence inside the first
            // name is not replaced by the second.
            warnings.append(QString::fromLatin1("Component %1 auto depends on component %2 which has "
                "children components. This will not work properly.").arg(name, target->name()));
        }
    }
    return warnings;
}

} // namespace Korvex
