// Operating system, session, Wine, machine identity, memory and network
// adapters.

#include "ravlo/ravlo_p.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <regex>
#include <stdexcept>

namespace Ravlo {

namespace {

// Answers questions about the system by reading files, uname, environment variables, a registry
// value and library exports, all through the probe state's SystemSource. IsWine steers many of the
// getters: under Wine the system name, version texts and adapter list come back empty. The Wine
// answers are cached in the probe state under one mutex, while the rest are read again on each
// call. Failures show up as empty texts, zero or a default, so callers cannot tell a failed read
// from a missing value.
const char *const kMachineGuidKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography";

// Text from the system is expected in UTF-8; anything else is made valid
// so that every result keeps the library's UTF-8 promise.
std::string systemText(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size())).toStdString();
}

// Also drops a carriage return, spaces and tabs at the line's end; leading blanks stay.
std::string firstLine(const std::string &text)
{
    const std::size_t end = text.find('\n');
    std::string line = end == std::string::npos ? text : text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::string readLine(const SystemSource &source, const std::string &path)
{
    std::string contents;
    if (!source.readFile(path, &contents))
        return std::string();
    return systemText(firstLine(contents));
}

// One variable of os-release(5): KEY=value, the value optionally quoted
// with shell escapes.
std::string osReleaseValue(const std::string &contents, const std::string &key)
{
    std::size_t pos = 0;
    while (pos < contents.size()) {
        std::size_t end = contents.find('\n', pos);
        if (end == std::string::npos)
            end = contents.size();
        const std::string line = contents.substr(pos, end - pos);
        pos = end + 1;
        // The equals sign is part of the comparison, so NAME matches neither PRETTY_NAME nor a
        // longer key that starts with NAME. The first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // Inside double quotes a backslash is dropped and the next character taken
                // literally: "a\"b" becomes a"b. Single quotes keep backslashes. The bound stops
                // the closing quote from being taken as an escaped character.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted += value[i];
            }
            value = unquoted;
        }
        return systemText(value);
    }
    return std::string();
}

std::string osRelease(const SystemSource &source, const std::string &key)
{
    std::string contents;
    // The second path is tried only if the first cannot be read, not when the first lacks the key.
    if (!source.readFile("/etc/os-release", &contents)
        && !source.readFile("/usr/lib/os-release", &contents))
        return std::string();
    return osReleaseValue(contents, key);
}

std::string kernelRelease(const SystemSource &source)
{
    UnameInfo info;
    return source.uname(&info) ? systemText(info.release) : std::string();
}

