/*
 * Gathers one description of the machine by calling the Ravlo getters in turn and copying their
 * results into a protobuf message. GetData fills the message from top to bottom: time and version,
 * then the operating system, then the machine with its processor, virtual-machine hints, monitors,
 * graphics cards and network adapters. The small helpers turn bit counts, version text and byte
 * lists into the forms the message takes. Nothing is kept between calls here, so each call asks
 * the getters again.
 */
#include "ravlo/ravloproto.h"
#include "ravlo/ravlo_p.h"

#include <cctype>
#include <ctime>
#include <stdexcept>

namespace Ravlo {

// Reads the text one character at a time through three states: numbers, prerelease, build. It adds
// to whatever result already holds, so pass a fresh record. For "1.2.3-rc.1+7" it gives 1, 2, 3,
// "rc.1" and "7". Missing parts are no error: an empty text returns true and leaves all zeros, and
// "1.2" leaves patch at 0.
bool parseSemanticVersion(const char *text, std::size_t length, SemanticVersionRecord *result)
{
    enum class State { Number, Prerelease, Build } state = State::Number;
    std::uint32_t *numbers[] = {&result->major, &result->minor, &result->patch};
    int current = 0;
    auto identifierChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    };
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        switch (state) {
        case State::Number:
            // Unsigned arithmetic wraps on overflow instead of failing, so a number of 2^32 or
            // more comes out reduced modulo 2^32.
            if (c >= '0' && c <= '9') {
                *numbers[current] = *numbers[current] * 10u + std::uint32_t(c - '0');
            } else if (c == '.') {
                if (current == 2)
                    return false;
                ++current;
            } else if ((c == '-' || c == '+') && current == 2) {
                // Only the third number may be followed by a suffix: "1.2-x" is rejected at the
                // '-', with major 1 and minor 2 already stored.
                state = c == '-' ? State::Prerelease : State::Build;
            } else {
                return false;
            }
            break;
        case State::Prerelease:
            // The first '+' ends the prerelease, while a further '-' belongs to it. In the build
            // part a second '+' is rejected.
            if (c == '+')
                state = State::Build;
            else if (identifierChar(c))
                result->prerelease += c;
            else
                return false;
            break;
        case State::Build:
            if (!identifierChar(c))
                return false;
            result->build += c;
            break;
        }
    }
    return true;
}

} // namespace Ravlo

