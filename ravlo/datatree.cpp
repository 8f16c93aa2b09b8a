// The whole machine description as one tree of named texts, built once.

#include "ravlo/ravlo_p.h"

#include <ctime>

namespace Ravlo {

namespace {

// Runs the probes one after another, keeps their results in locals, and then converts them to text
// for nested SubItem nodes under a DATA root. Lists of monitors, graphics adapters and network
// adapters become child nodes first, so they can be moved into the MACHINE branch.
// RetrieveRavloData is the caching entry point, while each direct call of buildRavloData probes
// and builds again. Numbers are written in decimal and flags as YES or NO, so a reader of the tree
// deals with text alone.
std::string yesNo(bool value)
{
    return value ? "YES" : "NO";
}

// Three-state flag: 1 is YES, 2 is NO, and every other value, zero included, reads as UNKNOWN.
std::string vulkanText(std::int32_t supported)
{
    return supported == 1 ? "YES" : supported == 2 ? "NO" : "UNKNOWN";
}

template <typename Number>
std::string decimal(Number value)
{
    return std::to_string(value);
}

// Takes its parts by value and moves them in, so the finished node owns its whole subtree. Leaves
// omit the children argument.
SubItem node(std::string name, std::vector<DataField> fields, std::vector<SubItem> children = {})
{
    SubItem item;
    item.name = std::move(name);
    item.dataFields = std::move(fields);
    item.subItems = std::move(children);
    return item;
}

// Copies field by field without shifting any base: the month stays zero-based and the year counts
// from 1900, as struct tm and strftime expect. A year field of 100 therefore prints as 2000.
std::tm toTm(const TimeStamp &t)
{
    std::tm tm{};
    tm.tm_sec = t.second;
    tm.tm_min = t.minute;
    tm.tm_hour = t.hour;
    tm.tm_mday = t.dayOfMonth;
    tm.tm_mon = t.month;
    tm.tm_year = t.year;
    tm.tm_wday = t.dayOfWeek;
    tm.tm_yday = t.dayOfYear;
    tm.tm_isdst = t.isDaylightSaving;
    return tm;
}

} // namespace

// Takes a bit count. Callers cast a Bitness to an integer, so the enumerators' values must stay 32
// and 64 for the names to come out.
std::string bitnessName(std::int32_t bits)
{
    return bits == 32 ? "x32" : bits == 64 ? "x64" : "Unknown";
}

// The numbers must match the integer values of the OS enumerators, because buildRavloData casts
// its OS value before the call.
std::string osTypeName(std::int32_t type)
{
    switch (type) {
    case 1: return "Windows";
    case 2: return "macOS";
    case 3: return "Wine";
    default: return "Unknown";
    }
}

RavloData buildRavloData(std::string applicationName, std::string applicationVersion)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own buffer, so a concurrent time conversion elsewhere cannot
    // overwrite the result.
    localtime_r(&now, &local);
    // Positional initialisation: these values must follow the order in which TimeStamp declares
    // its fields.
    const TimeStamp stamp{local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon,
                          local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};

    // The getters run in this order, which is also the order of their side
    // effects (the display probe, the locale).
    const CPUInfo cpu = GetCPUInfo();
    // Outside Wine this is the call that fills the shared display inventory; the adapter and
    // Direct3D getters below then read the same one.
    const std::vector<MonitorInfo> monitors = GetMonitorsInfo();
    const std::vector<GPUInfo> gpus = GetGPUInfo();
    const std::vector<NetworkAdapterInfo> adapters = GetNetworkAdapterInfo();
    const VulkanProperties vulkan = GetVulkanProperties();
    const bool metal = GetMetalSupported();
    const std::string d3d = GetD3DHighestSupport();
    // Copies the text out of the C string the getter returns; the host text on the next line is
    // handled the same way.
    const std::string wineVersion = GetWineVersion();
    const std::string wineHost = GetWineHostOs();
    const OS osType = GetOSType();
    const std::string osName = GetOSName();
    const Bitness osBitness = GetOSBitness();
    const std::string major = GetOSMajorVersion();
    const std::string minor = GetOSMinorVersion();
    const std::string build = GetOSBuildNumber();
    const std::string kernel = GetOSKernelVersion();
    const std::string user = GetUsername();
    // Switches the process locale while it runs and leaves it at "C", so the steps after it,
    // strftime included, work in that locale.
    const std::string locale = GetUserLocale();
    const bool remote = IsRemoteSession();
    const Bitness cpuOsBitness = GetOSBitness();
    // Runs the timing measurement if nobody has yet; the HasVMExecutionTiming call below then
    // returns the stored verdict, so the two fields cannot disagree about timing.
    const bool suspectedVm = IsSuspectedVM();
    const bool hypervisor = HasHypervisorBit();
    const std::string hypervisorName = GetHypervisorName();
    const bool hyperVGuest = IsHyperVGuestOS();
    const bool timing = HasVMExecutionTiming();
    const std::string model = GetHardwareModel();
    const std::string machineName = GetMachineName();
    const std::string uuid = GetMachineUuidString();
    const std::uint64_t memory = GetTotalMemory();
    // Counts connected connectors afresh instead of taking the size of the monitor list. The count
    // can be larger, since a connected monitor with no usable EDID has no entry in that list.
    const std::uint32_t monitorCount = GetMonitorCount();

