/*
 * Sets up and tears down the core of an installer run and answers the requests of wizard, scripts,
 * components and operations, mostly by forwarding to the private object d, which holds the run's
 * state. The run mode is a marker in d, set at construction and changeable later, and the mode
 * queries read it from there. Name and version matching is built in layers: a requirement text is
 * split, the name compared, then the version tested, and both dependees and componentByName rest
 * on this. The virtual-component font and two switches belong to the process rather than to one
 * core, while models and script engines are made on first request.
 */
#include "core/packagemanagercore.h"

#include <QMutex>
#include <QMutexLocker>
#include <QCoreApplication>
#include <QRegularExpression>

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/scriptengine.h"
#include "foundation/errors.h"
#include "core/packagemanagercore_p.h"
#include "core/packagemanagerproxyfactory.h"
#include "core/verbosewriteradminoutput.h"
#include "foundation/loggingutils.h"
#include "foundation/repository.h"
#include "metadata/localpackagehub.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/updatefinder.h"
#include "remote/adminrights.h"
#include "remote/remoteclient.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDebug>
#include <QHash>
#include <QMetaType>

namespace Korvex {

namespace {

// QVariant and queued connections find types through the meta-type system, so these must be known
// before the core sends a status or is handed out as a variant. Both constructors call this;
// registering the same type again does no harm.
void registerCoreMetaTypes()
{
    registerRepositoryMetaType();
    qRegisterMetaType<Korvex::PackageManagerCore::Status>("Korvex::PackageManagerCore::Status");
    qRegisterMetaType<Korvex::PackageManagerCore::WizardPage>("Korvex::PackageManagerCore::WizardPage");
    qRegisterMetaType<Korvex::PackageManagerCore *>("Korvex::PackageManagerCore*");
    qRegisterMetaType<QList<Korvex::Component *>>("QList<Korvex::Component*>");
}

} // namespace

// The order matters: the private object is initialised before the stored operations are loaded
// into it, and the sanity check comes last so that it sees them.
PackageManagerCore::PackageManagerCore(qint64 magicMarker,
        const QList<OperationRecord> &storedOperations)
    : QObject()
    , d(new PackageManagerCorePrivate(this, magicMarker))
{
    registerCoreMetaTypes();
    d->initialize(QHash<QString, QString>());
    d->loadStoredOperations(storedOperations);
    d->checkOperationsSanity();
}

PackageManagerCore::PackageManagerCore(qint64 magicMarker,
        const QList<OperationRecord> &storedOperations, const QString &socketName,
        const QString &key, Protocol::Mode mode)
    : QObject()
    , d(new PackageManagerCorePrivate(this, magicMarker))
{
    registerCoreMetaTypes();
    d->initialize(QHash<QString, QString>());
    d->loadStoredOperations(storedOperations);
    // The updater runs without elevation; its client stays uninitialised.
    if (!isUpdater()) {
        // This comes before the sanity check, so the client already has its socket, key and mode
        // from here on. The mode is looked at only once, during construction.
        RemoteClient::instance()->init(socketName, key, mode, Protocol::StartAs::Administrator);
        RemoteClient::instance()->setAuthorizationFallbackDisabled(
            settings().disableAuthorizationFallback());
    }
    d->checkOperationsSanity();
}

// The private object goes first, so whatever still runs on this core afterwards, such as the
// elevated log output below, must get by without d. gainAdminRights and dropAdminRights do, as
// they only use the remote client and AdminRights.
PackageManagerCore::~PackageManagerCore()
{
    delete d;

    // The log file may lie where only an elevated process can write.
    if (VerboseWriter *writer = VerboseWriter::instance()) {
        PlainVerboseWriterOutput plainOutput;
        // The plain attempt comes first, so elevation is only tried when the log could not be
        // written with the process's own rights.
        if (!writer->flush(&plainOutput)) {
            VerboseWriterAdminOutput adminOutput(this);
            writer->flush(&adminOutput);
        }
    }

    // Must stay after the log flush, because the elevated output may still need the client that is
    // switched off and shut down here.
    RemoteClient::instance()->setActive(false);
    RemoteClient::shutdown();

    releaseVirtualComponentsFont();
}

int PackageManagerCore::status() const
{
    return d->m_status;
}

// Using context as the receiver ties the connection to its lifetime: once it is destroyed, notify
// is no longer called. The lambda turns the enum into the plain int the host interface works with.
void PackageManagerCore::onStatusChanged(QObject *context, const std::function<void(int)> &notify)
{
    connect(this, &PackageManagerCore::statusChanged, context,
        [notify](Korvex::PackageManagerCore::Status status) { notify(status); });
}

// The meta type is registered for the non-const pointer, so the const has to go for readers to get
// the value back out under that type.
QVariant PackageManagerCore::toVariant() const
{
    return QVariant::fromValue(const_cast<PackageManagerCore *>(this));
}

bool PackageManagerCore::directoryWritable(const QString &path)
{
    return PackageManagerCorePrivate::directoryWritable(path);
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->addFilesForDelayedDeletion(files);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

// Variables are replaced when the value is set, so the expanded text is what gets stored and
// announced. valueChanged goes out only when the data container returns true.
void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toStringList();
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return Lumet::UpdateOperationFactory::instance().hasCreator(name);
}

// Runs one operation outside the recorded run: create, replace variables in the arguments, back
// up, perform, and undo if performing returns false. The result of the undo is not reported; the
// caller gets false either way. An unknown name also gives false.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    Lumet::UpdateOperation *operation = Lumet::UpdateOperationFactory::instance().create(name, this);
    if (!operation)
        return false;

