/*
 * Checks version comparison, the task state machine and the package search over several sources.
 * The search tests write small Updates.xml files into one temporary directory, hand their folders
 * to find() as package sources with priorities, and compare the name-to-version map that comes
 * back. The remote test serves such folders through a local ContentServer instead. The package hub
 * is set up once in initTestCase() and then shared, so test data has to name the application
 * "Orvan" to be accepted. Folder names under the temporary directory must stay distinct, because
 * nothing is cleaned up between tests.
 */
#include "contentserver.h"

#include "metadata/localpackagehub.h"
#include "metadata/updatefinder.h"

#include "common/orvantest.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Lumet;

namespace {

// A task that can only be stopped and reports what the base asks of it.
class ProbeTask : public Task
{
public:
    // With Stoppable as the sole capability, a pause request must be refused even though doPause()
    // returns true. Auto-delete is off because the test keeps the task on the stack.
    ProbeTask() : Task(QStringLiteral("Probe"), Stoppable) { setAutoDelete(false); }
    void done() { reportDone(); }
    void progress(int percent, const QString &text) { reportProgress(percent, text); }
    int runs = 0;

protected:
    void doRun() override { ++runs; }
    bool doStop() override { return true; }
    bool doPause() override { return true; }
    bool doResume() override { return true; }
};

// Texts go into the XML unescaped, so names and versions must not contain markup characters. The
// application name is a parameter because the finder matches it against the hub.
QByteArray updatesXml(const QString &application, const QList<QPair<QString, QString>> &packages)
{
    QByteArray xml = "<Updates><ApplicationName>" + application.toUtf8()
        + "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>";
    for (const auto &package : packages) {
        xml += "<PackageUpdate><Name>" + package.first.toUtf8() + "</Name><Version>"
            + package.second.toUtf8() + "</Version><DisplayName>x</DisplayName>"
            "<ReleaseDate>2020-01-01</ReleaseDate></PackageUpdate>";
    }
    return xml + "</Updates>";
}

} // namespace

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Null until initTestCase() has run, and shared by the find() calls after that. errors()
    // leaves it out of its own finder to provoke the failure.
    QSharedPointer<LocalPackageHub> m_hub;

    // Returns the URL of the folder, not of the file in it. The folder's name is what find() later
    // prints after "from", so source("a", ...) shows up as "1.0 from a".
    QUrl source(const QString &name, const QByteArray &xml)
    {
        OrvanTest::writeFile(m_dir.filePath(name + "/Updates.xml"), xml);
        return QUrl::fromLocalFile(m_dir.filePath(name));
    }

    // name -> "version from source"
    QMap<QString, QString> find(const QSet<PackageSource> &sources, bool drop = false,
                                QString *error = nullptr)
    {
        UpdateFinder finder;
        // The finder is a local variable and its results are read after run(), so it must not
        // delete itself.
        finder.setAutoDelete(false);
        finder.setPackageSources(sources);
        finder.setLocalPackageHub(m_hub);
        finder.setDropContestedPackages(drop);
        QStringList errors;
        // The overload has to be picked by hand, since error names more than one member of the
        // task. Messages are collected in order, as one run can report several failing sources.
        connect(&finder, qOverload<int, const QString &>(&Task::error), this, [&errors](int, const QString &text) { errors << text; });
        // Results are read as soon as this returns, so run() has to wait for its downloads too.
        finder.run();
        if (error)
            *error = errors.join(QLatin1Char('\n'));
        QMap<QString, QString> result;
        for (Update *update : finder.updates()) {
            // The map is keyed by name alone, so two updates with the same name would show as one
            // entry. The tests therefore also compare the version and the source.
            result.insert(update->data(QStringLiteral("Name")).toString(),
                          update->data(QStringLiteral("Version")).toString() + QLatin1String(" from ")
                              + update->sourceUrl().fileName());
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        m_hub.reset(new LocalPackageHub);
        m_hub->setFileName(m_dir.filePath("components.xml"));
        // Sources whose ApplicationName list does not include this name are skipped, as the "other
        // only" row of applicationNames shows.
        m_hub->setApplicationName(QStringLiteral("Orvan"));
    }

    void compareVersion_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("result");
        QTest::newRow("shorter") << "1.0" << "1.0.1" << -1;
        QTest::newRow("release beats beta") << "1.0" << "1.0-beta" << 1;
        QTest::newRow("beta before release") << "1.0-beta" << "1.0" << -1;
        QTest::newRow("wildcard") << "2.x" << "2.7" << 0;
        // What follows a wildcard does not count: 1.2 equals 1.x.5 although the right side has one
        // more part.
        QTest::newRow("wildcard inside") << "1.2" << "1.x.5" << 0;
        // After the shared "rc" the rest is compared as numbers, 10 against 9. As text, "1" sorts
        // before "9" and the result would be -1.
        QTest::newRow("common prefix") << "rc10" << "rc9" << 1;
        QTest::newRow("prefix then number") << "beta" << "beta2" << -1;
        QTest::newRow("numbers, not texts") << "1.10" << "1.9" << 1;
        // Lower-case letters have higher character codes than upper-case ones, so "a" ranks above
        // "B". Ignoring case would give -1.
        QTest::newRow("case-sensitive") << "a" << "B" << 1;
        // Underscore and hyphen both merely separate parts, so the two versions are equal.
        QTest::newRow("equal") << "1.2_3" << "1.2-3" << 0;
        // An empty part is not read as 0 but ranks below it, which decides the comparison before
        // the equal last part is reached.
        QTest::newRow("empty part") << "1..2" << "1.0.2" << -1;
    }

    void compareVersion()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, result);
        // The qualification is needed: inside the class the plain name finds the test slot, which
        // hides the function.
        QCOMPARE(Lumet::compareVersion(left, right), result);
    }

    void taskStateMachine()
    {
        ProbeTask task;
        QSignalSpy errors(&task, SIGNAL(error(int,QString)));
        // Asked before the task has started. The refusal must be reported as an error and leave
        // the state as it was, neither running nor paused.
        task.pause();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), int(Task::CannotPauseError));
        QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Probe cannot be paused"));
        QVERIFY(!task.isRunning() && !task.isPaused());

        task.run();
        task.run(); // only logs
        QCOMPARE(task.runs, 1);

        QSignalSpy values(&task, &Task::progressValue);
        // The percentage is still 0, so a changed text alone must not emit progressValue.
        task.progress(0, QStringLiteral("new text, same percentage"));
        QCOMPARE(values.count(), 0);

        task.progress(100, QStringLiteral("all"));
        QSignalSpy finished(&task, &Task::finished);
        // Drops the emission for 100 percent, so that the next check sees just what done() adds.
        values.clear();
        task.done();
        QCOMPARE(values.count(), 0); // already at 100
        QCOMPARE(finished.count(), 1);

        // Must be announced before run(). QTest fails the test if the message does not appear, so
        // this also proves that the restart was refused with a log entry.
        QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
        task.run();
        QCOMPARE(task.runs, 1);
    }

    void newestThenHighestPriorityWins()
    {
        const QUrl a = source("a", updatesXml("Orvan", { { "p", "1.0" }, { "q", "2.0" }, { "r", "1.0" } }));
        const QUrl b = source("b", updatesXml("Orvan", { { "p", "1.1" }, { "q", "2.0" }, { "r", "1.0" } }));
        // The version is compared first, the priority second. For "p", 1.1 from b wins although a
        // has priority 1 against 0. For "q" both offer 2.0, so the higher priority picks a.
        const QMap<QString, QString> found = find({ PackageSource(a, 1), PackageSource(b, 0) });
        QCOMPARE(found.value("p"), QStringLiteral("1.1 from b"));
        QCOMPARE(found.value("q"), QStringLiteral("2.0 from a"));
        QCOMPARE(found.count(), 3);
    }

    void contestedPackages_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("kept") << false;
        QTest::newRow("dropped") << true;
    }

    void contestedPackages()
    {
        QFETCH(bool, drop);
        const QUrl a = source("c1", updatesXml("Orvan", { { "p", "1.0" }, { "s", "1.0" } }));
        const QUrl b = source("c2", updatesXml("Orvan", { { "p", "1.0" } }));
        // Both sources offer "p" 1.0 at priority 5, so neither rule can choose. The test checks
        // just whether "p" is present, not which source supplied it. "s" has one source and stays
        // in both rows.
        const QMap<QString, QString> found = find({ PackageSource(a, 5), PackageSource(b, 5) }, drop);
        QCOMPARE(found.contains("p"), !drop);
        QVERIFY(found.contains("s"));
    }

    void applicationNames_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<bool>("applies");
        QTest::newRow("any") << "{AnyApplication}" << true;
        // The names are a comma-separated list, and blanks on either side of the comma are
        // ignored.
        QTest::newRow("list with blank") << "Other, Orvan" << true;
        QTest::newRow("list with blank before") << "Orvan ,Other" << true;
        QTest::newRow("other only") << "Other" << false;
    }

    void applicationNames()
    {
        QFETCH(QString, names);
        QFETCH(bool, applies);
        // The row's tag becomes the folder name, for example "app-other_only", so that rows do not
        // overwrite each other's file.
        const QUrl a = source("app-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'),
                              updatesXml(names, { { "p", "1.0" } }));
        QCOMPARE(find({ PackageSource(a, 0) }).contains("p"), applies);
    }

    void remoteSources()
    {
        OrvanTest::writeFile(m_dir.filePath("remote/repo/Updates.xml"),
                             updatesXml("Orvan", { { "r", "3.0" } }));
        // Holds a package that must not turn up in the result: finding "l" would mean the refused
        // source was read after all.
        OrvanTest::writeFile(m_dir.filePath("remote/locked/Updates.xml"),
                             updatesXml("Orvan", { { "l", "3.0" } }));
        ContentServer server;
        QVERIFY(server.start(m_dir.filePath("remote")));
        // The refused login reports an abort and a cancel; the finder still
        // waits for the other download.
        // Whose URL carries a password the server refuses: the error names
        // the source without it.
        QUrl locked = server.url("/auth/locked");
        locked.setUserInfo(QStringLiteral("alice:s3cretPW"));
        QString error;
        // Three sources in one run: one that works, one with a refused login and one with a scheme
        // that cannot be downloaded. The two failures must not cost the packages of the first.
        const QMap<QString, QString> found = find({ PackageSource(server.url("/repo"), 0),
            PackageSource(locked, 0),
            PackageSource(QUrl(QStringLiteral("gopher://127.0.0.1/x")), 0) }, false, &error);
        QCOMPARE(found.keys(), QStringList{ QStringLiteral("r") });
        QVERIFY2(error.contains(QLatin1String("Cannot download package source Updates.xml")),
                 qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("alice")) && !error.contains(QLatin1String("s3cretPW")),
                 qPrintable(error));
    }

    void errors()
    {
        QString error;
        // find() does set the hub, so the missing sources are the sole cause of this error.
        QVERIFY(find({}, false, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("No package sources set for this application."));

        UpdateFinder finder;
        finder.setAutoDelete(false);
        // A source is set here, so the run gets past the check above and fails on the missing hub.
        finder.setPackageSources({ PackageSource(QUrl::fromLocalFile(m_dir.path()), 0) });
        QSignalSpy finished(&finder, &Task::finished);
        finder.run(); // no hub
        QCOMPARE(finder.errorString(),
                 QStringLiteral("Cannot access the package information of this application."));
        // A failed search reports its error but does not emit finished, so callers cannot rely on
        // that signal alone to learn that the run is over.
        QCOMPARE(finished.count(), 0);
    }
};

ORVAN_TEST_MAIN(tst_UpdateFinder)
#include "tst_updatefinder.moc"
