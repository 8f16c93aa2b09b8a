#include "core/onlinestate.h"

#include "core/testswitches.h"

// The configuration manager is deprecated in Qt 5.15 but is still the one
// source of the online state there (QNetworkInformation came with Qt 6).
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>
#include <QPointer>
#include <QVector>

namespace {

struct Forced
{
    int state = -2; // -2: not decided yet
    QVector<QPointer<OnlineState>> watchers;
};

Forced &forced()
{
    static Forced *f = new Forced;
    if (f->state == -2) {
        const std::optional<bool> online = Launcher::TestSwitches::forcedOnline();
        f->state = online ? int(*online) : -1;
    }
    return *f;
}

} // namespace

OnlineState::OnlineState(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkConfigurationManager(this))
{
    forced().watchers.append(this);
    // By name: the typed connection would instantiate a template over the
    // deprecated class outside the warning guard.
    connect(m_manager, SIGNAL(onlineStateChanged(bool)), this, SLOT(onManagerStateChanged(bool)));
}

void OnlineState::onManagerStateChanged(bool online)
{
    if (forced().state < 0)
        emit onlineStateChanged(online);
}

bool OnlineState::isOnline() const
{
    const int state = forced().state;
    return state < 0 ? m_manager->isOnline() : state == 1;
}

void OnlineState::updateConfigurations()
{
    m_manager->updateConfigurations();
}

void OnlineState::setForcedState(int state)
{
    Forced &f = forced();
    const int previous = f.state;
    f.state = state < 0 ? -1 : (state ? 1 : 0);
    if (f.state >= 0 && f.state != previous) {
        for (const QPointer<OnlineState> &watcher : qAsConst(f.watchers)) {
            if (watcher)
                emit watcher->onlineStateChanged(f.state == 1);
        }
    }
}

QT_WARNING_POP