    QStringList args;
    for (const QString &argument : arguments)
        args.append(d->replaceVariables(argument));
    operation->setArguments(args);

    bool ok = false;
    try {
        // Has to precede the perform step, which changes what is being backed up. If it throws,
        // nothing has been performed yet and no undo is run.
        operation->backup();
        ok = d->performOperationThreaded(operation, PackageManagerCorePrivate::Perform);
        if (!ok)
            d->performOperationThreaded(operation, PackageManagerCorePrivate::Undo);
    } catch (const Error &error) {
        // The backup step runs right here; what it throws stays in this call.
        qWarning().noquote() << error.message();
        ok = false;
    } catch (...) {
        ok = false;
    }
    // Reached on every path, since the catch-all above lets no exception past; the operation
    // belongs to this call.
    delete operation;
    return ok;
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

// Only the marker changes. The remote client was prepared, or left alone, according to the mode at
// construction, and that is not revisited here.
void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

// An uninstaller does not count as a maintainer here, although it too works on an existing
// installation.
bool PackageManagerCore::isMaintainer() const
{
    return isUpdater() || isPackageManager();
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, PackageManagerCorePrivate::runningProcesses());
}

// Once the repositories are fetched there is no metadata job left to stop, so only the status
// changes.
void PackageManagerCore::setCanceled()
{
    if (!d->m_repoFetched)
        d->m_metadataJob.cancel();
    d->setStatus(Canceled);
}

// Cancels the job without looking at the fetch state and leaves the status alone, unlike
// setCanceled and interrupt.
void PackageManagerCore::cancelMetaInfoJob()
{
    d->m_metadataJob.cancel();
}

void PackageManagerCore::interrupt()
{
    // A fetch still under way stops with the run.
    if (!d->m_repoFetched)
        d->m_metadataJob.cancel();
    d->setStatus(Canceled);
    // Emitted after the status change, so a directly connected slot already finds the run
    // canceled.
    emit installationInterrupted();
}

} // namespace Korvex

// ---- Services the components rely on ----------------------------------------

