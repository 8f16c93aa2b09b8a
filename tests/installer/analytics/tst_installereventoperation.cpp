/*
 * Drives the InstallerEvent operation end to end: argument lists go in, and the JSON requests that
 * result are read back from a local TLS peer. Environment variables point the event logger at that
 * peer and are set before init() runs. perform() builds a fresh operation for a call, while the
 * logger is one shared instance whose configuration carries over from test to test. The slot order
 * therefore matters, because the malformed init cases expect a logger that is not configured yet.
 * A refusal is proved by sending a known event afterwards and finding it next in line at the peer.
 */
#include "analyticstest.h"

#include "analytics/eventlogger.h"
#include "operations/init.h"
#include "foundation/loggingutils.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QJsonArray>
#include <QScopedPointer>
#include <QTemporaryDir>

using namespace AnalyticsTest;
using Korvex::EventLogger;

namespace {

// Milliseconds, so one minute. This is an upper limit: the waits end as soon as their condition
// holds.
const int Timeout = 60000;

// For example, "init|world|6.4.10|beta|~" gives five arguments, the last one empty. An empty text
// does not give an empty list: split() returns a list holding one empty string.
QStringList list(const char *text)
{
    // "|" separates the arguments; "~" stands for an empty one.
    QStringList args = QString::fromUtf8(text).split(QLatin1Char('|'));
    // Taken by reference, so that clear() changes the element inside the list and not a copy.
    for (QString &arg : args) {
        if (arg == QLatin1String("~"))
            arg.clear();
    }
    return args;
}

} // namespace

// Qt Test runs initTestCase() first and the other slots in declaration order, and a slot ending in
// _data supplies the rows for its namesake. Keep malformedInitLeavesLoggerUnconfigured() ahead of
// initForms(): it requires a logger that reports itself uninitialized, and initForms() leaves it
// initialized.
class tst_InstallerEventOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registeredWithInit();
    void malformedInitLeavesLoggerUnconfigured();
    void initForms_data();
    void initForms();
    void events_data();
    void events();
    void undoAndTest();

private:
    bool perform(const QStringList &args);
    QJsonObject nextPayload(int before);

    // Declared before m_peer, so it is destroyed after it: the directory with the peer's log file
    // outlives the peer.
    QTemporaryDir m_dir;
    SinkPeer m_peer;
    // Describes only the latest perform() that obtained an operation, so read it before calling
    // perform() again.
    bool m_lastErrorSet = false;
};

void tst_InstallerEventOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString cert, key;
    QVERIFY(makeTrustedCertificate(m_dir.path(), &cert, &key));
    // The certificate and key must have been made before the peer can start with them, and the
    // peer must be started before its port is published below.
    QVERIFY(m_peer.start(m_dir.filePath(QStringLiteral("gateway.jsonl")), 200, cert, key));
    // All four hosts lead to the same place, so whichever region and build type a test selects,
    // its events reach m_peer.
    for (const char *name : { "ORVAN_TELEMETRY_HOST_LIVE_WORLD", "ORVAN_TELEMETRY_HOST_LIVE_CHINA",
                              "ORVAN_TELEMETRY_HOST_DEV_WORLD", "ORVAN_TELEMETRY_HOST_DEV_CHINA" }) {
        qputenv(name, "localhost");
    }
    qputenv("ORVAN_TELEMETRY_PORT", QByteArray::number(m_peer.port()));
    Korvex::init();
    // After init, which installs the framework's own handler.
    MessageLog::install();
}

// Runs one operation from creation to result, with backup() called ahead of performOperation().
// Only the logger's state survives the call, since the operation is deleted on return. False means
// either that the factory made no operation or that the operation refused its arguments.
bool tst_InstallerEventOperation::perform(const QStringList &args)
{
    QScopedPointer<Lumet::UpdateOperation> op(
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("InstallerEvent"), nullptr));
    if (!op)
        return false;
    op->setArguments(args);
    op->backup();
    const bool ok = op->performOperation();
    // Either sign of an error counts, a code without a text or a text without a code.
    m_lastErrorSet = op->error() != 0 || !op->errorString().isEmpty();
    return ok;
}

