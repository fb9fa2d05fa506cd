/*
 * Collects machine and process facts and writes them as raw bytes into a SHA-512 hasher owned by
 * the caller. The two public functions push plain values through the operator<< template and hand
 * strings, socket addresses, files, paths and CPUID leaves to small helpers that know how long
 * each item is. Nothing is reported back: a file that cannot be opened or a path that cannot be
 * examined adds no bytes, and collection goes on. The hasher is the only state that carries over
 * between the helpers, and finalizing it is left to the caller.
 */
#include <randomenv.h>

#include <clientversion.h>
#include <crypto/sha512.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#include <cpuid.h>
#define QRV_HAVE_CPUID 1
#endif

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

/** Writes the in-memory bytes of a plain value. */
template <typename T>
CSHA512& operator<<(CSHA512& hasher, const T& data)
{
    // A pointer passed here would hash the address, not the text behind it. std::decay also turns
    // arrays into pointers, so a string literal is rejected too; strings go through AddString.
    static_assert(!std::is_same<typename std::decay<T>::type, char*>::value, "Calling operator<<(CSHA512, char*) is probably not what you want");
    static_assert(!std::is_same<typename std::decay<T>::type, unsigned char*>::value, "Calling operator<<(CSHA512, unsigned char*) is probably not what you want");
    static_assert(!std::is_same<typename std::decay<T>::type, const char*>::value, "Calling operator<<(CSHA512, const char*) is probably not what you want");
    static_assert(!std::is_same<typename std::decay<T>::type, const unsigned char*>::value, "Calling operator<<(CSHA512, const unsigned char*) is probably not what you want");
    hasher.Write(reinterpret_cast<const unsigned char*>(&data), sizeof(data));
    return hasher;
}

/** Writes a NUL-terminated string including its NUL. */
void AddString(CSHA512& hasher, const char* s)
{
    // The NUL marks where the string ends: "ab" then "c" hashes differently from "a" then "bc".
    hasher.Write(reinterpret_cast<const unsigned char*>(s), std::strlen(s) + 1);
}

// The length comes from the family, because sizeof(sockaddr) is too short for an IPv6 address. An
// interface may lack an address, netmask or destination, hence the null check; for other families
// only the family number is written.
void AddSockaddr(CSHA512& hasher, const struct sockaddr* addr)
{
    if (addr == nullptr) return;
    switch (addr->sa_family) {
    case AF_INET:
        hasher.Write(reinterpret_cast<const unsigned char*>(addr), sizeof(sockaddr_in));
        break;
    case AF_INET6:
        hasher.Write(reinterpret_cast<const unsigned char*>(addr), sizeof(sockaddr_in6));
        break;
    default:
        hasher.Write(reinterpret_cast<const unsigned char*>(&addr->sa_family), sizeof(addr->sa_family));
    }
}

// Mixes in the descriptor number, the file's metadata and then up to 1 MiB of content, so even an
// empty file contributes something once it opens.
void AddFile(CSHA512& hasher, const char* path)
{
    struct stat sb = {};
    int f = open(path, O_RDONLY);
    size_t total = 0;
    if (f != -1) {
        unsigned char fbuf[4096];
        ssize_t n;
        hasher << f;
        if (fstat(f, &sb) == 0) hasher << sb;
        do {
            // A short read, end of file or an error (-1) ends the loop, as only a full 4096-byte
            // block continues it. With full blocks the limit is reached after 256 reads (256 *
            // 4096 = 1048576).
            n = read(f, fbuf, sizeof(fbuf));
            if (n > 0) hasher.Write(fbuf, n);
            total += n > 0 ? n : 0;
            // Bound the cost on large or endless files.
        } while (n == sizeof(fbuf) && total < 1048576);
        close(f);
    }
}

// Records metadata only, such as inode and timestamps, which also works for directories. The path
// is written only when stat succeeds.
void AddPath(CSHA512& hasher, const char* path)
{
    struct stat sb = {};
    if (stat(path, &sb) == 0) {
        AddString(hasher, path);
        hasher << sb;
    }
}

