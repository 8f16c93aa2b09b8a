/*
 * Gives tests a system whose answers they set themselves, along with helpers that build the
 * fixture files it reads. A test creates a FakeSource on a temporary root, fills the public fields
 * or calls the CPUID setters, and writes files below the same root with writeFixture(). The
 * overrides look these fields up at call time, so a change made later still takes effect. The
 * setters write into the shared map of leaves, so assigning a whole leaf afterwards discards what
 * a setter put there.
 */
#ifndef RAVLO_TEST_FAKESOURCE_H
#define RAVLO_TEST_FAKESOURCE_H

#include "ravlo/systemsource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QtTest>

#include <array>
#include <cstring>
#include <map>

// A system with fixed answers: files from a fixture tree below a temporary
// folder, and the calls without files (uname, interfaces, CPUID, the
// counter, Wine's exports) from the fields below.
class FakeSource : public Ravlo::SystemSource
{
public:
    explicit FakeSource(const QString &root) : SystemSource(root.toStdString()) {}

    Ravlo::UnameInfo unameInfo{"Linux", "orvan-box", "6.1.0-18-amd64", "#1 SMP", "x86_64"};
    bool unameWorks = true;
    std::string user = "player";
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> registry;
    std::vector<Ravlo::InterfaceEntry> interfaces;
    bool haveLibrary = true;
    bool wine = false;
    std::map<std::uint32_t, Ravlo::CpuidRegisters> leaves;
    int slowRounds = 0;      // rounds of the counter test that take 200 cycles
    std::vector<std::uint64_t> counter; // when set, read in turn instead
    unsigned threads = 8;
    // Mutable because the const counter read advances it. It is not reset between probes, so a
    // second probe on the same object continues the sequence.
    mutable std::size_t reads = 0;

    bool uname(Ravlo::UnameInfo *info) const override
    {
        if (unameWorks)
            *info = unameInfo;
        return unameWorks;
    }
    std::string userName() const override { return user; }
    // A variable that is not in the map and one set to an empty text give the same answer.
    std::string environment(const char *name) const override
    {
        const auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    }
    // The key path is ignored: a value name has one answer wherever it is looked up. On a miss,
    // *value stays untouched.
    bool registryString(const std::string &, const std::string &name, std::string *value) const override
    {
        const auto it = registry.find(name);
        if (it == registry.end())
            return false;
        *value = it->second;
        return true;
    }
    std::vector<Ravlo::InterfaceEntry> networkInterfaces() const override { return interfaces; }
    // The pointer serves only as a non-null handle, since findExport() ignores it. The const_cast
    // is needed because the method is const and the result is a plain void pointer.
    void *systemLibrary() const override { return haveLibrary ? const_cast<FakeSource *>(this) : nullptr; }
    void *findExport(void *, const char *name) const override
    {
        if (!wine)
            return nullptr;
        // Callers get real function addresses, so the signatures of wineVersion() and wineHost()
        // must match the types the caller casts them to.
        if (std::strcmp(name, "wine_get_version") == 0)
            return reinterpret_cast<void *>(&wineVersion);
        if (std::strcmp(name, "wine_get_host_version") == 0)
            return reinterpret_cast<void *>(&wineHost);
        return nullptr;
    }
    // The subleaf is ignored, and a leaf that was not set gives a value-initialised register set
    // instead of a failure.
    Ravlo::CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) const override
    {
        const auto it = leaves.find(leaf);
        return it == leaves.end() ? Ravlo::CpuidRegisters() : it->second;
    }
    std::uint64_t readTimeStampCounter() const override
    {
        const std::size_t i = reads++;
        if (!counter.empty())
            return counter[i % counter.size()];
        // Two reads make one round, the even one its start and the odd one its end. With
        // slowRounds = 1, the first four reads give 0, 200, 1000 and 1010. The pattern of slow
        // rounds starts again after 1024 rounds.
        const std::uint64_t round = i / 2;
        if (i % 2 == 0)
            return round * 1000;
        return round * 1000 + (int(round % 1024) < slowRounds ? 200 : 10);
    }
    unsigned hardwareConcurrency() const override { return threads; }

    static const char *wineVersion() { return "8.0.2"; }
    static void wineHost(const char **sysname, const char **release)
    {
        *sysname = "Darwin";
        *release = "22.6.0";
    }

    // Four characters as the register that holds them.
    static std::uint32_t reg(const char *four)
    {
        std::uint32_t value = 0;
        // Copying the bytes keeps their memory order and needs no aligned pointer; on a
        // little-endian machine the first character lands in the lowest byte.
        std::memcpy(&value, four, 4);
        return value;
    }
    void setVendor(const char twelve[13], std::uint32_t highestBasic = 0xd)
    {
        // CPUID spreads the vendor text over EBX, EDX and ECX in that order, hence the swapped
        // offsets: "OrvanVendor " puts "Orva" in EBX, "dor " in ECX and "nVen" in EDX. Exactly
        // twelve characters are read, so shorter names need padding.
        leaves[0] = {highestBasic, reg(twelve), reg(twelve + 8), reg(twelve + 4)};
    }
    // A 48-byte brand text over the three extended leaves.
    void setBrand(const std::string &text)
    {
        std::string padded = text;
        // Fills a short text with nulls and cuts a long one, so the loop below can read 48 bytes.
        padded.resize(48, '\0');
        for (std::uint32_t i = 0; i < 3; ++i) {
            const char *p = padded.data() + i * 16;
            leaves[0x80000002u + i] = {reg(p), reg(p + 4), reg(p + 8), reg(p + 12)};
        }
    }
    void setHypervisor(const char twelve[13])
    {
        // Bit 31 of ECX in leaf 1 announces a hypervisor. It is added to what the leaf holds, so
        // assign leaf 1 before this call.
        leaves[1].ecx |= 1u << 31;
        // Unlike the processor vendor, this text runs straight through EBX, ECX and EDX.
        leaves[0x40000000u] = {0x40000082u, reg(twelve), reg(twelve + 4), reg(twelve + 8)};
    }
};

