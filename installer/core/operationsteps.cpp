/*
 * Runs single steps of installation operations with log lines around them, puts operations into
 * dependency order, and deals with running programs and files that could not yet be deleted. The
 * process check takes its names from the components, matches them against the list of running
 * processes and asks through a retry box until none is left or the answer ends the loop. That box
 * also serves runs whose answers are fixed in advance, where it limits the retries. Only the list
 * of postponed files is kept here between calls; the sort and the process check work on local
 * data.
 */
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/dependencygraph.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runningprocesses.h"
#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace Korvex {

namespace {

// Writes "Done" once the step is over, also when it ended by an exception,
// so every step's lines stay paired in the log.
class StepDoneLine
{
public:
    // Create it after the heading line is logged, and with the same flag, or a step would get one
    // line without the other.
    explicit StepDoneLine(bool active) : m_active(active) {}
    ~StepDoneLine()
    {
        if (m_active)
            qDebug().noquote() << "Done";
    }
    Q_DISABLE_COPY(StepDoneLine)

private:
    bool m_active;
};

// Pause between automatic retries of a box answered in advance.
constexpr int AutomaticRetryPauseMs = 200;

} // namespace

void PackageManagerCorePrivate::logOperation(Lumet::UpdateOperation *operation, const QString &word)
{
    qDebug().noquote() << QString::fromLatin1("%1 %2 operation: %3")
        .arg(word, operation->value(QLatin1String("component")).toString(), operation->name());
    // A Post payload may carry a shared secret, which no log file keeps.
    QStringList arguments = operation->arguments();
    // Works on a copy, so the operation keeps its real arguments. Three arguments a, b, c are
    // logged as a and the placeholder; a list of one is logged unchanged.
    if (operation->name() == QLatin1String("Post") && arguments.size() > 1)
        arguments = QStringList{arguments.first(), QStringLiteral("<payload not logged>")};
    qDebug().noquote() << QString::fromLatin1("\t- arguments: %1")
        .arg(arguments.join(QLatin1String(", ")));
}

// A backup reports no result, so it counts as successful unless it throws; the other two steps
// pass on what the operation returns.
bool PackageManagerCorePrivate::performOperationStep(Lumet::UpdateOperation *operation,
    OperationType type)
{
    // That operation only moves the bar; its lines would drown the log.
    const bool logged = operation->name() != QLatin1String("MinimumProgress");
    switch (type) {
    case Backup: {
        if (logged)
            logOperation(operation, QLatin1String("backup"));
        StepDoneLine done(logged);
        operation->backup();
        return true;
    }
    case Perform: {
        if (logged)
            logOperation(operation, QLatin1String("perform"));
        StepDoneLine done(logged);
        return operation->performOperation();
    }
    case Undo: {
        if (logged)
            logOperation(operation, QLatin1String("undo"));
        StepDoneLine done(logged);
        return operation->undoOperation();
    }
    }
    return false;
}

int PackageManagerCorePrivate::maxAutomaticRetries()
{
    return 3;
}

// The caller owns the counter and must keep it across the rounds of one loop. Only answers fixed
// in advance raise it, so a user at the screen may retry without limit. A missing message box
// handler is treated like a fixed answer.
QMessageBox::StandardButton PackageManagerCorePrivate::askRetryBox(const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton fallback, int *attempts)
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const bool fixed = !handler || handler->isAnswerFixed(identifier);
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
        MessageBoxHandler::bestParentWidget(), identifier, title, text, buttons, QMessageBox::Retry);
    if (!fixed)
        return answer;

    if (answer == QMessageBox::Retry) {
        // With a limit of 3, calls one to three raise the counter to 1, 2 and 3 and return Retry
        // after the pause; the fourth raises it to 4 and returns the fallback, which ends an
        // otherwise endless loop.
        if (++*attempts > maxAutomaticRetries()) {
            qDebug().noquote() << "Giving up the automatic retries of" << identifier;
            return fallback;
        }
        // A local event loop waits without blocking event handling, so other slots can run during
        // the pause.
        QEventLoop pause;
        QTimer::singleShot(AutomaticRetryPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
        return answer;
    }
    // A fixed Ignore or Cancel counts only if the box offers that button; any other answer becomes
    // the fallback, so callers need no branch for buttons they did not ask for.
    if (answer != fallback && (answer == QMessageBox::Ignore || answer == QMessageBox::Cancel)
            && buttons.testFlag(answer)) {
        return answer;
    }
    return fallback;
}

QStringList PackageManagerCorePrivate::filterRunningPrograms(const QStringList &names)
{
    // One snapshot serves all names of a call, so they are judged against the same moment.
    const QList<Lumet::ProcessInfo> processes = Korvex::listRunningProcesses();
    QStringList running;
    for (const QString &name : names) {
        if (!name.isEmpty() && processNameMatches(name, processes))
            running.append(name);
    }
    return running;
}

