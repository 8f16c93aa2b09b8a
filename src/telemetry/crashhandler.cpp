/*
 * Writes a dump when the process gets a fatal signal and starts a separate uploader program for
 * it. installCrashHandler() copies paths and settings into fixed buffers, arms the signals and
 * then fills in the descriptive values. The setters keep those values in Qt containers under a
 * mutex and publish flat text copies of them; the signal handler reads just these copies, because
 * it may have interrupted a thread that holds a lock or is inside the allocator. New data for the
 * dump must therefore be prepared beforehand, in the same way.
 */
#include "telemetry/crashhandler.h"

#include "core/editionconfig.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// ---- what the handler reads: prepared beforehand, fixed-size ------------------

constexpr size_t pathSize = 4096;
// Applies to each text after percent-encoding, which can triple its length; copyText() cuts off
// whatever does not fit.
constexpr size_t annotationSize = 64 * 1024;

// Plain arrays in static storage, so the handler needs neither the heap nor a Qt object to read
// them.
struct CrashSetup
{
    char folder[pathSize] = {};
    char uploader[pathSize] = {};
    char url[pathSize] = {};
    bool full = false;
    int uploadWaitSeconds = 60;
    // Two buffers: the handler reads the one published last, while the GUI
    // thread writes the other.
    char annotations[2][annotationSize] = {};
    char context[2][annotationSize] = {};
    std::atomic<int> current{ 0 };
};

CrashSetup g_setup;
// Set by the first crash and not cleared again, so a dump is written at most once per process.
std::atomic<bool> g_crashing{ false };
bool g_installed = false;
constexpr int signals_[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// The editable originals of the published texts. The handler must not touch them, as the mutex may
// be held at the moment of the crash.
struct Annotations
{
    QMutex mutex;
    QMap<QString, QString> values;
    QVariantMap context;
};

Annotations &annotations()
{
    // Allocated once and not destroyed, so annotations can still be set while static objects are
    // being torn down at exit.
    static Annotations *store = new Annotations;
    return *store;
}

void copyText(char *target, size_t size, const QByteArray &text)
{
    // Needs a size of at least 1. One byte is kept for the terminator, so a 4096-byte buffer takes
    // 4095 bytes of text and a longer text is cut.
    const size_t n = qMin(size - 1, size_t(text.size()));
    std::memcpy(target, text.constData(), n);
    target[n] = '\0';
}

// Under the annotations' mutex: the texts the handler writes.
void publish(Annotations &a)
{
    QByteArray lines;
    // Encoding both sides keeps tabs and line ends out of keys and values, so the raw tab and
    // newline remain clear separators: "a b" is written as "a%20b".
    for (auto it = a.values.cbegin(); it != a.values.cend(); ++it)
        lines += QUrl::toPercentEncoding(it.key()) + '\t' + QUrl::toPercentEncoding(it.value()) + '\n';
    const QByteArray context = QJsonDocument::fromVariant(a.context).toJson(QJsonDocument::Compact);
    // Picks the buffer not in use (0 gives 1, 1 gives 0). The index is stored last, so a crash
    // halfway through the copying still finds the previous complete texts.
    const int next = 1 - g_setup.current.load();
    copyText(g_setup.annotations[next], annotationSize, lines);
    copyText(g_setup.context[next], annotationSize, QUrl::toPercentEncoding(QString::fromUtf8(context)));
    g_setup.current.store(next);
}

// ---- async-signal-safe helpers -----------------------------------------------

void put(int fd, const char *text, size_t length)
{
    while (length > 0) {
        // A short write goes on from where it stopped. An error ends the output silently, as the
        // handler has nobody to report it to.
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void put(int fd, const char *text)
{
    put(fd, text, std::strlen(text));
}

// Collects the digits from the lowest up, pads with zeros and then reverses them: 7 with width 2
// gives "07", 255 in base 16 gives "ff". The do loop makes zero print as "0". The limit of 31
// digits is ample for 64-bit values in base 10 or 16.
void putNumber(int fd, unsigned long long value, int base = 10, int width = 0)
{
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % unsigned(base)];
        value /= unsigned(base);
    } while (value > 0 && n < 31);
    while (n < width && n < 31)
        digits[n++] = '0';
    char text[32];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    put(fd, text, size_t(n));
}

void joinPath(char *target, const char *folder, const char *name, const char *suffix)
{
    size_t n = 0;
    for (const char *part : { folder, "/", name, suffix }) {
        // target must hold pathSize bytes; a longer path is cut but still terminated.
        for (; *part && n + 1 < pathSize; ++part)
            target[n++] = *part;
    }
    target[n] = '\0';
}

// "yyyy-MM-ddTHH:mm:ss.zzzZ" of the current UTC time, without the C library's
// calendar functions (they may lock).
void putTimestamp(int fd)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long days = now.tv_sec / 86400;
    long long rest = now.tv_sec % 86400;
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. For 2000-02-29, 11016 days after 1970-01-01, the shifted count is 730484, giving era
    // 4, day of era 146096, year of era 399 and day of year 365.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. Day 365 of the example gives mp 11 and day 29, hence month
    // 2; January and February belong to the next calendar year, so 399 + 1600 + 1 gives 2000.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    putNumber(fd, (unsigned long long)year, 10, 4);
    put(fd, "-");
    putNumber(fd, (unsigned long long)month, 10, 2);
    put(fd, "-");
    putNumber(fd, (unsigned long long)day, 10, 2);
    put(fd, "T");
    putNumber(fd, (unsigned long long)(rest / 3600), 10, 2);
    put(fd, ":");
    putNumber(fd, (unsigned long long)((rest / 60) % 60), 10, 2);
    put(fd, ":");
    putNumber(fd, (unsigned long long)(rest % 60), 10, 2);
    put(fd, ".");
    putNumber(fd, (unsigned long long)(now.tv_nsec / 1000000), 10, 3);
    put(fd, "Z");
}

