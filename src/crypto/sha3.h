// SHA3-256 (FIPS 202) as a streaming hasher, and the Keccak-f[1600]
// permutation under it.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_SHA3_H_
#define QRV_CRYPTO_SHA3_H_

#include <span.h>

#include <cstddef>
#include <cstdint>

/** Applies Keccak-f[1600] to the 25 lanes in place. */
void KeccakF(uint64_t (&st)[25]);

class SHA3_256
{
private:
    uint64_t m_state[25] = {0};
    unsigned char m_buffer[8] = {0};
    uint32_t m_bufsize = 0;
    uint32_t m_pos = 0;

public:
    static constexpr unsigned RATE_BITS = 1088;
    static constexpr unsigned RATE_BUFFERS = RATE_BITS / (8 * sizeof(uint64_t));
    static constexpr size_t OUTPUT_SIZE = 32;

    static_assert(RATE_BITS % (8 * sizeof(uint64_t)) == 0, "the rate must be whole lanes");

    SHA3_256() = default;
    SHA3_256& Write(Span<const unsigned char> data);
    /** `output` must be exactly OUTPUT_SIZE bytes. Spent afterwards until Reset(). */
    SHA3_256& Finalize(Span<unsigned char> output);
    SHA3_256& Reset();
};

#endif  // QRV_CRYPTO_SHA3_H_