std::string upperAscii(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// --- Wine -------------------------------------------------------------------

bool IsWine()
{
    // Wine is recognised by an export its system library adds. Without the library nothing is
    // cached, so a later call tries again; once the library is there, the answer is final, whether
    // yes or no.
    ProbeState &state = probeState();
    std::lock_guard<std::mutex> lock(state.wineMutex);
    if (state.isWineFilled)
        return state.isWine;
    void *library = state.source->systemLibrary();
    if (!library)
        return false;
    state.isWine = state.source->findExport(library, "wine_get_version") != nullptr;
    state.isWineFilled = true;
    return state.isWine;
}

const char *GetWineVersion()
{
    ProbeState &state = probeState();
    // IsWine takes this same non-recursive mutex, so it must not be called while the lock is held
    // here or in GetWineHostOs.
    std::lock_guard<std::mutex> lock(state.wineMutex);
    if (!state.wineVersionFilled) {
        void *library = state.source->systemLibrary();
        if (!library)
            return "";
        if (void *symbol = state.source->findExport(library, "wine_get_version")) {
            const char *version = reinterpret_cast<const char *(*)()>(symbol)();
            // Copies the text into the probe state, with null becoming empty. The returned pointer
            // refers to that copy, which this function leaves unchanged once the filled flag is
            // set. A missing export is cached too, as an empty text.
            state.wineVersion = version ? version : "";
        }
        state.wineVersionFilled = true;
    }
    return state.wineVersion.c_str();
}

const char *GetWineHostOs()
{
    ProbeState &state = probeState();
    std::lock_guard<std::mutex> lock(state.wineMutex);
    if (!state.wineHostFilled) {
        void *library = state.source->systemLibrary();
        if (!library)
            return "";
        if (void *symbol = state.source->findExport(library, "wine_get_host_version")) {
            const char *sysname = nullptr;
            const char *release = nullptr;
            // The export reports through two out parameters; they start as null so that one left
            // unset counts as empty. The texts are joined as "sysname release".
            reinterpret_cast<void (*)(const char **, const char **)>(symbol)(&sysname, &release);
            state.wineHost = std::string(sysname ? sysname : "") + " " + (release ? release : "");
        }
        state.wineHostFilled = true;
    }
    return state.wineHost.c_str();
}

// --- Operating system -------------------------------------------------------

OS GetOSType()
{
    return IsWine() ? OS::Wine : OS::Windows;
}

std::string GetOSName()
{
    if (IsWine())
        return std::string();
    const SystemSource &source = *probeState().source;
    const std::string pretty = osRelease(source, "PRETTY_NAME");
    // NAME is the fallback for a system whose os-release has no PRETTY_NAME or an empty one.
    return pretty.empty() ? osRelease(source, "NAME") : pretty;
}

std::string GetOSBuildNumber()
{
    if (IsWine())
        return std::string();
    return kernelRelease(*probeState().source);
}

std::string GetOSKernelVersion()
{
    if (IsWine())
        return std::string();
    // The system's own "major.minor" form of its version, as the kernel
    // release begins with it; a release without it is kept whole.
    const std::string release = kernelRelease(*probeState().source);
    std::smatch match;
    // A release of "12.34.5-x" gives "12.34", from which the two functions below take "12" and
    // "34".
    if (std::regex_search(release, match, std::regex("^[0-9]+\\.[0-9]+")))
        return match.str();
    return release;
}

std::string GetOSMajorVersion()
{
    if (IsWine())
        return std::string();
    const std::string version = GetOSKernelVersion();
    const std::size_t dot = version.find('.');
    return dot == std::string::npos ? std::string() : version.substr(0, dot);
}

std::string GetOSMinorVersion()
{
    if (IsWine())
        return std::string();
    const std::string version = GetOSKernelVersion();
    const std::size_t dot = version.find('.');
    // Takes everything after the first dot; without a dot both the major and the minor part are
    // empty.
    return dot == std::string::npos ? std::string() : version.substr(dot + 1);
}

Bitness GetOSBitness()
{
    UnameInfo info;
    // Without an answer from uname the system counts as 32-bit.
    if (!probeState().source->uname(&info))
        return Bitness::x32;
    const std::string &machine = info.machine;
    // Names such as x86_64 and aarch64 contain "64"; s390x is a 64-bit machine whose name does
    // not.
    const bool wide = machine.find("64") != std::string::npos || machine == "s390x";
    return wide ? Bitness::x64 : Bitness::x32;
}

Bitness GetProcessBitness()
{
    // Tells how this program was built, so a 32-bit build on a 64-bit system can differ from
    // GetOSBitness.
    return sizeof(void *) == 8 ? Bitness::x64 : Bitness::x32;
}

std::string GetUsername()
{
    return systemText(probeState().source->userName());
}

std::string GetUserLocale()
{
    // The empty name selects the locale from the environment, for the whole process, and returns
    // its name. The text is copied at once because the next setlocale call may overwrite it.
    // Afterwards the process is in the "C" locale, whichever one it had before.
    const char *name = std::setlocale(LC_ALL, "");
    const std::string copy = name ? name : "";
    std::setlocale(LC_ALL, "C");
    return systemText(copy);
}

bool IsRemoteSession()
{
    const SystemSource &source = *probeState().source;
    // Either variable being non-empty is enough.
    return !source.environment("SSH_CONNECTION").empty()
        || !source.environment("XRDP_SESSION").empty();
}

std::string GetRavloVersion()
{
    return "1.1.9";
}

// --- Machine identity and memory ---------------------------------------------

std::vector<std::uint8_t> splitHexPairs(std::string text, unsigned byteCount)
{
    // Separators go first, so the length check counts digits alone: a 36-character UUID loses four
    // dashes and leaves 32, right for 16 bytes. The result has either exactly byteCount bytes or
    // none.
    text = std::regex_replace(text, std::regex("[:-]"), "");
    if (text.size() != std::size_t(byteCount) * 2)
        return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(byteCount);
    for (unsigned i = 0; i < byteCount; ++i) {
        try {
            bytes.push_back(std::uint8_t(std::stoi(text.substr(i * 2, 2), nullptr, 16)));
        } catch (const std::invalid_argument &) {
            // A pair that does not start with a number discards the bytes gathered so far, so no
            // partial result gets out.
            return {};
        }
    }
    return bytes;
}

std::string GetMachineUuidString()
{
    std::string guid;
    if (!probeState().source->registryString(kMachineGuidKey, "MachineGuid", &guid))
        return std::string();
    // Registry strings can carry their terminator within the data; the text is cut at the first
    // NUL.
    const std::size_t nul = guid.find('\0');
    if (nul != std::string::npos)
        guid.resize(nul);
    return upperAscii(guid);
}

std::vector<std::uint8_t> GetMachineUuid()
{
    // A missing or malformed identifier gives an empty vector, because its length or digits fail
    // the check.
    return splitHexPairs(GetMachineUuidString(), 16);
}

std::string GetHardwareModel()
{
    const SystemSource &source = *probeState().source;
    std::string manufacturer = readLine(source, "/sys/class/dmi/id/sys_vendor");
    std::string product = readLine(source, "/sys/class/dmi/id/product_name");
    // Board makers leave these placeholders when they fill in nothing.
    if (manufacturer == "System manufacturer")
        manufacturer.clear();
    if (product == "System Product Name")
        product.clear();
    // Both parts give "maker [product]"; with one missing the other stands alone, and with neither
    // the text is empty.
    if (!manufacturer.empty() && !product.empty())
        return manufacturer + " [" + product + "]";
    return manufacturer.empty() ? product : manufacturer;
}

std::string GetMachineName()
{
    UnameInfo info;
    return probeState().source->uname(&info) ? systemText(info.nodename) : std::string();
}

std::uint64_t GetTotalMemory()
{
    std::string contents;
    if (!probeState().source->readFile("/proc/meminfo", &contents))
        return 0;
    std::smatch match;
    if (!std::regex_search(contents, match, std::regex("(^|\n)MemTotal:[ \t]*([0-9]+) kB")))
        return 0;
    try {
        const std::uint64_t kilobytes = std::stoull(match.str(2));
        // Checked before multiplying, since the product would wrap around: 16384 kB gives 16777216
        // bytes, while a count above UINT64_MAX / 1024 gives 0. Digits too long for stoull end in
        // the handler below with the same 0.
        return kilobytes > UINT64_MAX / 1024u ? 0 : kilobytes * 1024u;
    } catch (const std::out_of_range &) {
        return 0;
    }
}

// --- Network adapters ---------------------------------------------------------

std::vector<NetworkAdapterInfo> GetNetworkAdapterInfo()
{
    std::vector<NetworkAdapterInfo> result;
    if (IsWine())
        return result;
    static const char hex[] = "0123456789abcdef";
    for (const InterfaceEntry &entry : probeState().source->networkInterfaces()) {
        // The first six bytes, whatever length the system reports.
        std::vector<std::uint8_t> bytes(entry.address.begin(),
                                        entry.address.begin() + std::min<std::size_t>(6, entry.address.size()));
        // Shorter addresses are padded with zero bytes, so the text and macAddressBytes always
        // cover six.
        bytes.resize(6, 0);
        std::string text;
        bool anySet = false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i)
                text += ':';
            // High half first, then low: bytes 0x0a and 0x1b become "0a:1b", put in capitals when
            // stored.
            text += hex[bytes[i] >> 4];
            text += hex[bytes[i] & 0xf];
            anySet = anySet || bytes[i] != 0;
        }
        std::string systemName = systemText(entry.name);
        // Removes braces around a name: "{abc}" becomes "abc". Since rfind looks for the last
        // opening brace, a name with a second one inside stays as it is.
        if (!systemName.empty() && systemName.rfind('{') == 0 && systemName.back() == '}')
            systemName = systemName.substr(1, systemName.size() - 2);
        // Leaves out loopback and interfaces whose six bytes are all zero, which have no hardware
        // address to report.
        if (!anySet || entry.loopback)
            continue;
        NetworkAdapterInfo adapter;
        adapter.name = systemText(entry.name);
        adapter.macAddress = upperAscii(text);
        adapter.uuid = systemName;
        adapter.macAddressBytes = bytes;
        // Empty unless the name is itself a UUID; for "eth0" the uuid text holds that name and the
        // byte form has nothing.
        adapter.uuidBytes = splitHexPairs(systemName, 16);
        result.push_back(std::move(adapter));
    }
    return result;
}

} // namespace Ravlo