#ifdef QRV_HAVE_CPUID
// The four registers are returned through the references because AddAllCPUID needs them to decide
// how far to go on.
void AddCPUID(CSHA512& hasher, uint32_t leaf, uint32_t subleaf, uint32_t& ax, uint32_t& bx, uint32_t& cx,
              uint32_t& dx)
{
    __cpuid_count(leaf, subleaf, ax, bx, cx, dx);
    hasher << leaf << subleaf << ax << bx << cx << dx;
}

void AddAllCPUID(CSHA512& hasher)
{
    uint32_t ax, bx, cx, dx;
    // Iterate over all standard leaves.
    AddCPUID(hasher, 0, 0, ax, bx, cx, dx);
    // Saved now because each later AddCPUID call overwrites ax.
    uint32_t max = ax;
    // The cap of 0xFF bounds the loop whatever maximum the processor or a hypervisor reports.
    for (uint32_t leaf = 1; leaf <= max && leaf <= 0xFF; ++leaf) {
        uint32_t maxsub = 0;
        for (uint32_t subleaf = 0; subleaf <= 0xFF; ++subleaf) {
            AddCPUID(hasher, leaf, subleaf, ax, bx, cx, dx);
            // Leaves that have sub-leaves, each with its own stop rule.
            if (leaf == 4) {
                // Cache type 0 in the low five bits means there are no more caches to list.
                if ((ax & 0x1f) == 0) break;
            } else if (leaf == 7) {
                // Sub-leaf 0 reports the highest sub-leaf. If that is 0 the next check stops at
                // once; if it is 2, sub-leaves 1 and 2 are read as well.
                if (subleaf == 0) maxsub = ax;
                if (subleaf == maxsub) break;
            } else if (leaf == 11) {
                // Level type 0 in bits 8 to 15 marks the end of the topology levels.
                if ((cx & 0xff00) == 0) break;
            } else if (leaf == 13) {
                if (ax == 0 && bx == 0 && cx == 0 && dx == 0) break;
            } else {
                // Other leaves are read once, with sub-leaf 0.
                break;
            }
        }
    }
    // Iterate over all extended leaves.
    AddCPUID(hasher, 0x80000000, 0, ax, bx, cx, dx);
    // A reported maximum below 0x80000001 means no further extended leaves, and the loop does not
    // run.
    uint32_t ext_max = ax;
    for (uint32_t leaf = 0x80000001; leaf <= ext_max && leaf <= 0x800000FF; ++leaf) {
        AddCPUID(hasher, leaf, 0, ax, bx, cx, dx);
    }
}
#endif

} // namespace

void RandAddDynamicEnv(CSHA512& hasher)
{
    // Clocks, each at the finest resolution the system offers.
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    hasher << ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    hasher << ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    hasher << ts;
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    hasher << tv;
    hasher << std::chrono::system_clock::now().time_since_epoch().count();
    // Taken between two system clock readings, so the time spent on the calls themselves also
    // shows in the hashed values.
    hasher << std::chrono::steady_clock::now().time_since_epoch().count();
    hasher << std::chrono::system_clock::now().time_since_epoch().count();

    struct rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) hasher << usage;

    AddFile(hasher, "/proc/diskstats");
    AddFile(hasher, "/proc/vmstat");
    AddFile(hasher, "/proc/schedstat");
    AddFile(hasher, "/proc/zoneinfo");
    AddFile(hasher, "/proc/meminfo");
    AddFile(hasher, "/proc/softirqs");
    AddFile(hasher, "/proc/stat");
    AddFile(hasher, "/proc/self/schedstat");
    AddFile(hasher, "/proc/self/status");

    // Stack and heap locations.
    void* addr = std::malloc(4097);
    // &addr is a stack address and addr a heap address; only the pointer values are hashed, not
    // the allocated memory.
    hasher << &addr << addr;
    std::free(addr);
}

