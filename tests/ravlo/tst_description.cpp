/*
 * Checks the description of a system in its two forms, the protobuf message from
 * ravlo_proto::GetData() and the named tree from buildRavloData(), against one known fixture.
 * Before each test, init() rebuilds the files and installs a new FakeSource; a test then changes
 * m_source or the files before it asks for a description. Expected values therefore trace back to
 * init() or to the defaults in FakeSource. One test drops the fake and describes the live machine,
 * and the last looks at the tree that RetrieveRavloData() keeps.
 */
#include "fakesource.h"
#include "common/orvantest.h"
#include "ravlo/ravlo_p.h"
#include "ravlo/ravloproto.h"

using namespace Ravlo;

namespace {

// The node at a "/"-separated path of names below root ("OS/WINE").
const SubItem *findNode(const SubItem &root, const std::string &path)
{
    const SubItem *node = &root;
    std::size_t pos = 0;
    // For "OS/WINE" the rounds take "OS" from 0 and "WINE" from 3, then pos is 8 and past the size
    // of 7. An empty path skips the loop and gives the root itself.
    while (pos <= path.size() && !path.empty()) {
        // The last name has no slash after it, so the npos result is cut to the end of the path.
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string name = path.substr(pos, end - pos);
        const SubItem *next = nullptr;
        // The first child of that name wins; later siblings with the same name, such as a second
        // MONITOR, must be reached by index.
        for (const SubItem &child : node->subItems) {
            if (child.name == name) {
                next = &child;
                break;
            }
        }
        if (!next)
            return nullptr;
        node = next;
        pos = end + 1;
    }
    return node;
}

// Keeps the order of the fields, so comparing the result with a list checks their sequence as well
// as their presence.
QStringList keys(const SubItem &node)
{
    QStringList result;
    for (const DataField &field : node.dataFields)
        result << QString::fromStdString(field.key);
    return result;
}

QStringList childNames(const SubItem &node)
{
    QStringList result;
    for (const SubItem &child : node.subItems)
        result << QString::fromStdString(child.name);
    return result;
}

// The two marker texts separate a missing node or field from a field whose value is empty, and
// show in the failure output which one was missing.
std::string field(const SubItem &root, const std::string &path, const std::string &key)
{
    const SubItem *node = findNode(root, path);
    if (!node)
        return "<no node>";
    for (const DataField &f : node->dataFields) {
        if (f.key == key)
            return f.value;
    }
    return "<no field>";
}

} // namespace

class tst_Description : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Shared with the installed source, so a test can still alter the answers after init(), as the
    // Wine tests do.
    std::shared_ptr<FakeSource> m_source;

    void write(const QString &path, const QByteArray &contents) { writeFixture(m_root.path(), path, contents); }