namespace Korvex {

namespace {

// The process-wide switches; only start-up sets them.
bool s_virtualComponentsVisible = false;
bool s_noForceInstallation = false;

// A function-local static is created on first use and its initialisation is thread-safe, so the
// mutex does not depend on the order of static initialisation.
QMutex &virtualFontMutex()
{
    static QMutex mutex;
    return mutex;
}
// A pointer rather than an object, because Qt wants a QGuiApplication to exist before a QFont is
// built. Null means no font has been made yet; access it only with virtualFontMutex held.
QFont *s_virtualComponentsFont = nullptr;

} // namespace

// Resetting to null matters as much as the delete: a later virtualComponentsFont call then makes a
// default font instead of reading freed memory.
void PackageManagerCore::releaseVirtualComponentsFont()
{
    QMutexLocker _(&virtualFontMutex());
    delete s_virtualComponentsFont;
    s_virtualComponentsFont = nullptr;
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QObject *PackageManagerCore::hostObject() const
{
    return const_cast<PackageManagerCore *>(this);
}

Lumet::OperationHost *PackageManagerCore::operationHost()
{
    return this;
}

bool PackageManagerCore::forcedInstallationIgnored() const
{
    return noForceInstallation();
}

bool PackageManagerCore::virtualComponentsShown() const
{
    return virtualComponentsVisible();
}

QFont PackageManagerCore::fontOfVirtualComponents() const
{
    return virtualComponentsFont();
}

void PackageManagerCore::onGuiObjectChanged(QObject *context,
                                            const std::function<void(QObject *)> &notify)
{
    connect(this, &PackageManagerCore::guiObjectChanged, context, notify);
}

void PackageManagerCore::announceUnstableComponent(const QString &type,
                                                   const QString &errorMessage,
                                                   const QString &component)
{
    emit unstableComponentFound(type, errorMessage, component);
}

// The copy is made while the lock is held, so a caller's font stays valid when another thread sets
// or releases the shared one. The mutex is not recursive; do not call the other font functions
// from within the lock.
QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker _(&virtualFontMutex());
    if (!s_virtualComponentsFont)
        s_virtualComponentsFont = new QFont;
    return *s_virtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker _(&virtualFontMutex());
    // The argument cannot be the object deleted here, because the getter hands out copies only.
    delete s_virtualComponentsFont;
    s_virtualComponentsFont = new QFont(font);
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return s_virtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    s_virtualComponentsVisible = visible;
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->m_foundEssentialUpdate;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->m_foundEssentialUpdate = found;
}

bool PackageManagerCore::noForceInstallation()
{
    return s_noForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    s_noForceInstallation = value;
}

QHash<QString, Lumet::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

// The name must match exactly, including case. A null component or an empty name matches nothing,
// which lets callers pass list entries unchecked.
bool PackageManagerCore::matchesRequirement(const Component *component, const QString &name,
                                            const QString &version)
{
    if (!component || name.isEmpty() || component->name() != name)
        return false;
    // Needed before versionMatches, which would read an empty requirement as "equal to the empty
    // text" and refuse every real version.
    if (version.isEmpty())
        return true;
    return versionMatches(component->value(QStringLiteral("Version")), version);
}

// Splits the requirement into leading operator characters and a target. ">=1.2" gives ">=" and
// "1.2"; plain "1.2" has no operator, does not match the pattern and is treated as "=1.2". Each
// character of the operator is then tested on its own and one success is enough, so ">=" accepts
// equal or higher.
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));
    const QRegularExpressionMatch match = operatorAndVersion.match(requirement);
    QString comparator = QStringLiteral("=");
    QString target = requirement;
    if (match.hasMatch()) {
        comparator = match.captured(1);
        target = match.captured(2);
    }
    // Equality is textual: "1.0" does not satisfy "=1.0.0".
    if (comparator.contains(QLatin1Char('=')) && version == target)
        return true;
    // The target is the first argument, so a positive result means the target is higher. For
    // "<2.0" and version "1.5", "2.0" is compared with "1.5", the result is above zero and the
    // requirement is met.
    if (comparator.contains(QLatin1Char('<')) && Lumet::compareVersion(target, version) > 0)
        return true;
    if (comparator.contains(QLatin1Char('>')) && Lumet::compareVersion(target, version) < 0)
        return true;
    return false;
}

// The colon wins over the dash wherever it stands: "a-b:1.0" gives "a-b" and "1.0", and "a:>=1.0"
// keeps its operator in the version part. Without a colon the first dash splits, so "a-b" gives
// "a" and "b"; a name containing a dash therefore needs a colon after it, as in "a-b:". With no
// separator the version is empty, which any version meets.
QPair<QString, QString> PackageManagerCore::splitNameAndVersion(const QString &text)
{
    int separator = text.indexOf(QLatin1Char(':'));
    if (separator < 0)
        separator = text.indexOf(QLatin1Char('-'));
    if (separator < 0)
        return qMakePair(text, QString());
    return qMakePair(text.left(separator), text.mid(separator + 1));
}

// Gives one name per text in the same order; duplicates stay.
QStringList PackageManagerCore::dependencyNames(const QStringList &texts)
{
    QStringList names;
    names.reserve(texts.size());
    for (const QString &text : texts)
        names.append(splitNameAndVersion(text).first);
    return names;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    for (Component *candidate : components(All)) {
        const QStringList deps = candidate->dependencies();
        for (const QString &dependency : deps) {
            const QPair<QString, QString> required = splitNameAndVersion(dependency);
            // There is no break after a hit: a candidate listing both "x:>=1" and "x:<3" is
            // appended twice for an "x" of version 2. Callers that need each component once must
            // remove repeats. An entry whose version requirement is not met adds nothing.
            if (matchesRequirement(component, required.first, required.second))
                result.append(candidate);
        }
    }
    return result;
}

// The order of the list decides when several components match, as the first hit is returned. The
// text is split once, before the loop.
Component *PackageManagerCore::componentByName(const QString &name,
                                               const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    const QPair<QString, QString> required = splitNameAndVersion(name);
    for (Component *candidate : components) {
        if (matchesRequirement(candidate, required.first, required.second))
            return candidate;
    }
    return nullptr;
}

// Components that are only replacements are not found this way, whereas dependees searches them as
// well.
Component *PackageManagerCore::componentByName(const QString &text) const
{
    return componentByName(text, components(AllNoReplacements));
}

Settings PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

// Replaces the whole configuration and does nothing more: no signal is sent and the proxy factory
// is not renewed.
void PackageManagerCore::setSettings(const Settings &settings)
{
    d->m_data.settings() = settings;
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject.data();
}

