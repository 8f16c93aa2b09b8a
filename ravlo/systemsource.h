#ifndef RAVLO_SYSTEMSOURCE_H
#define RAVLO_SYSTEMSOURCE_H

#include "ravlo/ravlo.h"

#include <memory>

namespace Ravlo {

struct UnameInfo
{
    std::string sysname;
    std::string nodename;
    std::string release;
    std::string version;
    std::string machine;
};

// One link-layer interface, in the order the system lists them.
struct InterfaceEntry
{
    std::string name;
    std::vector<std::uint8_t> address; // as the system reports it, any length
    bool loopback = false;
};

struct CpuidRegisters
{
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Everything the probes ask of the system goes through this object, so that
// tests can answer with fixed data: point the root at a fixture tree holding
// proc/, sys/ and etc/ files, or override the calls that have no file.
class RAVLO_EXPORT SystemSource
{
public:
    // Absolute system paths ("/proc/meminfo") are read below root; an empty
    // root is the real file system.
    explicit SystemSource(std::string root = std::string());
    virtual ~SystemSource();

    const std::string &root() const { return m_root; }

    virtual bool readFile(const std::string &path, std::string *contents) const;
    // Entry names of a folder, sorted; false when it cannot be listed.
    virtual bool listDirectory(const std::string &path, std::vector<std::string> *names) const;
    virtual bool uname(UnameInfo *info) const;
    // Name of the user the process runs as; empty when unknown.
    virtual std::string userName() const;
    virtual std::string environment(const char *name) const;
    // A string value of the machine's registry; false when the value is
    // missing or of another type.
    virtual bool registryString(const std::string &keyPath, const std::string &name,
                                std::string *value) const;
    virtual std::vector<InterfaceEntry> networkInterfaces() const;
    // The already loaded C library (never loaded here), or null; and an
    // export of it looked up by name.
    virtual void *systemLibrary() const;
    virtual void *findExport(void *library, const char *name) const;
    virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const;
    virtual std::uint64_t readTimeStampCounter() const;
    virtual unsigned hardwareConcurrency() const;

private:
    std::string m_root;
};

// Makes every probe read from source and starts every probe cache afresh
// (the data tree of RetrieveRavloData excepted). Meant for tests: call it
// while no probe runs. Texts handed out before stay valid.
RAVLO_EXPORT void setSystemSource(std::shared_ptr<SystemSource> source);
RAVLO_EXPORT std::shared_ptr<SystemSource> systemSource();

} // namespace Ravlo

#endif // RAVLO_SYSTEMSOURCE_H
