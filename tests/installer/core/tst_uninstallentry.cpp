/*
 * Checks the registry entry under which Windows lists an installed product: how its key is formed,
 * which values an installation writes and what an uninstall takes away. The tests build a core in
 * installer or uninstaller mode on a folder of their own, set its variables, call the registration
 * and read the registry back. The key ends in the ProductUUID variable, so tests that look for an
 * entry set that variable first, and each uses a different one. The size calculation is also
 * tested directly with plain numbers, including the limit of the registry's 32-bit value.
 */
#include "maintenancetest.h"

#include "fakecomponent.h"

#include "core/finaliser.h"

#include "registry/registry.h"

#include <QRegularExpression>
#include <QSettings>

using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;
using Platform::Registry;
using Platform::RegistryType;
using namespace MaintenanceTest;

namespace {
// Begins and ends with a backslash, so the root key's name can be put straight before it and the
// product's id straight after it.
const QString uninstallKey = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
}

class tst_UninstallEntry : public QObject
{
    Q_OBJECT

private:
    // Each caller passes a different name, so no test finds files that another one left behind.
    QString target(const QString &name) const
    {
        return QDir(qEnvironmentVariable("HOME")).filePath(name);
    }

private slots:
    void productKeyIsMadeOnceAndSaved()
    {
        const QString folder = target(QStringLiteral("uuid"));
        auto installer = core(PackageManagerCore::UninstallerMarker, folder);
        // This call creates the id, so it has to come before ProductUUID is read.
        const QString key = priv(installer)->uninstallRegistryKey();
        const QString uuid = installer->value(QStringLiteral("ProductUUID"));
        // Braces around lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12; the repeated
        // part of the pattern covers the three middle groups.
        QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\}$"))
                    .match(uuid).hasMatch());
        QCOMPARE(key, QLatin1String("HKEY_CURRENT_USER") + uninstallKey + uuid);
        // A second call must find the stored id and not make a new one, or the entry could not be
        // found again.
        QCOMPARE(priv(installer)->uninstallRegistryKey(), key);

        // Saved at once, so the next run of the tool finds the same key.
        QSettings ini(folder + QLatin1String("/maintenancetool.ini"), QSettings::IniFormat);
        // The variables are stored together as one hash under a single key, not as separate ini
        // entries.
        QCOMPARE(ini.value(QStringLiteral("Variables")).toHash()
                     .value(QStringLiteral("ProductUUID")).toString(), uuid);
    }

    // For allUsers and supportsModify an empty string means that the variable is not set at all,
    // which is how the defaults are reached.
    void entryHoldsTheToolsValues_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QString>("supportsModify");
        QTest::addColumn<QString>("comments");
        QTest::addColumn<QString>("root");
        QTest::addColumn<int>("noModify");

        QTest::newRow("defaults") << QString() << QString() << QString()
                                  << QStringLiteral("HKEY_CURRENT_USER") << 0;
        QTest::newRow("all users") << QStringLiteral("true") << QStringLiteral("true")
                                   << QStringLiteral("Removes Orvan")
                                   << QStringLiteral("HKEY_LOCAL_MACHINE") << 0;
        // The comparison with "true" is exact: "True" does not select the machine-wide root. With
        // "false" for SupportsModify, NoModify becomes 1.
        QTest::newRow("not exactly true") << QStringLiteral("True") << QStringLiteral("false")
                                          << QString() << QStringLiteral("HKEY_CURRENT_USER") << 1;
    }
    void entryHoldsTheToolsValues()
    {
        QFETCH(QString, allUsers);
        QFETCH(QString, supportsModify);
        QFETCH(QString, comments);
        QFETCH(QString, root);
        QFETCH(int, noModify);

        const QString folder = target(QLatin1String("entry-") + QLatin1String(QTest::currentDataTag()));
        auto installer = core(PackageManagerCore::InstallerMarker, folder);
        // With an id given beforehand none is generated, so the key is known to the test.
        installer->setValue(QStringLiteral("ProductUUID"), QStringLiteral("{fixed}"));
        installer->setValue(QStringLiteral("ProductName"), QStringLiteral("Orvan Online"));
        installer->setValue(QStringLiteral("ProductVersion"), QStringLiteral("1.2.3"));
        installer->setValue(QStringLiteral("Publisher"), QStringLiteral("Telvar"));
        installer->setValue(QStringLiteral("Url"), QStringLiteral("https://orvan.invalid"));
        if (!allUsers.isEmpty())
            installer->setValue(QStringLiteral("AllUsers"), allUsers);
        if (!supportsModify.isEmpty())
            installer->setValue(QStringLiteral("SupportsModify"), supportsModify);
        // Set even when empty, so the rows without comments show that an empty text is not written
        // to the entry.
        installer->setValue(QStringLiteral("UninstallerComments"), comments);

        // A first installation: only the staged tool exists yet.
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.exe.new"), QByteArray(3000, 'x'));
        // 5000 bytes are 4 whole KiB, the first part of the EstimatedSize checked below.
        FakeComponent &launcher = *new FakeComponent(installer.get(), QStringLiteral("launcher"));
        launcher.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("5000"));
        // This component must not be counted: its 99999999 bytes would add 97656 KiB to the size.
        FakeComponent &skipped = *new FakeComponent(installer.get(), QStringLiteral("skipped"), {}, false);
        skipped.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("99999999"));
        installer->appendRootComponent(&launcher);
        installer->appendRootComponent(&skipped);
        // Comes after both components are appended and before the registration, whose size value
        // depends on what is going to be installed.
        QVERIFY(installer->calculateComponentsToInstall());

        priv(installer)->registerMaintenanceTool();

        const QString key = root + uninstallKey + QLatin1String("{fixed}");
        const QString tool = folder + QLatin1String("/maintenancetool.exe");
        // Compares both value and type. A failing QVERIFY2 returns from the lambda only: the
        // failure is recorded, but the checks after it still run.
        const auto check = [&](const char *name, const QVariant &expected, RegistryType expectedType) {
            // Starts as a type that none of the checks expects, so a read that leaves it untouched
            // cannot pass.
            RegistryType type = RegistryType::Binary;
            const QVariant value = Registry::value(key, QLatin1String(name), QVariant(), &type);
            QVERIFY2(value == expected, qPrintable(QLatin1String(name) + QLatin1String(": ")
                                                   + value.toString()));
            QVERIFY2(type == expectedType, name);
        };
        check("DisplayName", QStringLiteral("Orvan Online"), RegistryType::String);
        check("DisplayVersion", QStringLiteral("1.2.3"), RegistryType::String);
        // The entry names the tool's final path, without .new, although only the staged file
        // exists at this point.
        check("DisplayIcon", tool, RegistryType::String);
        check("Publisher", QStringLiteral("Telvar"), RegistryType::String);
        check("UrlInfoAbout", QStringLiteral("https://orvan.invalid"), RegistryType::String);
        check("InstallLocation", folder, RegistryType::String);
        check("UninstallString", tool, RegistryType::String);
        check("ModifyPath", tool + QLatin1String(" --manage-packages"), RegistryType::String);
        // 5000 / 1024 gives 4 and 3000 / 1024 gives 2. Rounding after adding would give 8000 /
        // 1024 = 7, so the 6 proves that each part is rounded down by itself.
        check("EstimatedSize", 4 + 2, RegistryType::DWord);
        check("NoModify", noModify, RegistryType::DWord);
        check("NoRepair", 1, RegistryType::DWord);
        // The date of the run is not known here, so it is only required to parse in Qt's text
        // format.
        QVERIFY(QDateTime::fromString(Registry::value(key, QStringLiteral("InstallDate")).toString(),
                                      Qt::TextDate).isValid());
        QCOMPARE(Registry::contains(key, QStringLiteral("Comments")), !comments.isEmpty());
        if (!comments.isEmpty())
            check("Comments", comments, RegistryType::String);
        // Eleven values are checked by name above, InstallDate is the twelfth, and Comments is the
        // thirteenth when there is one. Any value added to the entry has to be counted here too.
        QCOMPARE(Registry::valueNames(key).size(), comments.isEmpty() ? 12 : 13);
    }

    // The uninstall removes the entry's key itself, not only its values;
    // the entries of other products stay.
    void uninstallRemovesTheWholeEntry()
    {
        const QString folder = target(QStringLiteral("removed"));
        auto installer = core(PackageManagerCore::InstallerMarker, folder);
        installer->setValue(QStringLiteral("ProductUUID"), QStringLiteral("{removed}"));
        priv(installer)->registerMaintenanceTool();
        const QString root = QLatin1String("HKEY_CURRENT_USER") + uninstallKey;
        // A neighbour under the same parent key, to show that the removal does not reach further
        // than its own entry.
        QVERIFY(Registry::setValue(root + QLatin1String("{other}"), QStringLiteral("DisplayName"),
                                   QStringLiteral("Other")));
        QVERIFY(Registry::keyExists(root + QLatin1String("{removed}")));

        // A second core on the same folder, as if the maintenance tool had been started later.
        auto uninstaller = core(PackageManagerCore::UninstallerMarker, folder);
        const QString tool = folder + QLatin1String("/maintenancetool.exe");
        uninstaller->setInstallerFiles(tool, { tool + QLatin1String(".dat"),
                                               BinaryContent::DataFileCookie });
        // Must be the id used for the registration, since the key to remove is built from it.
        uninstaller->setValue(QStringLiteral("ProductUUID"), QStringLiteral("{removed}"));
        QVERIFY(uninstaller->runUninstaller());
        Korvex::Finaliser::clear();
        QVERIFY(!Registry::keyExists(root + QLatin1String("{removed}")));
        QCOMPARE(Registry::value(root + QLatin1String("{other}"), QStringLiteral("DisplayName")),
                 QVariant(QStringLiteral("Other")));
    }

    // The first three columns are bytes, the expected one is KiB.
    void estimatedSize_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<qint64>("tool");
        QTest::addColumn<quint64>("repository");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("each part rounded down") << quint64(5000) << qint64(3000) << quint64(0) << qint64(6);
        // 1024 gives 1, 1023 gives 0 and 4096 gives 4, together 5.
        QTest::newRow("with local repository") << quint64(1024) << qint64(1023) << quint64(4096)
                                                << qint64(5);
        // 4294967295 KiB, the most an unsigned 32-bit registry value can hold.
        QTest::newRow("largest value") << quint64(0xffffffffULL) * 1024 << qint64(0) << quint64(0)
                                       << qint64(0xffffffffLL);
        // One KiB more than the row above no longer fits; -1 tells the caller so instead of a
        // wrapped number.
        QTest::newRow("too large") << quint64(0xffffffffULL) * 1024 << qint64(1024) << quint64(0)
                                   << qint64(-1);
    }
    void estimatedSize()
    {
        QFETCH(quint64, required);
        QFETCH(qint64, tool);
        QFETCH(quint64, repository);
        QFETCH(qint64, expected);
        QCOMPARE(PackageManagerCorePrivate::estimatedSizeKiB(required, tool, repository), expected);
    }

    void oversizedEntryLeavesTheSizeOut()
    {
        const QString folder = target(QStringLiteral("oversized"));
        auto installer = core(PackageManagerCore::InstallerMarker, folder);
        installer->setValue(QStringLiteral("ProductUUID"), QStringLiteral("{big}"));
        FakeComponent &huge = *new FakeComponent(installer.get(), QStringLiteral("huge"));
        // 2^45 bytes are 2^35 KiB, far beyond 32 bits. The cast comes before the shift because an
        // int cannot be shifted that far.
        huge.setValue(QStringLiteral("UncompressedSize"), QString::number(quint64(1) << 45));
        installer->appendRootComponent(&huge);
        QVERIFY(installer->calculateComponentsToInstall());
        priv(installer)->registerMaintenanceTool();
        const QString key = QLatin1String("HKEY_CURRENT_USER") + uninstallKey + QLatin1String("{big}");
        // The size is left out, neither cut off nor written as -1, while NoRepair shows that the
        // rest of the entry is still written.
        QVERIFY(!Registry::contains(key, QStringLiteral("EstimatedSize")));
        QCOMPARE(Registry::value(key, QStringLiteral("NoRepair")), QVariant(1));
    }
};

ORVAN_TEST_MAIN(tst_UninstallEntry)
#include "tst_uninstallentry.moc"
