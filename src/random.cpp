#include <random.h>

#include <crypto/sha256.h>
#include <crypto/sha512.h>
#include <crypto/siphash.h>
#include <logging.h>
#include <randomenv.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <sync.h>
#include <util/time.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define QRV_HAVE_X86_RAND 1
#endif

namespace {

// Checked in every build, not only with assertions on: a request for more
// than 32 bytes would hand out the new pool state itself.
#define RNG_CHECK(cond)                                                                    \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: %s: check `%s' failed.\n", __FILE__, __LINE__, __func__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

[[noreturn]] void RandFailure()
{
    LogPrintf("Failed to read randomness, aborting\n");
    std::abort();
}

/** The processor's time-stamp counter; a fast, high-resolution counter
 *  that differs between any two reads. */
inline int64_t GetPerformanceCounter() noexcept
{
#ifdef QRV_HAVE_X86_RAND
    return static_cast<int64_t>(__rdtsc());
#else
    return std::chrono::high_resolution_clock::now().time_since_epoch().count();
#endif
}

#ifdef QRV_HAVE_X86_RAND
bool g_rdrand_supported = false;
bool g_rdseed_supported = false;
constexpr uint32_t CPUID_F1_ECX_RDRAND = 0x40000000;
constexpr uint32_t CPUID_F7_EBX_RDSEED = 0x00040000;

void InitHardwareRand()
{
    uint32_t eax, ebx, ecx, edx;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    if (ecx & CPUID_F1_ECX_RDRAND) g_rdrand_supported = true;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & CPUID_F7_EBX_RDSEED) g_rdseed_supported = true;
}

void ReportHardwareRand()
{
    // These lines are only logged once the logger runs, which is after the
    // state (and InitHardwareRand) was made.
    if (g_rdseed_supported) LogPrintf("Using RdSeed as additional entropy source\n");
    if (g_rdrand_supported) LogPrintf("Using RdRand as an additional entropy source\n");
}

/** One 64-bit RDRAND value; up to 10 tries, the last value used regardless. */
uint64_t GetRdRand() noexcept
{
    uint8_t ok = 0;
    uint64_t r = 0;
    for (int i = 0; i < 10; ++i) {
        __asm__ volatile("rdrand %0; setc %1" : "=r"(r), "=q"(ok)::"cc");
        if (ok) break;
    }
    return r;
}

/** One 64-bit RDSEED value; retries (with a pause) until one succeeds. */
uint64_t GetRdSeed() noexcept
{
    uint8_t ok = 0;
    uint64_t r = 0;
    do {
        __asm__ volatile("rdseed %0; setc %1" : "=r"(r), "=q"(ok)::"cc");
        if (ok) break;
        __asm__ volatile("pause");
    } while (true);
    return r;
}
#else
void InitHardwareRand() {}
void ReportHardwareRand() {}
#endif

/** Adds the processor's random instructions' output, if any, quickly. */
void SeedHardwareFast(CSHA512& hasher) noexcept
{
#ifdef QRV_HAVE_X86_RAND
    if (g_rdrand_supported) {
        uint64_t out = GetRdRand();
        hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
    }
#endif
}

/** Adds 256 bits of the processor's best randomness, if any (slow). */
void SeedHardwareSlow(CSHA512& hasher) noexcept
{
#ifdef QRV_HAVE_X86_RAND
    if (g_rdseed_supported) {
        for (int i = 0; i < 4; ++i) {
            uint64_t out = GetRdSeed();
            hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
        }
        return;
    }
    // RDRAND reseeds at least every 1022 values: xoring 1024 of them gives
    // values with seed-quality entropy.
    if (g_rdrand_supported) {
        for (int i = 0; i < 4; ++i) {
            uint64_t out = 0;
            for (int j = 0; j < 1024; ++j) out ^= GetRdRand();
            hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
        }
    }
#endif
}

/** Reads from /dev/urandom, for kernels without the getrandom call. */
void GetDevURandom(unsigned char* ent32)
{
    int f = open("/dev/urandom", O_RDONLY);
    if (f == -1) RandFailure();
    int have = 0;
    do {
        ssize_t n = read(f, ent32 + have, NUM_OS_RANDOM_BYTES - have);
        if (n <= 0 || n + have > NUM_OS_RANDOM_BYTES) {
            close(f);
            RandFailure();
        }
        have += n;
    } while (have < NUM_OS_RANDOM_BYTES);
    close(f);
}