// A random (version 4) UUID as text, from /dev/urandom.
void makeDumpId(char *id)
{
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = ::read(fd, bytes, sizeof bytes);
        (void)got;
        ::close(fd);
    }
    // Sets the version and variant bits and keeps the other random bits: 0xAB becomes 0x4B here,
    // and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping. With the terminator the text
        // takes 37 bytes, which the caller's buffer must hold.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id[n++] = '-';
        id[n++] = "0123456789abcdef"[bytes[i] >> 4];
        id[n++] = "0123456789abcdef"[bytes[i] & 15];
    }
    id[n] = '\0';
}

void copyFile(int out, const char *path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    ssize_t n = 0;
    // Reads until the end instead of asking for the size, because files under /proc report a size
    // of 0.
    while ((n = ::read(in, buffer, sizeof buffer)) > 0)
        put(out, buffer, size_t(n));
    ::close(in);
}

// Moves the caller's pointer to the first character that is not a lower-case hexadecimal digit, so
// the caller can check the separator there.
unsigned long long parseHex(const char *&p)
{
    unsigned long long value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + unsigned(c - 'a' + 10);
        else
            return value;
    }
}

// Full dumps: the contents of every writable mapping up to this size.
constexpr unsigned long long maximumRegion = 512ull * 1024 * 1024;

void putWritableRegions(int out)
{
    const int in = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char line[512];
    size_t used = 0;
    char c = 0;
    while (::read(in, &c, 1) == 1) {
        if (c != '\n') {
            // Longer lines are cut, which does no harm: the range and permissions used below stand
            // at the start, and only the path is lost.
            if (used + 1 < sizeof line)
                line[used++] = c;
            continue;
        }
        line[used] = '\0';
        used = 0;
        const char *p = line;
        const unsigned long long start = parseHex(p);
        // For "7f10-8f10 rw-p" start is 0x7f10, the "-" is skipped, end is 0x8f10, the space is
        // skipped, and p then points at the permissions. Only mappings both readable and writable
        // pass.
        if (*p++ != '-')
            continue;
        const unsigned long long end = parseHex(p);
        if (*p++ != ' ' || p[0] != 'r' || p[1] != 'w')
            continue;
        // Reserved address space (a sanitizer's shadow memory, say) is no
        // data worth sending.
        if (end - start > maximumRegion)
            continue;
        put(out, "memory ");
        putNumber(out, start, 16);
        put(out, "-");
        putNumber(out, end, 16);
        put(out, "\n");
        // Straight to the kernel, which reads the memory itself: a region
        // that cannot be read (a guard page) writes short instead of
        // faulting, and the range still tells the reader how much was meant.
        for (unsigned long long at = start; at < end;) {
            const long n = ::syscall(SYS_write, out, reinterpret_cast<const void *>(at), size_t(end - at));
            if (n <= 0)
                break;
            at += (unsigned long long)n;
        }
        put(out, "\n");
    }
    ::close(in);
}