// The payload of the request after the first `before` ones.
QJsonObject tst_InstallerEventOperation::nextPayload(int before)
{
    // Requests are indexed from zero, so with before = 4 this waits for a fifth request and reads
    // index 4. After a timeout the empty object makes the caller's comparison of "@type" fail, and
    // at() is not reached with an index past the end.
    if (!QTest::qWaitFor([&]() { return m_peer.count() > before; }, Timeout))
        return QJsonObject();
    return SinkPeer::jsonBody(m_peer.requests().at(before)).value(QLatin1String("payload")).toObject();
}

void tst_InstallerEventOperation::registeredWithInit()
{
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    // Extract has to be available beside the two operations that the loop examines.
    QVERIFY(factory.hasCreator(QStringLiteral("Extract")));
    for (const QString &name : { QStringLiteral("InstallerEvent"), QStringLiteral("Post") }) {
        QVERIFY2(factory.hasCreator(name), qPrintable(name));
        QScopedPointer<Lumet::UpdateOperation> op(factory.create(name, nullptr));
        QVERIFY(op);
        QCOMPARE(op->name(), name);
        // The cast crosses from the operation interface to the QObject side of the same instance.
        // qobject_cast then finds its way back through the meta-object, which works only if the
        // class makes the interface known there.
        QObject *object = dynamic_cast<QObject *>(op.data());
        QVERIFY(object);
        QCOMPARE(qobject_cast<Lumet::UpdateOperation *>(object), op.data());
    }
    // A second init() must not add names to the factory. The message handler is installed again
    // afterwards because init() replaces it.
    const int count = factory.keys().count();
    Korvex::init();
    MessageLog::install();
    QCOMPARE(factory.keys().count(), count);
}

void tst_InstallerEventOperation::malformedInitLeavesLoggerUnconfigured()
{
    // Four and six arguments lie on either side of the accepted form, which has five including the
    // word "init".
    QVERIFY(!perform(list("init|china|1.0|release")));
    QVERIFY(!perform(list("init|china|1.0|release|none|extra")));
    QVERIFY(!EventLogger::instance()->isInitialized());
    // No installer file name: the journey is a fresh one.
    QVERIFY(MessageLog::contains(QStringLiteral("No JourneyId provided, one will be created instead")));
    // The logger holds the journey as the 16 raw bytes of the UUID, hence the conversion before
    // comparing.
    QCOMPARE(EventLogger::instance()->journey(), Korvex::journeyId().toRfc4122());
    QVERIFY(!Korvex::journeyId().isNull());
}

// The rows fix how words become numbers. "china" gives region 2, and "world" as well as the
// capitalised "China" give 1; "release" gives build type 1, and "beta", "dev" and "Release" give
// 3. Matching is thus case sensitive, and an unmatched word falls back to a default and is not
// refused.
void tst_InstallerEventOperation::initForms_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<int>("region");
    QTest::addColumn<int>("buildType");
    QTest::addColumn<bool>("hasProvider");
    QTest::addColumn<QString>("provider");
    QTest::newRow("shipped") << "init|china|6.4.10|release|none" << 2 << 1 << false << "";
    QTest::newRow("other words") << "init|world|6.4.10|beta|~" << 1 << 3 << false << "";
    QTest::newRow("exact case") << "init|China|6.4.10|Release|~" << 1 << 3 << false << "";
    QTest::newRow("provider") << "init|china|6.4.10|release|partner" << 2 << 1 << true << "partner";
    // Only lower-case "none" or an empty argument means no provider, so "None" is kept as a
    // provider name.
    QTest::newRow("provider None") << "init|world|6.4.10|dev|None" << 1 << 3 << true << "None";
}

void tst_InstallerEventOperation::initForms()
{
    QFETCH(QString, args);
    QFETCH(int, region);
    QFETCH(int, buildType);
    QFETCH(bool, hasProvider);
    QFETCH(QString, provider);
    // The rows share one logger, so a later init must replace what an earlier one set: the region
    // goes from 2 in the first row to 1 in the second.
    QVERIFY(perform(list(args.toUtf8().constData())));
    EventLogger *logger = EventLogger::instance();
    QVERIFY(logger->isInitialized());
    QCOMPARE(logger->region(), region);
    QCOMPARE(logger->version(), QStringLiteral("6.4.10"));
    QCOMPARE(logger->buildType(), buildType);
    QCOMPARE(logger->hasProvider(), hasProvider);
    QCOMPARE(logger->providerName(), provider);
}

