// Compiled into every program that links the content layer (see
// CMakeLists.txt): the settings' server list then makes real managers.
#include "content/servermanager.h"
#include "core/serverregistry.h"

#include <QMap>

namespace {

// The managers of one Settings object, by key (activation walks them in key
// order).
class ServerManagers final : public ServerRegistry
{
public:
    // The map owns its managers: add() gives them no QObject parent, so this destructor is what
    // frees them.
    ~ServerManagers() override { qDeleteAll(m_managers); }

    bool contains(const QString &key) const override { return m_managers.contains(key); }
    void add(const QString &key, const QJsonObject &entry, bool enabled) override
    {
        // The key is expected to be new to the map, because insert() replaces the pointer stored
        // under an existing key.
        auto *manager = new ServerManager(key, entry, nullptr);
        manager->setEnabled(enabled);
        m_managers.insert(key, manager);
    }
    // Gives null for an unknown key, since value() falls back to a default-made pointer; the
    // methods below rely on that.
    ServerManager *server(const QString &key) const override { return m_managers.value(key); }
    void setEnabled(const QString &key, bool enabled) override
    {
        if (ServerManager *manager = m_managers.value(key))
            manager->setEnabled(enabled);
    }
    // Walks the whole map so that at most one manager stays active. With keys a, b and c,
    // activating b turns a off, turns b on and refreshes it, then turns c off. An unknown key
    // turns them all off.
    void activate(const QString &key) override
    {
        for (auto it = m_managers.cbegin(); it != m_managers.cend(); ++it) {
            if (it.key() == key) {
                it.value()->setActive(true);
                it.value()->refresh();
            } else {
                it.value()->setActive(false);
            }
        }
    }
    bool hasRunningProcesses(const QString &key) const override
    {
        const ServerManager *manager = m_managers.value(key);
        return manager && manager->hasRunningProcesses();
    }
    float downloadSpeed(const QString &key) const override
    {
        const ServerManager *manager = m_managers.value(key);
        // -1 marks an unknown key, which keeps it apart from a known server whose speed is 0.
        return manager ? manager->downloadSpeed() : -1.0f;
    }
    QString currentBuild(const QString &key) const override
    {
        const ServerManager *manager = m_managers.value(key);
        return manager ? manager->currentBuild() : QString();
    }
    qint64 bytesDownloaded(const QString &key) const override
    {
        const ServerManager *manager = m_managers.value(key);
        return manager ? qint64(manager->bytesDownloaded()) : 0;
    }

private:
    QMap<QString, ServerManager *> m_managers;
};

ServerRegistry *makeServerManagers()
{
    return new ServerManagers;
}

void registerServerManagers()
{
    ServerRegistry::setFactory(&makeServerManagers);
}
} // namespace

// Runs during static initialisation, before main(), so the factory is already set when main()
// starts.
Q_CONSTRUCTOR_FUNCTION(registerServerManagers)
