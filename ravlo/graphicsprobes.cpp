// Graphics adapters with their drivers and the monitors, from the kernel's
// display devices (/sys/class/drm). Direct3D is not available here, so no
// feature level is ever found; Metal and Vulkan are not probed.

#include "ravlo/ravlo_p.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace Ravlo {

namespace {

// Walks the cards and connectors under this directory, decodes each connected monitor's EDID, and
// describes each card that has PCI identifiers. probeDisplayAdapters does this under a mutex and
// keeps the result in the probe state, so the adapter, monitor and Direct3D getters share one
// inventory. GetMonitorCount stands apart and reads the connectors anew on each call. Missing
// files or malformed values lead to skipped entries or unset fields, not to errors.
const std::string kDrm = "/sys/class/drm";

// Keeps the first line without its trailing whitespace, since sysfs values end in a newline. The
// pass through QString replaces invalid UTF-8, so the result is valid text.
std::string trimmedLine(const std::string &text)
{
    const std::size_t end = text.find('\n');
    std::string line = end == std::string::npos ? text : text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return QString::fromUtf8(line.data(), int(line.size())).toStdString();
}

// Succeeds only if the whole trimmed text is a number. Base 16 accepts the "0x" prefix: "0x1234"
// gives 4660. On failure *value may already have been overwritten, so callers must look at the
// result first.
bool readNumber(const SystemSource &source, const std::string &path, int base, std::uint64_t *value)
{
    std::string contents;
    if (!source.readFile(path, &contents))
        return false;
    const std::string text = trimmedLine(contents);
    if (text.empty())
        return false;
    char *end = nullptr;
    *value = std::strtoull(text.c_str(), &end, base);
    return end && *end == '\0';
}

// The key goes into the pattern unescaped and must hold no regex metacharacters. Anchoring at a
// line start keeps DRIVER from matching inside a longer key that ends the same way.
std::string ueventValue(const std::string &uevent, const std::string &key)
{
    std::smatch match;
    if (std::regex_search(uevent, match, std::regex("(^|\n)" + key + "=([^\n]*)")))
        return trimmedLine(match.str(2));
    return std::string();
}

// The adapter's name from the PCI identification database when the system
// has one: "<vendor name> <device name>".
std::string pciName(const SystemSource &source, std::uint32_t vendorId, std::uint32_t deviceId)
{
    std::string db;
    if (!source.readFile("/usr/share/misc/pci.ids", &db)
        && !source.readFile("/usr/share/hwdata/pci.ids", &db))
        return std::string();
    char vendorKey[8];
    char deviceKey[8];
    std::snprintf(vendorKey, sizeof vendorKey, "%04x  ", vendorId & 0xffff);
    // Tab, four digits, two spaces and the terminator fill the eight bytes exactly; the 0xffff
    // mask keeps the number to four digits.
    std::snprintf(deviceKey, sizeof deviceKey, "\t%04x  ", deviceId & 0xffff);
    std::size_t pos = 0;
    std::string vendorName;
    bool inVendor = false;
    while (pos < db.size()) {
        std::size_t end = db.find('\n', pos);
        if (end == std::string::npos)
            end = db.size();
        const std::string line = db.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // Vendor lines start in the first column, and their devices follow indented by one tab.
        if (line[0] != '\t') {
            if (inVendor)
                break; // the vendor's devices are over
            if (line.compare(0, 6, vendorKey) == 0) {
                inVendor = true;
                vendorName = trimmedLine(line.substr(6));
            }
            continue;
        }
        // Subsystem lines begin with two tabs, so they cannot equal a key that has a digit after
        // its first tab.
        if (inVendor && line.compare(0, 7, deviceKey) == 0)
            return vendorName + " " + trimmedLine(line.substr(7));
    }
    // A known vendor with an unlisted device yields the vendor name alone; an unknown vendor
    // yields an empty text.
    return vendorName;
}

// The whole name must match, so "card0" passes while a connector such as "card0-DP-1" does not.
bool isCard(const std::string &name)
{
    return std::regex_match(name, std::regex("card[0-9]+"));
}

// Connectors of a card are named "<card>-<connector>".
bool isConnectorOf(const std::string &name, const std::string &card)
{
    // Including the dash keeps "card1" from claiming "card10-DP-1"; the size check demands a
    // connector name after it.
    return name.size() > card.size() + 1 && name.compare(0, card.size() + 1, card + "-") == 0;
}

bool connected(const SystemSource &source, const std::string &connector)
{
    std::string status;
    return source.readFile(kDrm + "/" + connector + "/status", &status)
        && trimmedLine(status) == "connected";
}

// The cards in number order ("card2" before "card10").
std::vector<std::string> cards(const std::vector<std::string> &entries)
{
    std::vector<std::string> result;
    for (const std::string &entry : entries) {
        if (isCard(entry))
            result.push_back(entry);
    }
    std::sort(result.begin(), result.end(), [](const std::string &a, const std::string &b) {
        // Skips the four letters of "card"; isCard has already ensured that digits follow.
        return std::atoi(a.c_str() + 4) < std::atoi(b.c_str() + 4);
    });
    return result;
}

} // namespace

