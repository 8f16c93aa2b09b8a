/*
 * The tests feed the probe functions from a FakeSource and a temporary directory that stands in
 * for the file system root, then compare the answers with known values. Qt Test runs init before
 * each test function and each data row, so a test begins with an empty root and a new source.
 * Fixture files and fields of m_source have to be set before the first probe call, because some
 * answers are kept once found. Installing a source must also drop what was kept for the previous
 * one, or results would depend on test order. A few tests install the machine's own source
 * instead.
 */
#include "fakesource.h"
#include "common/orvantest.h"
#include "ravlo/ravlo.h"
#include "ravlo/ravlo_p.h"

#include "registry/registry.h"

#include <clocale>
#include <thread>

using namespace Ravlo;

class tst_Probes : public QObject
{
    Q_OBJECT

private:
    // One directory lasts for the whole class; init empties it, so no file leaks from one test
    // into the next.
    QTemporaryDir m_root;
    // Kept so that a test can change the source after it is installed, for example to prove that
    // an answer is cached or asked again.
    std::shared_ptr<FakeSource> m_source;

    QString root() const { return m_root.path(); }
    void write(const QString &path, const QByteArray &contents) { writeFixture(root(), path, contents); }

    // A desktop with one PCI adapter (two connectors, one connected), a
    // firmware framebuffer without a PCI device, and the PCI database.
    void writeDisplayFixture()
    {
        // The ids are hexadecimal text with a 0x prefix and a newline, so the probe must parse
        // them: "0x1002\n" has to become the number 0x1002.
        write("/sys/class/drm/card0/device/vendor", "0x1002\n");
        write("/sys/class/drm/card0/device/device", "0x73bf\n");
        write("/sys/class/drm/card0/device/revision", "0xc1\n");
        // The size is about 16 GB and does not fit in 32 bits, so a narrower type anywhere on the
        // way would show up in the graphics test.
        write("/sys/class/drm/card0/device/mem_info_vram_total", "17163091968\n");
        // The DRIVER value has to match the module directory written next, since the expected
        // driver version 6.1.5 stands under that name.
        write("/sys/class/drm/card0/device/uevent", "PCI_ID=1002:73BF\nDRIVER=amdgpu\n");
        write("/sys/module/amdgpu/version", "6.1.5\n");
        write("/sys/class/drm/card0-DP-1/status", "connected\n");
        // Each timing holds a pixel clock in units of 10 kHz, then active and blanking sizes. The
        // first gives 148500000 / ((1920 + 280) * (1080 + 45)) = 60 Hz, the second 356400000 /
        // 2475000 = 144 Hz. The graphics test expects 144, so the first entry must not win just by
        // its place.
        write("/sys/class/drm/card0-DP-1/edid",
              makeEdid("ORV 27Q", {{14850, 1920, 280, 1080, 45}, {35640, 1920, 280, 1080, 45}}));
        write("/sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
        // This card gets no vendor or device file, so it must stay out of the adapter list while
        // its connector still counts as a monitor.
        write("/sys/class/drm/card1/dev", "226:1\n");
        write("/sys/class/drm/card1-Virtual-1/status", "connected\n");
        // The last argument spoils the checksum, which makes the block unusable although the
        // connector reports itself as connected.
        write("/sys/class/drm/card1-Virtual-1/edid", makeEdid("Broken", {{14850, 1280, 160, 720, 30}}, false));
        // A plain file beside the card directories, which a scan of this directory has to pass
        // over.
        write("/sys/class/drm/version", "drm 1.1.0\n");
        // The device id 73bf appears under two vendors. The lookup must find the line of vendor
        // 1002 first and search only the indented lines below it, or it would return "Wrong
        // vendor".
        write("/usr/share/misc/pci.ids",
              "# comment\n10de  NVIDIA Corporation\n\t73bf  Wrong vendor\n"
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73a0  Other\n\t73bf  Navi 21 [Radeon RX 6800]\n"
              "1022  AMD\n");
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        // This deletes the root directory itself along with its contents, hence the mkpath that
        // follows.
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        // A new object puts every field of the fake back to its default, so changes made by an
        // earlier test are gone.
        m_source = std::make_shared<FakeSource>(root());
        setSystemSource(m_source);
    }
    // The fake answers from m_root, which is deleted together with the test object, so it is
    // uninstalled while the directory still exists.
    void cleanupTestCase() { setSystemSource(nullptr); }

    void operatingSystem_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QString>("major");
        QTest::addColumn<QString>("minor");
        // The kernel version is cut after the second number, while the build number keeps the
        // whole release text.
        QTest::newRow("distribution kernel") << "6.1.0-18-amd64" << "6.1" << "6" << "1";
        QTest::newRow("two numbers") << "6.1" << "6.1" << "6" << "1";
        // Major and minor need a dot between them. With "5" the kernel version is still "5", but
        // both parts stay empty.
        QTest::newRow("no dot") << "5" << "5" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
    }
    void operatingSystem()
    {
        QFETCH(QString, release);
        QFETCH(QString, kernel);
        QFETCH(QString, major);
        QFETCH(QString, minor);
        m_source->unameInfo.release = release.toStdString();
        // In the file itself the inner quotes are escaped with backslashes, so the parser must
        // strip the outer quotes and undo the escapes. NAME comes first here, yet PRETTY_NAME has
        // to be preferred.
        write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (\\\"bookworm\\\")\"\nID=debian\n");
        QCOMPARE(GetOSType(), OS::Windows);
        QCOMPARE(GetOSName(), std::string("Debian GNU/Linux 12 (\"bookworm\")"));
        QCOMPARE(QString::fromStdString(GetOSBuildNumber()), release);
        QCOMPARE(QString::fromStdString(GetOSKernelVersion()), kernel);
        QCOMPARE(QString::fromStdString(GetOSMajorVersion()), major);
        QCOMPARE(QString::fromStdString(GetOSMinorVersion()), minor);
        QVERIFY(!IsWine());
        QCOMPARE(std::string(GetWineVersion()), std::string());
        QCOMPARE(std::string(GetWineHostOs()), std::string());
    }