namespace ravlo_proto {

namespace {

platform::Bitness bitnessCode(Ravlo::Bitness bitness)
{
    // Switches on the plain integer because the enumeration may carry a value other than its two
    // named ones; such a value ends in the default branch.
    switch (std::int32_t(bitness)) {
    case 32: return platform::BITNESS_32;
    case 64: return platform::BITNESS_64;
    default: return platform::BITNESS_UNKNOWN;
    }
}

void setSemanticVersion(const std::string &text, platform::SemanticVersion *message)
{
    // The result of the parse is ignored on purpose of the flow: after a rejected character the
    // parts read so far are still sent, and the rest keep zero or empty text.
    Ravlo::SemanticVersionRecord record;
    Ravlo::parseSemanticVersion(text.data(), text.size(), &record);
    message->set_major(record.major);
    message->set_minor(record.minor);
    message->set_patch(record.patch);
    message->set_prerelease(record.prerelease);
    message->set_build(record.build);
}

// Packs the raw bytes into a string, NUL bytes included; the result is not readable text. An empty
// list gives an empty string.
std::string bytes(const std::vector<std::uint8_t> &list)
{
    return std::string(list.begin(), list.end());
}

} // namespace

platform::Information GetData()
{
    using namespace Ravlo;
    platform::Information info;
    info.mutable_timestamp()->set_seconds(std::int64_t(std::time(nullptr)));
    info.mutable_timestamp()->set_nanos(0);
    info.set_process_bitness(bitnessCode(GetProcessBitness()));
    setSemanticVersion(GetRavloVersion(), info.mutable_version());

    platform::OS *os = info.mutable_os();
    switch (GetOSType()) {
    case OS::Unknown: os->set_type(platform::OS::UNKNOWN); break;
    case OS::Windows: os->set_type(platform::OS::WINDOWS); break;
    case OS::MacOS: os->set_type(platform::OS::MACOS); break;
    case OS::Wine: os->set_type(platform::OS::WINE); break;
    // Reached only by a value outside the four enumerators. The exception leaves GetData before a
    // message is returned, so the caller gets no partial one.
    default: throw std::invalid_argument("Invalid osType");
    }
    os->set_name(GetOSName());
    os->set_bitness(bitnessCode(GetOSBitness()));
    os->set_major_version(GetOSMajorVersion());
    os->set_minor_version(GetOSMinorVersion());
    os->set_build_number(GetOSBuildNumber());
    os->set_kernel_version(GetOSKernelVersion());
    os->set_username(GetUsername());
    os->set_user_locale(GetUserLocale());
    os->set_is_remote_session(IsRemoteSession());
    platform::OS_GraphicsAPIs *apis = os->mutable_graphics_apis();
    apis->set_metal_supported(GetMetalSupported());
    const VulkanProperties vulkan = GetVulkanProperties();
    // The three-way answer shrinks to a boolean here: 0 (unknown) and 2 (not supported) both
    // become false.
    apis->set_vulkan_supported(vulkan.supported == 1);
    apis->set_vulkan_highest_supported_version(vulkan.highestVersion);
    apis->set_d3d_highest_supported_version(GetD3DHighestSupport());
    os->mutable_wine()->set_version(GetWineVersion());
    os->mutable_wine()->set_host_os(GetWineHostOs());

    platform::Machine *machine = info.mutable_machine();
    machine->set_name(GetMachineName());
    machine->set_model(GetHardwareModel());
    machine->set_uuid(bytes(GetMachineUuid()));
    // The message takes signed numbers, so the unsigned values are cast here and below; one with
    // the top bit set arrives as a negative number with the same bits.
    machine->set_total_memory(std::int64_t(GetTotalMemory()));
    machine->set_monitor_count(std::int32_t(GetMonitorCount()));

    const CPUInfo cpu = GetCPUInfo();
    platform::Machine_CPU *cpuMessage = machine->mutable_cpu();
    cpuMessage->set_bitness(bitnessCode(cpu.bitness));
    cpuMessage->set_logical_core_count(std::int32_t(cpu.logicalCoreCount));
    cpuMessage->set_brand(cpu.brand);
    cpuMessage->set_vendor(cpu.vendor);
    cpuMessage->set_model(cpu.model);
    cpuMessage->set_stepping(cpu.stepping);

    platform::Machine_VM *vm = machine->mutable_vm();
    vm->set_is_suspected_vm(IsSuspectedVM());
    vm->set_has_hypervisor_bit(HasHypervisorBit());
    vm->set_hypervisor_name(GetHypervisorName());
    vm->set_is_hypervisor_guest_os(IsHyperVGuestOS());
    vm->set_has_vm_execution_timing(HasVMExecutionTiming());

    for (const MonitorInfo &m : GetMonitorsInfo()) {
        platform::Machine_Monitor *entry = machine->add_monitors();
        entry->set_name(m.name);
        entry->set_horizontal_resolution(std::int32_t(m.horizontalResolution));
        entry->set_vertical_resolution(std::int32_t(m.verticalResolution));
        entry->set_bits_per_color(std::int32_t(m.bitsPerColor));
        entry->set_refresh_rate(std::int32_t(m.refreshRate));
        entry->set_dpi_scaling_percent(std::int32_t(m.dpiScalingPercent));
    }
    for (const GPUInfo &g : GetGPUInfo()) {
        platform::Machine_GPU *entry = machine->add_gpus();
        entry->set_description(g.description);
        entry->set_vendor_id(std::int32_t(g.vendorId));
        entry->set_device_id(std::int32_t(g.deviceId));
        entry->set_revision(std::int32_t(g.revision));
        entry->set_video_memory(std::int64_t(g.videoMemory));
        entry->mutable_driver()->set_date(g.driverDate);
        entry->mutable_driver()->set_vendor(g.driverVendor);
        entry->mutable_driver()->set_version(g.driverVersion);
    }
    for (const NetworkAdapterInfo &a : GetNetworkAdapterInfo()) {
        platform::Machine_NetworkAdapter *entry = machine->add_network_adapters();
        entry->set_name(a.name);
        entry->set_mac_address(bytes(a.macAddressBytes));
        entry->set_uuid(bytes(a.uuidBytes));
    }
    return info;
}

} // namespace ravlo_proto
