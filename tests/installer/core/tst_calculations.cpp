/*
 * Checks how the core turns check states and dependencies into lists of components to install and
 * remove, into the HTML summary and into install actions, and how it judges free disk space. Each
 * test builds its own Tree, sets check states, runs a calculation and compares the result. The
 * disk space test is driven by a table and replaces the core's volume lookup, so its results do
 * not depend on the machine's disks.
 */
#include "componenttree.h"

#include "common/orvantest.h"

#include "core/packagemanagercore_p.h"
#include "foundation/fileutils.h"

using Korvex::Component;
using Korvex::ComponentModelHelper;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;

namespace {

// Typed as quint64 so that products such as 100 * GiB are computed in 64 bits and do not overflow
// an int.
constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 GiB = 1024 * MiB;

MountedVolume volume(const QString &descriptor, quint64 size, quint64 free)
{
    MountedVolume result;
    result.setMountPath(QLatin1Char('/') + descriptor + QLatin1Char('/'));
    result.setVolumeDescriptor(descriptor);
    result.setSize(qint64(size));
    result.setFreeBytes(qint64(free));
    return result;
}

// Expected messages go through the core's own formatter, so the table does not depend on how units
// and decimals are written.
QString size(quint64 bytes)
{
    return Korvex::formatByteSize(qint64(bytes));
}

} // namespace

