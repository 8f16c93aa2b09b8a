/*
 * Shows a window with an optional menu bar, a row per enabled server and an optional footer. Its
 * contents are torn down and built anew by rebuild, so what must outlast that is held in the
 * window (menu and footer text), while a row's chosen profile and progress start afresh. Each row
 * follows its ServerManager through signals and hands a click on play back to it. The window's
 * geometry is read from launcherStore at construction and written there on closing.
 */
#include "ui/simplegui.h"

#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString keyGeometry = QStringLiteral("LauncherServerListWindowGeometry");

// Takes items from the front until takeAt returns null, so the layout itself survives empty and
// can be filled again.
void emptyLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Widgets in a nested layout belong to the window, not to that layout, so they must be
        // deleted before it. The inner layout is the item itself and goes with the last delete;
        // for spacers and layouts widget() is null, which delete ignores.
        if (QLayout *inner = item->layout())
            emptyLayout(inner);
        delete item->widget();
        delete item;
    }
}
} // namespace

SimpleGui::SimpleGui(QWidget *parent)
    : QWidget(parent)
{
    // Restored first, so that keepOnScreen works on the stored position. With nothing stored the
    // byte array is empty and restoreGeometry changes nothing.
    restoreGeometry(launcherStore()->value(keyGeometry).toByteArray());
    keepOnScreen(this);
    setWindowTitle(tr("Server list - Orvan Launcher"));
    rebuild();
    connect(Settings::instance(), &Settings::serverListChanged, this, &SimpleGui::onServerListChanged);
    qInfo() << "SimpleGui opened";
    removeWindowDropShadow(this);
}

void SimpleGui::setMenu(QMenu *menu)
{
    // The menu is not owned here: addMenu takes no ownership, and deleting the old bar leaves the
    // menu alive for the next one. It must exist for as long as rebuild may run with it.
    m_menu = menu;
    rebuild();
}

void SimpleGui::setFooterText(const QString &text)
{
    m_footerText = text;
    rebuild();
}

void SimpleGui::onServerListChanged()
{
    qDebug() << "onServerListChanged";
    rebuild();
}

void SimpleGui::rebuild()
{
    // The layout is reused because a widget that already has one does not accept a second.
    QLayout *existing = layout();
    QVBoxLayout *box = qobject_cast<QVBoxLayout *>(existing);
    if (existing)
        emptyLayout(existing);
    else
        box = new QVBoxLayout(this);
    if (m_menu) {
        auto *bar = new QMenuBar(this);
        m_menu->setTitle(tr("File"));
        bar->addMenu(m_menu);
        box->addWidget(bar);
    }
    Settings *settings = Settings::instance();
    for (const QString &key : settings->enabledServers()) {
        // An enabled key without a manager gets no row.
        if (ServerManager *server = settings->serverManager(key))
            box->addWidget(new ServerLine(server, this));
    }
    // Takes up the spare height, keeping the rows at the top and the footer at the bottom.
    box->addStretch(1);
    if (!m_footerText.isEmpty()) {
        auto *footer = new QLabel(m_footerText, this);
        footer->setObjectName(QStringLiteral("footer"));
        box->addWidget(footer);
    }
}

void SimpleGui::closeEvent(QCloseEvent *event)
{
    launcherStore()->setValue(keyGeometry, saveGeometry());
    qInfo() << "SimpleGui closed";
    event->accept();
}

// The row reads the server's present state first and then relies on signals. Each connection names
// the row as receiver, so deleting it in rebuild also ends them.
ServerLine::ServerLine(ServerManager *server, QWidget *parent)
    : QWidget(parent)
    , m_server(server)
{
    auto *layout = new QHBoxLayout(this);
    auto *name = new QLabel(server->displayName(), this);
    name->setFixedWidth(100);
    layout->addWidget(name);

    m_version = new QLabel(server->currentBuild(), this);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setFixedWidth(80);
    layout->addWidget(m_version);

    m_status = new QLabel(server->isReady() ? tr("Ready") : tr("Status not verified"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFixedWidth(200);
    layout->addWidget(m_status);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    if (server->isReady())
        m_progress->setValue(100);
    m_progress->setFixedWidth(200);
    layout->addWidget(m_progress);

    m_profiles = new QComboBox(this);
    m_profiles->setFixedWidth(160);
    layout->addWidget(m_profiles);
    // Needs both m_server and m_profiles to be set already.
    refreshProfiles();

    auto *play = new QPushButton(tr("Play on %1").arg(server->displayName()), this);
    play->setObjectName(QStringLiteral("play"));
    connect(play, &QPushButton::clicked, this, &ServerLine::onPlay);
    layout->addWidget(play);

    connect(server, &ServerManager::updateStarted, this, &ServerLine::onStartUpdate);
    connect(server, &ServerManager::versionUpdated, this, &ServerLine::onVersionUpdate);
    connect(server, &ServerManager::updateProgress, this, &ServerLine::onProgressUpdate);
    connect(Settings::instance(), &Settings::clientSettingsProfilesChanged, this,
            &ServerLine::onClientSettingsProfilesChanged);
}

QString ServerLine::selectedProfile() const
{
    return m_profiles->currentText();
}

void ServerLine::onStartUpdate(ServerManager *)
{
    m_version->setText(tr("Checking..."));
}

void ServerLine::onVersionUpdate(ServerManager *, const QString &version)
{
    m_version->setText(version);
}

void ServerLine::onProgressUpdate(ServerManager *, float percentage, const QString &msg)
{
    // The value arrives as a fraction and is cut, not rounded: 0.5 shows 50 and 0.999 shows 99.
    m_progress->setValue(int(percentage * 100));
    m_status->setText(msg);
}

void ServerLine::onPlay()
{
    // Started with the chosen settings profile only: no token, user name,
    // user id (-1), refresh token or publisher ticket; the server manager
    // decides the rest (refusals, copying, the start).
    m_server->play(QString(), selectedProfile(), QString(), -1, QString(), QString());
}

void ServerLine::onClientSettingsProfilesChanged(const QString &servername)
{
    // The signal reaches the rows of all servers, so each picks out its own name.
    if (servername == m_server->name())
        refreshProfiles();
}

// Fills the box again and selects the first entry, so an earlier choice is not kept. A server
// without profiles still gets one entry, which gives selectedProfile a text to return.
void ServerLine::refreshProfiles()
{
    QStringList names = listSettingsProfiles(m_server->name());
    if (names.isEmpty())
        names.append(tr("Default"));
    m_profiles->clear();
    m_profiles->addItems(names);
    m_profiles->setCurrentIndex(0);
}
