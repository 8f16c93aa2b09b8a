/*
 * Pins down how Korvex::Error behaves as an exception: the text is reached through message(),
 * while what() gives the same generic text as a plain std::exception, a copy keeps its message
 * after the original is deleted, and a std::exception handler catches it.
 */
#include "foundation/errors.h"
#include "common/orvantest.h"

class tst_Errors : public QObject
{
    Q_OBJECT
private slots:
    void messageAndGenericWhat()
    {
        const Korvex::Error empty{QString()};
        QVERIFY(empty.message().isEmpty());
        QCOMPARE(QByteArray(empty.what()), QByteArray(std::exception().what()));
    }
    void copyOutlivesOriginal()
    {
        Korvex::Error *first = new Korvex::Error(QStringLiteral("disk full"));
        const Korvex::Error copy(*first);
        delete first;
        QCOMPARE(copy.message(), QStringLiteral("disk full"));
    }
    void caughtAsStdException()
    {
        try {
            throw Korvex::Error(QStringLiteral("x"));
        } catch (const std::exception &) {
            return;
        }
        QFAIL("not caught");
    }
};

ORVAN_TEST_MAIN(tst_Errors)
#include "tst_errors.moc"