    void osNameFallbacks()
    {
        write("/usr/lib/os-release", "NAME=Plain\n");
        QCOMPARE(GetOSName(), std::string("Plain"));
        // With both files present the one in /etc wins, and single quotes are removed like double
        // ones. The changed answer also shows that the name is read again on each call.
        write("/etc/os-release", "ID=x\nNAME='Quoted Name'\n");
        QCOMPARE(GetOSName(), std::string("Quoted Name"));
        QDir(root()).removeRecursively();
        QCOMPARE(GetOSName(), std::string());
        // When uname fails the text answers are empty, but bitness has no empty value and falls
        // back to x32.
        m_source->unameWorks = false;
        QCOMPARE(GetOSKernelVersion(), std::string());
        QCOMPARE(GetMachineName(), std::string());
        QCOMPARE(GetOSBitness(), Bitness::x32);
    }

    void bitnessAndSession()
    {
        QCOMPARE(GetOSBitness(), Bitness::x64);
        m_source->unameInfo.machine = "i686";
        QCOMPARE(GetOSBitness(), Bitness::x32);
        // A 64-bit machine name need not contain "64" after an x86 prefix, so aarch64 is covered
        // separately.
        m_source->unameInfo.machine = "aarch64";
        QCOMPARE(GetOSBitness(), Bitness::x64);
        // The process is measured by its pointer size, not by the machine name, so the i686 and
        // aarch64 settings above have no effect on it.
        QCOMPARE(int(GetProcessBitness()), int(sizeof(void *) * 8));

        QCOMPARE(GetUsername(), std::string("player"));
        QVERIFY(!IsRemoteSession());
        m_source->env["SSH_CONNECTION"] = "10.0.0.1 5000 10.0.0.2 22";
        QVERIFY(IsRemoteSession());
    }

