#ifndef ORVAN_TEST_KILLPOINTS_H
#define ORVAN_TEST_KILLPOINTS_H

// Kills an install or an uninstall at one of its file-system calls (through
// the preloaded kill fixture of tests/installer/app/fixtures/killatcall.cpp)
// and finishes it as a user would: after an install the installer is run
// again (it finishes an unfinished installation and refuses a listed one),
// after an uninstall its tool is run again (an uninstall that left files
// without its tool fails), or the installer once the tool has gone; then the
// tool removes the installation. Afterwards nothing of the product may be
// left.
//
// A maintenance run (an update, adding or removing components) of an
// installation is killed the same way and then run again, which has to
// finish it: the installation is then whole, nothing calls it corrupted,
// and its tool removes it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QtTest>

#include <functional>

namespace OrvanTest {

struct KillPoints
{
    // Runs with the environment given; the exit code (-2 when killed), with
    // what the run printed in *output.
    using Runner = std::function<int(const QProcessEnvironment &, QString *output)>;

    QString fixture;    // the kill fixture's library
    QString root;       // the calls below this folder are counted
    QProcessEnvironment environment;
    Runner install;
    Runner uninstall;
    QString installation;
    QString tool;
    QString data;       // the tool's data file
    // How many uninstall entries list the product.
    std::function<int()> entries;
    // What of the product is left (files, entries, scripts); empty when nothing.
    std::function<QString()> leftovers;
    // The folder made for the installation, which only an uninstall killed
    // at its last steps (the removal of the emptied installation folder and
    // of that folder) may leave, empty: no later run can tell it from one
    // of the user's.
    QString createdParent;
    // The maintenance run, after the install, and what of the installation
    // is not whole after it: a component recorded without its files or
    // with another version's, files of no recorded component; empty when
    // whole.
    Runner maintain;
    std::function<QString()> notWhole;

    QProcessEnvironment killing(int call, const QString &countFile = QString()) const
    {
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("LD_PRELOAD"), fixture);
        // The sanitizer runtime need not be the first library in that run.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       + QLatin1String(":verify_asan_link_order=0"));
        env.insert(QStringLiteral("ORVAN_TEST_KILL_BELOW"), root);
        if (call > 0)
            env.insert(QStringLiteral("ORVAN_TEST_KILL_AT_CALL"), QString::number(call));
        else
            env.insert(QStringLiteral("ORVAN_TEST_COUNT_FILE"), countFile);
        return env;
    }

