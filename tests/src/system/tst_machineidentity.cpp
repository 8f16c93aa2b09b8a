/*
 * Checks what is read about the machine and the process: the identifiers behind the machine hash,
 * the video drivers, the operating system and the loaded modules. Most tests write a small
 * imitation of /sys and /proc below a folder that init() empties first, and FixtureSource offers
 * that folder as the root, with the processor registers and the kernel release held in memory. The
 * expected texts therefore do not depend on the hardware the tests run on. The operating system
 * test works on the shared instance and the registry instead, and the module test also looks at
 * the running process.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "system/machinehash.h"
#include "system/operatingsysteminformation.h"
#include "system/processinfo.h"
#include "system/videodrivers.h"

#include "ravlo/systemsource.h"
#include "registry/registry.h"

#include <QCryptographicHash>
#include <QDir>

namespace {

// Files below a temporary folder, the processor from fixed registers.
class FixtureSource : public Ravlo::SystemSource
{
public:
    explicit FixtureSource(const QString &root) : SystemSource(root.toStdString()) {}
    // The expected processor id is the last register followed by the first, as eight upper-case
    // hex digits apiece: BFEBFBFF and 000906EA give BFEBFBFF000906EA.
    Ravlo::CpuidRegisters leaf1{ 0x000906EA, 0, 0, 0xBFEBFBFF };
    std::string release = "6.1.0-18-amd64";

    // Any leaf other than 1 answers with zeros, and the subleaf is ignored.
    Ravlo::CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) const override
    {
        return leaf == 1 ? leaf1 : Ravlo::CpuidRegisters{};
    }
    // Only the release is filled in. It matters to videoDrivers(), where it stands in for the
    // version of a driver that has no version file.
    bool uname(Ravlo::UnameInfo *info) const override
    {
        info->release = release;
        return true;
    }
};

} // namespace

class tst_MachineIdentity : public QObject
{
    Q_OBJECT

private:
    QString m_root;

    // The path is appended to the root as it is, so it has to begin with a slash.
    void file(const QString &path, const QByteArray &contents) { OrvanTest::writeFile(m_root + path, contents); }
    void disk(const QString &name, const QByteArray &serial)
    {
        QDir().mkpath(m_root + "/sys/block/" + name + "/device");
        if (serial != "<none>")
            file("/sys/block/" + name + "/device/serial", serial);
    }
    std::shared_ptr<FixtureSource> source() { return std::make_shared<FixtureSource>(m_root); }
    static QString hashedText(const WmiData &wmi) { return collectMachineIdentifiers(wmi).join('_'); }

private slots:
    // The folder carries the test function's name and is removed first, because files left by an
    // earlier run would add disks or drivers to the results.
    void init()
    {
        m_root = QDir::temp().filePath(QStringLiteral("system-%1").arg(QTest::currentTestFunction()));
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
    }

    void identityOfTheMachine()
    {
        // Made in reverse order on purpose: the expected text has S1 before S2, so the disks are
        // taken by name and not by the order in which they were created.
        disk("sdb", "S2\n");
        disk("sda", "S1\n");
        // No device link: a loop or RAM disk, not hardware.
        QDir().mkpath(m_root + "/sys/block/loop0");
        file("/sys/class/dmi/id/product_serial", "B\n");
        file("/sys/class/dmi/id/board_serial", "M\n");

        const WmiData wmi(source());
        QVERIFY(wmi.isConnected());
        const WmiTable processors = wmi.getTable("Win32_Processor");
        QCOMPARE(processors.size(), 1);
        // Missing values are given as the text NULL. The hashed text below has no part for this
        // one and begins with ProcessorId.
        QCOMPARE(processors.first().value("UniqueId").toString(), QStringLiteral("NULL"));
        QCOMPARE(processors.first().value("ProcessorId").toString(), QStringLiteral("BFEBFBFF000906EA"));
        // The order is processor, disks, product serial, board serial, joined by underscores, with
        // the line feeds of the files trimmed. The hash depends on this exact text, so a changed
        // order or separator would give every machine a new hash.
        QCOMPARE(hashedText(wmi), QStringLiteral("BFEBFBFF000906EA_S1_S2_B_M"));
        QCOMPARE(computeMachineHash(wmi),
                 QCryptographicHash::hash("BFEBFBFF000906EA_S1_S2_B_M", QCryptographicHash::Md5));

        // Another disk changes the hash.
        const QByteArray before = computeMachineHash(wmi);
        // The new disk puts S3 between S2 and B. A fresh WmiData is made for the comparison, so
        // the result does not depend on whether the first one keeps what it has read.
        disk("sdc", "S3");
        QVERIFY(computeMachineHash(WmiData(source())) != before);
    }

    void valuesTheSystemDoesNotGive()
    {
        disk("sda", "<none>");
        disk("sdb", "");
        disk("sdc", "S3");
        // The firmware tables exist but their serials are not readable.
        QDir().mkpath(m_root + "/sys/class/dmi/id");
        // Traced by part: sda has no serial file and gives NULL, sdb has an empty one and gives
        // nothing between two underscores, sdc gives S3, and the two unreadable firmware serials
        // give NULL each.
        QCOMPARE(hashedText(WmiData(source())), QStringLiteral("BFEBFBFF000906EA_NULL__S3_NULL_NULL"));
    }

    void withoutTheService()
    {
        LogCapture log;
        const WmiData wmi(nullptr);
        QVERIFY(!wmi.isConnected());
        QVERIFY(wmi.getTable("Win32_Processor").isEmpty());
        // With no identifiers the hash is the MD5 of an empty text, still 16 bytes, and not an
        // empty result.
        QCOMPARE(computeMachineHash(wmi), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5));
        // One message, although the object has been asked for a table and for a hash since: the
        // failure is not logged again at each query.
        QCOMPARE(log.countOfType(QtCriticalMsg, QStringLiteral("Could not connect")), 1);
        // No firmware tables at all: no BIOS or board rows.
        QCOMPARE(hashedText(WmiData(source())), QStringLiteral("BFEBFBFF000906EA"));
    }

    void driverVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("version");
        // Four numbers are packed 16 bits apiece, the first on top: 31 at bit 48, 0 at bit 32, 15
        // at bit 16 and 3623 at the bottom. Such values compare in the order of the versions.
        // Texts of another shape, as in the rows below, give 0.
        QTest::newRow("four numbers") << "31.0.15.3623" << ((quint64(31) << 48) | (quint64(15) << 16) | 3623);
        QTest::newRow("three numbers") << "1.2.3" << quint64(0);
        QTest::newRow("kernel release") << "6.1.0-18-amd64" << quint64(0);
        QTest::newRow("empty") << "" << quint64(0);
    }
    void driverVersions()
    {
        QFETCH(QString, text);
        QFETCH(quint64, version);
        QCOMPARE(parseDriverVersion(text), version);
    }

    void videoDrivers()
    {
        // Two cards of one vendor and driver, one of another; a connector
        // and a card without a driver are left out.
        file("/sys/class/drm/card0/device/uevent", "DRIVER=nvidia\nPCI_ID=10DE:2204\n");
        file("/sys/class/drm/card1/device/uevent", "DRIVER=nvidia\nPCI_ID=10DE:2204\n");
        file("/sys/class/drm/card2/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
        file("/sys/class/drm/card0-HDMI-A-1/device/uevent", "DRIVER=nvidia\n");
        file("/sys/class/drm/card3/device/uevent", "PCI_ID=8086:3E92\n");
        // Only nvidia gets a version file. The amdgpu entry falls back to the kernel release,
        // which is not made of four numbers, so its numeric version is 0.
        file("/sys/module/nvidia/version", "535.54.3.1\n");
        file("/proc/self/maps", "7f00-7f01 r-xp 0 08:01 42 /opt/x/nvd3d9wrap.dll\n");

        const QList<VideoDriverInfo> drivers = listVideoDrivers(*source());
        QCOMPARE(drivers.size(), 2);
        // AMD comes first although its card is numbered after the first NVIDIA one, so the list
        // does not follow the card numbers.
        QCOMPARE(drivers.at(0).vendor, QStringLiteral("Advanced Micro Devices, Inc."));
        QCOMPARE(drivers.at(0).versionText, QStringLiteral("6.1.0-18-amd64")); // built into the kernel
        QCOMPARE(drivers.at(0).version, quint64(0));
        QVERIFY(!drivers.at(0).isAmdDynamicSwitchable);
        QCOMPARE(drivers.at(1).vendor, QStringLiteral("NVIDIA"));
        QCOMPARE(drivers.at(1).versionText, QStringLiteral("535.54.3.1"));
        QVERIFY(drivers.at(1).isNvidiaOptimus);
        // A root that does not exist gives an empty list, not an error.
        QVERIFY(listVideoDrivers(*std::make_shared<FixtureSource>(m_root + "/nothing")).isEmpty());
    }

    void operatingSystem()
    {
        OperatingSystemInformation *os = OperatingSystemInformation::instance();
        QCOMPARE(os->GetOperatingSystemBitness(), 2);
        QCOMPARE(os->GetOperatingSystemBitnessName(), QStringLiteral("64 bit"));
        QCOMPARE(os->GetOperatingSystemKind(), 0);
        QCOMPARE(os->GetOperatingSystemKindName(), QStringLiteral("Windows"));

        const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography");
        QVERIFY(Platform::Registry::setValue(key, QStringLiteral("MachineGuid"),
                                             QStringLiteral("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4")));
        QCOMPARE(os->GetOperatingSystemUuid(), QStringLiteral("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"));
        QVERIFY(Platform::Registry::removeValue(key, QStringLiteral("MachineGuid")));
        LogCapture log;
        // Asked twice on purpose: the value that was just removed is not served from a cache, and
        // the failed lookup is not remembered either, so two calls leave two warnings.
        QCOMPARE(os->GetOperatingSystemUuid(), QStringLiteral("Unknown"));
        QCOMPARE(os->GetOperatingSystemUuid(), QStringLiteral("Unknown"));
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Operating System productId was not found")), 2);
    }

    void ownProcess()
    {
        QCOMPARE(runningWineVersion(), QStringLiteral("none"));
        const QString maps = m_root + "/maps";
        // Of these five lines two modules remain. The program is mapped twice but listed once, the
        // third line has no path, and [stack] is not a file. The library shows that a path runs to
        // the end of its line, spaces included.
        OrvanTest::writeFile(maps, "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/prog\n"
                                   "00651000-00652000 rw-p 00051000 08:02 173521 /usr/bin/prog\n"
                                   "00652000-00655000 rw-p 00000000 00:00 0 \n"
                                   "7f00-7f01 r-xp 0 08:01 99 /usr/lib/lib with space.so\n"
                                   "7ffd-7ffe rw-p 00000000 00:00 0 [stack]\n");
        QCOMPARE(loadedModules(maps), (QStringList{ "/usr/bin/prog", "/usr/lib/lib with space.so" }));
        // Without an argument the function reads the maps of the running process, which must
        // include the test program itself.
        QVERIFY(loadedModules().contains(QCoreApplication::applicationFilePath()));
    }
};

ORVAN_TEST_MAIN(tst_MachineIdentity)
#include "tst_machineidentity.moc"
