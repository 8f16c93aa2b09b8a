// The core object's own surface: construction with the remote client, the
// operations sanity check, cancellation, the shared models, the script
// engines and the proxy factory it installs.

#include "common/orvantest.h"
#include "coretesthelpers.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/packagemanagerproxyfactory.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/job.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include <QNetworkProxyQuery>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Korvex::Component;
using Korvex::ComponentModel;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;
using Korvex::RemoteClient;

namespace {

// Gives the tests access to the private part of the core, where they set flags and lists that
// would otherwise come from a real run.
PackageManagerCorePrivate *priv(PackageManagerCore &core)
{
    return PackageManagerCorePrivate::get(&core);
}

// Adds a named component straight to the root list, without building a tree. The name and display
// name are in place before the core gets it.
Component *addRoot(PackageManagerCore &core, const QString &name)
{
    auto *component = new Component(&core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), name);
    core.appendRootComponent(component);
    return component;
}

} // namespace

class tst_CoreInterface : public QObject
{
    Q_OBJECT

private slots:
    // The updater row comes last on purpose of its expectation: it looks for empty strings, which
    // hold only if the cores of the earlier rows have cleaned up the shared client.
    void remoteClientFollowsTheCore_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("initialised");
        QTest::newRow("installer") << PackageManagerCore::InstallerMarker << true;
        QTest::newRow("maintenance tool") << PackageManagerCore::UninstallerMarker << true;
        QTest::newRow("updater") << PackageManagerCore::UpdaterMarker << false;
    }

    // The client is a single object for the whole process, so what one core sets in it would be
    // visible to the next.
    void remoteClientFollowsTheCore()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, initialised);
        {
            // The inner block ends the life of the core, which makes it possible to look at the
            // client after the shutdown.
            PackageManagerCore core(marker, {}, QStringLiteral("orvan-test-socket"),
                                    QStringLiteral("orvan-test-key"), Protocol::Mode::Debug);
            QCOMPARE(RemoteClient::instance()->socketName(),
                     initialised ? QStringLiteral("orvan-test-socket") : QString());
            QCOMPARE(RemoteClient::instance()->authorizationKey(),
                     initialised ? QStringLiteral("orvan-test-key") : QString());
        }
        // Shut down with the core: nothing is left for a later one.
        QVERIFY(RemoteClient::instance()->socketName().isEmpty());
        QVERIFY(!RemoteClient::instance()->isActive());
    }

    // Each row compares the packages on record with the components named by the performed
    // operations. A name found on one side only counts as an inconsistency.
    void operationsSanityCheck_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("operationsOf");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("orphaned");
        // The empty entry stands for an operation without a component name. It must not be
        // reported as orphaned.
        QTest::newRow("consistent") << QStringList{ "launcher" } << QStringList{ "launcher", "" }
                                    << QStringList() << QStringList();
        QTest::newRow("operations missing")
            << QStringList{ "launcher", "runtime" } << QStringList{ "launcher" }
            << QStringList{ "runtime" } << QStringList();
        // Nothing is installed here, yet an operation still names a component.
        QTest::newRow("orphaned operations") << QStringList() << QStringList{ "old-tool" }
                                             << QStringList() << QStringList{ "old-tool" };
    }

    void operationsSanityCheck()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, operationsOf);
        QFETCH(QStringList, missing);
        QFETCH(QStringList, orphaned);

        // Declared before the core so that it is destroyed after it. The directory exists for as
        // long as the core may use it.
        QTemporaryDir target;
        PackageManagerCore core(PackageManagerCore::UninstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), target.path());
        {
            Lumet::LocalPackageHub hub;
            hub.setFileName(target.filePath(QStringLiteral("components.xml")));
            hub.setApplicationName(QStringLiteral("Orvan"));
            hub.setApplicationVersion(QStringLiteral("1.0.0"));
            for (const QString &name : installed) {
                hub.addPackage(name, QStringLiteral("1.0"), name, QString(), {}, {}, false,
                               false, 0, QString(), true, false);
            }
            // The check needs a file on disk even for the row without packages, so a failed write
            // ends the test here.
            QVERIFY(hub.writeToDisk());
        }
        for (const QString &component : operationsOf) {
            Lumet::UpdateOperation *operation =
                Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), &core);
            QVERIFY(operation);
            // An operation without a component name counts for none.
            if (!component.isEmpty())
                operation->setValue(QStringLiteral("component"), component);
            // Operations in this list count as already performed. Placing them there directly
            // spares the test a real installation.
            priv(core)->m_performedOperationsOld.append(operation);
        }

        // The capture starts after the core is made. Constructing a core can log the success line
        // by itself, as freshInstallerPassesTheSanityCheck shows, and that line would falsify the
        // result.
        LogCapture log;
        priv(core)->checkOperationsSanity();
        const bool clean = missing.isEmpty() && orphaned.isEmpty();
        QCOMPARE(log.contains(QStringLiteral("Operations sanity check succeeded.")), clean);
        QCOMPARE(log.contains(QStringLiteral("Your installation seems to be corrupted.")), !clean);
        // Names are searched for with their quotes, so that a name which is only part of a longer
        // one does not match.
        for (const QString &name : missing + orphaned)
            QVERIFY2(log.contains(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(name));
        // Both headings are expected as soon as one list has an entry. In the row with missing
        // operations there is nothing orphaned, yet that heading must be logged too.
        if (!clean) {
            QCOMPARE(log.contains(QStringLiteral("Operations missing for installed packages")), true);
            QCOMPARE(log.contains(QStringLiteral("Orphaned operations")), true);
        }
    }

    void freshInstallerPassesTheSanityCheck()
    {
        // Here the capture has to come before the core, since the check runs during construction.
        LogCapture log;
        PackageManagerCore core;
        QVERIFY(log.contains(QStringLiteral("Operations sanity check succeeded.")));
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
    }

    // The two flags decide between three cases: cancelling before the fetch, after it, and
    // cancelling the metadata job alone.
    void cancelingStopsAnUnfinishedFetch_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("metaJobOnly");
        QTest::addColumn<int>("jobError");
        QTest::addColumn<int>("status");
        // The column holds plain int, and Qt Test insists on the exact type of the column, so the
        // enumerator is converted first.
        const int canceled = JobError::Canceled;
        QTest::newRow("before the fetch") << false << false << canceled
                                          << int(PackageManagerCore::Canceled);
        // Once the fetch is done there is no job left to stop. The job keeps its NoError, while
        // the core still becomes Canceled.
        QTest::newRow("after the fetch") << true << false << int(JobError::NoError)
                                         << int(PackageManagerCore::Canceled);
        // Cancelling the job directly disregards the fetched flag: the job ends as Canceled
        // although the flag is set, and the core status stays as it was.
        QTest::newRow("meta job only") << true << true << canceled
                                       << int(PackageManagerCore::Unfinished);
    }

    void cancelingStopsAnUnfinishedFetch()
    {
        QFETCH(bool, fetched);
        QFETCH(bool, metaJobOnly);
        QFETCH(int, jobError);
        QFETCH(int, status);

        PackageManagerCore core;
        // Sets the state directly, so no repository has to be contacted.
        priv(core)->m_repoFetched = fetched;
        QSignalSpy statusChanged(&core, &PackageManagerCore::statusChanged);
        // The full cancellation is called by its name through the meta-object system. QVERIFY also
        // catches the case that no such method can be invoked.
        if (metaJobOnly)
            core.cancelMetaInfoJob();
        else
            QVERIFY(QMetaObject::invokeMethod(&core, "setCanceled"));
        QCOMPARE(priv(core)->m_metadataJob.error(), jobError);
        QCOMPARE(core.status(), status);
        // A full cancellation announces the new status exactly once, and stopping only the job
        // announces nothing.
        QCOMPARE(statusChanged.count(), metaJobOnly ? 0 : 1);
    }

    void sharedModels_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("objectName");
        QTest::newRow("all components") << false << QStringLiteral("AllComponentsModel");
        QTest::newRow("updater") << true << QStringLiteral("UpdaterComponentsModel");
    }

    // Both rows run the same checks, one on the model for all components and one on the model of
    // the updater.
    void sharedModels()
    {
        QFETCH(bool, updater);
        QFETCH(QString, objectName);

        PackageManagerCore core;
        Component *launcher = addRoot(core, QStringLiteral("launcher"));
        ComponentModel *model =
            updater ? core.updaterComponentModel() : core.defaultComponentModel();
        // A second request must return the same object, as views and the core share it. The line
        // below makes sure that the two kinds of model are not one.
        QCOMPARE(updater ? core.updaterComponentModel() : core.defaultComponentModel(), model);
        QVERIFY(model != (updater ? core.defaultComponentModel() : core.updaterComponentModel()));
        QCOMPARE(model->objectName(), objectName);
        QCOMPARE(model->columnCount(), 6);
        // The position of each header is its column number, so the order of this list matters.
        const QStringList headers{ "Component Name", "Action", "Installed Version",
                                   "New Version", "Release Date", "Size" };
        for (int column = 0; column < headers.size(); ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.at(column));

        // A tree reset reaches the model once, however often it was asked for.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // The signal is sent by hand in place of a real fetch. Both models were requested above,
        // so this also goes to the right one of two existing models.
        if (updater)
            emit core.finishUpdaterComponentsReset({ launcher });
        else
            emit core.finishAllComponentsReset({ launcher });
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model->rowCount(), 1);

        // A click in the tree recalculates what the run installs.
        launcher->setInstallAction(Korvex::ComponentModelHelper::KeepUninstalled);
        // The action was set to KeepUninstalled just before, so the change to Install can only
        // come from checking the item in the model.
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("launcher")),
                               int(Qt::Checked), Qt::CheckStateRole));
        QCOMPARE(launcher->installAction(), Korvex::ComponentModelHelper::Install);
    }

    // The engine for components lives as long as the component tree, whereas the control engine
    // stays for the life of the core.
    void componentEngineGoesWithTheTree()
    {
        PackageManagerCore core;
        // A QPointer becomes null when its object is deleted. That is how the test can tell later
        // that the engine is gone, without reading a dangling pointer.
        QPointer<Korvex::ScriptEngine> component = core.componentScriptEngine();
        QPointer<Korvex::ScriptEngine> control = core.controlScriptEngine();
        QVERIFY(component && control && component != control);
        QCOMPARE(core.componentScriptEngine(), component.data());
        QCOMPARE(Korvex::ScriptEngine::componentScriptEngine(&core), component.data());

        addRoot(core, QStringLiteral("launcher"));
        priv(core)->clearAllComponentLists();
        QVERIFY(component.isNull());
        QCOMPARE(core.controlScriptEngine(), control.data());
        // Asking again after the clearing gives a new engine, so callers should fetch it from the
        // core each time and not hold on to a pointer.
        QVERIFY(core.componentScriptEngine());
    }

    // Calls the core from script code under the name "installer" and reads the effect back in C++,
    // which also covers the conversion of script arguments.
    void scriptSurface()
    {
        PackageManagerCore core;
        Korvex::ScriptEngine *engine = core.controlScriptEngine();
        LogCapture log;
        // A flag that was never set reads as false and raises no script error. The call still
        // works, but logs that it is deprecated.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.sharedFlag('never set')")).toBool(),
                 false);
        QVERIFY(log.contains(QStringLiteral("sharedFlag is deprecated")));
        // With the second argument left out the flag is set to true. Clearing it takes an explicit
        // false, as in the next call.
        engine->evaluate(QStringLiteral("installer.setSharedFlag('seen')"));
        QVERIFY(core.sharedFlag(QStringLiteral("seen")));
        engine->evaluate(QStringLiteral("installer.setSharedFlag('seen', false)"));
        QVERIFY(!core.sharedFlag(QStringLiteral("seen")));

        QVERIFY(engine->evaluate(QStringLiteral("installer.versionMatches('1.2', '>=1.0')"))
                    .toBool());
        // The same text twice is one repository.
        engine->evaluate(QStringLiteral("installer.addUserRepositories("
                                        "['http://127.0.0.1/a', 'http://127.0.0.1/a'])"));
        QCOMPARE(core.settings().userRepositories().size(), 1);
        // The second argument asks for the temporary repositories to take the place of the default
        // ones, which is checked separately from their number.
        engine->evaluate(QStringLiteral("installer.setTemporaryRepositories("
                                        "['http://127.0.0.1/t'], true)"));
        QCOMPARE(core.settings().temporaryRepositories().size(), 1);
        QVERIFY(core.settings().temporaryRepositoriesReplaceDefaults());
        engine->evaluate(QStringLiteral("installer.setDependsOnLocalInstallerBinary()"));
        QVERIFY(priv(core)->m_localInstallerRequired);
    }

    // The downloads' factory outlives the core that installed it: asking it
    // afterwards must not touch the destroyed core.
    void proxyFactoryOutlivesTheCore()
    {
        // Held by a unique_ptr so that the core can be destroyed in the middle of the test.
        auto core = std::make_unique<PackageManagerCore>();
        Lumet::FileDownloaderProxyFactory *installed =
            Lumet::FileDownloaderFactory::instance().proxyFactory();
        // Confirms that the core has put its own factory in place. With another one installed, the
        // comparison at the end would prove nothing about it.
        QVERIFY(dynamic_cast<Korvex::PackageManagerProxyFactory *>(installed));
        const QNetworkProxyQuery query(QUrl(QStringLiteral("http://127.0.0.1/")));
        // The answer is recorded while the core is alive. After reset() the factory has to give
        // the same one without the core.
        const QList<QNetworkProxy> before = installed->queryProxy(query);
        core.reset();
        QCOMPARE(installed->queryProxy(query), before);
    }
};

ORVAN_TEST_MAIN(tst_CoreInterface)

#include "tst_coreinterface.moc"