    char timeText[64] = {};
    const std::tm tm = toTm(stamp);
    // Gives "year-month-day hours:minutes:seconds", 19 characters for a four-digit year, well
    // within the buffer.
    std::strftime(timeText, sizeof timeText, "%F %T", &tm);

    std::vector<SubItem> monitorItems;
    for (const MonitorInfo &m : monitors) {
        monitorItems.push_back(node("MONITOR", {{"NAME", m.name},
                                                {"HORIZONTAL_RES", decimal(m.horizontalResolution)},
                                                {"VERTICAL_RES", decimal(m.verticalResolution)},
                                                {"BITS_PER_COLOR", decimal(m.bitsPerColor)},
                                                {"REFRESH_RATE", decimal(m.refreshRate)},
                                                {"DPI_SCALING_PERCENT", decimal(m.dpiScalingPercent)}}));
    }
    std::vector<SubItem> gpuItems;
    for (const GPUInfo &g : gpus) {
        // The identifiers appear in decimal, not in the usual hexadecimal: a vendor of 0x1234 is
        // written as 4660.
        gpuItems.push_back(node("GPU",
                                {{"DESCRIPTION", g.description},
                                 {"VENDOR_ID", decimal(g.vendorId)},
                                 {"DEVICE_ID", decimal(g.deviceId)},
                                 {"REVISION", decimal(g.revision)},
                                 {"VIDEO_MEMORY", decimal(g.videoMemory)}},
                                {node("DRIVER", {{"DATE", g.driverDate},
                                                 {"VENDOR", g.driverVendor},
                                                 {"VERSION", g.driverVersion}})}));
    }
    std::vector<SubItem> adapterItems;
    for (const NetworkAdapterInfo &a : adapters)
        adapterItems.push_back(node("ADAPTER", {{"NAME", a.name}, {"MAC_ADDRESS", a.macAddress}, {"UUID", a.uuid}}));

    // A 64-bit system can only run on a 64-bit processor, so it settles the answer; otherwise the
    // CPUID result decides.
    const std::string cpuBitness = cpuOsBitness == Bitness::x64
        ? std::string("x64")
        : bitnessName(std::int32_t(cpu.bitness));

    RavloData data;
    data.timestamp = stamp;
    // Consumers find values by these node and field names and by their nesting, so renaming or
    // moving one changes the format. The three list nodes are present even when their lists are
    // empty.
    data.root = node(
        "DATA", {},
        {node("APPLICATION", {{"NAME", applicationName}, {"VERSION", applicationVersion}}),
         node("PROCESS", {{"VERSION", GetRavloVersion()},
                          {"TIMESTAMP", timeText},
                          {"BITNESS", bitnessName(std::int32_t(GetProcessBitness()))}}),
         node("OS",
              {{"TYPE", osTypeName(std::int32_t(osType))},
               {"NAME", osName},
               {"BITNESS", bitnessName(std::int32_t(osBitness))},
               {"MAJOR_VERSION", major},
               {"MINOR_VERSION", minor},
               {"BUILD_NUMBER", build},
               {"KERNEL_VERSION", kernel},
               {"USERNAME", user},
               {"USER_LOCALE", locale},
               {"IS_REMOTE_SESSION", yesNo(remote)}},
              {node("GRAPHICS_APIS", {{"METAL_SUPPORTED", yesNo(metal)},
                                      {"VULKAN_SUPPORTED", vulkanText(vulkan.supported)},
                                      {"VULKAN_HIGHEST_SUPPORT", vulkan.highestVersion},
                                      {"D3D_HIGHEST_SUPPORT", d3d}}),
               node("WINE", {{"VERSION", wineVersion}, {"HOST_OS", wineHost}})}),
         node("MACHINE",
              {{"MODEL", model},
               {"NAME", machineName},
               {"UUID", uuid},
               {"TOTAL_MEMORY", decimal(memory)},
               {"MONITOR_COUNT", decimal(monitorCount)}},
              {node("CPU", {{"BITNESS", cpuBitness},
                            {"LOGICAL_CORE_COUNT", decimal(cpu.logicalCoreCount)},
                            {"BRAND", cpu.brand},
                            {"VENDOR", cpu.vendor},
                            {"MODEL", decimal(cpu.model)},
                            {"STEPPING", decimal(cpu.stepping)}}),
               node("VM", {{"IS_SUSPECTED_VM", yesNo(suspectedVm)},
                           {"HAS_HYPERVISOR_BIT", yesNo(hypervisor)},
                           {"HYPERVISOR_NAME", hypervisorName},
                           {"IS_HYPERV_GUEST_OS", yesNo(hyperVGuest)},
                           {"HAS_VM_EXECUTION_TIMING", yesNo(timing)}}),
               node("MONITORS", {}, std::move(monitorItems)),
               node("GPUS", {}, std::move(gpuItems)),
               node("NETWORK_ADAPTERS", {}, std::move(adapterItems))})});
    return data;
}

// The first call's name and version are the ones stored; later calls get the same tree and their
// arguments have no effect. The reference stays valid until static objects are destroyed at exit.
// If the build throws, nothing is stored and the next call builds again.
const RavloData &RetrieveRavloData(std::string applicationName, std::string applicationVersion)
{
    // Guarded initialisation: a caller that arrives during the build waits
    // for it and gets the same tree.
    static const RavloData data = buildRavloData(std::move(applicationName),
                                                 std::move(applicationVersion));
    return data;
}

} // namespace Ravlo
