// The core's members that the wizard and the scripts driving it use. Some
// are least forms (marked so) that stand until the component trees,
// calculators and space check replace them.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"

#include <QDebug>
#include <QUrl>
#include <QWidget>

namespace Korvex {

namespace {

// One compressed flag covers the whole list, and URLs that yield equal repositories collapse into
// one entry, since the result is a set without order.
QSet<Repository> repositoriesFrom(const QStringList &urls, bool compressed)
{
    QSet<Repository> repositories;
    for (const QString &url : urls) {
        repositories.insert(Repository::fromText(url, compressed));
    }
    return repositories;
}

// A null component and an unknown form name both end as a null widget, which the four page methods
// below turn into false without emitting anything.
QWidget *formOf(const Component *component, const QString &name)
{
    return component ? component->userInterface(name) : nullptr;
}

} // namespace


// Repositories added this way are built with compressed set to false; only
// setTemporaryRepositories() lets the caller choose the flag.
void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    d->m_data.settings().addUserRepositories(repositoriesFrom(repositories, false));
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace,
                                                  bool compressed)
{
    d->m_data.settings().setTemporaryRepositories(repositoriesFrom(repositories, compressed), replace);
}

bool PackageManagerCore::completeUninstallation() const
{
    return d->m_completeUninstallation;
}

// The status is set before the finished signal, so a directly connected slot already finds
// Failure. Every name except runUninstaller ends in installationFinished().
void PackageManagerCore::failMissingRun(const QString &runName)
{
    d->setStatus(Failure, QStringLiteral("The run %1 is not available in this build.").arg(runName));
    qCritical().noquote() << error();
    if (runName == QLatin1String("runUninstaller"))
        emit uninstallationFinished();
    else
        emit installationFinished();
}

// The action is kept by the shared MessageBoxHandler instance, not by this core.
void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Accept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
}

// The cast does not check its number, so the caller must pass a QMessageBox::StandardButton value,
// such as 1024 for Ok.
void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
                                                      QMessageBox::StandardButton(button));
}

// True means that the form was found and the request emitted, not that a page was inserted. The
// page number is cast unchecked.
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *widget = formOf(component, name);
    if (widget)
        emit wizardPageInsertionRequested(widget, WizardPage(page));
    return widget != nullptr;
}

// The widget is looked up again, so the caller must name the same component and form as when
// adding it.
bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *widget = formOf(component, name);
    if (widget)
        emit wizardPageRemovalRequested(widget);
    return widget != nullptr;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *widget = formOf(component, name);
    if (widget)
        emit wizardWidgetInsertionRequested(widget, WizardPage(page));
    return widget != nullptr;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *widget = formOf(component, name);
    if (widget)
        emit wizardWidgetRemovalRequested(widget);
    return widget != nullptr;
}

// The signal takes visible first and page second, the reverse of this method. As int and bool
// convert into each other, swapped arguments would still compile. The result is true even when
// nothing is connected.
bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

// A null component is ignored silently, and the form name is passed on without checking that such
// a form exists.
void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
                                                   const QString &callbackName)
{
    if (component)
        emit setValidatorForCustomPageRequested(component, name, callbackName);
}

} // namespace Korvex