// Writes a fixture file below root, creating its folders.
inline void writeFixture(const QString &root, const QString &path, const QByteArray &contents)
{
    // Plain joining, so path must begin with a slash.
    const QString full = root + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    // A failure is recorded and ends this helper only; the calling function carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// A display identification block: version 1.4, digital, 8 bits per colour,
// the given name, and detailed timings {pixel clock in 10 kHz, h active,
// h blank, v active, v blank}.
inline QByteArray makeEdid(const QByteArray &name, const std::vector<std::array<unsigned, 5>> &timings,
                           bool validChecksum = true)
{
    QByteArray b(128, '\0');
    const char header[8] = {0, char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), 0};
    memcpy(b.data(), header, 8);
    b[18] = 1;
    b[19] = 4;
    // The top bit marks a digital input and the value 2 in bits 4 to 6 means 8 bits per colour,
    // giving 0xa0.
    b[20] = char(0x80 | (2 << 4));
    // The four 18-byte descriptors start at byte 54. The name takes one of them, so a named block
    // has room for three timings at most.
    int offset = 54;
    for (const auto &t : timings) {
        b[offset + 0] = char(t[0] & 0xff);
        b[offset + 1] = char(t[0] >> 8);
        b[offset + 2] = char(t[1] & 0xff);
        b[offset + 3] = char(t[2] & 0xff);
        // The low bytes stand alone and the upper four bits of two values share a byte. Active
        // 1920 (0x780) and blank 280 (0x118) give 0x80, 0x18 and the shared 0x71. Each of these
        // values must stay below 4096 to fit.
        b[offset + 4] = char(((t[1] >> 8) << 4) | (t[2] >> 8));
        b[offset + 5] = char(t[3] & 0xff);
        b[offset + 6] = char(t[4] & 0xff);
        b[offset + 7] = char(((t[3] >> 8) << 4) | (t[4] >> 8));
        offset += 18;
    }
    if (!name.isEmpty()) {
        // The bytes before the tag are still zero from the initial fill, which tells a reader that
        // this descriptor is no timing; 0xfc marks it as the display name.
        b[offset + 3] = char(0xfc);
        QByteArray text = name + "\n";
        // The field is exactly 13 bytes: "Screen DP-1" gets its newline and one space. A name
        // longer than 12 characters loses the newline, and beyond 13 its own end.
        text = text.leftJustified(13, ' ', true);
        memcpy(b.data() + offset + 5, text.constData(), 13);
    }
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += static_cast<unsigned char>(b[i]);
    // All 128 bytes must add up to a multiple of 256. A sum of 300 leaves 44 and needs 212; the
    // outer remainder turns 256 into 0 when nothing is missing. An invalid block is off by one.
    b[127] = char((256 - sum % 256) % 256 + (validChecksum ? 0 : 1));
    return b;
}

#endif // RAVLO_TEST_FAKESOURCE_H
