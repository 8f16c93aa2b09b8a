/*
 * Exercises the settings wrapper in two modes: on its own in the test process, and with the remote
 * client switched on, so that a separate server process does the work. Results are mostly checked
 * by another route than the wrapper that wrote them, such as Registry, QFile or a plain QSettings.
 * The remote tests share one server, which startServer() brings up on first need and which then
 * stays for the later tests. They call startServer() before activating the client, and since
 * activation goes through one process-wide instance, they also switch it off again.
 */
#include "remotetest.h"

#include "remote/qsettingswrapper.h"
#include "remote/remoteclient.h"

#include "registry/registry.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace Korvex;
using Platform::Registry;
using Platform::RegistryType;

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

    // A real server process, in a working folder of its own so that a
    // relative file name shows which side opened it.
    QScopedPointer<RemoteTest::DebugServer> m_server;
    // Used as the server's working folder alone; remoteIniIsTheServersFile() looks here for the
    // file that the server resolved from a relative name.
    QTemporaryDir m_serverDir;

    // The folder is handed over before the start, since a process gets its working folder when it
    // is launched. Later calls keep the object that the first one made.
    bool startServer()
    {
        if (m_server)
            return true;
        m_server.reset(new RemoteTest::DebugServer(QStringLiteral("settings-")));
        m_server->workingDirectory(m_serverDir.path());
        return m_server->startForClient();
    }

private slots:
    void cleanupTestCase();
    void nameFormsUseRegistryKey_data();
    void nameFormsUseRegistryKey();
    void registryFileNameForm();
    void iniFileForm();
    void iniFileBecomesReadableByOthers();
    void groupsKeysAndRemoval();
    void missingKeyGivesDefault();
    void remoteWriteLandsInRegistry();
    void remoteIniIsTheServersFile();
    void remoteMissingKeyGivesDefault();
};

// Qt Test runs this once after the last test, even after failures, so an activation left on by a
// test that stopped early also ends here, before the shutdown.
void tst_QSettingsWrapper::cleanupTestCase()
{
    RemoteClient::instance()->setActive(false);
    RemoteClient::shutdown();
}

// The first two rows expect the same key: with no scope given, organization and application mean
// the user scope. Only the system scope moves to HKEY_LOCAL_MACHINE.
void tst_QSettingsWrapper::nameFormsUseRegistryKey_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("keyPath");
    QTest::newRow("organization, application")
        << 0 << QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Wrapped");
    QTest::newRow("user scope")
        << 1 << QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Wrapped");
    QTest::newRow("system scope")
        << 2 << QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Telvar\\Wrapped");
}

void tst_QSettingsWrapper::nameFormsUseRegistryKey()
{
    QFETCH(int, form);
    QFETCH(QString, keyPath);
    const QString org = QStringLiteral("Telvar");
    const QString app = QStringLiteral("Wrapped");
    // Form 0 takes the constructor without a scope; 1 and 2 take the one with a scope, as user and
    // system.
    QScopedPointer<QSettingsWrapper> settings(
        form == 0 ? new QSettingsWrapper(org, app)
                  : new QSettingsWrapper(form == 1 ? QSettings::UserScope : QSettings::SystemScope,
                                         org, app));
    settings->setValue(QStringLiteral("Count"), 42);
    // The slash makes a sub key: this becomes the value "Name" in the key "Sub" below keyPath.
    settings->setValue(QStringLiteral("Sub/Name"), QStringLiteral("text"));
    QCOMPARE(settings->status(), QSettings::NoError);

    // Starts as a type that the test does not expect, so the DWord check passes only if the lookup
    // really filled it in.
    RegistryType type = RegistryType::String;
    // Stored as "Count" and looked up as "count", and "Sub" is likewise read as "sub" below. No
    // sync() comes in between, so the value has to be in the registry already while the wrapper is
    // still alive.
    const QVariant stored = Registry::value(keyPath, QStringLiteral("count"), QVariant(), &type);
    QCOMPARE(type, RegistryType::DWord);
    QCOMPARE(stored, QVariant(42));
    QCOMPARE(Registry::value(keyPath + QStringLiteral("\\sub"), QStringLiteral("Name")),
             QVariant(QStringLiteral("text")));
    // Case-insensitive like the registry, through the wrapper as well.
    QCOMPARE(settings->value(QStringLiteral("COUNT")), QVariant(42));
    QVERIFY(settings->isWritable());
    // The first two rows share this key, so without the removal the second would find the values
    // of the first.
    Registry::removeKey(keyPath);
}

