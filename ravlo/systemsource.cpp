/*
 * Answers the probes' questions from the running system: files below a root folder, uname, the
 * user database, the registry, network interfaces and processor instructions. A failed question
 * gives false, null or an empty value, not an exception of its own. The second half keeps the one
 * global, an atomic pointer to the current ProbeState, which pairs a source with the caches filled
 * from it. setSystemSource swaps in a new pair and retires the old one without freeing it, so a
 * reference from probeState stays valid.
 */
#include "ravlo/systemsource.h"
#include "ravlo/ravlo_p.h"

#include "registry/registry.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define RAVLO_X86 1
#endif

namespace Ravlo {

SystemSource::SystemSource(std::string root)
    : m_root(std::move(root))
{
}

SystemSource::~SystemSource() = default;

bool SystemSource::readFile(const std::string &path, std::string *contents) const
{
    QFile file(QString::fromStdString(m_root + path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // System files are small; a sysfs file reports a size of 4096 whatever
    // it holds, so read to the end instead of trusting the size.
    const QByteArray data = file.readAll();
    contents->assign(data.constData(), std::size_t(data.size()));
    return true;
}

bool SystemSource::listDirectory(const std::string &path, std::vector<std::string> *names) const
{
    const QDir dir(QString::fromStdString(m_root + path));
    if (!dir.exists())
        return false;
    // Cleared only once the folder is known to exist; on false the caller's list keeps its old
    // content.
    names->clear();
    // QDir::System brings in sockets, device files and dangling links, which Qt otherwise leaves
    // out. Hidden entries stay out, as QDir::Hidden is not set.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name);
    for (const QString &entry : entries)
        names->push_back(entry.toStdString());
    return true;
}

bool SystemSource::uname(UnameInfo *info) const
{
    struct utsname buffer;
    if (::uname(&buffer) != 0)
        return false;
    info->sysname = buffer.sysname;
    info->nodename = buffer.nodename;
    info->release = buffer.release;
    info->version = buffer.version;
    info->machine = buffer.machine;
    return true;
}

std::string SystemSource::userName() const
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then sets result to null, so both
    // need a test. The effective user id is asked for, not the real one.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result
        || !result->pw_name)
        return std::string();
    // pw_name points into buffer, so it must become a std::string before buffer goes out of scope.
    return result->pw_name;
}

std::string SystemSource::environment(const char *name) const
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool SystemSource::registryString(const std::string &keyPath, const std::string &name,
                                  std::string *value) const
{
    Platform::RegistryType type;
    const QVariant data = Platform::Registry::value(QString::fromStdString(keyPath),
                                                    QString::fromStdString(name), QVariant(), &type);
    // The order of the two tests matters: type has no initial value, so it is looked at only after
    // the value has proved valid.
    if (!data.isValid() || type != Platform::RegistryType::String)
        return false;
    *value = data.toString().toStdString();
    return true;
}

std::vector<InterfaceEntry> SystemSource::networkInterfaces() const
{
    std::vector<InterfaceEntry> result;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (struct ifaddrs *it = list; it; it = it->ifa_next) {
        // getifaddrs lists an interface once per address, and ifa_addr may be null. Only the
        // AF_PACKET entries carry the hardware address; the IPv4 and IPv6 ones are passed over.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name)
            continue;
        const auto *link = reinterpret_cast<const struct sockaddr_ll *>(it->ifa_addr);
        InterfaceEntry entry;
        entry.name = it->ifa_name;
        // sll_halen can exceed the eight bytes of sll_addr: a reported length of 20 is cut to 8,
        // so the copy stays inside the array.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof(link->sll_addr));
        entry.address.assign(link->sll_addr, link->sll_addr + length);
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return result;
}

void *SystemSource::systemLibrary() const
{
    // RTLD_NOLOAD: only a library that is already there counts.
    void *handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // drops the reference just taken; the library stays loaded
    return handle;
}

void *SystemSource::findExport(void *library, const char *name) const
{
    return library ? dlsym(library, name) : nullptr;
}

CpuidRegisters SystemSource::cpuid(std::uint32_t leaf, std::uint32_t subleaf) const
{
    // On processors other than x86 the registers keep their initial zeros.
    CpuidRegisters r;
#ifdef RAVLO_X86
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

std::uint64_t SystemSource::readTimeStampCounter() const
{
#ifdef RAVLO_X86
    return __rdtsc();
#else
    return 0;
#endif
}

unsigned SystemSource::hardwareConcurrency() const
{
    return std::thread::hardware_concurrency();
}

namespace {

std::atomic<ProbeState *> &currentState()
{
    // Built on first use, so it does not depend on the order in which other globals start. The
    // state is allocated with new and never deleted.
    static std::atomic<ProbeState *> state{new ProbeState(std::make_shared<SystemSource>())};
    return state;
}

// Never freed, like the states it holds.
std::vector<ProbeState *> &retiredStates()
{
    static auto *const states = new std::vector<ProbeState *>;
    return *states;
}
// Guards the list of retired states only; the current state is swapped atomically and needs no
// lock.
std::mutex s_retiredMutex;

} // namespace

ProbeState &probeState()
{
    return *currentState().load();
}

void setSystemSource(std::shared_ptr<SystemSource> source)
{
    if (!source)
        source = std::make_shared<SystemSource>();
    // The previous state is kept, and kept reachable: the Wine texts it
    // handed out stay valid for the rest of the process.
    ProbeState *previous = currentState().exchange(new ProbeState(std::move(source)));
    std::lock_guard<std::mutex> lock(s_retiredMutex);
    retiredStates().push_back(previous);
}

std::shared_ptr<SystemSource> systemSource()
{
    // Returns a shared pointer, so the source lives on with the caller even after another one is
    // set.
    return probeState().source;
}

} // namespace Ravlo