// The top two hexadecimal digits are major and minor: 0xb100 is 11.1. Any value not listed gives
// NONE.
std::string featureLevelName(std::int32_t level)
{
    switch (level) {
    case 0x9100: return "9.1";
    case 0x9200: return "9.2";
    case 0x9300: return "9.3";
    case 0xa000: return "10.0";
    case 0xa100: return "10.1";
    case 0xb000: return "11.0";
    case 0xb100: return "11.1";
    case 0xc000: return "12.0";
    case 0xc100: return "12.1";
    default: return "NONE";
    }
}

// Decodes the 128-byte base block; longer data is accepted and the rest ignored. *monitor is
// written only on success, so a rejected block leaves it untouched.
bool monitorFromEdid(const std::string &edid, MonitorInfo *monitor)
{
    static const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < 128)
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(edid.data());
    if (!std::equal(header, header + 8, b))
        return false;
    // The last byte of a valid block is chosen so that all 128 add up to a multiple of 256.
    unsigned sum = 0;
    for (int i = 0; i < 128; ++i)
        sum += b[i];
    if (sum % 256 != 0)
        return false;

    MonitorInfo info;
    // Colour depth is stated from version 1.4 on, for digital inputs.
    if (b[18] == 1 && b[19] >= 4 && (b[20] & 0x80)) {
        // Bits 4 to 6 pick the depth: 0xa0 gives index 2, so 8 bits. Zero stands for undefined or
        // reserved.
        static const unsigned depths[8] = {0, 6, 8, 10, 12, 14, 16, 0};
        info.bitsPerColor = depths[(b[20] >> 4) & 0x7];
    }
    bool havePreferred = false;
    double highestRate = 0;
    // Four descriptors of 18 bytes start at 54, 72, 90 and 108. A zero pixel clock marks one that
    // holds something other than a timing.
    for (int offset = 54; offset <= 108; offset += 18) {
        const unsigned char *d = b + offset;
        const unsigned pixelClock = unsigned(d[0]) | unsigned(d[1]) << 8; // 10 kHz units
        if (pixelClock == 0) {
            if (d[2] == 0 && d[3] == 0xfc) { // display name
                // The name field has 13 bytes; a shorter name ends with a newline and is padded
                // with spaces.
                std::string name(reinterpret_cast<const char *>(d + 5), 13);
                const std::size_t end = name.find('\n');
                if (end != std::string::npos)
                    name.resize(end);
                while (!name.empty() && name.back() == ' ')
                    name.pop_back();
                info.name = QString::fromLatin1(name.data(), int(name.size())).toStdString();
            }
            continue;
        }
        // Each size has 12 bits, the low eight in their own byte and the high four in a shared
        // one: 0x80 with 0x70 gives 0x780, that is 1920.
        const unsigned hActive = d[2] | unsigned(d[4] >> 4) << 8;
        const unsigned hBlank = d[3] | unsigned(d[4] & 0xf) << 8;
        const unsigned vActive = d[5] | unsigned(d[7] >> 4) << 8;
        const unsigned vBlank = d[6] | unsigned(d[7] & 0xf) << 8;
        if (!havePreferred) { // the first detailed timing is the preferred mode
            info.horizontalResolution = hActive;
            info.verticalResolution = vActive;
            havePreferred = true;
        }
        const double total = double(hActive + hBlank) * double(vActive + vBlank);
        // Rate is pixel clock over total pixels, blanking included: 14850 units are 148.5 MHz, and
        // 2200 x 1125 pixels give 60 Hz. The highest rate of all timings is kept, so it may belong
        // to another mode than the resolution.
        if (total > 0)
            highestRate = std::max(highestRate, pixelClock * 10000.0 / total);
    }
    info.refreshRate = std::uint32_t(std::lround(highestRate));
    *monitor = info;
    return true;
}

