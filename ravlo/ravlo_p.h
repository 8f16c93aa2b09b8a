#ifndef RAVLO_P_H
#define RAVLO_P_H

// Internal helpers of the library, declared here for its tests.

#include "ravlo/ravlo.h"
#include "ravlo/systemsource.h"

#include <mutex>

namespace Ravlo {

struct SemanticVersionRecord
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string prerelease;
    std::string build;
};

// Hexadecimal text with ':' and '-' separators to exactly byteCount bytes;
// empty when the length is wrong or a pair does not convert.
std::vector<std::uint8_t> splitHexPairs(std::string text, unsigned byteCount);
// Removes white space and NUL characters from both ends.
std::string trimText(const std::string &text);
// True when the whole text was accepted; what came before a rejected
// character stays in result.
bool parseSemanticVersion(const char *text, std::size_t length, SemanticVersionRecord *result);

// "9.1" ... "12.1" for the feature-level numbers, else "NONE".
std::string featureLevelName(std::int32_t level);
// The monitor a 128-byte (or longer) display identification block
// describes; false when the block is not a valid one.
bool monitorFromEdid(const std::string &edid, MonitorInfo *monitor);
// The verdict of the execution-timing test over 1024 pairs of counter reads.
bool measureExecutionTiming(const SystemSource &source);

std::string bitnessName(std::int32_t bits);
std::string osTypeName(std::int32_t type);
RavloData buildRavloData(std::string applicationName, std::string applicationVersion);

struct DisplayInventory
{
    std::int32_t highestFeatureLevel = 0;
    std::vector<GPUInfo> gpus;
    std::vector<MonitorInfo> monitors;
};

// The probe caches that belong to one system source.
struct ProbeState
{
    explicit ProbeState(std::shared_ptr<SystemSource> s) : source(std::move(s)) {}

    std::shared_ptr<SystemSource> source;

    std::mutex wineMutex;
    bool isWineFilled = false;
    bool isWine = false;
    bool wineVersionFilled = false;
    std::string wineVersion;
    bool wineHostFilled = false;
    std::string wineHost;

    std::mutex displayMutex;
    bool displayProbed = false;
    DisplayInventory display;

    std::once_flag timingOnce;
    bool timingVerdict = false;
};

ProbeState &probeState();
DisplayInventory probeDisplayAdapters(ProbeState &state);

} // namespace Ravlo

#endif // RAVLO_P_H