private slots:
    // Qt Test calls this before every test function, which undoes whatever the previous one
    // removed or switched.
    void init()
    {
        QDir(m_root.path()).removeRecursively();
        // The removal takes the root folder along with its contents, so it has to be created
        // again.
        QDir().mkpath(m_root.path());
        m_source = std::make_shared<FakeSource>(m_root.path());
        FakeSource &s = *m_source;
        s.registry["MachineGuid"] = "00112233-4455-6677-8899-aabbccddeeff";
        s.interfaces = {{"eth0", {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}, false},
                        {"wlan0", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, false}};
        s.setVendor("OrvanVendor ");
        s.setBrand("Orvan Test CPU");
        // EAX of this leaf names the highest extended leaf, which puts the brand leaves 0x80000002
        // to 0x80000004 within the supported range.
        s.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
        // Bit 29 of EDX is the long mode flag, the source of the 64-bit processor expected below.
        s.leaves[0x80000001u] = {0, 0, 0, 1u << 29};
        // The low four bits hold the stepping, 2, and the next four the model, 7.
        s.leaves[1] = {0x00000072u, 0, 0, 0};
        // Comes after the assignment to leaf 1, which would otherwise wipe the hypervisor bit.
        // Nine letters, two written nulls and the terminator make up the twelve bytes that are
        // read.
        s.setHypervisor("KVMKVMKVM\0\0");
        write("/etc/os-release", "PRETTY_NAME=\"Orvan Linux 3\"\n");
        write("/proc/meminfo", "MemTotal: 4096 kB\n");
        write("/sys/class/dmi/id/sys_vendor", "Orvan Systems\n");
        write("/sys/class/dmi/id/product_name", "OX-1\n");
        write("/sys/class/drm/card0/device/vendor", "0x10de\n");
        write("/sys/class/drm/card0/device/device", "0x2484\n");
        write("/sys/class/drm/card0/device/uevent", "DRIVER=nvidia\n");
        for (const char *connector : {"DP-1", "DP-2"}) {
            const QString dir = QStringLiteral("/sys/class/drm/card0-%1/").arg(QLatin1String(connector));
            write(dir + "status", "connected\n");
            // The refresh rate follows from the timing: 148,500,000 Hz over (1920 + 280) * (1080 +
            // 45) = 2,475,000 pixels is 60 per second.
            write(dir + "edid", makeEdid(QByteArray("Screen ") + connector, {{14850, 1920, 280, 1080, 45}}));
        }
        setSystemSource(m_source);
    }
    // Runs once after the last test and takes the fake out of use before the temporary folder goes
    // away.
    void cleanupTestCase() { setSystemSource(nullptr); }

    void messageFromProbes()
    {
        const platform::Information info = ravlo_proto::GetData();
        QCOMPARE(info.version().major(), 1u);
        QCOMPARE(info.version().minor(), 1u);
        QCOMPARE(info.version().patch(), 9u);
        QVERIFY(info.version().prerelease().empty());
        QVERIFY(info.has_timestamp());
        QCOMPARE(info.timestamp().nanos(), 0);
        // The wide margin checks that the value is the current time in seconds without depending
        // on how fast the test runs.
        QVERIFY(qAbs(info.timestamp().seconds() - QDateTime::currentSecsSinceEpoch()) < 3600);
        QCOMPARE(info.process_bitness(), sizeof(void *) == 8 ? platform::BITNESS_64 : platform::BITNESS_32);

        const platform::OS &os = info.os();
        // The Linux texts of the fixture do not affect the type: without Wine's exports it is
        // WINDOWS, and messageUnderWine() gets WINE from the same files.
        QCOMPARE(os.type(), platform::OS::WINDOWS);
        QCOMPARE(os.name(), std::string("Orvan Linux 3"));
        QCOMPARE(os.bitness(), platform::BITNESS_64);
        // The version parts come from the release text "6.1.0-18-amd64": 6, 1, the pair "6.1" and,
        // as build number, the whole text.
        QCOMPARE(os.major_version(), std::string("6"));
        QCOMPARE(os.minor_version(), std::string("1"));
        QCOMPARE(os.build_number(), std::string("6.1.0-18-amd64"));
        QCOMPARE(os.kernel_version(), std::string("6.1"));
        QCOMPARE(os.username(), std::string("player"));
        QVERIFY(!os.is_remote_session());
        QVERIFY(!os.graphics_apis().metal_supported());
        QVERIFY(!os.graphics_apis().vulkan_supported());
        QVERIFY(os.graphics_apis().vulkan_highest_supported_version().empty());
        QCOMPARE(os.graphics_apis().d3d_highest_supported_version(), std::string("NONE"));
        // The Wine part is present even though nothing was found; only its texts are empty.
        QVERIFY(os.has_wine());
        QVERIFY(os.wine().version().empty());

        const platform::Machine &m = info.machine();
        QCOMPARE(m.name(), std::string("orvan-box"));
        // Joined from the two DMI files, without their line ends.
        QCOMPARE(m.model(), std::string("Orvan Systems [OX-1]"));
        // The sixteen raw bytes stand in the order of the text. The explicit length is needed
        // because the first byte is zero and would end a plain literal.
        QCOMPARE(m.uuid(), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
        QCOMPARE(m.total_memory(), qint64(4096) * 1024);
        QCOMPARE(m.monitor_count(), 2);
        QCOMPARE(m.cpu().bitness(), platform::BITNESS_64);
        QCOMPARE(m.cpu().logical_core_count(), 8);
        QCOMPARE(m.cpu().brand(), std::string("Orvan Test CPU"));
        // The padding space that filled the twelve vendor characters is gone.
        QCOMPARE(m.cpu().vendor(), std::string("OrvanVendor"));
        QCOMPARE(m.cpu().model(), 7);
        QCOMPARE(m.cpu().stepping(), 2);
        QVERIFY(m.vm().is_suspected_vm());
        QVERIFY(m.vm().has_hypervisor_bit());
        QCOMPARE(m.vm().hypervisor_name(), std::string("KVMKVMKVM"));
        QVERIFY(!m.vm().is_hypervisor_guest_os());
        // With slowRounds at 0 each fake round takes 10 cycles, so the suspicion rests on the
        // CPUID answers and not on timing.
        QVERIFY(!m.vm().has_vm_execution_timing());

        QCOMPARE(m.monitors_size(), 2);
        QCOMPARE(m.monitors(0).name(), std::string("Screen DP-1"));
        QCOMPARE(m.monitors(1).name(), std::string("Screen DP-2"));
        QCOMPARE(m.monitors(0).horizontal_resolution(), 1920);
        QCOMPARE(m.monitors(0).refresh_rate(), 60);
        QCOMPARE(m.gpus_size(), 1);
        // The fixture holds the ids as hexadecimal text with a prefix, while the message carries
        // numbers.
        QCOMPARE(m.gpus(0).vendor_id(), 0x10de);
        QCOMPARE(m.gpus(0).device_id(), 0x2484);
        QCOMPARE(m.gpus(0).driver().vendor(), std::string("nvidia"));
        QCOMPARE(m.network_adapters_size(), 2);
        QCOMPARE(m.network_adapters(0).name(), std::string("eth0"));
        QCOMPARE(m.network_adapters(0).mac_address(), std::string("\x02\x42\xac\x11\x00\x02", 6));
        QVERIFY(m.network_adapters(0).uuid().empty()); // not a GUID text

        // Round trip through the wire form.
        platform::Information parsed;
        QVERIFY(parsed.ParseFromString(info.SerializeAsString()));
        QCOMPARE(parsed.machine().monitors(1).name(), std::string("Screen DP-2"));
    }

    void messageUnderWine()
    {
        // The only change from the full fixture, so every difference below comes from finding the
        // Wine exports.
        m_source->wine = true;
        const platform::Information info = ravlo_proto::GetData();
        QCOMPARE(info.os().type(), platform::OS::WINE);
        QVERIFY(info.os().name().empty());
        QCOMPARE(info.os().wine().version(), std::string("8.0.2"));
        // The system name and release that wineHost() writes through its two pointers, joined by a
        // space.
        QCOMPARE(info.os().wine().host_os(), std::string("Darwin 22.6.0"));
        // The card and interfaces are still in the fixture but are left out under Wine, whereas
        // the monitors are still counted.
        QCOMPARE(info.machine().gpus_size(), 0);
        QCOMPARE(info.machine().network_adapters_size(), 0);
        QCOMPARE(info.machine().monitor_count(), 2);
    }

    void wireForm()
    {
        // Unset fields take no bytes at all.
        QCOMPARE(platform::Information().ByteSizeLong(), std::size_t(0));

        platform::OS os;
        os.set_type(platform::OS::WINDOWS);
        // A tag is the field number times 8 plus the wire type: 0x08 is field 1 as a varint,
        // followed by the value 1. Pinning the bytes catches a renumbered field, which a round
        // trip would miss.
        QCOMPARE(os.SerializeAsString(), std::string("\x08\x01", 2));

        // An empty Wine part is still written, as an empty field 12.
        os.mutable_wine();
        QCOMPARE(os.SerializeAsString(), std::string("\x08\x01\x62\x00", 4));

        platform::Information info;
        info.set_process_bitness(platform::BITNESS_32);
        QCOMPARE(info.SerializeAsString(), std::string("\x18\x01", 2));

        platform::Machine machine;
        machine.add_monitors()->set_refresh_rate(60);
        machine.add_monitors()->set_refresh_rate(144);
        // Each monitor is field 8 with a length (0x42), holding field 5 (0x28). 60 fits into one
        // byte, 0x3c; 144 needs two, 0x90 0x01, so the second length is 3.
        QCOMPARE(machine.SerializeAsString(), std::string("\x42\x02\x28\x3c\x42\x03\x28\x90\x01", 9));
    }

    void dataTree()
    {
        const RavloData data = buildRavloData("orvanlauncher", "2.4.0");
        const SubItem &root = data.root;
        QCOMPARE(root.name, std::string("DATA"));
        QVERIFY(root.dataFields.empty());
        QCOMPARE(childNames(root), (QStringList{"APPLICATION", "PROCESS", "OS", "MACHINE"}));
        QCOMPARE(field(root, "APPLICATION", "NAME"), std::string("orvanlauncher"));
        QCOMPARE(field(root, "APPLICATION", "VERSION"), std::string("2.4.0"));
        QCOMPARE(keys(*findNode(root, "PROCESS")), (QStringList{"VERSION", "TIMESTAMP", "BITNESS"}));
        QCOMPARE(field(root, "PROCESS", "VERSION"), std::string("1.1.9"));
        // Only the shape is checked, since the time itself changes with each run.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(field(root, "PROCESS", "TIMESTAMP"))).hasMatch());
        QCOMPARE(field(root, "PROCESS", "BITNESS"), std::string(sizeof(void *) == 8 ? "x64" : "x32"));

        QCOMPARE(keys(*findNode(root, "OS")),
                 (QStringList{"TYPE", "NAME", "BITNESS", "MAJOR_VERSION", "MINOR_VERSION", "BUILD_NUMBER",
                              "KERNEL_VERSION", "USERNAME", "USER_LOCALE", "IS_REMOTE_SESSION"}));
        QCOMPARE(childNames(*findNode(root, "OS")), (QStringList{"GRAPHICS_APIS", "WINE"}));
        QCOMPARE(field(root, "OS", "TYPE"), std::string("Windows"));
        QCOMPARE(field(root, "OS", "BITNESS"), std::string("x64"));
        QCOMPARE(field(root, "OS", "IS_REMOTE_SESSION"), std::string("NO"));
        QCOMPARE(field(root, "OS/GRAPHICS_APIS", "METAL_SUPPORTED"), std::string("NO"));
        // The tree tells "NO" from "UNKNOWN", where the message has false for both Metal and
        // Vulkan.
        QCOMPARE(field(root, "OS/GRAPHICS_APIS", "VULKAN_SUPPORTED"), std::string("UNKNOWN"));
        QCOMPARE(field(root, "OS/GRAPHICS_APIS", "D3D_HIGHEST_SUPPORT"), std::string("NONE"));
        // The marker texts of field() would fail here, so this also proves that the field exists.
        QCOMPARE(field(root, "OS/WINE", "VERSION"), std::string());
        QCOMPARE(field(root, "OS/WINE", "HOST_OS"), std::string());

        QCOMPARE(childNames(*findNode(root, "MACHINE")),
                 (QStringList{"CPU", "VM", "MONITORS", "GPUS", "NETWORK_ADAPTERS"}));
        // The tree writes the identifier as text again, in upper case although the registry value
        // is lower case.
        QCOMPARE(field(root, "MACHINE", "UUID"), std::string("00112233-4455-6677-8899-AABBCCDDEEFF"));
        // 4096 kB times 1024, as a decimal number of bytes.
        QCOMPARE(field(root, "MACHINE", "TOTAL_MEMORY"), std::string("4194304"));
        QCOMPARE(field(root, "MACHINE", "MONITOR_COUNT"), std::string("2"));
        QCOMPARE(field(root, "MACHINE/CPU", "BITNESS"), std::string("x64"));
        QCOMPARE(field(root, "MACHINE/CPU", "MODEL"), std::string("7"));
        QCOMPARE(field(root, "MACHINE/VM", "IS_SUSPECTED_VM"), std::string("YES"));
        QCOMPARE(field(root, "MACHINE/VM", "HYPERVISOR_NAME"), std::string("KVMKVMKVM"));
        QCOMPARE(childNames(*findNode(root, "MACHINE/MONITORS")), (QStringList{"MONITOR", "MONITOR"}));
        // Reached by index because a path would stop at the first MONITOR.
        QCOMPARE(findNode(root, "MACHINE/MONITORS")->subItems[1].dataFields[0].value, std::string("Screen DP-2"));
        // 0x10de in decimal; the tree does not keep the hexadecimal form of the file.
        QCOMPARE(field(root, "MACHINE/GPUS/GPU", "VENDOR_ID"), std::string("4318"));
        QCOMPARE(field(root, "MACHINE/GPUS/GPU/DRIVER", "VENDOR"), std::string("nvidia"));
        QCOMPARE(keys(*findNode(root, "MACHINE/GPUS/GPU/DRIVER")), (QStringList{"DATE", "VENDOR", "VERSION"}));
        QCOMPARE(field(root, "MACHINE/NETWORK_ADAPTERS/ADAPTER", "MAC_ADDRESS"), std::string("02:42:AC:11:00:02"));
    }

    void dataTreeOfAnEmptyMachine()
    {
        m_source->wine = true;
        // The source still points at this folder, so file lookups now find nothing. This is what
        // empties the monitors, which Wine alone leaves in place.
        QDir(m_root.path()).removeRecursively();
        const RavloData data = buildRavloData("", "");
        QCOMPARE(field(data.root, "OS", "TYPE"), std::string("Wine"));
        QCOMPARE(field(data.root, "OS", "NAME"), std::string());
        QCOMPARE(field(data.root, "OS/WINE", "VERSION"), std::string("8.0.2"));
        // The group nodes stay in the tree when they have no entries, so readers can rely on
        // finding them.
        QVERIFY(findNode(data.root, "MACHINE/MONITORS")->subItems.empty());
        QVERIFY(findNode(data.root, "MACHINE/GPUS")->subItems.empty());
        QVERIFY(findNode(data.root, "MACHINE/NETWORK_ADAPTERS")->subItems.empty());
        // A missing number is written as "0", while a missing text stays empty.
        QCOMPARE(field(data.root, "MACHINE", "TOTAL_MEMORY"), std::string("0"));
        QCOMPARE(field(data.root, "MACHINE", "MODEL"), std::string());
    }

    void realMachine()
    {
        // Undoes what init() installed, so the checks below can only state what holds on many
        // machines.
        setSystemSource(nullptr);
        const platform::Information info = ravlo_proto::GetData();
        platform::Information parsed;
        QVERIFY(parsed.ParseFromString(info.SerializeAsString())); // every text is UTF-8
        QCOMPARE(parsed.os().type(), platform::OS::WINDOWS);
        QVERIFY(!parsed.os().build_number().empty());
        QVERIFY(parsed.machine().total_memory() > 0);
        // A machine may have no identifier, but if there is one it must be the raw 16 bytes and
        // not its text.
        QVERIFY(parsed.machine().uuid().empty() || parsed.machine().uuid().size() == 16);
        for (const platform::Machine_NetworkAdapter &adapter : parsed.machine().network_adapters())
            QCOMPARE(adapter.mac_address().size(), std::size_t(6));
#if defined(__x86_64__)
        // The vendor text comes from CPUID, an x86 instruction, so it is required on that
        // processor family only.
        QVERIFY(!parsed.machine().cpu().vendor().empty());
#endif
    }

    void treeIsBuiltOnce()
    {
        // Must be the first call of RetrieveRavloData() in the process, because the first names
        // are kept. The other tests use buildRavloData() and so leave the kept tree alone.
        const RavloData &first = RetrieveRavloData("setuphost", "1.0");
        const RavloData &second = RetrieveRavloData("other", "2.0");
        // Compares addresses: both references must name one object, not two equal trees.
        QCOMPARE(&first, &second);
        QCOMPARE(field(second.root, "APPLICATION", "NAME"), std::string("setuphost"));
        QCOMPARE(field(second.root, "APPLICATION", "VERSION"), std::string("1.0"));
        QVERIFY(first.timestamp.year > 100);
    }
};

ORVAN_TEST_MAIN(tst_Description)
#include "tst_description.moc"
