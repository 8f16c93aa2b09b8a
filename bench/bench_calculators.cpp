// One recalculation of the selection (both calculators and every install
// action) over a tree of 2,000 components in dependency chains, beside
// Python's graphlib.TopologicalSorter ordering the same graph (the
// interpreter's start and the graph's loading not counted), in interleaved
// pairs.
//
//   bench_calculators [pairs]

#include "repositorybench.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace RepositoryBench;

namespace {

constexpr int kGroups = 40;
constexpr int kPerGroup = 50; // 40 roots with 49 children each: 2,000 components

// Index 0 names the group's root and the others its children, with the dot after the parent's
// name: (3, 0) gives "group03" and (3, 7) gives "group03.item07".
QString nameOf(int group, int index)
{
    const QString root = QStringLiteral("group%1").arg(group, 2, 10, QLatin1Char('0'));
    return index == 0 ? root : QStringLiteral("%1.item%2").arg(root).arg(index, 2, 10, QLatin1Char('0'));
}

// Each item depends on the one before it in its group and, every tenth, on
// an item of the previous group: long chains with cross links.
QStringList dependenciesOf(int group, int index)
{
    // Items 0 and 1 have no link inside their group, so nothing depends on a root except the next
    // group's root: (3, 0) gives only group02. For (3, 20) the list is group03.item19 and
    // group02.item20. Each link goes to a lower index or a lower group, so the graph has no cycle,
    // which static_order would reject.
    QStringList result;
    if (index > 1)
        result.append(nameOf(group, index - 1));
    if (index % 10 == 0 && group > 0)
        result.append(nameOf(group - 1, index));
    return result;
}

// The graph maps a name to the names it depends on, the form TopologicalSorter takes. static_order
// is a generator, so list() is what makes the sort run inside the timed span. A failed assertion
// ends the script with a nonzero exit code, which the peer lambda turns into a failure of the
// bench.
const char *const kPython = R"(
import graphlib, json, sys, time
graph = json.load(open(sys.argv[1]))
start = time.perf_counter_ns()
order = list(graphlib.TopologicalSorter(graph).static_order())
elapsed = time.perf_counter_ns() - start
assert len(order) == len(graph)
print(elapsed)
)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0, which qMax lifts to one pair.
    const int runs = argc > 1 ? qMax(1, QString::fromLatin1(argv[1]).toInt()) : 21;

    Korvex::PackageManagerCore core;
    Korvex::Settings settings = core.settings();
    settings.setAllowUnstableComponents(false);
    core.setSettings(settings);

    QHash<QString, Korvex::Component *> components;
    QJsonObject graph;
    for (int group = 0; group < kGroups; ++group) {
        for (int index = 0; index < kPerGroup; ++index) {
            auto *component = new Korvex::Component(&core);
            const QString name = nameOf(group, index);
            const QStringList dependencies = dependenciesOf(group, index);
            component->setValue(QStringLiteral("Name"), name);
            component->setValue(QStringLiteral("DisplayName"), name);
            component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1000"));
            if (!dependencies.isEmpty())
                component->setValue(QStringLiteral("Dependencies"), dependencies.join(QLatin1Char(',')));
            components.insert(name, component);
            // Names without dependencies get an empty array, so the graph holds all 2,000 names
            // and both sides work on the same links.
            graph.insert(name, QJsonArray::fromStringList(dependencies));
        }
    }
    if (!Korvex::PackageManagerCorePrivate::get(&core)->buildComponentTree(components, false))
        fail(QStringLiteral("the tree did not build"));
    // The last item of every group selected: each pulls in its whole chain.
    for (int group = 0; group < kGroups; ++group)
        core.componentByName(nameOf(group, kPerGroup - 1))->setCheckState(Qt::Checked);

    // Must outlive runPairs: every python3 run reads graph.json again, and the folder is removed
    // when dir is destroyed.
    QTemporaryDir dir;
    const QString graphFile = dir.filePath(QStringLiteral("graph.json"));
    writeFile(graphFile, QJsonDocument(graph).toJson(QJsonDocument::Compact));

    int ordered = 0;
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        core.componentsToInstallNeedsRecalculation();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ordered = core.orderedComponentsToInstall().size();
        // 40 * 49 = 1,960: the chain from item49 ends at item01, which does not depend on its
        // root, and cross links join items of equal index, so the 40 roots are not in the list.
        if (ordered != kGroups * (kPerGroup - 1))
            fail(QStringLiteral("unexpected install list of %1 components").arg(ordered));
        return BenchPairs::Sample(seconds);
    };
    const auto peer = [&] {
        QProcess python;
        python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(kPython), graphFile });
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            fail(QStringLiteral("python3 failed: ") + QString::fromLocal8Bit(python.readAllStandardError()));
        // The script prints nanoseconds; dividing by 1e9 gives seconds, as in ours.
        return BenchPairs::Sample(QString::fromLatin1(python.readAllStandardOutput()).trimmed().toDouble() / 1e9);
    };
    out() << "components: " << components.size() << ", to install: " << kGroups * (kPerGroup - 1) << Qt::endl;
    BenchPairs::runPairs(QStringLiteral("recalculation"), runs,
                         { { QStringLiteral("recalculation"), ours },
                           { QStringLiteral("graphlib static_order"), peer } },
                         BenchPairs::Ratio::PeerOverOurs);
    return 0;
}