void putRegisters(int fd, void *context)
{
#if defined(__x86_64__)
    // These are the registers at the moment of the signal, as saved by the kernel, not those of
    // the handler. On other architectures the section stays empty.
    const auto *uc = static_cast<const ucontext_t *>(context);
    static const struct
    {
        const char *name;
        int index;
    } names[] = { { "rip", REG_RIP }, { "rsp", REG_RSP }, { "rbp", REG_RBP }, { "rax", REG_RAX },
                  { "rbx", REG_RBX }, { "rcx", REG_RCX }, { "rdx", REG_RDX }, { "rsi", REG_RSI },
                  { "rdi", REG_RDI }, { "r8", REG_R8 },   { "r9", REG_R9 },   { "r10", REG_R10 },
                  { "r11", REG_R11 }, { "r12", REG_R12 }, { "r13", REG_R13 }, { "r14", REG_R14 },
                  { "r15", REG_R15 }, { "eflags", REG_EFL } };
    for (const auto &reg : names) {
        put(fd, reg.name);
        put(fd, " ");
        putNumber(fd, (unsigned long long)uc->uc_mcontext.gregs[reg.index], 16);
        put(fd, "\n");
    }
#else
    (void)fd;
    (void)context;
#endif
}

// A new file at path, open for writing: whatever was at the name (a link,
// another name of someone's file) is removed first and never written
// through. Only calls a signal handler may make.
int createNewFile(const char *path)
{
    ::unlink(path);
    // O_EXCL makes the call fail if the name has reappeared since the unlink. Mode 0600 keeps the
    // file to its owner, as a dump can hold the contents of memory.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Output goes to the kernel without buffering, so the sections already written stay in the file if
// a later step fails. The bulky memory contents come last for a full dump, and the closing "end"
// line shows that writing got through to the finish.
void writeDump(const char *path, const char *id, int signal, const siginfo_t *info, void *context)
{
    const int fd = createNewFile(path);
    if (fd < 0)
        return;
    put(fd, "ORVAN-CRASHDUMP 1\nid ");
    put(fd, id);
    put(fd, "\nsignal ");
    putNumber(fd, (unsigned long long)signal);
    put(fd, " code ");
    // Goes through unsigned to stay within 32 bits: a negative code such as -6 is printed as
    // 4294967290.
    putNumber(fd, (unsigned long long)(unsigned)(info ? info->si_code : 0));
    put(fd, " address ");
    putNumber(fd, (unsigned long long)(info ? reinterpret_cast<quintptr>(info->si_addr) : 0), 16);
    put(fd, "\npid ");
    putNumber(fd, (unsigned long long)::getpid());
    put(fd, g_setup.full ? "\nfull 1\nregisters\n" : "\nfull 0\nregisters\n");
    putRegisters(fd, context);
    put(fd, "backtrace\n");
    void *frames[64];
    const int depth = backtrace(frames, 64);
    // This variant writes straight to the descriptor, whereas backtrace_symbols() would allocate
    // memory.
    backtrace_symbols_fd(frames, depth, fd);
    put(fd, "maps\n");
    copyFile(fd, "/proc/self/maps");
    put(fd, "annotations\n");
    // Read once, so that the annotations and the context come from the same published pair.
    const int current = g_setup.current.load();
    put(fd, g_setup.annotations[current]);
    // The report context with this dump's id in place of the placeholder
    // (percent-encoded text: the placeholder's letters stand as they are).
    const char *context_ = g_setup.context[current];
    if (*context_) {
        put(fd, "sentry\t");
        // Only the first occurrence is replaced; a context without the placeholder is written
        // unchanged.
        const char *mark = std::strstr(context_, "UUIDPLACEHOLDER");
        if (mark) {
            put(fd, context_, size_t(mark - context_));
            put(fd, id);
            put(fd, mark + std::strlen("UUIDPLACEHOLDER"));
        } else {
            put(fd, context_);
        }
        put(fd, "\n");
    }
    if (g_setup.full)
        putWritableRegions(fd);
    put(fd, "end\n");
    ::close(fd);
}

void runUploader(const char *id)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The arguments point to static buffers and the handler's id, so nothing is allocated
        // between fork and exec. The uploader receives folder, dump id and URL, in this order.
        char *const argv[] = { g_setup.uploader, g_setup.folder, const_cast<char *>(id), g_setup.url, nullptr };
        ::execv(g_setup.uploader, argv);
        ::_exit(127);
    }
    if (child < 0)
        return;
    // Bounded: a hanging upload must not keep a crashed launcher around.
    for (int waited = 0; waited < g_setup.uploadWaitSeconds * 10; ++waited) {
        int status = 0;
        // Non-zero means that the child has ended or that waiting failed; in both cases there is
        // nothing left to wait for.
        if (::waitpid(child, &status, WNOHANG) != 0)
            return;
        // One tick is 100 ms, hence the factor 10 above: 60 seconds make 600 rounds. When time
        // runs out the child is not killed and may finish by itself.
        const timespec tick{ 0, 100000000 };
        nanosleep(&tick, nullptr);
    }
}

