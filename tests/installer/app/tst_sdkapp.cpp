#include "orvantest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString fixture()
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/app/sdkappfixture"));
}

} // namespace

class tst_SdkApp : public QObject
{
    Q_OBJECT

private slots:
    // An exception must not unwind through the event loop: the process ends
    // with a fatal message that names it.
    void exceptionInEventHandlerIsFatal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("standard") << QStringLiteral("throw") << QStringLiteral("Exception thrown: boom");
        QTest::newRow("framework error") << QStringLiteral("throw-error")
                                         << QStringLiteral("Exception thrown: payload is damaged");
        QTest::newRow("anything else") << QStringLiteral("throw-other")
                                       << QStringLiteral("Unknown exception caught.");
    }
    void exceptionInEventHandlerIsFatal()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QProcess process;
        process.start(fixture(), {mode});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError()).contains(message),
                 qPrintable(message));
    }

    void payloadFileIsTheDataMarkerWhenPresent()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("maintenancetool.exe"));
        QVERIFY(QFile::copy(fixture(), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const auto binaryFile = [&program]() {
            QProcess process;
            process.start(program, {QStringLiteral("binaryfile")});
            process.waitForFinished(60000);
            return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(binaryFile(), program);

        // A folder of that name is no payload.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("installer.dat")));
        QCOMPARE(binaryFile(), program);
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("installer.dat")));

        QFile marker(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(binaryFile(), marker.fileName());
    }
};

ORVAN_TEST_MAIN(tst_SdkApp)
#include "tst_sdkapp.moc"
