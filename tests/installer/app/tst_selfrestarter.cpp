/*
 * Checks the restart flag, which counts only while a SelfRestarter object exists, and the restart
 * itself, which happens when that object is destroyed with the flag set. The object has to be made
 * before the run changes its folder, as it keeps the directory of that moment. The restarted
 * program is a shell that leaves a file for the test to read.
 */
#include "app/selfrestarter.h"
#include "common/orvantest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class tst_SelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void flagWithoutRestarter()
    {
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    void flagOfTheRestarter()
    {
        char program[] = "/bin/true";
        char *argv[] = {program, nullptr};
        {
            SelfRestarter restarter(1, argv);
            QVERIFY(!SelfRestarter::restartOnQuit());
            SelfRestarter::setRestartOnQuit(true);
            QVERIFY(SelfRestarter::restartOnQuit());
            // Cleared before the object goes, or its destruction would start /bin/true.
            SelfRestarter::setRestartOnQuit(false);
        }
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    // The restarted program gets the first start's arguments and working
    // directory, even when the run changed the current directory since.
    void restartsWithSameArgumentsAndDirectory()
    {
        QTemporaryDir startDir;
        QTemporaryDir elsewhere;
        QVERIFY(startDir.isValid() && elsewhere.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startDir.path()));

        char program[] = "/bin/sh";
        char dashC[] = "-c";
        // With sh -c, $0 and $1 are the two words after the script. The move makes restarted.txt
        // appear only when complete, so waiting for its existence is enough.
        char script[] = "{ pwd; printf '%s\\n' \"$0\" \"$1\"; } > restarted.tmp && mv restarted.tmp restarted.txt";
        char first[] = "two words";
        char second[] = "\"quoted\" \\back";
        char *argv[] = {program, dashC, script, first, second, nullptr};
        {
            SelfRestarter restarter(5, argv);
            QVERIFY(QDir::setCurrent(elsewhere.path()));
            SelfRestarter::setRestartOnQuit(true);
        }
        QDir::setCurrent(previous);

        const QString marker = startDir.filePath(QStringLiteral("restarted.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
        // The temporary path may lead through a symbolic link, so both sides are resolved first.
        QCOMPARE(QDir(lines.value(0)).canonicalPath(), QDir(startDir.path()).canonicalPath());
        QCOMPARE(lines.value(1), QString::fromLocal8Bit(first));
        QCOMPARE(lines.value(2), QString::fromLocal8Bit(second));
        QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("restarted.txt"))));
    }
};

ORVAN_TEST_MAIN(tst_SelfRestarter)
#include "tst_selfrestarter.moc"
