/*
 * Checks that the operation reports full progress, 1.0, once when performed and once more when
 * undone, while backup() reports nothing.
 */
#include "common/orvantest.h"

#include "operations/minimumprogressoperation.h"

#include <QSignalSpy>
#include <QtTest>

using Korvex::MinimumProgressOperation;

class tst_MinimumProgressOperation : public QObject
{
    Q_OBJECT

private slots:
    void fullProgress();
};

void tst_MinimumProgressOperation::fullProgress()
{
    MinimumProgressOperation op;
    QCOMPARE(op.name(), QStringLiteral("MinimumProgress"));
    QCOMPARE(qobject_cast<Lumet::UpdateOperation *>(&op), static_cast<Lumet::UpdateOperation *>(&op));
    // The spy is connected before backup(), so a signal sent too early would be counted and fail
    // the zero check.
    QSignalSpy spy(&op, &MinimumProgressOperation::progressChanged);
    op.backup();
    QCOMPARE(spy.count(), 0);
    QVERIFY(op.performOperation());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 1.0);
    QVERIFY(op.undoOperation());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toDouble(), 1.0);
}

ORVAN_TEST_MAIN(tst_MinimumProgressOperation)
#include "tst_minimumprogressoperation.moc"
