// The process's random number generator, and cheap random numbers derived
// from it.
//
// One 32-byte pool in locked memory. Each request hashes fresh entropy
// (chosen by level) together with the pool and a counter; the digest
// replaces the pool and supplies up to 32 output bytes. The first request of
// the process first runs a thorough seeding (processor and system randomness,
// the process environment, 100 ms of strengthening). When the system cannot
// supply randomness the process aborts rather than return weak output.
//
//   GetRandBytes / GetRandHash   fast: stack address, RDRAND, time stamp
//   GetStrongRandBytes           plus the system's randomness and events
//   RandAddPeriodic              plus the dynamic environment, 10 ms strengthening
//
// FastRandomContext is a ChaCha20 keystream keyed once from the generator,
// for the many random choices that must be unpredictable but need not cost
// a hash each. GetRand, GetRandInt, the duration helpers and Shuffle stand
// on it.
//
// Thread safety: every free function may be called from any thread. A
// FastRandomContext belongs to one thread at a time.
#ifndef QRV_RANDOM_H_
#define QRV_RANDOM_H_

#include <crypto/chacha20.h>
#include <crypto/common.h>
#include <uint256.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

/** `num` (at most 32) fast random bytes into `buf`; `buf` may be null only
 *  when `num` is 0. */
void GetRandBytes(unsigned char* buf, int num) noexcept;
/** 32 fast random bytes. */
uint256 GetRandHash() noexcept;
/** As GetRandBytes, also mixing in the system's randomness; for keys. */
void GetStrongRandBytes(unsigned char* buf, int num) noexcept;
/** Stirs the dynamic environment into the pool; run once a minute. */
void RandAddPeriodic() noexcept;
/** Records an event (e.g. part of a message hash) for the next strong
 *  request. */
void RandAddEvent(const uint32_t event_info) noexcept;

/** A uniform value in [0, nMax); 0 when `nMax` is 0 or 1. Builds and keys a
 *  context per call; callers that draw often keep their own context. */
uint64_t GetRand(uint64_t nMax) noexcept;
/** GetRand for an int bound (callers pass a non-negative bound). */
int GetRandInt(int nMax) noexcept;

/** A random duration in [0, max), in the units of D. */
template <typename D>
D GetRandomDuration(typename std::common_type<D>::type max) noexcept
{
    // Negative bounds are a caller's error; treat them as empty.
    return D{static_cast<typename D::rep>(GetRand(max.count() > 0 ? static_cast<uint64_t>(max.count()) : 0))};
}
constexpr auto GetRandMicros = GetRandomDuration<std::chrono::microseconds>;
constexpr auto GetRandMillis = GetRandomDuration<std::chrono::milliseconds>;

/** A cheap random source: ChaCha20 keyed once, buffered so small draws cost
 *  a few instructions. Also a standard uniform random bit generator. */
class FastRandomContext
{
private:
    bool requires_seed;
    ChaCha20 rng;

    unsigned char bytebuf[64];
    int bytebuf_size;

    uint64_t bitbuf;
    int bitbuf_size;

    void RandomSeed();

    void FillByteBuffer()
    {
        if (requires_seed) RandomSeed();
        rng.Keystream(bytebuf, sizeof(bytebuf));
        bytebuf_size = sizeof(bytebuf);
    }

    void FillBitBuffer()
    {
        bitbuf = rand64();
        bitbuf_size = 64;
    }

public:
    /** A deterministic context (keyed with 32 zero bytes) when
     *  `fDeterministic`, else one keyed from the generator at first use. */
    explicit FastRandomContext(bool fDeterministic = false) noexcept;
    /** A context keyed with `seed`. */
    explicit FastRandomContext(const uint256& seed) noexcept;
    ~FastRandomContext();

    FastRandomContext(const FastRandomContext&) = delete;
    FastRandomContext(FastRandomContext&&) = delete;
    FastRandomContext& operator=(const FastRandomContext&) = delete;

    /** Takes over `from`'s stream; `from` re-keys itself before its next
     *  draw. */
    FastRandomContext& operator=(FastRandomContext&& from) noexcept;

    /** 64 random bits. */
    uint64_t rand64() noexcept
    {
        if (bytebuf_size < 8) FillByteBuffer();
        uint64_t ret = ReadLE64(bytebuf + 64 - bytebuf_size);
        bytebuf_size -= 8;
        return ret;
    }

    /** `bits` random bits, 0 <= bits <= 64. */
    uint64_t randbits(int bits) noexcept
    {
        if (bits == 0) {
            return 0;
        } else if (bits > 32) {
            return rand64() >> (64 - bits);
        } else {
            if (bitbuf_size < bits) FillBitBuffer();
            uint64_t ret = bitbuf & (~uint64_t{0} >> (64 - bits));
            bitbuf >>= bits;
            bitbuf_size -= bits;
            return ret;
        }
    }

    /** A uniform value in [0, range). REQUIRES: range >= 1. */
    uint64_t randrange(uint64_t range) noexcept;

    /** `len` random bytes straight from the keystream. */
    std::vector<unsigned char> randbytes(size_t len);

    /** 32 random bits. */
    uint32_t rand32() noexcept { return randbits(32); }

    /** 256 random bits. */
    uint256 rand256() noexcept;

    /** A random boolean. */
    bool randbool() noexcept { return randbits(1); }

    // Uniform random bit generator interface.
    typedef uint64_t result_type;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }
    inline uint64_t operator()() noexcept { return rand64(); }
};

/** Fisher-Yates shuffle of [first, last) with a FastRandomContext (or any
 *  generator with randrange). Cheaper than std::shuffle with this context,
 *  which wastes most of each 64-bit draw. */
template <typename I, typename R>
void Shuffle(I first, I last, R&& rng)
{
    while (first != last) {
        size_t j = rng.randrange(last - first);
        if (j) {
            using std::swap;
            swap(*first, *(first + j));
        }
        ++first;
    }
}

/** A salted hash for hash tables keyed by byte vectors; each object draws
 *  its own keys. */
class ByteVectorHash
{
private:
    uint64_t m_k0, m_k1;

public:
    ByteVectorHash();
    size_t operator()(const std::vector<unsigned char>& input) const;
};

/** Size of one draw from the operating system. */
static const int NUM_OS_RANDOM_BYTES = 32;

/** Exactly NUM_OS_RANDOM_BYTES bytes from the operating system into `ent32`,
 *  or the process ends. */
void GetOSRand(unsigned char* ent32);

/** Checks that the system's randomness and the time-stamp counter behave;
 *  false when they do not. Run once at start-up. */
bool Random_SanityCheck();

/** Seeds the generator (if nothing did yet) and logs the processor sources
 *  in use. Run once at start-up. */
void RandomInit();

#endif  // QRV_RANDOM_H_