class tst_Calculations : public QObject
{
    Q_OBJECT

private slots:
    // Covers three reasons at once: "x<y" is selected and needs nothing, "c" is unchecked but
    // comes in through "b", and "b" follows once "c" is resolved. "skipped" is neither checked nor
    // needed and must not appear. The "<" in the name shows that names are escaped for HTML.
    void summaryGroupsByReasonAndEscapes()
    {
        Tree tree;
        tree.add(QStringLiteral("x<y"));
        tree.add(QStringLiteral("b"), QStringLiteral("c"));
        tree.add(QStringLiteral("c"))->setCheckState(Qt::Unchecked);
        tree.add(QStringLiteral("skipped"))->setCheckState(Qt::Unchecked);

        QSignalSpy about(tree.core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        QString html;
        QVERIFY(tree.core->calculateComponents(&html));
        QCOMPARE(html, QStringLiteral(
            "<h3>Selected components without dependencies:</h3><ul><li> x&lt;y </li></ul>"
            "<h3>Components added as dependency for &quot;b&quot;:</h3><ul><li> c </li></ul>"
            "<h3>Components that have resolved dependencies:</h3><ul><li> b </li>"));
        QCOMPARE(about.count(), 1);
        // The dependency "c" stands before "b", although "b" was added first and "c" was never
        // checked.
        QStringList ordered = names(tree.core->orderedComponentsToInstall());
        QCOMPARE(ordered, QStringList({ "x<y", "c", "b" }));

        // The result is kept until the selection changes.
        QVERIFY(tree.core->calculateComponentsToInstall());
        QCOMPARE(tree.core->orderedComponentsToInstall().size(), 3);
    }

    void summaryOfAFailure()
    {
        Tree tree;
        tree.add(QStringLiteral("a"), QStringLiteral("<missing>"));
        QString html;
        // Has to be announced before the call that logs it, and once for each call, because an
        // ignored message is used up by its first match.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot find missing")));
        QVERIFY(!tree.core->calculateComponents(&html));
        QCOMPARE(html, QStringLiteral("<h2><font color=\"red\">Cannot resolve all dependencies.</font></h2><ul>"
            "<li> Cannot find missing dependency &quot;&lt;missing&gt;&quot; for &quot;a&quot;. </li></ul>"));
        // A failed calculation is not kept: the next call tries again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot find missing")));
        QVERIFY(!tree.core->calculateComponentsToInstall());
    }

    // "user" stays checked, yet it is removed too, because it depends on "old", which is
    // unchecked. The order of the two removals is left open: the heading is checked at the start,
    // and each name is looked up on its own.
    void summaryListsRemovalsFirst()
    {
        Tree tree(PackageManagerCore::PackageManagerMarker);
        tree.add(QStringLiteral("old"), QString(), QStringLiteral("1.0"))->setCheckState(Qt::Unchecked);
        tree.add(QStringLiteral("user"), QStringLiteral("old"), QStringLiteral("1.0"))->setCheckState(Qt::Checked);
        tree.add(QStringLiteral("new"));
        QString html;
        QVERIFY(tree.core->calculateComponents(&html));
        QVERIFY2(html.startsWith(QLatin1String("<h3>Components about to be removed.</h3><ul><li> ")), qPrintable(html));
        QVERIFY(html.contains(QLatin1String("<li> old </li>")));
        QVERIFY(html.contains(QLatin1String("<li> user </li>")));
        QVERIFY(html.endsWith(QLatin1String("</ul><h3>Selected components without dependencies:</h3><ul><li> new </li>")));
    }

    // Goes through the four combinations of installed or not and checked or not. "added" relies on
    // add() leaving a component that is not installed checked.
    void recalculationSetsInstallActions()
    {
        Tree tree(PackageManagerCore::PackageManagerMarker);
        Component *removed = tree.add(QStringLiteral("removed"), QString(), QStringLiteral("1.0"));
        removed->setCheckState(Qt::Unchecked);
        Component *kept = tree.add(QStringLiteral("kept"), QString(), QStringLiteral("1.0"));
        kept->setCheckState(Qt::Checked);
        Component *added = tree.add(QStringLiteral("added"));
        Component *absent = tree.add(QStringLiteral("absent"));
        absent->setCheckState(Qt::Unchecked);

        tree.core->componentsToInstallNeedsRecalculation();
        QCOMPARE(removed->installAction(), ComponentModelHelper::Uninstall);
        QCOMPARE(kept->installAction(), ComponentModelHelper::KeepInstalled);
        QCOMPARE(added->installAction(), ComponentModelHelper::Install);
        QCOMPARE(absent->installAction(), ComponentModelHelper::KeepUninstalled);
    }

    // The same installed but unchecked component would be removed by a package manager. An updater
    // still reports success and emits the finished signal, with an empty list.
    void updaterHasNoRemovals()
    {
        Tree tree(PackageManagerCore::UpdaterMarker);
        tree.add(QStringLiteral("old"), QString(), QStringLiteral("1.0"))->setCheckState(Qt::Unchecked);
        QSignalSpy finished(tree.core.get(), &PackageManagerCore::finishedCalculateComponentsToUninstall);
        QVERIFY(tree.core->calculateComponentsToUninstall());
        QCOMPARE(finished.count(), 1);
        QVERIFY(tree.core->componentsToUninstall().isEmpty());
    }

    // Each row gives sizes in bytes, the expected verdict and the exact text. Failure texts show
    // the requirement with its margin, while the usage text shows the plain size: 110 MiB against
    // 100 MiB in these rows.
    void availableSpace_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("compressed");
        QTest::addColumn<bool>("sameVolume");
        QTest::addColumn<quint64>("targetSize");
        QTest::addColumn<quint64>("targetFree");
        QTest::addColumn<quint64>("tempFree");
        QTest::addColumn<bool>("enough");
        QTest::addColumn<QString>("message");

        // Built up front because the two low-space warnings are followed by a space and the usage
        // text when the check passes.
        const QString usage = QStringLiteral("Installation will use %1 of disk space.");
        const QString sameShort = QStringLiteral("Not enough disk space to store temporary files and the "
            "installation. %1 are available, while %2 are at least required.");
        const QString onePercent = QStringLiteral("The volume you selected for installation seems to have "
            "sufficient space for installation, but there will be less than 1% of the volume's space "
            "available afterwards.");
        const QString hundred = QStringLiteral("The volume you selected for installation seems to have "
            "sufficient space for installation, but there will be less than 100 MB available afterwards.");

        // 100 MiB counts as 110 MiB, 10 MiB of archives as 11 MiB.
        QTest::newRow("one volume, exactly enough fails") << 100 * MiB << 10 * MiB << true << 20 * GiB
            << 121 * MiB << 121 * MiB << false << sameShort.arg(size(121 * MiB), size(121 * MiB));
        // At 256 MiB the margin is 256 MiB on both, also on no archives.
        QTest::newRow("256 MiB counts as 512") << 256 * MiB << quint64(0) << true << 20 * GiB << 768 * MiB
            << 768 * MiB << false << sameShort.arg(size(768 * MiB), size(768 * MiB));
        // Unlike on a single volume, free space equal to the requirement is enough here. At most
        // 10 MiB remain, which is below both limits, and the 1% warning is the one that is shown.
        QTest::newRow("two volumes, exactly enough passes") << 100 * MiB << quint64(0) << false << 100 * GiB
            << 110 * MiB << GiB << true << onePercent + QLatin1Char(' ') + usage.arg(size(100 * MiB));
        QTest::newRow("target short") << 100 * MiB << quint64(0) << false << 100 * GiB << 109 * MiB << GiB
            << false << QStringLiteral("Not enough disk space to store all selected components! %1 are "
                                       "available while %2 are at least required.").arg(size(109 * MiB), size(110 * MiB));
        // The target has plenty of room, so only the archives matter: 100 MiB count as 110 MiB,
        // and 50 MiB are free.
        QTest::newRow("temporary short") << 100 * MiB << 100 * MiB << false << 100 * GiB << GiB << 50 * MiB
            << false << QStringLiteral("Not enough disk space to store temporary files! %1 are available "
                                       "while %2 are at least required.").arg(size(50 * MiB), size(110 * MiB));
        // 1% of 20 GiB is about 205 MiB, and at most 160 MiB remain. That is more than 100 MiB, so
        // only the 1% limit is crossed.
        QTest::newRow("1% left") << 100 * MiB << quint64(0) << false << 20 * GiB << 260 * MiB << GiB
            << true << onePercent + QLatin1Char(' ') + usage.arg(size(100 * MiB));
        // 1% of 4 GiB is about 41 MiB. At most 60 MiB remain, which is above that but below 100
        // MiB.
        QTest::newRow("less than 100 MiB left") << 100 * MiB << quint64(0) << false << 4 * GiB << 160 * MiB
            << GiB << true << hundred + QLatin1Char(' ') + usage.arg(size(100 * MiB));
        // The same free space as in the 1% row, but 1% of 10 GiB is only about 102 MiB, so there
        // is no warning.
        QTest::newRow("plenty left") << 100 * MiB << quint64(0) << false << 10 * GiB << 260 * MiB << GiB
            << true << usage.arg(size(100 * MiB));
        // A size of zero stands for an unknown volume: the check passes and leaves the text empty.
        QTest::newRow("volume cannot be measured") << 100 * MiB << quint64(0) << false << quint64(0)
            << quint64(0) << GiB << true << QString();
    }