// Writes the dump, then the note, then starts the uploader, so both files are closed before the
// upload begins. The signal stays blocked while its own handler runs, so the final raise takes
// effect on return.
void crashSignalHandler(int signal, siginfo_t *info, void *context)
{
    if (!g_crashing.exchange(true)) {
        char id[40];
        makeDumpId(id);
        char dump[pathSize];
        joinPath(dump, g_setup.folder, id, ".dmp");
        writeDump(dump, id, signal, info, context);

        char note[pathSize];
        joinPath(note, g_setup.folder, "crash.txt", "");
        // Replaces the note of an earlier crash, so crash.txt describes the latest one.
        const int fd = createNewFile(note);
        if (fd >= 0) {
            putTimestamp(fd);
            put(fd, " Crashed, minidump saved at ");
            put(fd, dump);
            put(fd, "\n");
            ::close(fd);
        }
        runUploader(id);
    }
    // The handler was reset on entry; the signal ends the process as the
    // system would have ended it.
    ::raise(signal);
}

QString rawCommandLine()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    // The kernel separates the arguments with null bytes; as spaces they make one text that can be
    // searched for a switch.
    data.replace('\0', ' ');
    return QString::fromLocal8Bit(data);
}

QString programFolder()
{
    // Follows the kernel's link to the executable, which works without an application object.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

} // namespace

QString crashFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    return location.isEmpty() ? location : location + QStringLiteral("/LauncherCrashes");
}

QString minidumpUploadUrl()
{
    return EditionConfig::instance()
            .value(QStringLiteral("minidumpUrl"),
                   QStringLiteral("https://errors.telvargames.com/api/37/minidump/"
                                  "?sentry_key=5d2c8a1f0b3e4c6d9a7f1e2b3c4d5e6f"))
            .toString();
}

