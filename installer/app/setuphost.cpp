#include "app/setuphost.h"

#include "app/commandlineparser.h"
#include "app/installergui.h"
#include "app/stopsignals.h"
#include "app/tabcontroller.h"
#include "binarycontent/fileengine.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/loggingutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runningprocesses.h"
#include "foundation/settings.h"
#include "foundation/singleinstanceguard.h"
#include "foundation/testswitches.h"
#include "core/packagemanagerproxyfactory.h"
#include "metadata/filedownloaderfactory.h"
#include "operations/init.h"
#include "registry/registry.h"
#include "remote/protocol.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <iostream>

using namespace Korvex;
using namespace CommandLineOptions;

namespace {

Q_LOGGING_CATEGORY(lcTranslations, "korvex.translations")
Q_LOGGING_CATEGORY(lcResources, "korvex.resources")

// Answers fixed for the process before anything could ask: the boxes that
// may come up before a control script runs. "identifier=button;..." with
// the numeric value of a QMessageBox::StandardButton.
void applyEarlyAutomaticAnswers()
{
    const QString answers = TestSwitches::automaticAnswers();
    for (const QString &entry : answers.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        bool ok = false;
        const int button = entry.mid(equals + 1).trimmed().toInt(&ok);
        if (ok) {
            MessageBoxHandler::instance()->setAutomaticAnswer(entry.left(equals).trimmed(),
                QMessageBox::StandardButton(button));
        }
    }
}

// How many running processes run this program's file.
int instancesOfThisProgram()
{
    return countProcessesWithPath(listRunningProcesses(),
                                  QCoreApplication::applicationFilePath());
}

// Whether the run has nobody to answer a box: no screen to show it on, or
// a control script or "Unattended=true" driving the run.
bool nobodyToAsk(const QStringList &arguments)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return true;
    CommandLineParser parser;
    parser.parse(arguments);
    if (parser.isSet(QLatin1String(Script)))
        return true;
    for (const QString &argument : parser.positionalArguments()) {
        const QStringList parts = argument.split(QLatin1Char('='));
        if (parts.count() > 1 && parts.at(0) == QLatin1String("Unattended")
            && parts.at(1) == QLatin1String("true"))
            return true;
    }
    return false;
}

bool loadTranslation(QTranslator *translator, const QLocale &locale, const QString &name)
{
    return translator->load(locale, name, QStringLiteral("_"), QStringLiteral(":/translations_new"))
        || translator->load(locale, name, QStringLiteral("_"), QStringLiteral(":/translations"));
}

// Installs the translation when found; a translator that loads nothing goes.
bool installTranslation(const QLocale &locale, const QString &name)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!loadTranslation(translator, locale, name)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void loadTranslations(PackageManagerCore *core)
{
    const Settings settings = core->settings();
    if (settings.chinaInstaller()) {
        const QLocale chinese(QLocale::Chinese);
        installTranslation(chinese, QStringLiteral("qt"));
        installTranslation(chinese, QStringLiteral("korvex"));
        return;
    }
    const QStringList configured = settings.translations();
    if (configured.isEmpty()) {
        static const QList<QLocale::Language> accepted = {QLocale::English, QLocale::German,
            QLocale::French, QLocale::Russian, QLocale::Japanese, QLocale::Chinese};
        for (const QString &language : QLocale().uiLanguages()) {
            const QLocale locale(language);
            if (core->isCustomInstaller() && !accepted.contains(locale.language()))
                continue;
            if (installTranslation(locale, QStringLiteral("qt"))) {
                installTranslation(locale, QStringLiteral("korvex"));
                return;
            }
            if (locale.language() == QLocale::English) {
                installTranslation(locale, QStringLiteral("korvex"));
                return;
            }
        }
        return;
    }
    for (const QString &name : configured) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(name, QStringLiteral(":/translations")))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void registerFonts()
{
    QDirIterator it(QStringLiteral(":/fonts"));
    while (it.hasNext()) {
        const QString path = it.next();
        qCDebug(lcResources) << "Registering custom font" << path;
        if (QFontDatabase::addApplicationFont(path) == -1)
            qWarning() << "Failed to register font!";
    }
}