    void availableSpace()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, compressed);
        QFETCH(bool, sameVolume);
        QFETCH(quint64, targetSize);
        QFETCH(quint64, targetFree);
        QFETCH(quint64, tempFree);
        QFETCH(bool, enough);
        QFETCH(QString, message);

        Tree tree;
        Component *game = tree.add(QStringLiteral("game"));
        game->setValue(QStringLiteral("UncompressedSize"), QString::number(required));
        game->setValue(QStringLiteral("CompressedSize"), QString::number(compressed));
        // Not selected: its size does not count.
        Component *extra = tree.add(QStringLiteral("extra"));
        extra->setCheckState(Qt::Unchecked);
        extra->setValue(QStringLiteral("UncompressedSize"), QString::number(GiB));
        // Replaces the temporary folder set by Tree with a made-up path, which the lookup below
        // can tell from the path for temporary files by its prefix.
        tree.core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/target/game"));
        QVERIFY(tree.core->calculateComponentsToInstall());
        // Both sums are the plain sizes; the margins only come in with checkAvailableSpace().
        QCOMPARE(tree.core->requiredDiskSpace(), required);
        QCOMPARE(tree.core->requiredTemporaryDiskSpace(), compressed);

        const MountedVolume target = volume(QStringLiteral("target"), targetSize, targetFree);
        // With one volume the same object answers for both paths, and the row's tempFree is not
        // used.
        const MountedVolume temp = sameVolume ? target : volume(QStringLiteral("temp"), 100 * GiB, tempFree);
        // The lambda holds both volumes by reference, so the checks have to run while they are in
        // scope.
        PackageManagerCorePrivate::get(tree.core.get())->m_volumeForPath = [&](const QString &path) {
            return path.startsWith(QLatin1String("/target")) ? target : temp;
        };
        QString text;
        QCOMPARE(tree.core->checkAvailableSpace(text), enough);
        QCOMPARE(text, message);

        // With the check switched off each row passes with the usage text alone, including the
        // rows that failed before. The text is cleared first so that nothing of the earlier
        // message can remain.
        tree.core->setCheckAvailableSpace(false);
        text.clear();
        QVERIFY(tree.core->checkAvailableSpace(text));
        QCOMPARE(text, QStringLiteral("Installation will use %1 of disk space.").arg(size(required)));
    }
};

// The moc include comes after the class because Q_OBJECT is used in a .cpp file; without it the
// class would lack its meta-object code and the test would not link.
ORVAN_TEST_MAIN(tst_Calculations)
#include "tst_calculations.moc"