void installCrashHandler()
{
    // Later calls do nothing, so settings changed after the first call do not reach the handler.
    if (g_installed)
        return;
    g_installed = true;
    g_setup.full = rawCommandLine().contains(QLatin1String("/fulldump"));

    const QString folder = crashFolder();
    QDir().mkdir(folder);
    // Stored in the file system's encoding, because the handler passes these bytes directly to
    // system calls.
    copyText(g_setup.folder, pathSize, QFile::encodeName(folder));
    copyText(g_setup.uploader, pathSize, QFile::encodeName(programFolder() + QStringLiteral("/crashuploader")));
    copyText(g_setup.url, pathSize, minidumpUploadUrl().toUtf8());
    g_setup.uploadWaitSeconds =
            EditionConfig::instance().value(QStringLiteral("crashUploadWaitSeconds"), 60).toInt();

    // The first backtrace loads the unwinder; that must not happen in the handler.
    void *frames[2];
    backtrace(frames, 2);

    // Lets the handler run after a stack overflow, when the normal stack has no room left. It must
    // outlive this function, hence static, and it applies just to the thread that makes this call.
    static char alternateStack[128 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = crashSignalHandler;
    // SA_SIGINFO supplies the fault address and registers, SA_ONSTACK selects the stack above, and
    // SA_RESETHAND restores the default action so that the handler's raise ends the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : signals_)
        sigaction(signal, &action, nullptr);

    // The signals are armed by now, so a crash while these values are gathered is still dumped,
    // with whatever has been published so far.
    Settings *settings = Settings::instance();
    const QString hash = QString::fromLatin1(settings->machineHash().toHex());
    setCrashAnnotation(QStringLiteral("branch"), QStringLiteral("CHINA"));
    setCrashAnnotation(QStringLiteral("application"), QStringLiteral("Launcher"));
    setCrashAnnotation(QStringLiteral("build"), Settings::launcherVersion());
    setCrashAnnotation(QStringLiteral("currentCpuArchitecture"), QSysInfo::currentCpuArchitecture());
    setCrashAnnotation(QStringLiteral("kernelType"), QSysInfo::kernelType());
    setCrashAnnotation(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    setCrashAnnotation(QStringLiteral("productType"), QSysInfo::productType());
    setCrashAnnotation(QStringLiteral("productVersion"), QSysInfo::productVersion());
    setReportContextValue(QStringLiteral("release"), Settings::launcherVersion());
    setReportContextValue(QStringLiteral("environment"), settings->launcherTypeName());
    setReportContextValue(QStringLiteral("user"),
                          QVariantMap{ { QStringLiteral("id"), hash }, { QStringLiteral("machineHash"), hash } });
    // Must match the text writeDump() searches for; the real id does not exist until a crash
    // happens.
    setReportContextValue(QStringLiteral("tags"),
                          QVariantMap{ { QStringLiteral("minidump_id"), QStringLiteral("UUIDPLACEHOLDER") } });

    const QString userDomain = qEnvironmentVariable("USERDNSDOMAIN").left(128);
    const QString internal = EditionConfig::instance().value(QStringLiteral("internalDirectoryDomain"),
                                                             QStringLiteral("TELVAR.INTERNAL")).toString();
    // The host name is added only if the user's domain equals the configured one exactly,
    // including case.
    if (!userDomain.isEmpty() && userDomain == internal) {
        const QString computer = QSysInfo::machineHostName();
        if (!computer.isEmpty()) {
            setCrashAnnotation(QStringLiteral("domain"), internal);
            setCrashAnnotation(QStringLiteral("computerName"), computer);
        }
    }
}

void setCrashAnnotation(const QString &key, const QString &value)
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    // An existing key is overwritten. Each call rebuilds both texts in full and takes a mutex, so
    // it must not be used from a signal handler.
    a.values.insert(key, value);
    publish(a);
}

QMap<QString, QString> crashAnnotations()
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    // Returns a copy made under the lock, so the caller can go through it while other threads add
    // values.
    return a.values;
}

void setReportContextValue(const QString &key, const QVariant &value)
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    a.context.insert(key, value);
    publish(a);
}

QString reportContextJson()
{
    Annotations &a = annotations();
    QMutexLocker locker(&a.mutex);
    // The result still contains the id placeholder, because the replacement is made only in the
    // dump.
    return QString::fromUtf8(QJsonDocument::fromVariant(a.context).toJson(QJsonDocument::Compact));
}
