#include "orvantest.h"

#include <qsettingswrapper.h>
#include <qsettingswrapper_p.h>

#include <registry.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Korvex;
using Platform::Registry;
using Platform::RegistryType;

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private slots:
    void nameFormsUseRegistryKey_data();
    void nameFormsUseRegistryKey();
    void registryFileNameForm();
    void iniFileForm();
    void iniFileBecomesReadableByOthers();
    void groupsKeysAndRemoval();
    void missingKeyGivesDefault();
    void createArgumentsReachSameStore_data();
    void createArgumentsReachSameStore();
};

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
    QScopedPointer<QSettingsWrapper> settings(
        form == 0 ? new QSettingsWrapper(org, app)
                  : new QSettingsWrapper(form == 1 ? QSettings::UserScope : QSettings::SystemScope,
                                         org, app));
    settings->setValue(QStringLiteral("Count"), 42);
    settings->setValue(QStringLiteral("Sub/Name"), QStringLiteral("text"));
    QCOMPARE(settings->status(), QSettings::NoError);

    RegistryType type = RegistryType::String;
    const QVariant stored = Registry::value(keyPath, QStringLiteral("count"), QVariant(), &type);
    QCOMPARE(type, RegistryType::DWord);
    QCOMPARE(stored, QVariant(42));
    QCOMPARE(Registry::value(keyPath + QStringLiteral("\\sub"), QStringLiteral("Name")),
             QVariant(QStringLiteral("text")));
    // Case-insensitive like the registry, through the wrapper as well.
    QCOMPARE(settings->value(QStringLiteral("COUNT")), QVariant(42));
    QVERIFY(settings->isWritable());
    Registry::removeKey(keyPath);
}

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
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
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
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    {
        QSettingsWrapper settings(fileName, QSettings::IniFormat);
        settings.setValue(QStringLiteral("new"), 2); // written by the destructor's sync
    }
    const QFileDevice::Permissions permissions = QFile::permissions(fileName);
    QVERIFY(permissions & QFileDevice::ReadGroup);
    QVERIFY(permissions & QFileDevice::ReadOther);
    QVERIFY(!(permissions & QFileDevice::WriteOther));
    QSettings check(fileName, QSettings::IniFormat);
    QCOMPARE(check.value(QStringLiteral("new")).toInt(), 2);
    QCOMPARE(check.value(QStringLiteral("old")).toInt(), 1);
}

void tst_QSettingsWrapper::groupsKeysAndRemoval()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("groups.ini"));
    const QString reg = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Groups");
    for (const QString &name : {ini, reg}) {
        QSettingsWrapper settings(name, QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("Outer"));
        settings.setValue(QStringLiteral("a"), 1);
        settings.setValue(QStringLiteral("Inner/b"), 2);
        settings.endGroup();
        settings.setValue(QStringLiteral("top"), 3);
        QStringList keys = settings.allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("Outer/Inner/b"), QStringLiteral("Outer/a"),
                                    QStringLiteral("top")}));
        settings.remove(QStringLiteral("Outer"));
        QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("top")});
        QVERIFY(!settings.contains(QStringLiteral("Outer/a")));
    }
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

// The server builds its settings from the five values the wrapper sends; both
// ends must reach the same store.
void tst_QSettingsWrapper::createArgumentsReachSameStore_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("keyPath");
    QTest::newRow("name form")
        << QVariantList{QStringLiteral("App"), QStringLiteral("Telvar"), int(QSettings::UserScope),
                        int(QSettings::NativeFormat), QString()}
        << QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\App");
    QTest::newRow("name form, system scope")
        << QVariantList{QStringLiteral("App"), QStringLiteral("Telvar"),
                        int(QSettings::SystemScope), int(QSettings::NativeFormat), QString()}
        << QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Telvar\\App");
    QTest::newRow("file name wins over names")
        << QVariantList{QStringLiteral("App"), QStringLiteral("Telvar"), int(QSettings::UserScope),
                        int(QSettings::NativeFormat), QStringLiteral("HKCU\\Software\\Other")}
        << QStringLiteral("HKEY_CURRENT_USER\\Software\\Other");
}

void tst_QSettingsWrapper::createArgumentsReachSameStore()
{
    QFETCH(QVariantList, arguments);
    QFETCH(QString, keyPath);
    {
        QScopedPointer<WrapperSettings> settings(WrapperSettings::fromCreateArguments(arguments));
        QVERIFY(settings->isRegistry());
        QCOMPARE(settings->fileName(), keyPath);
        settings->setValue(QStringLiteral("Written"), QStringLiteral("yes"));
    }
    QCOMPARE(Registry::value(keyPath, QStringLiteral("Written")).toString(), QStringLiteral("yes"));
    Registry::removeKey(keyPath);
}

ORVAN_TEST_MAIN(tst_QSettingsWrapper)
#include "tst_qsettingswrapper.moc"