// A full registry path given as the file name, with the native format, must open that key and not
// a file. Both directions are covered: Registry writes and the wrapper reads, then the other way
// round.
void tst_QSettingsWrapper::registryFileNameForm()
{
    const QString keyPath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\ORVANONLINE");
    Registry::setValue(keyPath, QStringLiteral("CACHEFOLDER"), QStringLiteral("/games/cache"));
    {
        QSettingsWrapper settings(keyPath, QSettings::NativeFormat);
        QCOMPARE(settings.value(QStringLiteral("cachefolder")).toString(),
                 QStringLiteral("/games/cache"));
        settings.setValue(QStringLiteral("InstallerProvider"), QStringLiteral("halvik"));
        QVERIFY(settings.contains(QStringLiteral("InstallerProvider")));
    }
    QCOMPARE(Registry::value(keyPath, QStringLiteral("InstallerProvider")).toString(),
             QStringLiteral("halvik"));
    Registry::removeKey(keyPath);
}

void tst_QSettingsWrapper::iniFileForm()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettingsWrapper settings(fileName, QSettings::IniFormat);
        settings.setValue(QStringLiteral("General/Name"), QStringLiteral("value"));
        settings.setValue(QStringLiteral("List"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        // Writes the pending changes out, so that the status checked next covers the access to the
        // file as well.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Looks for the line alone, not for the section above it; on failure the whole file is printed
    // as the message.
    QVERIFY2(content.contains("Name=value"), content.constData());

    QSettingsWrapper again(fileName, QSettings::IniFormat);
    QCOMPARE(again.value(QStringLiteral("General/Name")).toString(), QStringLiteral("value"));
    QCOMPARE(again.value(QStringLiteral("List")).toStringList(),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The native format on a plain file name is an INI file too.
    QSettingsWrapper native(fileName, QSettings::NativeFormat);
    QCOMPARE(native.value(QStringLiteral("General/Name")).toString(), QStringLiteral("value"));
}

void tst_QSettingsWrapper::iniFileBecomesReadableByOthers()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("private.ini"));
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nold=1\n");
        file.close();
        // Owner-only rights are set explicitly, so the starting point does not depend on the umask
        // of the test run.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    {
        QSettingsWrapper settings(fileName, QSettings::IniFormat);
        settings.setValue(QStringLiteral("new"), 2); // written by the destructor's sync
    }
    // Asked only after the block has ended, because the write happens in the wrapper's destructor.
    // A file going from 0600 to 0644 passes; one ending as 0666 fails on WriteOther.
    const QFileDevice::Permissions permissions = QFile::permissions(fileName);
    QVERIFY(permissions & QFileDevice::ReadGroup);
    QVERIFY(permissions & QFileDevice::ReadOther);
    QVERIFY(!(permissions & QFileDevice::WriteOther));
    QSettings check(fileName, QSettings::IniFormat);
    QCOMPARE(check.value(QStringLiteral("new")).toInt(), 2);
    // The entry from before must survive: the wrapper adds to the existing file and does not
    // replace it.
    QCOMPARE(check.value(QStringLiteral("old")).toInt(), 1);
}

void tst_QSettingsWrapper::groupsKeysAndRemoval()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("groups.ini"));
    const QString reg = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Groups");
    // Both names use the native format, so the name alone decides between INI file and registry,
    // and the two have to behave alike.
    for (const QString &name : {ini, reg}) {
        QSettingsWrapper settings(name, QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("Outer"));
        settings.setValue(QStringLiteral("a"), 1);
        // The open group is put in front, giving "Outer/Inner/b"; after endGroup() the key "top"
        // is stored without a prefix.
        settings.setValue(QStringLiteral("Inner/b"), 2);
        settings.endGroup();
        settings.setValue(QStringLiteral("top"), 3);
        QStringList keys = settings.allKeys();
        // Sorted so that the order a backend lists its keys in does not matter. Capitals come
        // first, hence "Outer/Inner/b" before "Outer/a".
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("Outer/Inner/b"), QStringLiteral("Outer/a"),
                                    QStringLiteral("top")}));
        // Removing a group takes everything below it, nested groups included: of three keys only
        // "top" is left.
        settings.remove(QStringLiteral("Outer"));
        QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("top")});
        QVERIFY(!settings.contains(QStringLiteral("Outer/a")));
    }
    // In the registry the emptied key itself has to go too, not just its values.
    QVERIFY(!Registry::keyExists(reg + QStringLiteral("\\Outer")));
    Registry::removeKey(reg);
}

void tst_QSettingsWrapper::missingKeyGivesDefault()
{
    QSettingsWrapper settings(QStringLiteral("Telvar"), QStringLiteral("Missing"));
    QCOMPARE(settings.value(QStringLiteral("nothing"), QStringLiteral("fallback")).toString(),
             QStringLiteral("fallback"));
    QVERIFY(!settings.value(QStringLiteral("nothing")).isValid());
    QVERIFY(!settings.contains(QStringLiteral("nothing")));
}