bool PackageManagerCorePrivate::processNameMatches(const QString &name,
    const QList<Lumet::ProcessInfo> &processes)
{
    QStringList paths;
    paths.reserve(processes.size());
    for (const Lumet::ProcessInfo &process : processes)
        paths.append(process.name);
    return isProcessRunning(name, paths);
}

// Appends to the list without clearing it, so several folders can be collected in turn. Exclusions
// are compared in lower case with native separators, while the paths added keep the spelling the
// iterator gives.
void PackageManagerCorePrivate::collectExecutables(const QString &folder,
    const QStringList &excluded, QStringList *found)
{
    QStringList excludedKeys;
    for (const QString &path : excluded)
        excludedKeys.append(QDir::toNativeSeparators(path).toLower());
    QDirIterator it(folder, QDir::Files | QDir::Executable | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!excludedKeys.contains(QDir::toNativeSeparators(path).toLower()) && !found->contains(path))
            found->append(path);
    }
}

QStringList PackageManagerCorePrivate::runningProgramsBesideInstaller(const QStringList &excluded)
{
    QStringList executables;
    collectExecutables(QCoreApplication::applicationDirPath(), excluded, &executables);
    return filterRunningPrograms(executables);
}

// Returns once nothing requested is running or the user ignores the rest; Cancel leaves by an
// exception.
void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components) {
        for (const QString &request : component->stopProcessForUpdateRequests())
            names.append(replaceVariables(request));
    }
    // Runs after the variables are replaced, so requests that resolve to the same name merge.
    // Sorting must come first because unique drops only neighbours: b, a, b becomes a, b, b and
    // then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.isEmpty())
        return;

    int attempts = 0;
    QStringList running = filterRunningPrograms(names);
    while (!running.isEmpty()) {
        QStringList shown;
        for (const QString &name : qAsConst(running))
            shown.append(QDir::toNativeSeparators(name));
        const QMessageBox::StandardButton answer = askRetryBox(
            QLatin1String("stopProcessesForUpdates"), tr("Stop Processes"),
            tr("These processes should be stopped to continue:\n\n%1").arg(shown.join(QLatin1Char('\n'))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel,
            &attempts);
        if (answer == QMessageBox::Ignore)
            return;
        if (answer == QMessageBox::Cancel) {
            m_core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        // Checks the full list again, not just the programs shown, so one started meanwhile is
        // noticed too.
        running = filterRunningPrograms(names);
    }
}

// Operations without a component come first, then those of each component in the graph's order,
// with the input order kept inside each group. If the graph puts A before B, the input B1, X, A1,
// B2 with X unowned gives X, A1, B1, B2. A cycle throws before anything is returned.
QList<Lumet::UpdateOperation *> PackageManagerCorePrivate::sortOperationsByComponentDependencies(
    const QList<Lumet::UpdateOperation *> &operations) const
{
    QList<Lumet::UpdateOperation *> result;
    QHash<QString, QList<Lumet::UpdateOperation *>> byComponent;
    QStringList componentOrder;
    for (Lumet::UpdateOperation *operation : operations) {
        const QString name = operation->value(QLatin1String("component")).toString();
        if (name.isEmpty()) {
            result.append(operation);
            continue;
        }
        if (!byComponent.contains(name))
            componentOrder.append(name);
        byComponent[name].append(operation);
    }

    // All components enter the graph, even those without operations, so that a dependency running
    // through one of them still counts.
    DependencyGraph graph;
    for (const Component *component : m_core->components(PackageManagerCore::All)) {
        graph.insertNode(component->name());
        for (const QString &dependency : PackageManagerCore::dependencyNames(component->dependencies()))
            graph.insertDependency(component->name(), dependency);
    }
    const QStringList sorted = graph.orderByDependencies();
    if (graph.cycleFound()) {
        throw Error(tr("Dependency cycle between components \"%1\" and \"%2\" detected.")
                        .arg(graph.cyclePair().first, graph.cyclePair().second));
    }

    // Taking a group also removes it from the hash, so the second loop adds only what is left and
    // no operation appears twice. A name without operations yields an empty list.
    for (const QString &name : sorted)
        result += byComponent.take(name);
    // Operations of components the tree no longer holds are still the
    // installation's: dropping them would leave their files behind for good.
    for (const QString &name : qAsConst(componentOrder))
        result += byComponent.take(name);
    return result;
}

void PackageManagerCorePrivate::deletePostponedFiles()
{
    if (m_filesForDelayedDeletion.isEmpty())
        return;
    // The loop walks a copy because failed paths go back into the member, where the next call
    // tries them again. Files that no longer exist are dropped.
    const QStringList files = m_filesForDelayedDeletion;
    m_filesForDelayedDeletion.clear();
    for (const QString &path : files) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qWarning("Cannot delete file %s: %s", qPrintable(path), qPrintable(file.errorString()));
            m_filesForDelayedDeletion.append(path);
        }
    }
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    // The sender is known only while a signal is being delivered; after a plain call it is null
    // and nothing happens. The named method must be invokable without arguments, and it is queued
    // if the sender lives in another thread.
    if (QObject *object = sender())
        QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData(), Qt::AutoConnection);
}

} // namespace Korvex