// Setting the same object again is silent, so listeners hear only of real changes. The object is
// stored before the signal, so a slot calling guiObject() gets the new one.
void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (d->m_guiObject.data() == gui)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    // Without this test, passing the factory already held would delete it and then keep the
    // dangling pointer.
    if (factory != d->m_proxyFactory) {
        delete d->m_proxyFactory;
        d->m_proxyFactory = factory;
    }
    // Runs after the member is replaced, because proxyFactory() clones whatever is held now. The
    // downloader gets its own object and never shares the one kept here.
    Lumet::FileDownloaderFactory::instance().setProxyFactory(proxyFactory());
}

bool PackageManagerCore::testChecksum() const
{
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->m_testChecksum = test;
}

// Never returns false: the result is true or an exception. When the process already has the
// rights, the remote client is not activated at all.
bool PackageManagerCore::gainAdminRights()
{
    if (AdminRights::hasAdminRights())
        return true;
    RemoteClient::instance()->setActive(true);
    if (!RemoteClient::instance()->isActive())
        throw Error(tr("Error while elevating access rights."));
    return true;
}

// Only deactivates the remote client; rights the process itself was started with remain.
void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance()->setActive(false);
}

// ---- Models, script engines and shared flags -----------------------------------

namespace {

// Guards the creation of both models, so two threads asking at once cannot each make one.
QMutex &componentModelMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

// Column positions follow the order of the header array. The count 6 appears in the constructor
// call and in the loop, so adding or removing a header means changing both.
ComponentModel *PackageManagerCorePrivate::createComponentModel(const QString &objectName)
{
    auto *model = new ComponentModel(6, m_core);
    model->setObjectName(objectName);
    // The macro only marks the texts for the translation tools; the lookup happens in the loop,
    // once, when the model is made.
    const char *const headers[] = {
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "Component Name"),
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "Action"),
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "Installed Version"),
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "New Version"),
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "Release Date"),
        QT_TRANSLATE_NOOP("Korvex::ComponentModel", "Size")
    };
    for (int column = 0; column < 6; ++column) {
        model->setHeaderData(column, Qt::Horizontal,
            QCoreApplication::translate("Korvex::ComponentModel", headers[column]), Qt::EditRole);
    }
    // checkStateChanged is overloaded, so the variant taking a ModelState is picked explicitly.
    // The slot takes no argument and Qt drops the state; a changed check mark thus leads straight
    // to a recalculation.
    connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged), m_core,
            &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

namespace {

using TreeResetSignal = void (PackageManagerCore::*)(const QList<Korvex::Component *> &);

// The model is passed as a reference to the member pointer, so the new object is stored while the
// lock is still held. The connection is attempted on each call, and Qt refuses the repeats. Root
// components arrive through the reset signal; nothing here fills a new model with a tree built
// earlier.
ComponentModel *sharedModel(PackageManagerCorePrivate *d, ComponentModel *&model,
                            const QString &objectName, TreeResetSignal reset)
{
    QMutexLocker _(&componentModelMutex());
    if (!model)
        model = d->createComponentModel(objectName);
    // Once: a second connection would reset the model twice per tree.
    QObject::connect(d->m_core, reset, model, &ComponentModel::setRootComponents,
                     Qt::UniqueConnection);
    return model;
}

} // namespace

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    return sharedModel(d, d->m_defaultModel, QStringLiteral("AllComponentsModel"),
                       &PackageManagerCore::finishAllComponentsReset);
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    return sharedModel(d, d->m_updaterModel, QStringLiteral("UpdaterComponentsModel"),
                       &PackageManagerCore::finishUpdaterComponentsReset);
}

// A dropped engine is replaced on the next request, so fetch the pointer anew after a tree has
// been cleared instead of keeping it.
ScriptEngine *PackageManagerCorePrivate::componentScriptEngine()
{
    if (!m_componentScriptEngine)
        m_componentScriptEngine = new ScriptEngine(m_core);
    return m_componentScriptEngine;
}

ScriptEngine *PackageManagerCorePrivate::controlScriptEngine()
{
    if (!m_controlScriptEngine)
        m_controlScriptEngine = new ScriptEngine(m_core);
    return m_controlScriptEngine;
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    return d->componentScriptEngine();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    return d->controlScriptEngine();
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    qDebug() << "sharedFlag is deprecated";
    d->m_sharedFlags.insert(key, value);
}

// A flag that was never set reads as false, so a script cannot tell it from one set to false.
bool PackageManagerCore::sharedFlag(const QString &key) const
{
    qDebug() << "sharedFlag is deprecated";
    return d->m_sharedFlags.value(key, false);
}

} // namespace Korvex