void tst_QSettingsWrapper::remoteWriteLandsInRegistry()
{
    QVERIFY(startServer());
    const QString keyPath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Remote");
    // Both wrappers name the same key and are built before the client is active, so the test also
    // covers objects that move to the server in mid-life.
    QSettingsWrapper byName(QStringLiteral("Telvar"), QStringLiteral("Remote"));
    QSettingsWrapper byPath(keyPath, QSettings::NativeFormat);
    byName.setValue(QStringLiteral("Before"), 1); // still local

    QVERIFY(RemoteClient::instance()->setActive(true));
    // A failing check returns from the function at once; the guard still switches the client off
    // for the next test.
    auto off = qScopeGuard([] { RemoteClient::instance()->setActive(false); });
    // The group has to apply on the server's side as well, or "Count" would land directly in
    // keyPath.
    byName.beginGroup(QStringLiteral("Group"));
    byName.setValue(QStringLiteral("Count"), 7);
    byName.endGroup();
    byPath.setValue(QStringLiteral("Path"), QStringLiteral("through the server"));
    QVERIFY(byName.isConnectedToServer());
    QVERIFY(byPath.isConnectedToServer());
    // A reply means everything sent before it has been carried out.
    QCOMPARE(byName.value(QStringLiteral("group/count")), QVariant(7));
    QCOMPARE(byName.status(), QSettings::NoError);
    QVERIFY(byPath.contains(QStringLiteral("Before")));
    QVERIFY(byPath.isWritable());

    // The number must arrive as a DWord and not as text, so its type has to survive the way
    // through the server.
    RegistryType type = RegistryType::String;
    QCOMPARE(Registry::value(keyPath + QStringLiteral("\\Group"), QStringLiteral("Count"),
                             QVariant(), &type),
             QVariant(7));
    QCOMPARE(type, RegistryType::DWord);
    QCOMPARE(Registry::value(keyPath, QStringLiteral("Path")).toString(),
             QStringLiteral("through the server"));

    // Removes through one wrapper what the other one wrote; "Before", stored locally, and "Path",
    // stored remotely, remain.
    byPath.remove(QStringLiteral("Group"));
    QStringList keys = byPath.allKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("Before"), QStringLiteral("Path")}));
    QVERIFY(!Registry::keyExists(keyPath + QStringLiteral("\\Group")));
    Registry::removeKey(keyPath);
}

void tst_QSettingsWrapper::remoteIniIsTheServersFile()
{
    QVERIFY(startServer());
    const QString relative = QStringLiteral("relative-remote.ini");
    // Needed for the last check to mean anything: a leftover file here would look like one opened
    // on the wrong side.
    QVERIFY(!QFile::exists(relative));
    {
        QSettingsWrapper settings(relative, QSettings::IniFormat);
        QVERIFY(RemoteClient::instance()->setActive(true));
        settings.setValue(QStringLiteral("General/written"), QStringLiteral("remotely"));
        settings.sync();
        QCOMPARE(settings.value(QStringLiteral("General/written")).toString(),
                 QStringLiteral("remotely"));

        // Switched off, the same wrapper works on its own, untouched object.
        RemoteClient::instance()->setActive(false);
        QVERIFY(!settings.contains(QStringLiteral("General/written")));
        QCOMPARE(settings.value(QStringLiteral("General/written"), QStringLiteral("none")),
                 QVariant(QStringLiteral("none")));
    }
    // The relative name was resolved in the server's working folder.
    const QString serverFile = QDir(m_serverDir.path()).filePath(relative);
    // Polls, since the file is written by another process.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(serverFile), RemoteTest::Generous);
    QSettings check(serverFile, QSettings::IniFormat);
    QCOMPARE(check.value(QStringLiteral("General/written")).toString(), QStringLiteral("remotely"));
    QVERIFY(!QFile::exists(relative));
}

void tst_QSettingsWrapper::remoteMissingKeyGivesDefault()
{
    QVERIFY(startServer());
    QSettingsWrapper settings(QStringLiteral("Telvar"), QStringLiteral("RemoteMissing"));
    QVERIFY(RemoteClient::instance()->setActive(true));
    auto off = qScopeGuard([] { RemoteClient::instance()->setActive(false); });
    // A list as default has to come back unchanged, type included, although the lookup itself is
    // answered by the server.
    const QVariant list = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QCOMPARE(settings.value(QStringLiteral("nothing"), list), list);
    QVERIFY(!settings.value(QStringLiteral("nothing")).isValid());
    QVERIFY(!settings.contains(QStringLiteral("nothing")));
    // Shows that the defaults above were given while connected, not by the wrapper's local object.
    QVERIFY(settings.isConnectedToServer());
}

ORVAN_TEST_MAIN(tst_QSettingsWrapper)
#include "tst_qsettingswrapper.moc"
