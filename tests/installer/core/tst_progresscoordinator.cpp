/*
 * Checks how the shared progress coordinator turns the fractions reported by weighted parts into
 * one percentage, upwards during a run and downwards in undo mode. The progress tests register
 * small stub parts, emit fractions from them and read the percentage at once, because a signal
 * sent on one thread is delivered before emit returns. The coordinator outlives the single tests,
 * so init resets it and no registration or total carries over. Reserved points, manual points and
 * the parts' weights share the same hundred.
 */
#include "common/orvantest.h"

#include "core/progresscoordinator.h"

#include <memory>

using Korvex::ProgressCoordinator;

namespace {

// A part of a run: anything with a progressChanged(double) signal.
class Part : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void progressChanged(double fraction);
};

ProgressCoordinator *coordinator()
{
    return ProgressCoordinator::instance();
}

// The signal is passed as text, so its signature has to be exactly progressChanged(double); a
// misspelled one would fail at run time and not when compiling.
void registerPart(Part *part, double weight)
{
    coordinator()->registerPartProgress(part, SIGNAL(progressChanged(double)), weight);
}

} // namespace

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row.
    void init() { coordinator()->reset(); }

    void nearest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("rounded");
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("half up") << 25.5 << 26;
        QTest::newRow("below half") << 80.4 << 80;
        // Halves go up, towards positive infinity, where std::round would go away from zero and
        // give -3. Values past the half, like -2.7 in the next row, still go to the nearer number.
        QTest::newRow("negative half") << -2.5 << -2;
        QTest::newRow("negative") << -2.7 << -3;
    }

    void nearest()
    {
        QFETCH(double, value);
        QFETCH(int, rounded);
        QCOMPARE(ProgressCoordinator::nearest(value), rounded);
    }

    void reservedManualAndTwoParts()
    {
        Part first, second;
        // One reserved and one manual point leave 98 for the parts, so each part with weight 0.5
        // is worth 49.
        coordinator()->addReservePercentagePoints(1);
        coordinator()->addManualPercentagePoints(1);
        registerPart(&first, 0.5);
        registerPart(&second, 0.5);

        emit first.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 26); // 1 + 0.5 * 98 * 0.5 = 25.5
        emit first.progressChanged(1);
        // The finished part replaces its own earlier half: 1 + 49 = 50.
        QCOMPARE(coordinator()->progressInPercentage(), 50);
        emit first.progressChanged(1); // completion counts once
        QCOMPARE(coordinator()->progressInPercentage(), 50);
        emit second.progressChanged(1);
        // 1 + 49 + 49 = 99: the reserved point does not show by itself. The manual point added
        // next fills that place and makes it 100.
        QCOMPARE(coordinator()->progressInPercentage(), 99);
        coordinator()->addManualPercentagePoints(1);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
        // Points beyond the hundred are cut off.
        coordinator()->addManualPercentagePoints(5);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // A worker's reports reach the coordinator queued: one made before the
    // part's last may arrive after it, and must neither count the part
    // twice nor move the progress back.
    void reportsAfterCompletionChangeNothing()
    {
        Part archive, other;
        registerPart(&archive, 0.5);
        registerPart(&other, 0.5);
        emit other.progressChanged(0.4);
        emit archive.progressChanged(1);
        // 50 for the finished archive and 0.4 * 50 = 20 for the other part.
        QCOMPARE(coordinator()->progressInPercentage(), 70);
        // Counted on top, this report would add 48; counted in place of the completion, it would
        // pull the total back to 68.
        emit archive.progressChanged(0.96);
        QCOMPARE(coordinator()->progressInPercentage(), 70);
        emit other.progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    void ignoredReports()
    {
        Part part, stranger, weightless;
        registerPart(&part, 1);
        registerPart(&weightless, 0);

        emit part.progressChanged(0);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        // Fractions outside 0 to 1 are dropped with a warning and are not clamped, so the total
        // stays where it was.
        QTest::ignoreMessage(QtWarningMsg, "The fraction is outside from possible value: 1.5");
        emit part.progressChanged(1.5);
        QTest::ignoreMessage(QtWarningMsg, "The fraction is outside from possible value: -0.1");
        emit part.progressChanged(-0.1);
        QCOMPARE(coordinator()->progressInPercentage(), 0);

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^It seems that this sender was not registered in the right way:"));
        // A weight of 0 is treated like no registration: the report draws the same warning as one
        // without a sender.
        emit weightless.progressChanged(0.5);
        // A sender that never registered does not reach the coordinator at
        // all; calling the slot directly has no sender either.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^It seems that this sender was not registered in the right way:"));
        coordinator()->partProgressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    void destroyedSenderStillCounts()
    {
        Part survivor;
        // Held by pointer so that it can be destroyed in the middle of the run, after it has
        // reported.
        auto doomed = std::make_unique<Part>();
        registerPart(doomed.get(), 0.5);
        registerPart(&survivor, 0.5);
        emit doomed->progressChanged(0.5); // 25 points pending
        doomed.reset();
        emit survivor.progressChanged(0.5);
        // The 25 points of the destroyed part are kept and the survivor adds 25 of its own;
        // dropping them would leave 25.
        QCOMPARE(coordinator()->progressInPercentage(), 50);
    }

    void weightIsReplaced()
    {
        Part part;
        registerPart(&part, 0.2);
        // The new weight takes the place of the old one: completion gives 60, not 20 + 60 = 80.
        registerPart(&part, 0.6);
        emit part.progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 60);
    }

    void undoCountsDown()
    {
        Part forward;
        registerPart(&forward, 0.804);
        emit forward.progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 80); // 80.4

        // What was reached so far becomes the height to count down from, and the parts registered
        // after this share that amount and not the full hundred.
        coordinator()->setUndoMode();
        emit forward.progressChanged(0.5); // disconnected by undo mode
        QCOMPARE(coordinator()->progressInPercentage(), 80);

        Part undone[4];
        // Four equal parts take a quarter of the 80 each, so a finished one lowers the total by
        // 20.
        for (Part &part : undone)
            registerPart(&part, 0.25);
        for (int i = 0; i < 3; ++i) {
            emit undone[i].progressChanged(1);
            QCOMPARE(coordinator()->progressInPercentage(), 80 - 20 * (i + 1));
        }
        coordinator()->addManualPercentagePoints(10); // only the manual points in undo mode
        QCOMPARE(coordinator()->progressInPercentage(), 20);

        // This part has already completed once; registering it again lets it report afresh. Half
        // of weight 1.0 is 0.5 * 80 = 40, more than the 20 that are left.
        registerPart(&undone[0], 1.0); // re-registered with a larger share
        QTest::ignoreMessage(QtDebugMsg, "-20 is smaller than 0 - this should not happen more than once");
        emit undone[0].progressChanged(0.5); // 20 - 40 is clamped
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    void resetForgetsSendersAndClearsDetails()
    {
        Part part;
        registerPart(&part, 1);
        coordinator()->emitLabelAndDetailTextChanged(QStringLiteral("\nInstallation finished!"));
        // The label loses the leading line break, while the detail text keeps it, as relays
        // checks.
        QCOMPARE(coordinator()->labelText(), QStringLiteral("Installation finished!"));

        QSignalSpy resetNeeded(coordinator(), &ProgressCoordinator::detailTextResetNeeded);
        coordinator()->reset();
        QCOMPARE(resetNeeded.count(), 1);
        QVERIFY(coordinator()->labelText().isEmpty());
        // The reset has cut the connection, so this fraction goes nowhere.
        emit part.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    void relays()
    {
        QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
        QSignalSpy status(coordinator(), &ProgressCoordinator::downloadStatusChanged);
        coordinator()->emitDetailTextChanged(QStringLiteral("line"));
        coordinator()->emitLabelAndDetailTextChanged(QStringLiteral("\nUpdate finished!"));
        coordinator()->emitDownloadStatus(QStringLiteral("All downloads finished."));
        // Two, because the combined label and detail call goes out through the same signal as the
        // plain detail text.
        QCOMPARE(details.count(), 2);
        QCOMPARE(details.at(1).at(0).toString(), QStringLiteral("\nUpdate finished!"));
        QCOMPARE(status.value(0).at(0).toString(), QStringLiteral("All downloads finished."));
    }
};

// The moc include below is needed because classes with Q_OBJECT are defined in this source file
// and not in a header; without it their meta-objects would be missing at link time.
ORVAN_TEST_MAIN(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