QStringList repositoryList(const CommandLineParser &parser, const char *option)
{
    const QStringList list = addCustomRepositories(parser.value(QLatin1String(option)));
    if (list.isEmpty()) {
        throw Error(QStringLiteral("Empty repository list for option '%1'.")
                        .arg(QLatin1String(option)));
    }
    return list;
}

} // namespace

void hidePasswordsInLog(const QStringList &texts)
{
    for (const QString &text : texts) {
        // An argument may be "Key=URL" or a comma-separated list of URLs.
        const QString value = text.mid(text.indexOf(QLatin1Char('=')) + 1);
        for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QUrl url(part, QUrl::TolerantMode);
            if (url.isValid() && !url.password().isEmpty()) {
                hideInLog(url.password(QUrl::FullyEncoded));
                hideInLog(url.password(QUrl::FullyDecoded));
            }
        }
    }
}

void dumpResourceTree()
{
    if (!lcResources().isDebugEnabled())
        return;
    qCDebug(lcResources) << "Resource tree:";
    QDirIterator it(QStringLiteral(":/"),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(QLatin1String(":/qt-project.org")))
            continue;
        qCDebug(lcResources).noquote() << QStringLiteral("    ") + path;
    }
}

QStringList addCustomRepositories(const QString &list)
{
    const QStringList repositories = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    hidePasswordsInLog(repositories);
    for (const QString &repository : repositories)
        qDebug().noquote() << "Adding custom repository:" << repository;
    return repositories;
}

SetupHost::SetupHost(int &argc, char **argv)
    : SDKApp<QApplication>(argc, argv)
{
    Korvex::init();
}

SetupHost::~SetupHost()
{
    delete m_core;
}