void tst_InstallerEventOperation::events_data()
{
    QTest::addColumn<QString>("args");
    // Empty: the request is refused. Otherwise the event's type and its
    // fields as JSON, metadata aside.
    QTest::addColumn<QString>("type");
    // events() compares whole objects, so a field left out here must also be absent from the
    // payload.
    QTest::addColumn<QByteArray>("fields");

    const QString i = QStringLiteral("orvan_launcher.installer.");
    const QString u = QStringLiteral("orvan_launcher.uninstaller.");
    QTest::newRow("started") << "installer|Started|C:/Start Menu/Orvan|250" << i + "Started"
                             << QByteArray(R"({"startMenuItemPath":"C:/Start Menu/Orvan","duration":250})");
    // Blanks around a number are accepted and so is a minus sign: " -5 " arrives as -5. The
    // fraction 2.5 two rows further down is refused.
    QTest::newRow("started signed") << "installer|Started|m| -5 " << i + "Started"
                                    << QByteArray(R"({"startMenuItemPath":"m","duration":-5})");
    QTest::newRow("started three") << "installer|Started|m" << QString() << QByteArray();
    QTest::newRow("started fraction") << "installer|Started|m|2.5" << QString() << QByteArray();
    // An event without fields tolerates a surplus argument, whereas PreparationFinished without
    // its duration is refused.
    QTest::newRow("plain with extra") << "installer|IntroductionPageDisplayed|extra"
                                      << i + "IntroductionPageDisplayed" << QByteArray("{}");
    QTest::newRow("capital kind") << "Installer|IntroductionPageDisplayed" << QString() << QByteArray();
    QTest::newRow("kind only") << "installer" << QString() << QByteArray();
    QTest::newRow("unknown kind") << "telemetry|Started|1" << QString() << QByteArray();
    QTest::newRow("empty") << "" << QString() << QByteArray();
    // Page 4 produces no page field and the event still goes out. The state is strict by contrast:
    // 1 is accepted here, and 4 in the next row refuses the whole event.
    QTest::newRow("shutdown") << "installer|ShutDown|4|1|true" << i + "ShutDown"
                              << QByteArray(R"({"state":"STATE_INSTALLED","finishButton":true})");
    QTest::newRow("shutdown bad state") << "installer|ShutDown|4|4|true" << QString() << QByteArray();
    // A false flag shows up as a missing finishButton. "FALSE", "0" and an empty argument all
    // count as false.
    QTest::newRow("flag FALSE") << "installer|ShutDown|10|3|FALSE" << i + "ShutDown"
                                << QByteArray(R"({"page":"PAGE_FINISHED","state":"STATE_INSTALLATION_NOT_STARTED"})");
    QTest::newRow("flag 0") << "installer|ShutDown|10|3|0" << i + "ShutDown"
                            << QByteArray(R"({"page":"PAGE_FINISHED","state":"STATE_INSTALLATION_NOT_STARTED"})");
    QTest::newRow("flag empty") << "installer|ShutDown|10|3|~" << i + "ShutDown"
                                << QByteArray(R"({"page":"PAGE_FINISHED","state":"STATE_INSTALLATION_NOT_STARTED"})");
    // Other words count as true, even "no".
    QTest::newRow("flag no") << "installer|ShutDown|11|2|no" << i + "ShutDown"
                             << QByteArray(R"({"page":"PAGE_FAILED","state":"STATE_INSTALLATION_FAILED","finishButton":true})");
    QTest::newRow("counted wrong count") << "installer|PreparationFinished" << QString() << QByteArray();
    QTest::newRow("preparation") << "installer|PreparationFinished|17" << i + "PreparationFinished"
                                 << QByteArray(R"({"duration":17})");
    // Code 9 is refused while 8 in the next row is accepted, so an unknown code stops the event,
    // unlike an unknown page.
    QTest::newRow("error unknown code") << "installer|ErrorEncountered|9|3|2" << QString() << QByteArray();
    QTest::newRow("error") << "installer|ErrorEncountered|8|9|7" << i + "ErrorEncountered"
                           << QByteArray(R"({"code":"ERRORCODE_QT_STATUS_FORCE_UPDATE","page":"PAGE_EXECUTION","redistVersion":"REDISTVERSION_81_X86"})");
    QTest::newRow("error lenient page") << "installer|ErrorEncountered|1|5|1" << i + "ErrorEncountered"
                                        << QByteArray(R"({"code":"ERRORCODE_CREATE_OPERATIONS","redistVersion":"REDISTVERSION_NONE"})");
    // Version 3 is dropped from the payload and the event is sent with its reason alone; a bad
    // reason, as in the next row, refuses it.
    QTest::newRow("redist lenient version") << "installer|RedistSearchConcluded|12|3" << i + "RedistSearchConcluded"
                                            << QByteArray(R"({"reason":"REDISTREASON_FOUND_DLLS"})");
    QTest::newRow("redist bad reason") << "installer|RedistSearchConcluded|1|7" << QString() << QByteArray();
    QTest::newRow("cache closed") << "installer|SharedCacheMessageClosed|1|1500" << i + "SharedCacheMessageClosed"
                                  << QByteArray(R"({"messageBoxButton":"MESSAGEBOXBUTTON_YES","timeDisplayed":1500})");
    QTest::newRow("cache closed bad button") << "installer|SharedCacheMessageClosed|3|10" << QString() << QByteArray();
    QTest::newRow("installation started") << "installer|InstallationStarted|C:/Orvan|2" << i + "InstallationStarted"
                                          << QByteArray(R"({"installPath":"C:/Orvan","redistVersion":"REDISTVERSION_7SP1_X64"})");
    QTest::newRow("installation finished") << "installer|InstallationFinished|C:/Orvan/SharedCache/|99"
                                           << i + "InstallationFinished"
                                           << QByteArray(R"({"sharedCachePath":"C:/Orvan/SharedCache/","duration":99})");
    QTest::newRow("component initialisation") << "installer|ComponentInitializationFinished|5"
                                              << i + "ComponentInitializationFinished" << QByteArray(R"({"duration":5})");
    QTest::newRow("component bad duration") << "installer|ComponentInstallationFinished|x" << QString() << QByteArray();
    // The empty type does not mean a refusal in this row: events() replaces its arguments, type
    // and fields.
    QTest::newRow("analytics message") << "installer|AnalyticsMessageSent|page | view" << QString() << QByteArray();
    QTest::newRow("user cancelled") << "installer|UserCancelled" << QString() << QByteArray();
    QTest::newRow("details") << "installer|DetailsDisplayed" << QString() << QByteArray();
    // Codes are numbered separately for each kind: 3 here yields the name that the installer
    // reaches with 8. The uninstaller form also has no redist argument, so a third value is
    // refused two rows below.
    QTest::newRow("uninstaller error") << "uninstaller|ErrorEncountered|3|5" << u + "ErrorEncountered"
                                       << QByteArray(R"({"code":"ERRORCODE_QT_STATUS_FORCE_UPDATE","page":"PAGE_EXECUTION"})");
    QTest::newRow("uninstaller error code") << "uninstaller|ErrorEncountered|4|5" << QString() << QByteArray();
    QTest::newRow("uninstaller error with redist") << "uninstaller|ErrorEncountered|1|5|1" << QString() << QByteArray();
    QTest::newRow("uninstaller shutdown") << "uninstaller|ShutDown|9|2|1" << u + "ShutDown"
                                          << QByteArray(R"({"state":"STATE_UNINSTALLATION_FAILED","finishButton":true})");
    QTest::newRow("uninstaller started") << "uninstaller|Started|120" << u + "Started" << QByteArray(R"({"duration":120})");
    // Event names belong to a kind as well, and this one is not accepted for the uninstaller.
    QTest::newRow("uninstaller licence") << "uninstaller|EulaPageDisplayed" << QString() << QByteArray();
    QTest::newRow("uninstaller finished") << "uninstaller|UninstallationFinished|5"
                                          << u + "UninstallationFinished" << QByteArray(R"({"duration":5})");
    QTest::newRow("uninstaller message") << "uninstaller|AnalyticsMessageSent|m" << u + "AnalyticsMessageSent"
                                         << QByteArray(R"({"message":"m"})");
}

