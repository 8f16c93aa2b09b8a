#ifndef RAVLO_H
#define RAVLO_H

#include <cstdint>
#include <string>
#include <vector>

// Every name below is part of the library's boundary: each program that
// carries the library offers them to outside callers, so they keep default
// visibility even when the rest of a build hides its symbols.
#define RAVLO_EXPORT __attribute__((visibility("default")))

namespace Ravlo {

enum class OS : std::int32_t { Unknown = 0, Windows = 1, MacOS = 2, Wine = 3 };

// The value is the bit count; readers treat any other value as unknown.
enum class Bitness : std::int32_t { x32 = 32, x64 = 64 };

} // namespace Ravlo

// All texts are UTF-8. The records are plain values: copies are deep, a move
// leaves the source's texts and lists empty and copies its numbers.

struct RAVLO_EXPORT CPUInfo
{
    std::int32_t model = 0;
    std::int32_t stepping = 0;
    std::string vendor;
    std::string brand;
    Ravlo::Bitness bitness = Ravlo::Bitness::x32;
    std::uint32_t logicalCoreCount = 0;
};

struct RAVLO_EXPORT GPUInfo
{
    std::string description;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t revision = 0;
    std::uint64_t videoMemory = 0;
    std::string driverVersion;
    std::string driverDate;
    std::string driverVendor;
};

struct RAVLO_EXPORT MonitorInfo
{
    std::string name;
    std::uint32_t horizontalResolution = 0;
    std::uint32_t verticalResolution = 0;
    std::uint32_t bitsPerColor = 0;
    std::uint32_t refreshRate = 0;
    std::uint32_t dpiScalingPercent = 0;
};

struct RAVLO_EXPORT NetworkAdapterInfo
{
    std::string name;
    std::string macAddress;
    std::string uuid;
    std::vector<std::uint8_t> macAddressBytes;
    std::vector<std::uint8_t> uuidBytes;
};

struct RAVLO_EXPORT VulkanProperties
{
    std::int32_t supported = 0; // 0 unknown, 1 supported, 2 not supported
    std::string highestVersion;
};

struct RAVLO_EXPORT DataField
{
    std::string key;
    std::string value;

    bool operator==(const DataField &other) const;
    bool operator!=(const DataField &other) const { return !(*this == other); }
};

struct RAVLO_EXPORT SubItem
{
    std::string name;
    std::vector<SubItem> subItems;
    std::vector<DataField> dataFields;

    bool operator==(const SubItem &other) const;
    bool operator!=(const SubItem &other) const { return !(*this == other); }
};

// The fields of std::tm, in its order. dayOfWeek follows from the date, so
// equality does not compare it.
struct RAVLO_EXPORT TimeStamp
{
    std::int32_t second;
    std::int32_t minute;
    std::int32_t hour;
    std::int32_t dayOfMonth;
    std::int32_t month;
    std::int32_t year;
    std::int32_t dayOfWeek;
    std::int32_t dayOfYear;
    std::int32_t isDaylightSaving;

    bool operator==(const TimeStamp &other) const;
    bool operator!=(const TimeStamp &other) const { return !(*this == other); }
};

struct RAVLO_EXPORT RavloData
{
    SubItem root;
    TimeStamp timestamp{};

    bool operator==(const RavloData &other) const;
    bool operator!=(const RavloData &other) const { return !(*this == other); }
};

namespace Ravlo {

// None of the getters reports an error: a probe that finds nothing gives the
// empty text, zero, false or the empty list.

RAVLO_EXPORT OS GetOSType();
RAVLO_EXPORT std::string GetOSName();
RAVLO_EXPORT std::string GetOSMajorVersion();
RAVLO_EXPORT std::string GetOSMinorVersion();
RAVLO_EXPORT std::string GetOSBuildNumber();
RAVLO_EXPORT std::string GetOSKernelVersion();
RAVLO_EXPORT Bitness GetOSBitness();
RAVLO_EXPORT Bitness GetProcessBitness();
RAVLO_EXPORT std::string GetUsername();
// Leaves the C library's locale of the whole process at "C".
RAVLO_EXPORT std::string GetUserLocale();
RAVLO_EXPORT bool IsRemoteSession();
RAVLO_EXPORT bool IsWine();
// The texts belong to the library and stay valid until the process ends.
RAVLO_EXPORT const char *GetWineVersion();
RAVLO_EXPORT const char *GetWineHostOs();

RAVLO_EXPORT std::string GetMachineUuidString();
RAVLO_EXPORT std::vector<std::uint8_t> GetMachineUuid();
RAVLO_EXPORT std::string GetHardwareModel();
RAVLO_EXPORT std::string GetMachineName();
RAVLO_EXPORT std::uint64_t GetTotalMemory();
RAVLO_EXPORT std::vector<NetworkAdapterInfo> GetNetworkAdapterInfo();

RAVLO_EXPORT std::vector<GPUInfo> GetGPUInfo();
RAVLO_EXPORT std::vector<MonitorInfo> GetMonitorsInfo();
RAVLO_EXPORT std::uint32_t GetMonitorCount();
RAVLO_EXPORT std::string GetD3DHighestSupport();
RAVLO_EXPORT bool GetMetalSupported();
RAVLO_EXPORT VulkanProperties GetVulkanProperties();

RAVLO_EXPORT CPUInfo GetCPUInfo();
RAVLO_EXPORT bool HasHypervisorBit();
RAVLO_EXPORT std::string GetHypervisorName();
RAVLO_EXPORT bool IsHyperVGuestOS();
RAVLO_EXPORT std::uint32_t GetTimingCycles();
RAVLO_EXPORT bool HasVMExecutionTiming();
RAVLO_EXPORT bool IsSuspectedVM();

RAVLO_EXPORT std::string GetRavloVersion();

// Built once per process; later calls ignore their arguments and return the
// same tree, valid until the process ends.
RAVLO_EXPORT const RavloData &RetrieveRavloData(std::string applicationName,
                                                std::string applicationVersion);

} // namespace Ravlo

#endif // RAVLO_H