    // The number of counted calls of an install, or of an uninstall after
    // an install, neither stopped; 0 when a run fails.
    int count(bool uninstalling, QString *output) const
    {
        if (uninstalling && install(environment, output) != 0)
            return 0;
        const QString countFile = root + QLatin1String(".count");
        if ((uninstalling ? uninstall : install)(killing(0, countFile), output) != 0)
            return 0;
        QFile file(countFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    }

    // The rows of a kill test: points points spread along an install and
    // along an uninstall, then each of the last calls of each, where the
    // install puts its tool in place and lists the product and the
    // uninstall takes the last of it away (a point below 0 counts from the
    // end: -1 is the last call, a row of the spread already).
    static void addRows(int points, int lastInstallCalls = 0, int lastUninstallCalls = 0)
    {
        QTest::addColumn<bool>("uninstalling");
        QTest::addColumn<int>("point");
        for (int point = 0; point < points; ++point) {
            QTest::addRow("install %d", point) << false << point;
            QTest::addRow("uninstall %d", point) << true << point;
        }
        for (int last = 2; last <= lastInstallCalls; ++last)
            QTest::addRow("install, call %d from the end", last) << false << -last;
        for (int last = 2; last <= lastUninstallCalls; ++last)
            QTest::addRow("uninstall, call %d from the end", last) << true << -last;
    }

    // The call of a run of total calls at which the point-th of points
    // falls, the first and the last call among them.
    static int callAt(int point, int points, int total)
    {
        if (point < 0)
            return qMax(1, total + 1 + point);
        return 1 + point * (total - 1) / (points - 1);
    }

    // One row of a kill test: the calls of its kind of run are counted once
    // per test program (on a world of their own), then a fresh world's run
    // is killed at the row's point and finished. Empty when that went as it
    // should.
    static QString row(const std::function<KillPoints(const QString &world)> &make, bool uninstalling,
                       int point, int points)
    {
        static int totals[2] = { 0, 0 };
        int *const total = &totals[uninstalling ? 1 : 0];
        if (*total == 0) {
            QString output;
            *total = make(QStringLiteral("count-%1").arg(uninstalling)).count(uninstalling, &output);
            if (*total <= points)
                return QStringLiteral("%1 calls counted\n%2").arg(*total).arg(output.right(3000));
        }
        return make(QStringLiteral("kill-%1-%2").arg(uninstalling).arg(point))
            .killAndFinish(uninstalling, callAt(point, points, *total));
    }

    // One row of a maintenance kill test, as row() is for installs: the
    // calls of the maintenance run that make() sets up are counted once per
    // kind of run, the kind's name telling them apart.
    static QString maintenanceRow(const std::function<KillPoints(const QString &world)> &make,
                                  const QString &kind, int point, int points)
    {
        static QHash<QString, int> totals;
        int &total = totals[kind];
        if (total == 0) {
            QString output;
            const KillPoints counting = make(QStringLiteral("count-") + kind);
            const QString countFile = counting.root + QLatin1String(".count");
            if (counting.install(counting.environment, &output) == 0
                && counting.maintain(counting.killing(0, countFile), &output) == 0) {
                QFile file(countFile);
                if (file.open(QIODevice::ReadOnly))
                    total = file.readAll().trimmed().toInt();
            }
            if (total <= points)
                return QStringLiteral("%1 calls counted\n%2").arg(total).arg(output.right(3000));
        }
        return make(QStringLiteral("kill-%1-%2").arg(kind).arg(point))
            .killMaintenanceAndFinish(callAt(point, points, total));
    }

    // Kills the maintenance run at the call given and, unless what it left
    // is whole already, runs it again: that run finishes it. No run calls
    // what it finds corrupted, and the tool then removes everything. Empty
    // when that went as it should, else what went wrong.
    QString killMaintenanceAndFinish(int call) const
    {
        static const QLatin1String corrupted("Your installation seems to be corrupted");
        QString output;
        const auto failed = [&](const QString &what) {
            return QStringLiteral("maintenance killed at call %1: %2\n%3")
                .arg(call).arg(what, output.right(6000));
        };
        if (install(environment, &output) != 0)
            return failed(QStringLiteral("the install failed"));
        const int killed = maintain(killing(call), &output);
        if (killed != -2 && killed != 0)
            return failed(QStringLiteral("not killed (exit code %1)").arg(killed));
        // A run stopped once it had done its work leaves nothing to do to a
        // run of the same choice.
        if (!notWhole().isEmpty()) {
            QString again;
            const int exitCode = maintain(environment, &again);
            output += QLatin1String("\n---- run again ----\n") + again;
            if (exitCode != 0)
                return failed(QStringLiteral("the run again failed (exit code %1)").arg(exitCode));
            if (again.contains(corrupted))
                return failed(QStringLiteral("the run again calls the installation corrupted"));
        }
        const QString broken = notWhole();
        if (!broken.isEmpty())
            return failed(QStringLiteral("not whole: ") + broken);
        QString removal;
        const int removed = uninstall(environment, &removal);
        output += QLatin1String("\n---- uninstall ----\n") + removal;
        if (removal.contains(corrupted))
            return failed(QStringLiteral("the uninstall calls the installation corrupted"));
        if (removed != 0)
            return failed(QStringLiteral("the uninstall failed"));
        const QString left = leftovers();
        if (!left.isEmpty())
            return failed(QStringLiteral("left: ") + left);
        return QString();
    }

    // Kills the run at the call given and finishes it; empty when that
    // went as it should, else what went wrong.
    QString killAndFinish(bool uninstalling, int call) const
    {
        QString output;
        const auto failed = [&](const QString &what) {
            return QStringLiteral("killed at call %1: %2\n%3").arg(call).arg(what, output.right(3000));
        };
        if (uninstalling && install(environment, &output) != 0)
            return failed(QStringLiteral("the install failed"));
        // A run may make a few calls fewer than the one counted: one that
        // ended before the call is finished as it is.
        const int killed = (uninstalling ? uninstall : install)(killing(call), &output);
        if (killed != -2 && killed != 0)
            return failed(QStringLiteral("not killed (exit code %1)").arg(killed));

        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const bool installationGone = !QFileInfo::exists(installation);
        const QStringList killedLeft = QDir(installation).entryList(all);
        const bool emptied = installationGone || killedLeft.isEmpty();
        // A killed uninstall leaves its tool to finish it, or nothing.
        if (uninstalling && !emptied && !QFileInfo::exists(tool))
            return failed(QStringLiteral("left without its tool: ") + killedLeft.join(QLatin1Char(' ')));
        // A user finds a killed install's folder and runs the installer
        // again: over an unfinished installation it finishes it, over one
        // already listed it refuses, and the tool removes it.
        const bool listed = entries() > 0;
        const bool reinstall = uninstalling ? !QFileInfo::exists(tool) && !installationGone : true;
        if (reinstall) {
            const int again = install(environment, &output);
            if (!uninstalling && listed) {
                if (again == 0)
                    return failed(QStringLiteral("the install run again over a listed installation went on"));
                if (entries() != 1 || !QFileInfo::exists(tool) || !QFileInfo::exists(data))
                    return failed(QStringLiteral("the refused install changed the installation"));
            } else if (again != 0) {
                return failed(QStringLiteral("the install run again failed"));
            } else if (entries() != 1) {
                // A rerun over a half-installed product lists it once.
                return failed(QStringLiteral("%1 uninstall entries").arg(entries()));
            }
        }
        // Listed once at most: the entry comes last, once the tool is in place.
        if (entries() > 1)
            return failed(QStringLiteral("%1 uninstall entries").arg(entries()));
        if (QFileInfo::exists(tool) && uninstall(environment, &output) != 0)
            return failed(QStringLiteral("the uninstall failed"));

        const QString left = leftovers();
        const bool lastStep = uninstalling && emptied && !createdParent.isEmpty()
            && QDir(createdParent).isEmpty(all);
        if (!left.isEmpty() && !(lastStep && left == createdParent))
            return failed(QStringLiteral("left: ") + left);
        return QString();
    }
};

} // namespace OrvanTest

#endif // ORVAN_TEST_KILLPOINTS_H