class RNGState
{
    Mutex m_mutex;
    // The pool, the number of extractions so far and whether a start-up
    // seeding has been mixed in.
    unsigned char m_state[32] GUARDED_BY(m_mutex) = {0};
    uint64_t m_counter GUARDED_BY(m_mutex) = 0;
    bool m_strongly_seeded GUARDED_BY(m_mutex) = false;

    Mutex m_events_mutex;
    CSHA256 m_events_hasher GUARDED_BY(m_events_mutex);

public:
    RNGState() noexcept { InitHardwareRand(); }

    ~RNGState() {}

    void AddEvent(uint32_t event_info) noexcept
    {
        LOCK(m_events_mutex);
        m_events_hasher.Write(reinterpret_cast<const unsigned char*>(&event_info), sizeof(event_info));
        // The low bits of the counter carry the timing entropy.
        const uint32_t perfcounter = static_cast<uint32_t>(GetPerformanceCounter() & 0xffffffff);
        m_events_hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
    }

    /** Drains the event hash into `hasher`; the chain continues from its own
     *  digest. */
    void SeedEvents(CSHA512& hasher) noexcept
    {
        LOCK(m_events_mutex);
        unsigned char events_hash[32];
        m_events_hasher.Finalize(events_hash);
        hasher.Write(events_hash, 32);
        m_events_hasher.Reset();
        m_events_hasher.Write(events_hash, 32);
        memory_cleanse(events_hash, sizeof(events_hash));
    }

    /** Mixes `hasher` into the pool and extracts `num` bytes into `out`.
     *  Returns whether the pool has been strongly seeded (now or before). */
    bool MixExtract(unsigned char* out, size_t num, CSHA512&& hasher, bool strong_seed) noexcept
    {
        RNG_CHECK(num <= 32);
        unsigned char buf[64];
        static_assert(sizeof(buf) == CSHA512::OUTPUT_SIZE, "Buffer needs to have hasher's output size");
        bool ret;
        {
            LOCK(m_mutex);
            ret = (m_strongly_seeded |= strong_seed);
            hasher.Write(m_state, 32);
            hasher.Write(reinterpret_cast<const unsigned char*>(&m_counter), sizeof(m_counter));
            ++m_counter;
            hasher.Finalize(buf);
            // The second half of the digest becomes the new pool.
            std::memcpy(m_state, buf + 32, 32);
        }
        if (num) {
            RNG_CHECK(out != nullptr);
            std::memcpy(out, buf, num);
        }
        hasher.Reset();
        memory_cleanse(buf, 64);
        return ret;
    }
};

RNGState& GetRNGState() noexcept
{
    // The pool lives in locked memory, wiped at exit. Thread-safe static
    // initialisation makes it once; the allocator makes the locked pool
    // first, so the pool outlives this state.
    static std::vector<RNGState, secure_allocator<RNGState>> g_rng(1);
    return g_rng[0];
}

void SeedTimestamp(CSHA512& hasher) noexcept
{
    int64_t perfcounter = GetPerformanceCounter();
    hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
}

void SeedFast(CSHA512& hasher) noexcept
{
    unsigned char buffer[32];
    // Stack pointer: differs between threads and (with ASLR) between runs.
    const unsigned char* ptr = buffer;
    hasher.Write(reinterpret_cast<const unsigned char*>(&ptr), sizeof(ptr));
    SeedHardwareFast(hasher);
    SeedTimestamp(hasher);
}

void SeedSlow(CSHA512& hasher, RNGState& rng) noexcept
{
    unsigned char buffer[32];
    SeedFast(hasher);
    GetOSRand(buffer);
    hasher.Write(buffer, sizeof(buffer));
    rng.SeedEvents(hasher);
    SeedTimestamp(hasher);
    memory_cleanse(buffer, sizeof(buffer));
}

/** Hashes repeatedly for `microseconds`, so that guessing the seed costs an
 *  attacker at least as long per guess. */
void Strengthen(const unsigned char (&seed)[32], int microseconds, CSHA512& hasher) noexcept
{
    CSHA512 inner_hasher;
    inner_hasher.Write(seed, sizeof(seed));
    unsigned char buffer[64];
    int64_t stop = GetTimeMicros() + microseconds;
    do {
        for (int i = 0; i < 1000; ++i) {
            inner_hasher.Finalize(buffer);
            inner_hasher.Reset();
            inner_hasher.Write(buffer, sizeof(buffer));
        }
        // The timing of the rounds is itself a little entropy.
        int64_t perf = GetPerformanceCounter();
        hasher.Write(reinterpret_cast<const unsigned char*>(&perf), sizeof(perf));
    } while (GetTimeMicros() < stop);

    inner_hasher.Finalize(buffer);
    hasher.Write(buffer, sizeof(buffer));
    inner_hasher.Reset();
    memory_cleanse(buffer, sizeof(buffer));
}