    void wine()
    {
        m_source->wine = true;
        // An adapter and a full display fixture are supplied on purpose: the empty lists below
        // then show that the answers are withheld under Wine, not that there was nothing to find.
        m_source->interfaces = {{"eth0", {1, 2, 3, 4, 5, 6}, false}};
        writeDisplayFixture();
        write("/proc/meminfo", "MemTotal:       16303428 kB\n");
        QVERIFY(IsWine());
        QCOMPARE(GetOSType(), OS::Wine);
        QCOMPARE(std::string(GetWineVersion()), std::string("8.0.2"));
        QCOMPARE(std::string(GetWineHostOs()), std::string("Darwin 22.6.0"));
        QVERIFY(GetOSName().empty());
        QVERIFY(GetOSMajorVersion().empty());
        QVERIFY(GetOSMinorVersion().empty());
        QVERIFY(GetOSBuildNumber().empty());
        QVERIFY(GetOSKernelVersion().empty());
        QVERIFY(GetNetworkAdapterInfo().empty());
        QVERIFY(GetGPUInfo().empty());
        QVERIFY(GetMonitorsInfo().empty());
        QCOMPARE(GetD3DHighestSupport(), std::string("NONE"));
        // Identity and memory are still read.
        QCOMPARE(GetMachineName(), std::string("orvan-box"));
        QCOMPARE(GetTotalMemory(), 16303428ull * 1024);
        // The count does not go through the monitor list, so it still sees the two connected
        // connectors although GetMonitorsInfo is empty.
        QCOMPARE(GetMonitorCount(), 2u);
    }

    void wineAnswersAreCachedOnceFound()
    {
        // Without the C library nothing is cached: the next call asks again.
        m_source->haveLibrary = false;
        m_source->wine = true;
        QVERIFY(!IsWine());
        QCOMPARE(std::string(GetWineVersion()), std::string());
        m_source->haveLibrary = true;
        QVERIFY(IsWine());
        const char *version = GetWineVersion();
        QCOMPARE(std::string(version), std::string("8.0.2"));
        // Turning Wine off in the source would change a fresh answer. The calls below must still
        // give the one kept from before.
        m_source->wine = false;
        QVERIFY(IsWine());
        // QCOMPARE compares the characters of C strings, so this also reads through the pointer
        // taken earlier, which has to stay valid.
        QCOMPARE(GetWineVersion(), version);
    }

    void realWineLookup()
    {
        setSystemSource(nullptr);
        QVERIFY(!IsWine());
        // Callers build a std::string from the result, which is undefined for a null pointer, so
        // "not Wine" has to be an empty string.
        QVERIFY(GetWineVersion() != nullptr);
        QCOMPARE(std::string(GetWineHostOs()), std::string());
    }