// Returns a copy made while the lock is held, so callers can use it without locking. Once probed,
// the inventory is not refreshed, and monitors plugged in later do not appear in it.
DisplayInventory probeDisplayAdapters(ProbeState &state)
{
    std::lock_guard<std::mutex> lock(state.displayMutex);
    if (state.displayProbed)
        return state.display;
    const SystemSource &source = *state.source;
    std::vector<std::string> entries;
    // Without the display devices the inventory stays unprobed, and the next
    // call looks again.
    if (!source.listDirectory(kDrm, &entries))
        return state.display;
    state.displayProbed = true;

    for (const std::string &card : cards(entries)) {
        // Connectors come before the PCI check, so a monitor is listed even when its card is then
        // skipped as no adapter.
        for (const std::string &entry : entries) {
            if (!isConnectorOf(entry, card) || !connected(source, entry))
                continue;
            std::string edid;
            MonitorInfo monitor;
            if (source.readFile(kDrm + "/" + entry + "/edid", &edid) && monitorFromEdid(edid, &monitor))
                state.display.monitors.push_back(monitor);
        }

        // A card without a PCI device behind it is a software or firmware
        // framebuffer, not an adapter.
        const std::string device = kDrm + "/" + card + "/device";
        std::uint64_t vendor = 0;
        std::uint64_t deviceId = 0;
        if (!readNumber(source, device + "/vendor", 16, &vendor)
            || !readNumber(source, device + "/device", 16, &deviceId))
            continue;
        GPUInfo gpu;
        gpu.vendorId = std::uint32_t(vendor);
        gpu.deviceId = std::uint32_t(deviceId);
        std::uint64_t number = 0;
        // Revision and video memory are optional: a card without these files is still listed, with
        // the fields at their defaults.
        if (readNumber(source, device + "/revision", 16, &number))
            gpu.revision = std::uint32_t(number);
        if (readNumber(source, device + "/mem_info_vram_total", 10, &number))
            gpu.videoMemory = number;
        gpu.description = pciName(source, gpu.vendorId, gpu.deviceId);
        std::string uevent;
        if (source.readFile(device + "/uevent", &uevent)) {
            gpu.driverVendor = ueventValue(uevent, "DRIVER");
            std::string version;
            // The driver's name forms the module path, so an empty one must not get that far.
            // Drivers without a version file leave the version unset.
            if (!gpu.driverVendor.empty()
                && source.readFile("/sys/module/" + gpu.driverVendor + "/version", &version))
                gpu.driverVersion = trimmedLine(version);
        }
        state.display.gpus.push_back(gpu);
    }
    return state.display;
}

std::string GetD3DHighestSupport()
{
    return featureLevelName(probeDisplayAdapters(probeState()).highestFeatureLevel);
}

std::vector<GPUInfo> GetGPUInfo()
{
    // Answers before touching the inventory, so under Wine this call neither probes nor returns
    // adapters.
    if (IsWine())
        return {};
    return probeDisplayAdapters(probeState()).gpus;
}

std::vector<MonitorInfo> GetMonitorsInfo()
{
    if (IsWine())
        return {};
    return probeDisplayAdapters(probeState()).monitors;
}

// Sees monitors attached since the inventory was built, and counts those whose EDID cannot be
// read. It makes no Wine check, unlike GetMonitorsInfo.
std::uint32_t GetMonitorCount()
{
    const SystemSource &source = *probeState().source;
    std::vector<std::string> entries;
    if (!source.listDirectory(kDrm, &entries))
        return 0;
    std::uint32_t count = 0;
    for (const std::string &card : cards(entries)) {
        for (const std::string &entry : entries) {
            if (isConnectorOf(entry, card) && connected(source, entry))
                ++count;
        }
    }
    return count;
}

bool GetMetalSupported()
{
    return false;
}

VulkanProperties GetVulkanProperties()
{
    return VulkanProperties();
}

} // namespace Ravlo