void SeedStrengthen(CSHA512& hasher, RNGState& rng, int microseconds) noexcept
{
    // Everything gathered so far, through the pool, seeds the strengthening.
    CSHA512 copy = hasher;
    unsigned char strengthen_seed[32];
    rng.MixExtract(strengthen_seed, sizeof(strengthen_seed), std::move(copy), false);
    Strengthen(strengthen_seed, microseconds, hasher);
    memory_cleanse(strengthen_seed, sizeof(strengthen_seed));
}

void SeedPeriodic(CSHA512& hasher, RNGState& rng) noexcept
{
    SeedFast(hasher);
    SeedTimestamp(hasher);
    rng.SeedEvents(hasher);

    auto old_size = hasher.Size();
    RandAddDynamicEnv(hasher);
    LogPrintCategory(BCLog::RAND, "Feeding %i bytes of dynamic environment data into RNG\n", hasher.Size() - old_size);

    SeedStrengthen(hasher, rng, 10000);
}

void SeedStartup(CSHA512& hasher, RNGState& rng) noexcept
{
    SeedHardwareSlow(hasher);
    SeedSlow(hasher, rng);

    auto old_size = hasher.Size();
    RandAddDynamicEnv(hasher);
    RandAddStaticEnv(hasher);
    LogPrintCategory(BCLog::RAND, "Feeding %i bytes of environment data into RNG\n", hasher.Size() - old_size);

    SeedStrengthen(hasher, rng, 100000);
}

enum class RNGLevel {
    FAST,     //!< stack address, processor and time-stamp counter only
    SLOW,     //!< plus the system's randomness and the events
    PERIODIC, //!< plus the dynamic environment and 10 ms strengthening
};

void ProcRand(unsigned char* out, int num, RNGLevel level) noexcept
{
    RNGState& rng = GetRNGState();
    RNG_CHECK(num >= 0 && num <= 32);

    CSHA512 hasher;
    switch (level) {
    case RNGLevel::FAST:
        SeedFast(hasher);
        break;
    case RNGLevel::SLOW:
        SeedSlow(hasher, rng);
        break;
    case RNGLevel::PERIODIC:
        SeedPeriodic(hasher, rng);
        break;
    }

    if (!rng.MixExtract(out, num, std::move(hasher), false)) {
        // Nothing leaves the generator before a start-up seeding: run one
        // and overwrite the output with its extraction.
        CSHA512 startup_hasher;
        SeedStartup(startup_hasher, rng);
        rng.MixExtract(out, num, std::move(startup_hasher), true);
    }
}

} // namespace

void GetOSRand(unsigned char* ent32)
{
    long rv;
    // A signal arriving while the kernel's pool is still being initialised
    // interrupts the call; that is no failure of the source, so ask again.
    do {
        rv = syscall(SYS_getrandom, ent32, NUM_OS_RANDOM_BYTES, 0);
    } while (rv < 0 && errno == EINTR);
    if (rv != NUM_OS_RANDOM_BYTES) {
        if (rv < 0 && errno == ENOSYS) {
            GetDevURandom(ent32);
        } else {
            RandFailure();
        }
    }
}

void GetRandBytes(unsigned char* buf, int num) noexcept { ProcRand(buf, num, RNGLevel::FAST); }
void GetStrongRandBytes(unsigned char* buf, int num) noexcept { ProcRand(buf, num, RNGLevel::SLOW); }
void RandAddPeriodic() noexcept { ProcRand(nullptr, 0, RNGLevel::PERIODIC); }
void RandAddEvent(const uint32_t event_info) noexcept { GetRNGState().AddEvent(event_info); }

uint256 GetRandHash() noexcept
{
    uint256 hash;
    GetRandBytes(hash.begin(), 32);
    return hash;
}

uint64_t GetRand(uint64_t nMax) noexcept
{
    // Callers pass 0 for "no randomness wanted" (e.g. a test option set to 0).
    if (nMax == 0) return 0;
    return FastRandomContext().randrange(nMax);
}

int GetRandInt(int nMax) noexcept { return static_cast<int>(GetRand(static_cast<uint64_t>(static_cast<int64_t>(nMax)))); }