    void userLocaleLeavesC()
    {
        qputenv("LC_ALL", "C.UTF-8");
        // The locale is moved away from "C" first. Otherwise the check for "C" after the call
        // would pass even if GetUserLocale had left the locale alone.
        std::setlocale(LC_ALL, "C.UTF-8");
        QCOMPARE(GetUserLocale(), std::string("C.UTF-8"));
        QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), std::string("C"));
        qunsetenv("LC_ALL");
    }

    void machineGuidFromRegistry()
    {
        setSystemSource(nullptr); // the real registry, in the test's own store
        const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography");
        QVERIFY(Platform::Registry::setValue(key, "MachineGuid", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
        // The stored text is lower case and the result upper case. The bytes follow the order of
        // the text, so the first pair 0a is byte 0 and the last pair f9 is byte 15.
        QCOMPARE(GetMachineUuidString(), std::string("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
        const std::vector<std::uint8_t> bytes = GetMachineUuid();
        QCOMPARE(bytes.size(), std::size_t(16));
        QCOMPARE(int(bytes[0]), 0x0a);
        QCOMPARE(int(bytes[15]), 0xf9);

        // A value of the wrong type counts as missing: the number 42 must not come back as text.
        QVERIFY(Platform::Registry::setValue(key, "MachineGuid", 42, Platform::RegistryType::DWord));
        QCOMPARE(GetMachineUuidString(), std::string());
        QVERIFY(GetMachineUuid().empty());
        QVERIFY(Platform::Registry::removeValue(key, "MachineGuid"));
        QCOMPARE(GetMachineUuidString(), std::string());
    }

    void hardwareModel_data()
    {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QString>("model");
        QTest::newRow("both") << QByteArray("Orvan Systems\n") << QByteArray("OX-1\n") << "Orvan Systems [OX-1]";
        QTest::newRow("placeholder maker") << QByteArray("System manufacturer\n") << QByteArray("OX-1\n") << "OX-1";
        QTest::newRow("placeholder product") << QByteArray("Orvan Systems\n") << QByteArray("System Product Name\n")
                                             << "Orvan Systems";
        QTest::newRow("both placeholders") << QByteArray("System manufacturer") << QByteArray("System Product Name")
                                           << "";
        QTest::newRow("missing") << QByteArray() << QByteArray() << "";
    }
    void hardwareModel()
    {
        QFETCH(QByteArray, vendor);
        QFETCH(QByteArray, product);
        QFETCH(QString, model);
        // A null array means that the file is not created at all, which is how the "missing" row
        // differs from a file with empty contents.
        if (!vendor.isNull())
            write("/sys/class/dmi/id/sys_vendor", vendor);
        if (!product.isNull())
            write("/sys/class/dmi/id/product_name", product);
        QCOMPARE(QString::fromStdString(GetHardwareModel()), model);
    }

    void memory()
    {
        // No meminfo file exists yet, and the answer is 0. Since later calls return other values,
        // the total is not cached.
        QCOMPARE(GetTotalMemory(), 0ull);
        // MemTotal is not on the first line, so the probe has to search for the key. Its value is
        // in kB: 2048 becomes 2048 * 1024 bytes.
        write("/proc/meminfo", "MemFree:  100 kB\nMemTotal:   2048 kB\n");
        QCOMPARE(GetTotalMemory(), 2048ull * 1024);
        write("/proc/meminfo", "MemTotal: lots\n");
        QCOMPARE(GetTotalMemory(), 0ull);
    }

    void networkAdapters()
    {
        // Four of the seven entries survive. Both loopback entries go, and lo2 has a nonzero
        // address to show that the flag alone is enough; tun0 goes because it has no hardware
        // address.
        m_source->interfaces = {
            {"lo", {0, 0, 0, 0, 0, 0}, true},
            {"eth0", {0x00, 0x1a, 0x2b, 0x3c, 0xd4, 0xef}, false},
            {"tun0", {}, false},
            {"ib0", {0xa0, 0x00, 0x02, 0x20, 0xfe, 0x80, 0x00, 0x01}, false},
            {"{0123456789abcdef0123456789ABCDEF}", {1, 2, 3, 4, 5, 6}, false},
            {"we{ird}", {1, 2, 3, 4, 5, 7}, false},
            {"lo2", {1, 1, 1, 1, 1, 1}, true},
        };
        const std::vector<NetworkAdapterInfo> adapters = GetNetworkAdapterInfo();
        QCOMPARE(adapters.size(), std::size_t(4));
        QCOMPARE(adapters[0].name, std::string("eth0"));
        QCOMPARE(adapters[0].macAddress, std::string("00:1A:2B:3C:D4:EF"));
        QVERIFY(adapters[0].macAddressBytes == (std::vector<std::uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0xd4, 0xef}));
        QCOMPARE(adapters[0].uuid, std::string("eth0"));
        QVERIFY(adapters[0].uuidBytes.empty());
        // The eight address bytes of ib0 are cut to the first six, in the text and in the byte
        // list alike.
        QCOMPARE(adapters[1].macAddress, std::string("A0:00:02:20:FE:80"));
        QCOMPARE(adapters[1].macAddressBytes.size(), std::size_t(6));
        // A name that is fully enclosed in braces loses them to form the uuid, and its 32 hex
        // digits give 16 bytes. The case of the digits is kept.
        QCOMPARE(adapters[2].uuid, std::string("0123456789abcdef0123456789ABCDEF"));
        QCOMPARE(adapters[2].uuidBytes.size(), std::size_t(16));
        QCOMPARE(int(adapters[2].uuidBytes[15]), 0xef);
        // Braces inside the name are not an enclosing pair, so the name is used unchanged.
        QCOMPARE(adapters[3].uuid, std::string("we{ird}"));
    }

    void graphics()
    {
        writeDisplayFixture();
        const std::vector<GPUInfo> gpus = GetGPUInfo();
        QCOMPARE(gpus.size(), std::size_t(1));
        QCOMPARE(gpus[0].description, std::string("Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800]"));
        QCOMPARE(gpus[0].vendorId, 0x1002u);
        QCOMPARE(gpus[0].deviceId, 0x73bfu);
        QCOMPARE(gpus[0].revision, 0xc1u);
        QCOMPARE(gpus[0].videoMemory, 17163091968ull);
        QCOMPARE(gpus[0].driverVendor, std::string("amdgpu"));
        QCOMPARE(gpus[0].driverVersion, std::string("6.1.5"));
        QVERIFY(gpus[0].driverDate.empty());

        // The connector with a broken block is counted but not described.
        const std::vector<MonitorInfo> monitors = GetMonitorsInfo();
        QCOMPARE(monitors.size(), std::size_t(1));
        QCOMPARE(monitors[0].name, std::string("ORV 27Q"));
        QCOMPARE(monitors[0].horizontalResolution, 1920u);
        QCOMPARE(monitors[0].verticalResolution, 1080u);
        QCOMPARE(monitors[0].refreshRate, 144u);
        QCOMPARE(monitors[0].bitsPerColor, 8u);
        QCOMPARE(monitors[0].dpiScalingPercent, 0u);
        // DP-1 and Virtual-1 are connected and HDMI-A-1 is not, which makes two.
        QCOMPARE(GetMonitorCount(), 2u);
        QCOMPARE(GetD3DHighestSupport(), std::string("NONE"));
        QVERIFY(!GetMetalSupported());
        QCOMPARE(GetVulkanProperties().supported, 0);
        QVERIFY(GetVulkanProperties().highestVersion.empty());

        // The inventory is final once probed.
        write("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
        write("/sys/class/drm/card0-HDMI-A-1/edid", makeEdid("Late", {{14850, 1920, 280, 1080, 45}}));
        QCOMPARE(GetMonitorsInfo().size(), std::size_t(1));
        QCOMPARE(GetMonitorCount(), 3u); // asked on every call
    }

    void graphicsWithoutDevices()
    {
        // These calls find nothing, and that empty result must not be stored as the final
        // inventory.
        QVERIFY(GetGPUInfo().empty());
        QVERIFY(GetMonitorsInfo().empty());
        QCOMPARE(GetMonitorCount(), 0u);
        // Nothing was there to probe, so a later call looks again.
        writeDisplayFixture();
        QCOMPARE(GetGPUInfo().size(), std::size_t(1));
    }

    void edid_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("refresh");
        QTest::newRow("60 Hz") << makeEdid("A", {{14850, 1920, 280, 1080, 45}}) << true << 60u;
        // 148350000 / 2475000 is about 59.94, so the rate has to be rounded; cutting off the
        // fraction would give 59.
        QTest::newRow("rounded") << makeEdid("", {{14835, 1920, 280, 1080, 45}}) << true << 60u;
        QTest::newRow("bad checksum") << makeEdid("A", {{14850, 1920, 280, 1080, 45}}, false) << false << 0u;
        QTest::newRow("short") << makeEdid("A", {}).left(100) << false << 0u;
        QTest::newRow("no timings") << makeEdid("A", {}) << true << 0u;
        // The length is right and the checksum passes as well: 128 * 120 = 15360 is a multiple of
        // 256. The block must therefore be refused for its header.
        QTest::newRow("garbage") << QByteArray(128, 'x') << false << 0u;
    }
    void edid()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, valid);
        QFETCH(uint, refresh);
        MonitorInfo monitor;
        QCOMPARE(monitorFromEdid(block.toStdString(), &monitor), valid);
        QCOMPARE(monitor.refreshRate, refresh);
    }

    void processor()
    {
        // The vendor text fills exactly the twelve bytes of the CPUID registers, so the padding
        // space at the end has to be trimmed.
        m_source->setVendor("OrvanVendor ");
        m_source->setBrand("   Orvan Test CPU @ 3.00GHz");
        m_source->leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
        // Bit 29 of the fourth register marks 64-bit support and is what makes the processor x64.
        m_source->leaves[0x80000001u] = {0, 0, 0, 1u << 29};
        // The lowest four bits give stepping 3 and the next four give model 5. The higher digit a,
        // the extended model, is not added to it.
        m_source->leaves[1] = {0x000a0653u, 0, 0, 0};
        CPUInfo cpu = GetCPUInfo();
        QCOMPARE(cpu.vendor, std::string("OrvanVendor"));
        QCOMPARE(cpu.brand, std::string("Orvan Test CPU @ 3.00GHz"));
        QCOMPARE(cpu.bitness, Bitness::x64);
        QCOMPARE(cpu.stepping, 3);
        QCOMPARE(cpu.model, 5);
        QCOMPARE(cpu.logicalCoreCount, 8u);

        // Fewer extended leaves: no brand; without 0x80000001 also x32.
        m_source->leaves[0x80000000u].eax = 0x80000003u;
        cpu = GetCPUInfo();
        QVERIFY(cpu.brand.empty());
        QCOMPARE(cpu.bitness, Bitness::x64);
        m_source->leaves[0x80000000u].eax = 0x80000000u;
        QCOMPARE(GetCPUInfo().bitness, Bitness::x32);
        m_source->setVendor("OrvanVendor ", 0);
        cpu = GetCPUInfo();
        QCOMPARE(cpu.model, 0);
        QCOMPARE(cpu.stepping, 0);
    }

    void virtualMachine_data()
    {
        QTest::addColumn<QString>("signature"); // empty: no hypervisor bit
        QTest::addColumn<bool>("guestLeaves");
        QTest::addColumn<int>("slowRounds");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hyperVGuest");
        QTest::addColumn<bool>("timing");
        QTest::addColumn<bool>("suspected");
        QTest::newRow("bare metal") << "" << false << 0 << "" << false << false << false;
        QTest::newRow("bare metal, slow") << "" << false << 900 << "" << false << true << true;
        // The verdict needs more than half of 1024 rounds to be slow, so 512 is still normal and
        // 513 is not.
        QTest::newRow("half slow") << "" << false << 512 << "" << false << false << false;
        QTest::newRow("just over half") << "" << false << 513 << "" << false << true << true;
        QTest::newRow("other hypervisor") << "KVMKVMKVM\0\0\0" << false << 0 << "KVMKVMKVM" << false << false << true;
        // A host with Hyper-V turned on reports this signature too, so the name alone must not
        // raise suspicion. The next row adds the leaf that tells a guest apart.
        QTest::newRow("hyper-v host") << "Microsoft Hv" << false << 0 << "Microsoft Hv" << false << false << false;
        QTest::newRow("hyper-v guest") << "Microsoft Hv" << true << 0 << "Microsoft Hv" << true << false << true;
    }
    void virtualMachine()
    {
        QFETCH(QString, signature);
        QFETCH(bool, guestLeaves);
        QFETCH(int, slowRounds);
        QFETCH(QString, name);
        QFETCH(bool, hyperVGuest);
        QFETCH(bool, timing);
        QFETCH(bool, suspected);
        m_source->slowRounds = slowRounds;
        if (!signature.isEmpty()) {
            // The table text ends at its first zero byte, so "KVMKVMKVM" arrives with nine
            // characters and is padded to the twelve that the signature takes up.
            const QByteArray bytes = signature.toLatin1().leftJustified(12, '\0', true);
            m_source->setHypervisor(bytes.constData());
        }
        if (guestLeaves)
            m_source->leaves[0x40000081u] = {0, 0, 0, 4};
        QCOMPARE(HasHypervisorBit(), !signature.isEmpty());
        QCOMPARE(QString::fromStdString(GetHypervisorName()), name);
        QCOMPARE(IsHyperVGuestOS(), hyperVGuest);
        QCOMPARE(HasVMExecutionTiming(), timing);
        QCOMPARE(IsSuspectedVM(), suspected);
        // The timing verdict is kept for the rest of the process.
        m_source->slowRounds = timing ? 0 : 1024;
        QCOMPARE(HasVMExecutionTiming(), timing);
    }

    void cachesFilledOnceAcrossThreads()
    {
        m_source->wine = true;
        m_source->slowRounds = 600;
        std::vector<const char *> versions(8);
        std::vector<int> verdicts(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the loop goes on changing it. Each thread
            // writes to its own element, so the vectors need no lock.
            threads.emplace_back([i, &versions, &verdicts] {
                versions[i] = GetWineVersion();
                verdicts[i] = HasVMExecutionTiming();
            });
        }
        // All threads are joined before the first check, because a failing QCOMPARE leaves the
        // function and destroying a joinable std::thread ends the program.
        for (std::thread &t : threads)
            t.join();
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(versions[i], versions[0]);
            QCOMPARE(verdicts[i], 1);
        }
        // One measurement is 1024 rounds of two reads. A second thread measuring again would push
        // the count beyond 2048.
        QCOMPARE(m_source->reads, std::size_t(2048)); // the timing test ran once
    }

    void timingCycles()
    {
        // The counter crosses the 32-bit limit between the two reads. The difference 0x100000010 -
        // 0xfffffff0 = 0x20 must come out right all the same.
        m_source->counter = {0xfffffff0ull, 0x100000010ull};
        QCOMPARE(GetTimingCycles(), 0x20u);
        m_source->counter = {1000, 1250};
        QCOMPARE(GetTimingCycles(), 250u);
    }

    void realProcessor()
    {
        // The machine's own source, with its counter reads counted.
        struct CountingSource : SystemSource
        {
            // Mutable because the overridden read function is const.
            mutable std::size_t reads = 0;
            std::uint64_t readTimeStampCounter() const override
            {
                ++reads;
                return SystemSource::readTimeStampCounter();
            }
        };
        const auto source = std::make_shared<CountingSource>();
        setSystemSource(source);
#if defined(__x86_64__)
        const CPUInfo cpu = GetCPUInfo();
        QVERIFY(!cpu.vendor.empty());
        QCOMPARE(cpu.bitness, Bitness::x64);
        QVERIFY(cpu.logicalCoreCount > 0);
        // The timing verdict is measured on the real counter once (1024
        // rounds of two reads) and then kept without reading it again.
        const bool timing = HasVMExecutionTiming();
        QCOMPARE(source->reads, std::size_t(2048));
        QCOMPARE(HasVMExecutionTiming(), timing);
        QCOMPARE(source->reads, std::size_t(2048));
        // Slow timing alone makes the machine a suspected virtual machine.
        if (timing)
            QVERIFY(IsSuspectedVM());
#else
        QSKIP("CPUID is an x86 instruction");
#endif
    }
};

ORVAN_TEST_MAIN(tst_Probes)
#include "tst_probes.moc"
