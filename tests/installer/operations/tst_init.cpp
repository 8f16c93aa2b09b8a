/*
 * Checks what Korvex::init() sets up for the whole process: the operation factory's entries, a
 * resource, the downloader's redirect setting and the message handler. It is called once before
 * the tests, which then look at shared singletons, so they depend on that call but not on each
 * other.
 */
#include "common/orvantest.h"

#include "metadata/filedownloaderfactory.h"
#include "operations/init.h"
#include "foundation/loggingutils.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QFile>
#include <QScopedPointer>
#include <QtTest>

#include <algorithm>

class tst_Init : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registeredOperations();
    void otherRegistrations();
};

// QtTest runs this slot once, ahead of the first test function.
void tst_Init::initTestCase()
{
    Korvex::init();
}

void tst_Init::registeredOperations()
{
    QStringList expected = { QLatin1String("Copy"), QLatin1String("Move"), QLatin1String("Delete"),
        QLatin1String("Mkdir"), QLatin1String("Rmdir"), QLatin1String("AppendFile"),
        QLatin1String("PrependFile"), QLatin1String("Extract"),
        QLatin1String("CreateShortcut"), QLatin1String("CreateDesktopEntry"),
        QLatin1String("RegisterFileType"), QLatin1String("InstallIcons"),
        QLatin1String("CreateLink"), QLatin1String("License"), QLatin1String("Settings"),
        QLatin1String("CreateLocalRepository") };
    expected << QLatin1String("GlobalConfig") << QLatin1String("EnvironmentVariable")
             << QLatin1String("Execute") << QLatin1String("SelfRestart")
             << QLatin1String("FakeStopProcessForUpdate") << QLatin1String("MinimumProgress")
             << QLatin1String("ConsumeOutput") << QLatin1String("Replace")
             << QLatin1String("LineReplace") << QLatin1String("SimpleMoveFile")
             << QLatin1String("CopyDirectory");
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    QStringList keys = factory.keys();
    // Both lists are sorted because QCOMPARE compares element by element. The match is exact in
    // both directions: a newly registered operation fails here until its name is added to the
    // expected list.
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(keys, expected);

    for (const QString &name : qAsConst(expected)) {
        // create() hands over ownership, so the scoped pointer deletes each operation at the end
        // of its round.
        QScopedPointer<Lumet::UpdateOperation> op(factory.create(name, nullptr));
        QVERIFY(op);
        QCOMPARE(op->name(), name);
    }
    // An operation that is a QObject comes back as its operation part.
    QScopedPointer<Lumet::UpdateOperation> extract(factory.create(QLatin1String("Extract"), nullptr));
    // The dynamic_cast crosses from the operation part to the QObject part of the same object.
    // Going back with qobject_cast has to give the very pointer the factory returned.
    QObject *object = dynamic_cast<QObject *>(extract.data());
    QVERIFY(object);
    QCOMPARE(qobject_cast<Lumet::UpdateOperation *>(object), extract.data());
    // Names are case-sensitive: "Copy" is registered, "copy" is not.
    QVERIFY(!factory.hasCreator(QLatin1String("copy")));
    QVERIFY(!factory.hasCreator(QLatin1String("InstallerEvent")));

    // A second initialisation changes nothing.
    Korvex::init();
    QCOMPARE(factory.keys().count(), expected.count());
}

void tst_Init::otherRegistrations()
{
    QVERIFY(QFile::exists(QLatin1String(":/install.png")));
    QVERIFY(Lumet::FileDownloaderFactory::instance().followRedirects());
    // Qt hands out the current message handler only when another is installed. Passing nullptr
    // puts Qt's default in place for a moment, and the handler just read is installed again below.
    QtMessageHandler previous = qInstallMessageHandler(nullptr);
    QVERIFY(previous == &Korvex::messageHandler);
    qInstallMessageHandler(previous);
}

ORVAN_TEST_MAIN(tst_Init)
#include "tst_init.moc"
