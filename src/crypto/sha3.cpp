// Keccak-f[1600] and the SHA3-256 sponge.

#include <crypto/sha3.h>

#include <crypto/common.h>

#include <algorithm>
#include <iterator>
#include <cassert>
#include <cstring>

namespace {

// Absorbs a byte stream into a 25-lane state and squeezes a 32-byte digest from it. Write gathers
// bytes into 8-byte little-endian lanes, XORs them into the state at m_pos and runs KeccakF
// whenever the 17 rate lanes are full; Finalize pads, permutes once more and reads the result.
// Between calls m_bufsize stays below 8 and m_pos below 17.
constexpr uint64_t RC[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

// The rho rotations along the pi walk that starts at lane 1, and the lanes
// of that walk.
constexpr int kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
// The first step rotates lane 1 by 1 into lane 10, the next rotates the old lane 10 by 3 into lane
// 7. The walk closes at lane 1 and never touches lane 0.
constexpr int kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, since n = 0 would shift by 64, which is undefined.
inline uint64_t Rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

}  // namespace

void KeccakF(uint64_t (&st)[25])
{
    uint64_t s[25];
    std::memcpy(s, st, sizeof(s));
    for (int round = 0; round < 24; ++round) {
        uint64_t bc[5];
        // Theta.
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) {
            // Column i takes the parities of columns i - 1 and i + 1, wrapping round: column 0
            // uses 4 and 1. They were all computed before any lane changes.
            const uint64_t t = bc[(i + 4) % 5] ^ Rotl(bc[(i + 1) % 5], 1);
#pragma GCC unroll 5
            for (int j = 0; j < 25; j += 5) s[j + i] ^= t;
        }
        // Rho and pi.
        uint64_t t = s[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            // Saved before the overwrite, because the next step moves this old value on.
            const uint64_t next = s[kPi[i]];
            s[kPi[i]] = Rotl(t, kRho[i]);
            t = next;
        }
        // Chi.
#pragma GCC unroll 5
        for (int j = 0; j < 25; j += 5) {
#pragma GCC unroll 5
            // The row is copied first, as each new lane depends on the old values of its two
            // right-hand neighbours.
            for (int i = 0; i < 5; ++i) bc[i] = s[j + i];
#pragma GCC unroll 5
            for (int i = 0; i < 5; ++i) s[j + i] ^= ~bc[(i + 1) % 5] & bc[(i + 2) % 5];
        }
        // Iota.
        s[0] ^= RC[round];
    }
    std::memcpy(st, s, sizeof(s));
}

SHA3_256& SHA3_256::Write(Span<const unsigned char> data)
{
    if (m_bufsize && m_bufsize + data.size() >= sizeof(m_buffer)) {
        // Complete the waiting lane first.
        const size_t take = sizeof(m_buffer) - m_bufsize;
        std::memcpy(m_buffer + m_bufsize, data.data(), take);
        data = data.subspan(take);
        m_state[m_pos++] ^= ReadLE64(m_buffer);
        m_bufsize = 0;
        if (m_pos == RATE_BUFFERS) {
            KeccakF(m_state);
            m_pos = 0;
        }
    }
    // If bytes are still waiting here, fewer than 8 remain in data and the loop is skipped, so
    // direct absorption happens only on a lane boundary.
    while (data.size() >= sizeof(m_buffer)) {
        m_state[m_pos++] ^= ReadLE64(data.data());
        data = data.subspan(sizeof(m_buffer));
        if (m_pos == RATE_BUFFERS) {
            KeccakF(m_state);
            m_pos = 0;
        }
    }
    if (data.size()) {
        std::memcpy(m_buffer + m_bufsize, data.data(), data.size());
        m_bufsize += static_cast<uint32_t>(data.size());
    }
    return *this;
}

SHA3_256& SHA3_256::Finalize(Span<unsigned char> output)
{
    assert(output.size() == OUTPUT_SIZE);
    // Clears stale bytes of earlier lanes, which would otherwise enter the digest.
    std::fill(m_buffer + m_bufsize, m_buffer + sizeof(m_buffer), 0);
    m_buffer[m_bufsize] ^= 0x06;
    m_state[m_pos] ^= ReadLE64(m_buffer);
    // Sets the last bit of the rate, in lane 16. If m_pos is also 16, both padding marks share
    // that lane; with 7 bytes waiting they merge into the single byte 0x86.
    m_state[RATE_BUFFERS - 1] ^= 0x8000000000000000ull;
    KeccakF(m_state);
    for (unsigned i = 0; i < 4; ++i) WriteLE64(output.data() + 8 * i, m_state[i]);
    return *this;
}

SHA3_256& SHA3_256::Reset()
{
    std::fill(std::begin(m_state), std::end(m_state), 0);
    std::fill(std::begin(m_buffer), std::end(m_buffer), 0);
    m_bufsize = 0;
    m_pos = 0;
    return *this;
}