void RandAddStaticEnv(CSHA512& hasher)
{
    // Facts of the build.
    hasher << (CHAR_MIN < 0) << sizeof(void*) << sizeof(long) << sizeof(int);
#if defined(__GNUC__)
    hasher << __GNUC__;
    hasher << __GNUC_MINOR__;
    hasher << __GNUC_PATCHLEVEL__;
#endif
    hasher << __cplusplus;
#ifdef _XOPEN_VERSION
    hasher << _XOPEN_VERSION;
#endif
#ifdef __VERSION__
    AddString(hasher, __VERSION__);
#endif
    hasher << CLIENT_VERSION;

    // The auxiliary vector.
    hasher << getauxval(AT_HWCAP);
    hasher << getauxval(AT_HWCAP2);
    // AT_RANDOM holds the address of 16 random bytes the kernel supplies at program start.
    // getauxval returns 0 for an absent entry, which skips the write.
    if (const unsigned char* random_aux = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))) {
        hasher.Write(random_aux, 16);
    }
    if (const char* platform_str = reinterpret_cast<const char*>(getauxval(AT_PLATFORM))) {
        AddString(hasher, platform_str);
    }
    if (const char* exec_str = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
        AddString(hasher, exec_str);
    }

#ifdef QRV_HAVE_CPUID
    AddAllCPUID(hasher);
#endif

    // Memory locations.
    hasher << &hasher << &RandAddStaticEnv << &std::malloc << &errno << &environ;

    // Host name.
    char hname[256];
    if (gethostname(hname, 256) == 0) {
        // A truncated host name may lack its NUL, so strnlen keeps the read inside the buffer.
        hasher.Write(reinterpret_cast<const unsigned char*>(hname), strnlen(hname, 256));
    }

    // Network interfaces.
    struct ifaddrs* ifad = nullptr;
    getifaddrs(&ifad);
    struct ifaddrs* ifit = ifad;
    while (ifit != nullptr) {
        // Writes the value of the pointer, that is, where the list node lies in memory; the node's
        // contents follow field by field.
        hasher.Write(reinterpret_cast<const unsigned char*>(&ifit), sizeof(ifit));
        AddString(hasher, ifit->ifa_name);
        hasher.Write(reinterpret_cast<const unsigned char*>(&ifit->ifa_flags), sizeof(ifit->ifa_flags));
        AddSockaddr(hasher, ifit->ifa_addr);
        AddSockaddr(hasher, ifit->ifa_netmask);
        AddSockaddr(hasher, ifit->ifa_dstaddr);
        ifit = ifit->ifa_next;
    }
    freeifaddrs(ifad);

    // The kernel.
    struct utsname name;
    if (uname(&name) != -1) {
        AddString(hasher, name.sysname);
        AddString(hasher, name.nodename);
        AddString(hasher, name.release);
        AddString(hasher, name.version);
        AddString(hasher, name.machine);
    }

    // File system facts.
    AddPath(hasher, "/");
    AddPath(hasher, ".");
    AddPath(hasher, "/tmp");
    AddPath(hasher, "/home");
    AddPath(hasher, "/proc");
    AddFile(hasher, "/proc/cmdline");
    AddFile(hasher, "/proc/cpuinfo");
    AddFile(hasher, "/proc/version");
    AddFile(hasher, "/etc/passwd");
    AddFile(hasher, "/etc/group");
    AddFile(hasher, "/etc/hosts");
    AddFile(hasher, "/etc/resolv.conf");
    AddFile(hasher, "/etc/timezone");
    AddFile(hasher, "/etc/localtime");

    // The environment, each string without its NUL.
    if (environ) {
        // The array ends with a null pointer, and environ itself may be null after the environment
        // has been cleared.
        for (size_t i = 0; environ[i]; ++i) {
            hasher.Write(reinterpret_cast<const unsigned char*>(environ[i]), std::strlen(environ[i]));
        }
    }

    // Process ids.
    hasher << getpid() << getppid() << getsid(0) << getpgid(0) << getuid() << geteuid() << getgid() << getegid();

    // The calling thread.
    hasher << std::this_thread::get_id();
}
