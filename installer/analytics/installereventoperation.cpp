/*
 * Turns the string arguments of a scripted operation into calls on the process-wide EventLogger.
 * The first argument selects the route: "init" hands over the logger's configuration, while
 * "installer" and "uninstaller" each look up the event named by the second argument in their own
 * table. The matching table entry states how many arguments it needs and reads the remaining ones
 * through an ArgumentReader, which remembers the first failure. The logger is called only after
 * that reader reports success, so a malformed request returns false and sends nothing. A true
 * result means the call was made, not that a post reached the gateway.
 */
#include "analytics/installereventoperation.h"

#include "analytics/eventlogger.h"

#include "orvan_launcher/application.pb.h"
#include "orvan_launcher/installer.pb.h"
#include "orvan_launcher/uninstaller.pb.h"

#include <QDebug>

#include <QVector>

#include <functional>

namespace Korvex {

namespace {

namespace app = orvan_launcher::application;
namespace ins = orvan_launcher::installer;
namespace unins = orvan_launcher::uninstaller;

// Reads the arguments from index 2 on. Each read fails for good once one
// conversion has failed, so a request is checked completely before anything
// is sent.
class ArgumentReader
{
public:
    // Keeps only a reference to the list, so the list must outlive the reader. In dispatch both
    // live within the same call.
    explicit ArgumentReader(const QStringList &args) : m_args(args) {}

    // Test this after the last read and before using any value: a failed read still returns
    // something usable-looking, such as 0 or an empty string.
    bool ok() const { return m_ok; }
    const QStringList &arguments() const { return m_args; }

    // Takes the next argument as a decimal int. Surrounding spaces are accepted, so " 250 " gives
    // 250, while an empty string, "12ms", "0x10" or a number too large for int fails the reader.
    // Running past the end of the list fails it too.
    int integer()
    {
        if (!m_ok || m_next >= m_args.size()) {
            m_ok = false;
            return 0;
        }
        bool converted = false;
        const int value = m_args.at(m_next++).trimmed().toInt(&converted, 10);
        if (!converted)
            m_ok = false;
        return converted ? value : 0;
    }

    // A value outside the enumeration becomes 0.
    int lenient(const std::function<bool(int)> &isValid)
    {
        // Only a number outside the enumeration is forgiven here. Text that is no number has
        // already failed the reader inside integer(), and the request is still refused.
        const int value = integer();
        return m_ok && isValid(value) ? value : 0;
    }

    // A value outside the enumeration fails the request.
    int strict(const std::function<bool(int)> &isValid)
    {
        // The rejected number itself is returned, so the caller has to rely on ok() and not on the
        // value.
        const int value = integer();
        if (m_ok && !isValid(value))
            m_ok = false;
        return value;
    }

