// Processor description and the signs of a virtual machine. These only
// report; nothing refuses to run because of them.

#include "ravlo/ravlo_p.h"

#include <cctype>
#include <cstring>

namespace Ravlo {

namespace {

// Reads CPUID and the time stamp counter through the probe state's SystemSource and turns the raw
// registers into text, numbers and verdicts. Register bytes are appended in the order a leaf
// spells its text, then trimmed. The verdict in IsSuspectedVM combines three signs: counter
// timing, the hypervisor bit, and the hypervisor's name with its guest leaves. Only the timing
// verdict is cached; the other functions query the source on each call.
const char *const kHyperVSignature = "Microsoft Hv";

// Appends exactly four bytes, zero bytes included, so padding stays in the text until trimText
// removes it.
void appendRegister(std::string *text, std::uint32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4); // little-endian: the register's bytes in order
    text->append(bytes, 4);
}

bool hypervisorBit(const SystemSource &source)
{
    return (source.cpuid(1, 0).ecx >> 31) & 1u;
}

// The counter's low halves; unsigned arithmetic gives the right small
// difference across a wrap-around.
std::uint32_t cyclesBetweenReads(const SystemSource &source)
{
    const std::uint32_t first = std::uint32_t(source.readTimeStampCounter());
    const std::uint32_t second = std::uint32_t(source.readTimeStampCounter());
    // Example: 0xfffffff0 followed by 0x00000010 gives 0x20, that is 32 cycles.
    return second - first;
}

} // namespace

// Strips whitespace and NUL bytes from both ends and keeps those inside; an all-blank text comes
// back empty.
std::string trimText(const std::string &text)
{
    auto blank = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

CPUInfo GetCPUInfo()
{
    const SystemSource &source = *probeState().source;
    CPUInfo info;
    // The highest extended leaf the processor answers; each extended leaf below is read only after
    // a check against it.
    const std::uint32_t highestExtended = source.cpuid(0x80000000u, 0).eax;
    info.bitness = Bitness::x32;
    if (highestExtended >= 0x80000001u && ((source.cpuid(0x80000001u, 0).edx >> 29) & 1u))
        info.bitness = Bitness::x64;
    if (highestExtended >= 0x80000004u) {
        std::string brand;
        // Three leaves of four registers hold the brand: 48 bytes.
        for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
            const CpuidRegisters r = source.cpuid(leaf, 0);
            appendRegister(&brand, r.eax);
            appendRegister(&brand, r.ebx);
            appendRegister(&brand, r.ecx);
            appendRegister(&brand, r.edx);
        }
        info.brand = trimText(brand);
    }
    const CpuidRegisters leaf0 = source.cpuid(0, 0);
    std::string vendor;
    appendRegister(&vendor, leaf0.ebx);
    // The vendor text runs EBX, EDX, ECX, unlike the hypervisor name, which runs EBX, ECX, EDX.
    appendRegister(&vendor, leaf0.edx);
    appendRegister(&vendor, leaf0.ecx);
    info.vendor = trimText(vendor);
    if (leaf0.eax > 0) {
        const std::uint32_t signature = source.cpuid(1, 0).eax;
        info.stepping = std::int32_t(signature & 0xf);
        // A signature of 0x906ea gives stepping 0xa (10) and model 0xe (14).
        info.model = std::int32_t((signature >> 4) & 0xf);
    }
    info.logicalCoreCount = source.hardwareConcurrency();
    return info;
}

bool HasHypervisorBit()
{
    return hypervisorBit(*probeState().source);
}

std::string GetHypervisorName()
{
    const SystemSource &source = *probeState().source;
    if (!hypervisorBit(source))
        return std::string();
    const CpuidRegisters r = source.cpuid(0x40000000u, 0);
    std::string name;
    appendRegister(&name, r.ebx);
    appendRegister(&name, r.ecx);
    appendRegister(&name, r.edx);
    return trimText(name);
}

bool IsHyperVGuestOS()
{
    // Without the hypervisor bit the name is empty, so this comparison also covers that case.
    if (GetHypervisorName() != kHyperVSignature)
        return false;
    const SystemSource &source = *probeState().source;
    for (std::uint32_t leaf = 0x40000080u; leaf <= 0x40000082u; ++leaf) {
        const CpuidRegisters r = source.cpuid(leaf, 0);
        if (r.eax || r.ebx || r.ecx || r.edx)
            return true;
    }
    return false;
}

std::uint32_t GetTimingCycles()
{
    return cyclesBetweenReads(*probeState().source);
}

bool measureExecutionTiming(const SystemSource &source)
{
    int slowRounds = 0;
    for (int round = 0; round < 1024; ++round) {
        if (cyclesBetweenReads(source) > 100)
            ++slowRounds;
    }
    // A majority is needed, so occasional interruptions between two reads do not decide; exactly
    // 512 slow rounds still give false.
    return slowRounds > 512;
}

bool HasVMExecutionTiming()
{
    ProbeState &state = probeState();
    // Runs the 1024 rounds once per probe state; concurrent callers wait for that result.
    std::call_once(state.timingOnce, [&state] {
        state.timingVerdict = measureExecutionTiming(*state.source);
    });
    return state.timingVerdict;
}

bool IsSuspectedVM()
{
    if (HasVMExecutionTiming())
        return true;
    if (IsHyperVGuestOS())
        return true;
    if (!hypervisorBit(*probeState().source))
        return false;
    // Reached with the bit set but no guest leaves: an unknown or empty name counts as a virtual
    // machine, the Hyper-V signature alone does not.
    return GetHypervisorName() != kHyperVSignature;
}

} // namespace Ravlo
