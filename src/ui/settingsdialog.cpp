/*
 * Shows the launcher's settings as a form and writes them back only on OK. The constructor copies
 * the current values from Settings into the widgets and, for the test servers, into
 * m_selectedTestServers, which the check boxes then edit. onOk asks about two risky choices, hands
 * the values to Settings and saves them; Cancel just rejects, so the settings stay as they were.
 * Opening and closing are also reported to the event logger.
 */
#include "ui/settingsdialog.h"

#include "content/servermanager.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "telemetry/eventlogger.h"
#include "ui/windowutils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Any value but the web page's settings menu names the native dialog.
constexpr int nativeSettingsMenu = 2;
// Position in the version type box that needs a confirmation: 2 is the third entry, so the order
// of launcherTypeDisplayNames matters.
constexpr int developmentIndex = 2;
} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    Settings *settings = Settings::instance();

    auto *form = new QFormLayout;
    m_versionType = new QComboBox(this);
    m_versionType->setObjectName(QStringLiteral("versionType"));
    m_versionType->addItems(settings->launcherTypeDisplayNames());
    // The index is the setting itself: launcherType picks the entry here and onOk stores
    // currentIndex back, so the names must stand in the order of the type values.
    m_versionType->setCurrentIndex(settings->launcherType());
    form->addRow(tr("Version type:"), m_versionType);

    m_downloadEverything = addCheckBox(form, tr("Download everything:"), "downloadEverything",
                                       settings->shouldDownloadEverything());
    m_runClientsWithLogging = addCheckBox(form, tr("Run clients with logging:"), "runClientsWithLogging",
                                          settings->runClientsWithLogging());
    m_runClientsWithDx12 = addCheckBox(form, tr("Run clients with DX12:"), "runClientsWithDx12",
                                       settings->runClientsWithDx12());
    m_minimizeToTray = addCheckBox(form, tr("Minimize to tray on close:"), "minimizeToTray",
                                   settings->shouldMinimizeToTray());
    m_ignoreCertErrors = addCheckBox(form, tr("Ignore certification errors:"), "ignoreCertErrors",
                                     settings->ignoreCertErrors());
    m_useProxy = addCheckBox(form, tr("Use system configuration for proxy:"), "useProxy", settings->useProxy());
    m_enableHighDpiScaling = addCheckBox(form, tr("Enable high DPI scaling:"), "enableHighDpiScaling",
                                         settings->enableHighDpiScaling());
    m_enableHardwareRendering = addCheckBox(form, tr("Enable hardware rendering:"), "enableHardwareRendering",
                                            settings->enableHardwareRendering());

    m_threadCount = new QComboBox(this);
    m_threadCount->setObjectName(QStringLiteral("threadCount"));
    m_threadCount->addItems(settings->resManThreadCountChoices());
    m_threadCount->setCurrentIndex(settings->resManThreadCountIndex());
    form->addRow(tr("Thread count for resource download in client"), m_threadCount);

    // A working copy: ticking boxes changes this list alone until onOk hands it over. Keys in it
    // that get no box below go back unchanged.
    m_selectedTestServers = settings->enabledTestServers();
    auto *testServers = new QGroupBox(tr("Test Servers"), this);
    auto *testLayout = new QVBoxLayout(testServers);
    for (const QString &key : settings->serverNames()) {
        // Main servers get no box, so they can't be switched off here.
        if (settings->isMainServer(key))
            continue;
        ServerManager *server = settings->serverManager(key);
        auto *box = new QCheckBox(server ? server->displayName() : key, testServers);
        box->setObjectName(QStringLiteral("testServer_") + key);
        // A server without a manager shows its key as text and starts unticked.
        box->setChecked(server && server->isEnabled());
        // Connected after setChecked, so the initial tick doesn't append a key the list may
        // already hold.
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
            if (on)
                m_selectedTestServers.append(key);
            else
                m_selectedTestServers.removeAll(key);
        });
        testLayout->addWidget(box);
    }
    form->addRow(testServers);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    // OK can't become the default button when the focus moves, and Cancel is the default, so a
    // stray Enter discards the changes instead of saving them.
    ok->setAutoDefault(false);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::onOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    EventLogger::instance()->settingsMenuToggled(true, nativeSettingsMenu);
    // QDialog emits finished for accept and reject alike, so either way out reports the closing
    // that matches the opening above.
    connect(this, &QDialog::finished, this,
            [] { EventLogger::instance()->settingsMenuToggled(false, nativeSettingsMenu); });
    removeWindowDropShadow(this);
}

// The text goes into the form's label column and the box itself has none. The dialog owns the box;
// the returned pointer is what onOk reads later.
QCheckBox *SettingsDialog::addCheckBox(QFormLayout *form, const QString &label, const char *name, bool checked)
{
    auto *box = new QCheckBox(this);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    form->addRow(label, box);
    return box;
}

void SettingsDialog::onOk()
{
    // Both questions come before the first setter, so declining either leaves the settings
    // untouched and the dialog open with the user's choices. They are asked on each OK while the
    // choice is set, even if it was already set on opening.
    if (m_versionType->currentIndex() == developmentIndex
        && LauncherMessageBox::question(
                   this, tr("Warning"),
                   tr("A Development version of the launcher may be unstable. It is not recommended for users "
                      "unless explicitly asked for by the developers. Are you sure want to select the Development "
                      "version?"),
                   QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes)
        return;
    // Independent of the question above: with the Development version selected and this box
    // ticked, the user has to answer Yes twice.
    if (m_ignoreCertErrors->isChecked()
        && LauncherMessageBox::question(
                   this, tr("Warning"),
                   tr("If you choose to ignore certificate errors you will not be warned about potential security "
                      "incidents in the future. It is not recommended unless you are sure you are on a safe "
                      "network.\n\nAre you sure you want to continue?"),
                   QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes)
        return;

    Settings *settings = Settings::instance();
    settings->setLauncherType(m_versionType->currentIndex());
    settings->setShouldDownloadEverything(m_downloadEverything->isChecked());
    settings->setRunClientsWithLogging(m_runClientsWithLogging->isChecked());
    settings->setRunClientsWithDx12(m_runClientsWithDx12->isChecked());
    settings->setShouldMinimizeToTray(m_minimizeToTray->isChecked());
    settings->setIgnoreCertErrors(m_ignoreCertErrors->isChecked());
    settings->setEnableHighDpiScaling(m_enableHighDpiScaling->isChecked());
    settings->setEnableHardwareRendering(m_enableHardwareRendering->isChecked());
    settings->setUseProxy(m_useProxy->isChecked());
    settings->setResManThreadCountIndex(m_threadCount->currentIndex());
    settings->setEnabledTestServers(m_selectedTestServers);
    // Saved once, after the last setter, so the saved settings take in the whole form.
    settings->saveSettings();
    // Comes last, so code that runs when the dialog finishes finds the new values in place.
    accept();
}
