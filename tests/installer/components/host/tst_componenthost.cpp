// The component layer over a host of the test's own, linked without the
// package manager core: what components, their model and their scripts
// need of the installer comes through ComponentHost alone.

#include "common/orvantest.h"

#include "components/component.h"
#include "components/componenthost.h"
#include "components/componentmodel.h"
#include "components/scriptengine.h"
#include "metadata/localpackagehub.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Korvex::Component;
using Korvex::ComponentHost;
using Korvex::ComponentModel;
using Korvex::ScriptEngine;

namespace {

// The fields stand in the parameter order of announceUnstableComponent, which fills them by brace
// initialisation. All three are strings, so a changed order would still compile and silently swap
// the values.
struct Announcement
{
    QString type;
    QString errorMessage;
    QString component;
};

// A minimal host: questions about the running mode get fixed answers, component lookups search
// m_components, and announcements are recorded for the test to read. It owns what add() creates.
class Host : public QObject, public ComponentHost
{
public:
    // Deleting in the destructor body lets the components go while the host's overrides and
    // members still exist. The script engine is a QObject child of the host and goes later, in the
    // QObject destructor, so it outlives components that hold script objects.
    ~Host() override { qDeleteAll(m_components); }

    // The component is complete and listed when it is returned, so tests can use the lookups at
    // once. With the default argument the component has no dependencies.
    Component *add(const QString &name, const QString &dependencies = QString())
    {
        auto *component = new Component(this);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Dependencies"), dependencies);
        m_components.append(component);
        return component;
    }

    // The interface asks for a mutable object from a const method. Casting const away is well
    // defined here because the tests create their hosts as non-const objects.
    QObject *hostObject() const override { return const_cast<Host *>(this); }
    Lumet::OperationHost *operationHost() override { return nullptr; }
    bool isInstaller() const override { return true; }
    bool isUpdater() const override { return false; }
    bool foundEssentialUpdate() const override { return false; }
    // QString::replace changes its string in place, so it works on a copy of the const argument.
    // "@ProductName@ Game" becomes "Orvan Game"; any other placeholder stays as it is.
    QString replaceVariables(const QString &text) const override
    {
        return QString(text).replace(QLatin1String("@ProductName@"), QLatin1String("Orvan"));
    }
    Korvex::Settings settings() const override { return Korvex::Settings(); }
    QHash<QString, Lumet::LocalPackage> localInstalledPackages() override { return {}; }
    bool forcedInstallationIgnored() const override { return false; }
    bool virtualComponentsShown() const override { return false; }
    QFont fontOfVirtualComponents() const override { return QFont(); }
    // The int argument is ignored: whatever selection is asked for, the answer is the full list in
    // the order of add().
    QList<Component *> components(int) const override { return m_components; }
    // Compares whole names with the parsed dependency list. "runtime" finds a component that
    // depends on "runtime", but an entry with a version, such as "runtime:1.0", would not match,
    // because dependencies() keeps that suffix.
    QList<Component *> dependees(const Component *component) const override
    {
        QList<Component *> result;
        for (Component *candidate : m_components) {
            if (candidate->dependencies().contains(component->name()))
                result.append(candidate);
        }
        return result;
    }
    // The match is exact and case-sensitive, the first hit wins, and an unknown name gives null.
    Component *componentByName(const QString &text) const override
    {
        for (Component *candidate : m_components) {
            if (candidate->name() == text)
                return candidate;
        }
        return nullptr;
    }
    // Both accessors return the same engine, so component and control scripts share one global
    // object in these tests.
    ScriptEngine *componentScriptEngine() const override { return engine(); }
    ScriptEngine *controlScriptEngine() const override { return engine(); }
    QObject *guiObject() const override { return nullptr; }
    void onGuiObjectChanged(QObject *, const std::function<void(QObject *)> &) override {}
    bool removeWizardPage(Component *, const QString &) override { return false; }
    bool removeWizardPageItem(Component *, const QString &) override { return false; }
    // Keeps each call instead of showing it, so a test can check both how often the host was told
    // and with what text.
    void announceUnstableComponent(const QString &type, const QString &errorMessage,
        const QString &component) override
    {
        announcements.append({ type, errorMessage, component });
    }

    QList<Announcement> announcements;

private:
    // Creates the engine on first request and returns that same one afterwards, so what a script
    // has set up remains visible to later callers. The accessors are const, which is why the
    // pointer is mutable and the host is cast.
    ScriptEngine *engine() const
    {
        if (!m_engine)
            m_engine = new ScriptEngine(const_cast<Host *>(this));
        return m_engine;
    }

    QList<Component *> m_components;
    mutable ScriptEngine *m_engine = nullptr;
};

} // namespace

class tst_ComponentHost : public QObject
{
    Q_OBJECT

private slots:
    // Follows one round trip: a component loads a script, the script asks the global installer
    // object for a component by name, and the answer carries text that went through the host's
    // replaceVariables.
    void scriptsReachTheHost()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("component.qs"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The validator yields true only if the lookup finds "game" and its display name reads
        // "Orvan Game". An unreplaced "@ProductName@ Game" would make it false.
        file.write("function Component() {}\n"
                   "Component.prototype.leavePage = function() {\n"
                   "    return installer.componentByName('game').displayName == 'Orvan Game';\n"
                   "}\n");
        // Closing flushes the buffered text, so that the loader finds the whole script on disk.
        file.close();

        Host host;
        Component *game = host.add(QStringLiteral("game"));
        game->setValue(QStringLiteral("DisplayName"), QStringLiteral("@ProductName@ Game"));
        QCOMPARE(game->displayName(), QLatin1String("Orvan Game"));

        game->loadComponentScript(script);
        game->setPageValidator(QStringLiteral("leavePage"));
        QVERIFY(game->runPageValidator());

        // The engine already exists here if the script above used it; engine() never makes a
        // second one, so these checks look at the same global object.
        ScriptEngine *engine = host.componentScriptEngine();
        QCOMPARE(engine->parent(), &host);
        QCOMPARE(engine->globalObject().property(QStringLiteral("installer")).toQObject(),
            &host);

        // The model gets a single column, as only rows and the mapping back to components are
        // checked. The call to parent() below is qualified because the model's parent(index) hides
        // the QObject one.
        auto *model = new ComponentModel(1, &host);
        QCOMPARE(model->QObject::parent(), &host);
        model->setRootComponents({ game });
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->componentFromIndex(model->index(0, 0)), game);
    }

    // Marking "runtime" also marks "game", which depends on it, yet the host hears of it once, and
    // only about the component where the failure began.
    void unstableComponentIsAnnounced()
    {
        Host host;
        Component *runtime = host.add(QStringLiteral("runtime"));
        Component *game = host.add(QStringLiteral("game"), QStringLiteral("runtime"));
        runtime->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("broken"));

        QVERIFY(runtime->isUnstable());
        QVERIFY(game->isUnstable());
        QCOMPARE(host.announcements.size(), 1);
        QCOMPARE(host.announcements.first().type, QLatin1String("ScriptLoadingFailed"));
        QCOMPARE(host.announcements.first().errorMessage, QLatin1String("broken"));
        QCOMPARE(host.announcements.first().component, QLatin1String("runtime"));
    }
};

ORVAN_TEST_GUI_MAIN(tst_ComponentHost)

#include "tst_componenthost.moc"