// Every row configures the logger anew, sends one request and then takes one of two paths. An
// accepted event is compared field by field; a refused one is followed by a marker event that must
// be the first new arrival.
void tst_InstallerEventOperation::events()
{
    QFETCH(QString, args);
    QFETCH(QString, type);
    QFETCH(QByteArray, fields);
    QVERIFY(perform(list("init|world|6.4.10|release|none")));

    // "|" inside a message text: the test's own splitting would cut it, so
    // that row is sent as a list of three.
    QStringList arguments = args.isEmpty() ? QStringList() : list(args.toUtf8().constData());
    if (args.startsWith(QLatin1String("installer|AnalyticsMessageSent"))) {
        arguments = QStringList({ QStringLiteral("installer"), QStringLiteral("AnalyticsMessageSent"),
                                  QStringLiteral("page | view") });
        // QFETCH made local copies, so assigning to them leaves the table's row untouched.
        type = QStringLiteral("orvan_launcher.installer.AnalyticsMessageSent");
        fields = R"({"message":"page | view"})";
    }

    // Taken after the init call and before the request under test, so that it is the index of the
    // first new arrival.
    const int before = m_peer.count();
    const bool ok = perform(arguments);
    QCOMPARE(ok, !type.isEmpty());
    // A rejected request never carries an error of its own.
    QVERIFY(!m_lastErrorSet);
    if (!ok) {
        // Nothing went out: the next request the peer sees is this one.
        QVERIFY(perform(list("installer|EulaDeclined")));
        const QJsonObject payload = nextPayload(before);
        // section() with -1 keeps the text after the last slash, so a prefix ending in a slash
        // plays no part. Had the refused event been sent first, its type would stand here and not
        // EulaDeclined.
        QCOMPARE(payload.value(QLatin1String("@type")).toString().section(QLatin1Char('/'), -1),
                 QStringLiteral("orvan_launcher.installer.EulaDeclined"));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), before + 1, Timeout);
        return;
    }
    QJsonObject payload = nextPayload(before);
    QCOMPARE(payload.value(QLatin1String("@type")).toString().section(QLatin1Char('/'), -1), type);
    // The metadata is checked only for holding a journey and is then removed, since the expected
    // fields leave it out.
    QVERIFY(payload.value(QLatin1String("eventMetadata")).toObject().contains(QLatin1String("journey")));
    payload.remove(QLatin1String("@type"));
    payload.remove(QLatin1String("eventMetadata"));
    // The Started events' machine description is the event logger's own test.
    payload.remove(QLatin1String("systemInformation"));
    QCOMPARE(payload, QJsonDocument::fromJson(fields).object());
}

void tst_InstallerEventOperation::undoAndTest()
{
    QScopedPointer<Lumet::UpdateOperation> op(
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("InstallerEvent"), nullptr));
    // No init is sent here, so the logger is used as the preceding tests left it.
    op->setArguments(list("installer|EulaAccepted"));
    const int before = m_peer.count();
    QVERIFY(op->undoOperation());
    QVERIFY(op->testOperation());
    // Stored and read back like any operation.
    QScopedPointer<Lumet::UpdateOperation> copy(
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("InstallerEvent"), nullptr));
    QVERIFY(copy->fromXml(op->toXml()));
    QCOMPARE(copy->arguments(), op->arguments());
    // Undo and test must succeed without sending, so the single request expected below comes from
    // this call. It also shows that the arguments restored from XML are usable.
    QVERIFY(copy->performOperation());
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), before + 1, Timeout);
}

ORVAN_TEST_MAIN(tst_InstallerEventOperation)
#include "tst_installereventoperation.moc"