bool Random_SanityCheck()
{
    uint64_t start = GetPerformanceCounter();

    // Every byte position must be written at least once within 1024 draws;
    // the chance that a working source leaves one at zero is 2^-8192.
    static const ssize_t MAX_TRIES = 1024;
    uint8_t data[NUM_OS_RANDOM_BYTES];
    bool overwritten[NUM_OS_RANDOM_BYTES] = {};
    int num_overwritten;
    int tries = 0;
    do {
        std::memset(data, 0, NUM_OS_RANDOM_BYTES);
        GetOSRand(data);
        for (int x = 0; x < NUM_OS_RANDOM_BYTES; ++x) overwritten[x] |= (data[x] != 0);

        num_overwritten = 0;
        for (int x = 0; x < NUM_OS_RANDOM_BYTES; ++x) {
            if (overwritten[x]) num_overwritten += 1;
        }
        tries += 1;
    } while (num_overwritten < NUM_OS_RANDOM_BYTES && tries < MAX_TRIES);
    memory_cleanse(data, sizeof(data));
    if (num_overwritten != NUM_OS_RANDOM_BYTES) return false;

    // The counter must move across a 1 ms sleep.
    struct timespec req = {0, 1000000}, rem;
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
    uint64_t stop = GetPerformanceCounter();
    if (stop == start) return false;

    // The two readings are a little entropy too.
    CSHA512 to_add;
    to_add.Write(reinterpret_cast<const unsigned char*>(&start), sizeof(start));
    to_add.Write(reinterpret_cast<const unsigned char*>(&stop), sizeof(stop));
    GetRNGState().MixExtract(nullptr, 0, std::move(to_add), false);

    return true;
}

void RandomInit()
{
    // Makes the state and runs the start-up seeding, if nothing did yet.
    ProcRand(nullptr, 0, RNGLevel::FAST);
    ReportHardwareRand();
}

// ---------------------------------------------------------------------------
// FastRandomContext

namespace {
const unsigned char ZERO_KEY[32] = {};
} // namespace

FastRandomContext::FastRandomContext(bool fDeterministic) noexcept
    : requires_seed(!fDeterministic), bytebuf_size(0), bitbuf(0), bitbuf_size(0)
{
    if (!fDeterministic) return;
    rng.SetKey(ZERO_KEY, sizeof(ZERO_KEY));
}

FastRandomContext::FastRandomContext(const uint256& seed) noexcept
    : requires_seed(false), bytebuf_size(0), bitbuf(0), bitbuf_size(0)
{
    rng.SetKey(seed.begin(), 32);
}

FastRandomContext::~FastRandomContext()
{
    // Buffered output predicts nothing else, but is someone's random
    // choice; the keystream state wipes itself.
    memory_cleanse(bytebuf, sizeof(bytebuf));
    memory_cleanse(&bitbuf, sizeof(bitbuf));
}

void FastRandomContext::RandomSeed()
{
    uint256 seed = GetRandHash();
    rng.SetKey(seed.begin(), 32);
    memory_cleanse(seed.begin(), 32);
    requires_seed = false;
}

FastRandomContext& FastRandomContext::operator=(FastRandomContext&& from) noexcept
{
    requires_seed = from.requires_seed;
    rng = from.rng;
    std::copy(std::begin(from.bytebuf), std::end(from.bytebuf), std::begin(bytebuf));
    bytebuf_size = from.bytebuf_size;
    bitbuf = from.bitbuf;
    bitbuf_size = from.bitbuf_size;
    from.requires_seed = true;
    from.bytebuf_size = 0;
    from.bitbuf_size = 0;
    return *this;
}

uint64_t FastRandomContext::randrange(uint64_t range) noexcept
{
    assert(range && "range");
    if (range == 0) return 0;
    --range;
    int bits = CountBits(range);
    while (true) {
        uint64_t ret = randbits(bits);
        if (ret <= range) return ret;
    }
}

std::vector<unsigned char> FastRandomContext::randbytes(size_t len)
{
    if (requires_seed) RandomSeed();
    std::vector<unsigned char> ret(len);
    if (len > 0) rng.Keystream(ret.data(), len);
    return ret;
}

uint256 FastRandomContext::rand256() noexcept
{
    if (bytebuf_size < 32) FillByteBuffer();
    uint256 ret;
    std::memcpy(ret.begin(), bytebuf + 64 - bytebuf_size, 32);
    bytebuf_size -= 32;
    return ret;
}

// ---------------------------------------------------------------------------
// ByteVectorHash

ByteVectorHash::ByteVectorHash()
{
    GetRandBytes(reinterpret_cast<unsigned char*>(&m_k0), sizeof(m_k0));
    GetRandBytes(reinterpret_cast<unsigned char*>(&m_k1), sizeof(m_k1));
}

size_t ByteVectorHash::operator()(const std::vector<unsigned char>& input) const
{
    return CSipHasher(m_k0, m_k1).Write(input.data(), input.size()).Finalize();
}
