/*
 * Starts a small helper program, the fixture, in child processes and checks what it prints or how
 * it ends. The first argument picks what the fixture does, and its answer comes back as text on
 * standard output. Where the answer depends on files beside the program, a test works on a program
 * of its own in a temporary folder, so that installer.dat can be put next to it. The content of
 * such a file is built byte by byte with int64().
 */
#include "common/orvantest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString fixture()
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/app/sdkappfixture"));
}

// A copy of the fixture under the given name, as a program in its own folder.
QString installFixture(const QTemporaryDir &dir, const QString &name)
{
    const QString program = dir.filePath(name);
    if (!QFile::copy(fixture(), program))
        return QString();
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// Returns standard output alone, without blanks at its ends. A program that cannot start or prints
// nothing gives an empty string, so the caller's comparison fails instead of this helper.
QString runFixture(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Eight bytes, lowest first, whatever the machine's own order: 0x12023234 becomes 34 32 02 12 00
// 00 00 00.
QByteArray int64(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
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
        // Not through runFixture, which drops the exit status and standard error this test is
        // about.
        process.start(fixture(), {mode});
        QVERIFY(process.waitForFinished(60000));
        // A fatal message aborts the process, so even a failure code from a normal exit would be
        // wrong here.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError()).contains(message),
                 qPrintable(message));
    }

    void payloadFileIsTheDataMarkerWhenPresent()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = installFixture(dir, QStringLiteral("maintenancetool.exe"));
        QVERIFY(!program.isEmpty());
        // Starts a new process on every call, so each answer reflects the folder as it is at that
        // moment.
        const auto binaryFile = [&program]() {
            return runFixture(program, {QStringLiteral("binaryfile")});
        };
        QCOMPARE(binaryFile(), program);

        // A folder of that name is no payload.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("installer.dat")));
        QCOMPARE(binaryFile(), program);
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("installer.dat")));

        // Opened and closed without a byte written: an empty installer.dat is reported too, so its
        // presence decides and not its content.
        QFile marker(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(binaryFile(), marker.fileName());
    }

    // A program that carries its own payload keeps it, whatever lies beside
    // it; the fixture holds the cookie's constant in its code, so only the
    // image's end can tell.
    void ownPayloadWinsOverADroppedDataFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OrvanTest::writeFile(dir.filePath(QStringLiteral("package/installer-config/config.xml")),
                             "<Installer><Name>x</Name><Version>1</Version></Installer>");
        const QString program = dir.filePath(QStringLiteral("installer"));
        QProcess writer;
        writer.start(OrvanTest::binaryPath(QStringLiteral("installer/tools/payloadwriter")),
                     {QStringLiteral("--package"), dir.filePath(QStringLiteral("package")),
                      QStringLiteral("--program"), fixture(), QStringLiteral("--output"), program});
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);
        OrvanTest::writeFile(dir.filePath(QStringLiteral("installer.dat")), "dropped");
        QCOMPARE(runFixture(program, {QStringLiteral("binaryfile")}), program);
    }

    // Only a marker file with the maintenance marker points to the data file
    // named after the application.
    void dataFileOfAMaintenanceTool_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // The top bit is set, so the value does not fit qint64 as a positive number; the cast
        // keeps the bits and the file gets f8 68 d6 99 1c 0a 63 c2.
        const QByteArray cookie = int64(qint64(Q_UINT64_C(0xc2630a1c99d668f8)));
        // The marker is the eight bytes right before the cookie, wherever that lies: here 7 bytes
        // of padding, the marker at 7 and the cookie at 15.
        QTest::newRow("maintenance marker")
            << QByteArray("padding" + int64(0x12023234) + cookie) << QStringLiteral("dat:%1/maintenancetool.dat");
        QTest::newRow("installer marker")
            << QByteArray(int64(0x12023233) + cookie) << QStringLiteral("dat:");
        // No eight bytes precede the cookie, so there is no marker to read; the answer is an empty
        // name, not an error.
        QTest::newRow("cookie at the very start") << cookie << QStringLiteral("dat:");
        QTest::newRow("no cookie") << QByteArray("not a payload")
                                   << QStringLiteral("error:No marker found, stopped after 13.00 bytes.");
        // Differs from the cookie in the first byte of the file form only, f9 for f8, so all 16
        // bytes are searched without a hit.
        QTest::newRow("data file cookie is not the one looked for")
            << QByteArray(int64(0x12023234) + int64(qint64(Q_UINT64_C(0xc2630a1c99d668f9))))
            << QStringLiteral("error:No marker found, stopped after 16.00 bytes.");
    }
    void dataFileOfAMaintenanceTool()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = installFixture(dir, QStringLiteral("maintenancetool.exe"));
        QFile marker(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(content);
        marker.close();
        // Only the first row has a place for the folder; arg() on a text without one would print a
        // warning.
        QCOMPARE(runFixture(program, {QStringLiteral("datfile")}),
                 expected.contains(QLatin1String("%1")) ? expected.arg(QFileInfo(program).absolutePath()) : expected);
    }

    // Only the last suffix leaves the application name.
    void dataFileNameKeepsInnerDots()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Cutting at the first dot would give maintenance.dat instead.
        const QString program = installFixture(dir, QStringLiteral("maintenance.tool.exe"));
        QFile marker(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(int64(0x12023234) + int64(qint64(Q_UINT64_C(0xc2630a1c99d668f8))));
        marker.close();
        QCOMPARE(runFixture(program, {QStringLiteral("datfile")}),
                 QLatin1String("dat:") + QFileInfo(program).absolutePath()
                     + QLatin1String("/maintenance.tool.dat"));
    }

    void metaResourcesAreReachable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Names the file without opening it; open() makes no folders, so mkdir has to come before
        // it.
        QFile data(dir.filePath(QStringLiteral("installer-config/config.xml")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("installer-config")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("<Installer/>");
        data.close();
        QFile qrc(dir.filePath(QStringLiteral("meta.qrc")));
        QVERIFY(qrc.open(QIODevice::WriteOnly));
        qrc.write("<RCC><qresource prefix=\"/\"><file>installer-config/config.xml</file></qresource></RCC>");
        qrc.close();

        QProcess rcc;
        rcc.setWorkingDirectory(dir.path());
        rcc.start(QStringLiteral(QT_RCC_EXECUTABLE), {QStringLiteral("-binary"), qrc.fileName(),
                                                     QStringLiteral("-o"), dir.filePath(QStringLiteral("meta.rcc"))});
        QVERIFY(rcc.waitForFinished(60000));
        QCOMPARE(rcc.exitCode(), 0);

        // The prefix "/" in the qrc makes the file's relative path its path in the resources as
        // well.
        QCOMPARE(runFixture(fixture(), {QStringLiteral("meta"), dir.filePath(QStringLiteral("meta.rcc")),
                                        QStringLiteral("installer-config/config.xml")}),
                 QStringLiteral("<Installer/>"));
    }
};

// The class is declared in this source file, so its moc output has to be included after it.
ORVAN_TEST_MAIN(tst_SdkApp)
#include "tst_sdkapp.moc"
