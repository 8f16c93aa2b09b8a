/*
 * Runs the wizard in rounds: init() opens one, and restartWizard() resets the core and queues the
 * next init() through the event loop. The core, the wizard and an optional control script must be
 * set before the first init(), which wires the signals just once. Changes from the settings dialog
 * wait in the private data until restartWizard() copies them into the core after its reset. The
 * wizard is owned here; the core is not and must outlive this object, whose destructor still
 * writes the maintenance tool through it.
 */
#include "app/tabcontroller.h"

#include "app/packagemanagerpages.h"
#include "app/settingsdialog.h"
#include "core/packagemanagercore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

using namespace Korvex;

class TabController::Private
{
public:
    ~Private() { delete m_gui; }

    bool m_init = false;
    QString m_controlScript;
    Settings m_settings;
    // Set when the dialog reports new settings, cleared by restartWizard() as it takes them up.
    bool m_networkSettingsChanged = false;
    PackageManagerGui *m_gui = nullptr;
    PackageManagerCore *m_core = nullptr;

    // Null while the wizard or the core is not set, or when the page under that id has another
    // type, so callers test the result.
    IntroductionPageBase *introductionPage() const
    {
        if (!m_gui || !m_core)
            return nullptr;
        const int id = m_core->useCustomIntroductionPage() ? PackageManagerCore::CustomIntroduction
                                                           : PackageManagerCore::Introduction;
        return qobject_cast<IntroductionPageBase *>(m_gui->page(id));
    }
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    qRegisterMetaType<Korvex::Settings>("Korvex::Settings");
}

TabController::~TabController()
{
    if (d->m_core)
        d->m_core->writeMaintenanceTool();
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

void TabController::setGui(PackageManagerGui *gui)
{
    // Takes ownership: the wizard set before is deleted, and a null gui does no more than that.
    delete d->m_gui;
    d->m_gui = gui;
    if (gui)
        connect(gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

PackageManagerGui *TabController::gui() const
{
    return d->m_gui;
}

int TabController::init()
{
    // init() runs again after a restart; connecting a second time would call the slots twice for
    // one signal.
    if (!d->m_init) {
        d->m_init = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qDebug() << "Using control script:" << d->m_controlScript;
        }
        connect(d->m_gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(d->m_gui, &PackageManagerGui::settingsButtonClicked, this,
                &TabController::onSettingsButtonClicked);
    }

    if (IntroductionPageBase *page = d->introductionPage()) {
        page->setMessage(QString());
        page->setErrorMessage(QString());
        page->resetFetchFlags();
    }

    // A control script that answers each page as it is entered can take the
    // wizard to its end (finished or cancelled) inside restart(), in the
    // local event loops that the pages' work runs, before the window was
    // ever shown and before the application's event loop runs. Showing that
    // wizard again would leave a closed run on screen, and the application
    // would wait for ever: closing the last window ends only a running event
    // loop. So it stays hidden and the event loop ends as soon as it starts.
    bool ended = false;
    // The lambda writes to a local variable, so the connection must be gone before init() returns;
    // it covers just the restart() call.
    const QMetaObject::Connection watch =
        connect(d->m_gui, &QDialog::finished, this, [&ended]() { ended = true; });
    d->m_gui->restart();
    disconnect(watch);
    if (ended) {
        qDebug() << "The wizard ended before it was shown.";
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    } else {
        d->m_gui->setVisible(!d->m_gui->silent());
    }
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    d->m_core->reset();
    if (d->m_networkSettingsChanged) {
        d->m_networkSettingsChanged = false;
        // Starts from the core's current settings, so that values other than the proxies and
        // repositories stay as they are.
        Settings settings = d->m_core->settings();
        settings.setFtpProxy(d->m_settings.ftpProxy());
        settings.setHttpProxy(d->m_settings.httpProxy());
        settings.setProxyType(d->m_settings.proxyType());
        settings.setUserRepositories(d->m_settings.userRepositories());
        settings.setDefaultRepositories(d->m_settings.defaultRepositories());
        settings.setTemporaryRepositories(d->m_settings.temporaryRepositories(),
                                          d->m_settings.temporaryRepositoriesReplaceDefaults());
        d->m_core->networkSettingsChanged(settings);
    }
    d->m_core->writeMaintenanceTool();
    // Queued, so that the signal handler that led here returns before the wizard starts over.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core);
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this,
            &TabController::onNetworkSettingsChanged);
    dialog.exec();

    // onNetworkSettingsChanged() sets the flag while exec() runs its local event loop; if it is
    // still clear here, the wizard goes on undisturbed.
    if (d->m_networkSettingsChanged) {
        d->m_core->setCanceled();
        if (IntroductionPageBase *page = d->introductionPage()) {
            page->setMessage(QString());
            page->setErrorMessage(QString());
        }
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    if (!d->m_gui)
        return;
    // An id without a page gives a null cast and leaves the button as it was.
    if (PackageManagerPage *page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->showSettingsButton(page->wantsSettingsButton());
}

void TabController::onNetworkSettingsChanged(Settings settings)
{
    d->m_settings = settings;
    d->m_networkSettingsChanged = true;
}