void SetupHost::endUnanswered(const QString &text)
{
    // The first thing left unanswered is why the run ends; what follows
    // from ending it is only logged.
    if (!m_unanswered) {
        m_unanswered = true;
        std::cerr << qPrintable(text) << std::endl;
    }
    // A run under way rolls back what it did; before or after it nothing
    // is under way, and the event loop ends.
    if (m_core && m_core->status() == PackageManagerCore::Running) {
        m_core->interrupt();
        return;
    }
    QMetaObject::invokeMethod(this, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

void SetupHost::cancelBySignal(int signal)
{
    if (m_stoppedBy != 0)
        return;
    m_stoppedBy = signal;
    // Nothing asks and waits from here on: a box that comes up is given
    // its most careful answer, the open ones are closed as by Cancel.
    MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
    StopSignals::rejectOpenDialogs();
    if (m_core) {
        if (m_core->status() == PackageManagerCore::Running)
            m_core->interrupt();
        else if (m_core->status() != PackageManagerCore::Success)
            m_core->setCanceled();
    }
    // A run under way may be past its last step that can stop: whether the
    // stop canceled it shows once it ends.
    if (!m_runUnderway)
        reportStop();
    quitWhenIdle();
}

void SetupHost::reportStop()
{
    // A complete run stays complete: the stop came too late to cancel it,
    // and the program ends as the run did.
    m_stopTooLate = m_core && m_core->status() == PackageManagerCore::Success;
    if (m_stopTooLate)
        StopSignals::announceTooLate(m_stoppedBy);
    else
        StopSignals::announce(m_stoppedBy);
}

void SetupHost::quitWhenIdle()
{
    // Before the application's event loop runs, run() ends by itself once
    // the wizard's start is over.
    if (!m_inEventLoop)
        return;
    // Ending a local event loop early would cut short the step that waits
    // in it (and every loop a run starts until the application's own loop
    // has ended): only that loop is ended, once nothing else runs.
    if (m_runUnderway || QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(20, this, &SetupHost::quitWhenIdle);
        return;
    }
    QCoreApplication::exit(3);
}

void SetupHost::watchStopsAndUnansweredBoxes()
{
    applyEarlyAutomaticAnswers();
    auto *stopSignals = new StopSignals(this);
    connect(stopSignals, &StopSignals::received, this, &SetupHost::cancelBySignal);
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setNobodyToAsk(nobodyToAsk(QCoreApplication::arguments()));
    connect(handler, &MessageBoxHandler::unanswered, this,
            [this](const QString &, const QString &text) { endUnanswered(text); });
}

bool SetupHost::isOnlyInstance(SingleInstanceGuard &guard)
{
    // A lock file nobody holds does not count.
    if (!guard.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck)
        || instancesOfThisProgram() <= 1) {
        return true;
    }
    const QString identifier = QStringLiteral("AlreadyRunning");
    const QString text = tr("Another %1 instance is already running. Wait until it "
                            "finishes, close it, or restart your system.").arg(qAppName());
    MessageBoxHandler::information(MessageBoxHandler::bestParentWidget(), identifier,
        tr("Waiting for %1").arg(qAppName()), text, QMessageBox::Ok);
    return false;
}

bool SetupHost::isProgramReadable()
{
    QFile binary(binaryFile());
    if (binary.open(QIODevice::ReadOnly))
        return true;
    const QString name = QFileInfo(binary.fileName()).fileName();
    const QString identifier = QStringLiteral("NoReadingPermissions");
    const QString text = tr("Please make sure that the current user has reading access "
                            "to file \"%1\" or try running %2 as an administrator.")
                             .arg(name, qAppName());
    MessageBoxHandler::information(MessageBoxHandler::bestParentWidget(), identifier,
        tr("Cannot open file \"%1\" for reading").arg(name), text, QMessageBox::Ok);
    return false;
}

PayloadContent SetupHost::readChosenPayload(const PayloadFile &payloadFile, QFile *payload)
{
    // What a stopped maintenance run left staged is the installation's
    // latest record: it takes the data file's place before that is read.
    if (payloadFile.cookie == BinaryContent::DataFileCookie)
        PackageManagerCore::takeUpStagedDataFile(payloadFile.path);
    payload->setFileName(payloadFile.path);
    openFileForReading(payload);
    PayloadContent content = readPayload(payload, payloadFile.cookie);
    // An installer's resources are read from its own file as the run goes
    // on; any other payload has been read whole.
    if (content.magicMarker != BinaryContent::InstallerMarker)
        payload->close();
    return content;
}

void SetupHost::applyLoggingRules(const CommandLineParser &parser)
{
    QString rules = QStringLiteral("korvex.* = false");
    if (isVerbose() || isAutomaticLogEnabled()) {
        rules.clear();
        if (parser.isSet(QLatin1String(LoggingRules))) {
            rules = parser.value(QLatin1String(LoggingRules))
                        .split(QLatin1Char(','), Qt::SkipEmptyParts)
                        .join(QLatin1Char('\n'));
        }
    }
    QLoggingCategory::setFilterRules(rules);
}

void SetupHost::logLanguageAndArguments()
{
    if (lcTranslations().isDebugEnabled()) {
        const QStringList languages = QLocale().uiLanguages();
        qCDebug(lcTranslations).noquote()
            << "Language:" << (languages.isEmpty() ? QStringLiteral("No UI language set")
                                                   : languages.first());
    }
    hidePasswordsInLog(QCoreApplication::arguments());
    qDebug().noquote() << "Arguments:" << QCoreApplication::arguments().join(QLatin1String(", "));
}

void SetupHost::createCore(const PayloadContent &content, const PayloadFile &payloadFile,
                           const CommandLineParser &parser)
{
    // A remote client started for debugging meets its server under a known
    // socket and key; any other run's are new random texts.
    QString socketName = QUuid::createUuid().toString();
    QString key = QUuid::createUuid().toString();
    Protocol::Mode mode = Protocol::Mode::Production;
    if (parser.isSet(QLatin1String(StartClient))) {
        const QStringList parts =
            parser.value(QLatin1String(StartClient)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        socketName = parts.value(0, QStringLiteral("korvex_srv"));
        key = parts.value(1, Protocol::defaultAuthorizationKey());
        mode = Protocol::Mode::Debug;
    }
    m_core = new PackageManagerCore(content.magicMarker, content.operations, socketName, key, mode);
    const auto started = [this] { m_runUnderway = true; };
    const auto finished = [this] {
        m_runUnderway = false;
        if (m_stoppedBy != 0) {
            reportStop();
            QTimer::singleShot(0, this, &SetupHost::quitWhenIdle);
        }
    };
    connect(m_core, &PackageManagerCore::installationStarted, this, started);
    connect(m_core, &PackageManagerCore::uninstallationStarted, this, started);
    connect(m_core, &PackageManagerCore::installationFinished, this, finished);
    connect(m_core, &PackageManagerCore::uninstallationFinished, this, finished);
    m_core->setInstallerFiles(QCoreApplication::applicationFilePath(), payloadFile);
}

QString SetupHost::controlScript(const CommandLineParser &parser) const
{
    // One given on the command line takes the place of the configured one.
    if (parser.isSet(QLatin1String(Script))) {
        const QString controlScript = parser.value(QLatin1String(Script));
        if (!QFileInfo::exists(controlScript))
            throw Error(QStringLiteral("Script file does not exist."));
        return controlScript;
    }
    if (!m_core->settings().controlScript().isEmpty())
        return QLatin1String(":/metadata/installer-config/") + m_core->settings().controlScript();
    return QString();
}

void SetupHost::chooseProxy(const CommandLineParser &parser)
{
    // Without a choice on the command line or in the system, the
    // configuration's own proxy stays.
    Settings settings = m_core->settings();
    bool proxyChosen = true;
    if (parser.isSet(QLatin1String(NoProxy)))
        settings.setProxyType(0);
    else if (parser.isSet(QLatin1String(Proxy)) || QNetworkProxyFactory::usesSystemConfiguration())
        settings.setProxyType(1);
    else
        proxyChosen = false;
    if (proxyChosen) {
        m_core->setSettings(settings);
        Lumet::FileDownloaderFactory::instance().setProxyFactory(m_core->proxyFactory());
    }
}

void SetupHost::setMode(const CommandLineParser &parser)
{
    // A program that installs has no installation to update or manage.
    // Given both, the package manager is what the run is.
    if (parser.isSet(QLatin1String(Updater))) {
        if (m_core->isInstaller())
            throw Error(QStringLiteral("Cannot start installer binary as updater."));
        m_core->setUpdater();
    }
    if (parser.isSet(QLatin1String(ManagePackages))) {
        if (m_core->isInstaller())
            throw Error(QStringLiteral("Cannot start installer binary as package manager."));
        m_core->setPackageManager();
    }
}

bool SetupHost::setRepositories(const CommandLineParser &parser)
{
    // A set temporary list replaces an added one, and compressed
    // repositories join whichever list then stands: this order holds
    // whatever the command line's order.
    if (parser.isSet(QLatin1String(AddRepository)))
        m_core->addUserRepositories(repositoryList(parser, AddRepository));
    if (parser.isSet(QLatin1String(AddTmpRepository)))
        m_core->setTemporaryRepositories(repositoryList(parser, AddTmpRepository), false, false);
    if (parser.isSet(QLatin1String(SetTmpRepository)))
        m_core->setTemporaryRepositories(repositoryList(parser, SetTmpRepository), true, false);
    if (parser.isSet(QLatin1String(InstallCompressedRepository))) {
        const QStringList files = repositoryList(parser, InstallCompressedRepository);
        for (const QString &file : files) {
            if (!QFileInfo(file).isFile()) {
                const QString message = QStringLiteral("The file \"%1\" does not exist.").arg(file);
                qDebug().noquote() << message;
                std::cerr << qPrintable(message) << std::endl;
                return false;
            }
        }
        m_core->setTemporaryRepositories(files, false, true);
    }
    return true;
}

bool SetupHost::applyRunOptions(const CommandLineParser &parser)
{
    setMode(parser);
    if (!setRepositories(parser))
        return false;
    if (parser.isSet(QLatin1String(NoSizeChecking)))
        m_core->setCheckAvailableSpace(false);
    m_core->setNoForceInstallation(parser.isSet(QLatin1String(NoForceInstallation)));
    PackageManagerCore::setCreateLocalRepositoryFromBinary(
        parser.isSet(QLatin1String(CreateLocalRepository))
        || m_core->settings().createLocalRepository());
    for (const QString &argument : parser.positionalArguments()) {
        const QStringList parts = argument.split(QLatin1Char('='));
        if (parts.count() > 1)
            m_core->setValue(parts.at(0), parts.at(1));
    }
    return true;
}

int SetupHost::runSilentUpdate()
{
    if (m_core->isInstaller())
        throw Error(QStringLiteral("Cannot start installer binary as updater."));
    m_core->setUpdater();
    m_core->updateComponentsSilently();
    if (m_stoppedBy != 0 && !m_stopTooLate)
        return 3;
    if (m_unanswered)
        return 1;
    // The log tells the whole outcome; a script sees it in the exit
    // code, and a failure's reason last on stderr. An update that
    // found nothing to do has not failed.
    if (m_core->status() == PackageManagerCore::Failure) {
        if (!m_core->error().isEmpty())
            std::cerr << qPrintable(m_core->error()) << std::endl;
        return 1;
    }
    return m_core->status() == PackageManagerCore::Canceled ? 3 : 0;
}

int SetupHost::runWizard(const QString &controlScript)
{
    TabController controller;
    controller.setManager(m_core);
    controller.setControlScript(controlScript);
    if (m_core->isInstaller())
        controller.setGui(new InstallerGui(m_core));
    else
        controller.setGui(new MaintenanceGui(m_core));
    const int initResult = controller.init();
    if (initResult != 0)
        return initResult;
    if (m_unanswered)
        return 1;
    if (m_stoppedBy != 0)
        return 3;
    m_inEventLoop = true;
    const int result = exec();
    m_inEventLoop = false;
    if (m_unanswered)
        return 1;
    if (m_stoppedBy != 0)
        return m_stopTooLate ? 0 : 3;
    if (result != 0)
        return result;
    if (m_core->finishedWithSuccess())
        return 0;
    if (m_core->status() == PackageManagerCore::Canceled)
        return 3;
    // Why the run failed is the last thing it says; the log has the rest.
    if (!m_core->error().isEmpty())
        std::cerr << qPrintable(m_core->error()) << std::endl;
    return 1;
}

int SetupHost::run()
{
    // The very first check may bring up a box, and a stop may come at any
    // time: both are handled from the start.
    watchStopsAndUnansweredBoxes();

    // Another instance may be rewriting the maintenance tool and its data
    // file: nothing is read or taken up before this one holds the lock,
    // which it keeps for the whole run.
    SingleInstanceGuard guard(SingleInstanceGuard::lockFilePath(
        QCoreApplication::applicationName() + QLatin1String("1234865.lock")));
    if (!isOnlyInstance(guard))
        return 1;

    // A program the user cannot read gets a box that says what to do,
    // before reading its payload would fail with a bare error.
    if (!isProgramReadable())
        return 1;

    // Every run keeps its records in the registry store (the uninstall
    // entry, the package's values): a store that cannot be written would
    // fail the run half done, or let it succeed without them. It is
    // checked before anything is taken up, so a run that cannot go on
    // changes nothing.
    const QString storeProblem = Platform::Registry::storeProblem();
    if (!storeProblem.isEmpty())
        throw Error(tr("The registry store cannot be written. %1").arg(storeProblem));

    const PayloadFile payloadFile = chosenPayloadFile();
    QFile payload;
    const PayloadContent content = readChosenPayload(payloadFile, &payload);
    const ResourceCollectionRegistry &registry = content.registry;
    // The event log takes the run's journey from this file's name.
    setInstallerFileName(payloadFile.path);

    // The logging rules are in force before the first debug line.
    CommandLineParser parser;
    parser.parse(QCoreApplication::arguments());
    applyLoggingRules(parser);
    logLanguageAndArguments();

    // The core reads its configuration from the payload's meta resources.
    registerMetaResources(registry.findCollection(QByteArrayLiteral("QResources")));
    createCore(content, payloadFile, parser);

    // The resource tree logged shows the payload's collections with it.
    BinaryFormatEngineHandler::instance()->registerCollections(registry.collections());
    dumpResourceTree();

    // The control script and the proxy may come from the core's
    // configuration; the proxy is chosen before anything is downloaded.
    const QString script = controlScript(parser);
    chooseProxy(parser);

    if (parser.isSet(QLatin1String(ShowVirtualComponents))) {
        QFont font;
        font.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(font);
        m_core->setVirtualComponentsVisible(true);
    }

    if (!applyRunOptions(parser))
        return 1;

    // Translations and fonts are in place before the first page is made.
    loadTranslations(m_core);
    registerFonts();

    if (parser.isSet(QLatin1String(SilentUpdate)))
        return runSilentUpdate();
    return runWizard(script);
}