    // Anything except an empty string, "0" or "false" in any letter case counts as true, so "1",
    // "true" and also "no" give true. A missing argument returns false as well, but fails the
    // reader.
    bool flag()
    {
        const QString value = text();
        return !(value.isEmpty() || value == QLatin1String("0")
                 || value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }

    // Hands the argument over unchanged, without trimming. An empty argument is a valid value;
    // only a missing one fails.
    QString text()
    {
        if (!m_ok || m_next >= m_args.size()) {
            m_ok = false;
            return QString();
        }
        return m_args.at(m_next++);
    }

private:
    const QStringList &m_args;
    int m_next = 2;
    bool m_ok = true;
};

// The page is lenient: an unknown page number is reported as 0 and does not cost the whole event.
// The installer and the uninstaller have separate page enumerations, hence the two helpers.
int installerPageFromString(ArgumentReader &reader)
{
    return reader.lenient(ins::Page_IsValid);
}

int uninstallerPageFromString(ArgumentReader &reader)
{
    return reader.lenient(unins::Page_IsValid);
}

int redistVersionFromString(ArgumentReader &reader)
{
    return reader.lenient(ins::RedistVersion_IsValid);
}

// One event name: the exact argument count it needs (0 for any) and the
// conversion and call; the call comes only after every value converted.
struct EventForm
{
    const char *name;
    // Counts the whole list, including the kind and the event name. An event with one value
    // therefore has 3 here, and one with two values has 4.
    int count;
    std::function<bool(ArgumentReader &)> send;
};

// Builds the entry for an event without values. The count of 0 turns the length check off, so
// surplus arguments are ignored. The logger is fetched when the event is sent, not when the table
// is built.
template <typename Method>
EventForm plain(const char *name, Method method)
{
    return { name, 0, [method](ArgumentReader &) {
                 (EventLogger::instance()->*method)();
                 return true;
             } };
}

// Builds the entry for an event whose single value is an integer. For example, "installer",
// "PreparationFinished", "250" has the required 3 entries, and the integer read from index 2 calls
// installerPreparationFinished(250).
template <typename Method>
EventForm duration(const char *name, Method method)
{
    return { name, 3, [method](ArgumentReader &reader) {
                 const int value = reader.integer();
                 if (!reader.ok())
                     return false;
                 (EventLogger::instance()->*method)(value);
                 return true;
             } };
}

// Same shape as the integer form, but the value is passed on as raw text, so with the count
// already checked no conversion can refuse it.
template <typename Method>
EventForm message(const char *name, Method method)
{
    return { name, 3, [method](ArgumentReader &reader) {
                 const QString text = reader.text();
                 if (!reader.ok())
                     return false;
                 (EventLogger::instance()->*method)(text);
                 return true;
             } };
}

// Finds the entry whose name equals the second argument exactly, including letter case, and lets
// it read the rest. The first match decides: a wrong argument count or a failed conversion returns
// false without trying later entries. An unknown name also returns false.
bool dispatch(const QVector<EventForm> &forms, const QStringList &args)
{
    if (args.size() < 2)
        return false;
    for (const EventForm &form : forms) {
        if (args.at(1) != QLatin1String(form.name))
            continue;
        if (form.count != 0 && args.size() != form.count)
            return false;
        ArgumentReader reader(args);
        return form.send(reader);
    }
    return false;
}

// Checks against the installer's shutdown states only; the uninstaller's table uses the check of
// its own enumeration.
bool isShutDownState(int value)
{
    return ins::ShutDown::State_IsValid(value);
}

} // namespace

InstallerEventOperation::InstallerEventOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    qDebug() << "framework | InstallerEventOperation::InstallerEventOperation";
    setName(QLatin1String("InstallerEvent"));
}

// Sending an event changes nothing on the machine that would have to be saved for a rollback.
void InstallerEventOperation::backup()
{
}

bool InstallerEventOperation::performOperation()
{
    const QStringList args = arguments();
    qDebug() << "framework | InstallerEventOperation::performOperation |" << args;
    if (args.isEmpty())
        return false;
    const QString &kind = args.first();
    if (kind == QLatin1String("init"))
        return sendInit(args);
    if (kind == QLatin1String("uninstaller"))
        return sendUninstallerEvent(args);
    if (kind == QLatin1String("installer"))
        return sendInstallerEvent(args);
    return false;
}

// An event already handed to the logger is not recalled, so undoing has nothing to do and reports
// success, which keeps this operation from failing a rollback.
bool InstallerEventOperation::undoOperation()
{
    return true;
}

bool InstallerEventOperation::testOperation()
{
    return true;
}

// Needs exactly five entries: the kind, region, version, build type and provider. The count is the
// only ground for refusal, since unrecognised words fall back to a default. For example, "init",
// "china", "1.2.0", "release", "none" gives REGION_CHINA, version 1.2.0, BUILDTYPE_RELEASE and no
// provider.
bool InstallerEventOperation::sendInit(const QStringList &args)
{
    qDebug() << "framework | InstallerEventOperation::sendInit | args =" << args;
    if (args.size() != 5)
        return false;

    // The comparison is exact, so "China" or any other spelling selects REGION_WORLD. The build
    // type below works the same way, with BUILDTYPE_DEV as its fallback.
    const int region = args.at(1) == QLatin1String("china") ? app::Application::REGION_CHINA
                                                            : app::Application::REGION_WORLD;
    qDebug() << "framework | InstallerEventOperation::sendInit | region =" << region;
    const QString version = args.at(2);
    qDebug() << "framework | InstallerEventOperation::sendInit | version =" << version;
    const int buildType = args.at(3) == QLatin1String("release")
        ? app::Application::BUILDTYPE_RELEASE : app::Application::BUILDTYPE_DEV;
    qDebug() << "framework | InstallerEventOperation::sendInit | buildType =" << buildType;
    const QString &provider = args.at(4);
    // An empty argument and the word "none" both mean no provider; the name is then passed as a
    // null string so that it agrees with the flag.
    const bool hasProvider = !(provider.isEmpty() || provider == QLatin1String("none"));
    const QString providerName = hasProvider ? provider : QString();
    qDebug() << "framework | InstallerEventOperation::sendInit | provider = " << hasProvider
             << "| providerName =" << providerName;

    EventLogger::instance()->initialize(region, version, buildType, hasProvider, providerName);
    return true;
}

bool InstallerEventOperation::sendInstallerEvent(const QStringList &args)
{
    qDebug() << "framework | InstallerEventOperation::sendInstallerEvent | args =" << args;
    using L = EventLogger;
    // Built once, on the first installer event, and reused afterwards. The entries hold no data of
    // a particular request, which is what makes sharing them between calls possible.
    static const QVector<EventForm> forms = {
        { "Started", 4, [](ArgumentReader &reader) {
              qDebug() << "framework | InstallerEventOperation::sendInstallerEvent | Started | args ="
                       << reader.arguments();
              // Each read moves the reader on by one, so reads must follow the argument order and
              // stay in separate statements. Placed directly in the call's argument list, they
              // could run in any order, because C++ leaves that order unspecified.
              const QString startMenuPath = reader.text();
              const int duration = reader.integer();
              if (!reader.ok())
                  return false;
              L::instance()->installerStarted(startMenuPath, duration);
              return true;
          } },
        plain("IntroductionPageDisplayed", &L::installerIntroductionPageDisplayed),
        plain("EulaPageDisplayed", &L::installerEulaPageDisplayed),
        plain("ExecutionPageDisplayed", &L::installerExecutionPageDisplayed),
        plain("FinishedPageDisplayed", &L::installerFinishedPageDisplayed),
        plain("FailedPageDisplayed", &L::installerFailedPageDisplayed),
        { "ShutDown", 5, [](ArgumentReader &reader) {
              qDebug() << "framework | InstallerEventOperation::sendInstallerEvent | ShutDown | args ="
                       << reader.arguments();
              const int page = installerPageFromString(reader);
              // Unlike the page, an unknown state refuses the event, so no shutdown is reported
              // with a made-up outcome.
              const int state = reader.strict(isShutDownState);
              const bool finishButton = reader.flag();
              if (!reader.ok())
                  return false;
              L::instance()->installerShutDown(page, state, finishButton);
              return true;
          } },
        plain("PreparationStarted", &L::installerPreparationStarted),
        duration("PreparationFinished", &L::installerPreparationFinished),
        plain("AutoRunEnabled", &L::installerAutoRunEnabled),
        plain("AutoRunDisabled", &L::installerAutoRunDisabled),
        plain("EulaAccepted", &L::installerEulaAccepted),
        plain("EulaDeclined", &L::installerEulaDeclined),
        { "RedistSearchConcluded", 4, [](ArgumentReader &reader) {
              // The version found may be unknown and then becomes 0, but the reason must be a
              // member of its enumeration or the event is refused.
              const int version = redistVersionFromString(reader);
              const int reason = reader.strict(ins::RedistSearchConcluded::RedistReason_IsValid);
              if (!reader.ok())
                  return false;
              L::instance()->installerRedistSearchConcluded(version, reason);
              return true;
          } },
        plain("ProvidedClientFound", &L::installerProvidedClientFound),
        plain("SharedCacheMessageShown", &L::installerSharedCacheMessageShown),
        { "SharedCacheMessageClosed", 4, [](ArgumentReader &reader) {
              const int button = reader.strict(ins::MessageBoxButton_IsValid);
              const int timeDisplayed = reader.integer();
              if (!reader.ok())
                  return false;
              L::instance()->installerSharedCacheMessageClosed(button, timeDisplayed);
              return true;
          } },
        { "InstallationStarted", 4, [](ArgumentReader &reader) {
              const QString installPath = reader.text();
              const int redistVersion = redistVersionFromString(reader);
              if (!reader.ok())
                  return false;
              L::instance()->installerInstallationStarted(installPath, redistVersion);
              return true;
          } },
        duration("InstallationInterrupted", &L::installerInstallationInterrupted),
        { "InstallationFinished", 4, [](ArgumentReader &reader) {
              const QString sharedCachePath = reader.text();
              const int duration = reader.integer();
              if (!reader.ok())
                  return false;
              L::instance()->installerInstallationFinished(sharedCachePath, duration);
              return true;
          } },
        duration("InstallationFailed", &L::installerInstallationFailed),
        plain("UninstallerCreationStarted", &L::installerUninstallerCreationStarted),
        duration("UninstallerCreationFinished", &L::installerUninstallerCreationFinished),
        plain("ComponentInitializationStarted", &L::installerComponentInitializationStarted),
        duration("ComponentInitializationFinished", &L::installerComponentInitializationFinished),
        plain("ComponentInstallationStarted", &L::installerComponentInstallationStarted),
        duration("ComponentInstallationFinished", &L::installerComponentInstallationFinished),
        { "ErrorEncountered", 5, [](ArgumentReader &reader) {
              // The error code is the point of this event and must be valid; page and redist
              // version are context and fall back to 0.
              const int code = reader.strict(ins::ErrorEncountered::ErrorCode_IsValid);
              const int page = installerPageFromString(reader);
              const int redistVersion = redistVersionFromString(reader);
              if (!reader.ok())
                  return false;
              L::instance()->installerErrorEncountered(code, page, redistVersion);
              return true;
          } },
        message("AnalyticsMessageSent", &L::installerAnalyticsMessageSent),
    };
    return dispatch(forms, args);
}

bool InstallerEventOperation::sendUninstallerEvent(const QStringList &args)
{
    using L = EventLogger;
    // A separate table, because the names overlap with the installer's but the values differ:
    // "Started" takes only a duration here, without a start menu path, and "ErrorEncountered" has
    // 4 entries instead of 5, as it carries no redist version.
    static const QVector<EventForm> forms = {
        duration("Started", &L::uninstallerStarted),
        plain("IntroductionPageDisplayed", &L::uninstallerIntroductionPageDisplayed),
        plain("ExecutionPageDisplayed", &L::uninstallerExecutionPageDisplayed),
        plain("FinishedPageDisplayed", &L::uninstallerFinishedPageDisplayed),
        plain("FailedPageDisplayed", &L::uninstallerFailedPageDisplayed),
        { "ShutDown", 5, [](ArgumentReader &reader) {
              const int page = uninstallerPageFromString(reader);
              // State, page and error code are checked against the uninstaller's enumerations, so
              // a number accepted for an installer event is not necessarily accepted here.
              const int state = reader.strict(unins::ShutDown::State_IsValid);
              const bool finishButton = reader.flag();
              if (!reader.ok())
                  return false;
              L::instance()->uninstallerShutDown(page, state, finishButton);
              return true;
          } },
        plain("UninstallationStarted", &L::uninstallerUninstallationStarted),
        duration("UninstallationInterrupted", &L::uninstallerUninstallationInterrupted),
        duration("UninstallationFinished", &L::uninstallerUninstallationFinished),
        duration("UninstallationFailed", &L::uninstallerUninstallationFailed),
        { "ErrorEncountered", 4, [](ArgumentReader &reader) {
              const int code = reader.strict(unins::ErrorEncountered::ErrorCode_IsValid);
              const int page = uninstallerPageFromString(reader);
              if (!reader.ok())
                  return false;
              L::instance()->uninstallerErrorEncountered(code, page);
              return true;
          } },
        message("AnalyticsMessageSent", &L::uninstallerAnalyticsMessageSent),
    };
    return dispatch(forms, args);
}

} // namespace Korvex
