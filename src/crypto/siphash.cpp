// SipHash-2-4.

#include <crypto/siphash.h>

#include <cassert>

namespace {

// Computes a keyed 64-bit hash by mixing 8-byte words into four state words. The streaming Write
// calls pass full words to Compress and hold leftover bytes in tmp until Finalize hands them to
// Finish. The fixed-input functions run the same steps on local state, so a change to one path
// must be made in the others.
inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
}

inline void Compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t m)
{
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
}

// The state comes by value, so the caller's copy stays unmixed and can absorb more.
inline uint64_t Finish(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t last)
{
    Compress(v0, v1, v2, v3, last);
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

CSipHasher::CSipHasher(uint64_t k0, uint64_t k1)
{
    v[0] = 0x736f6d6570736575ull ^ k0;
    v[1] = 0x646f72616e646f6dull ^ k1;
    v[2] = 0x6c7967656e657261ull ^ k0;
    v[3] = 0x7465646279746573ull ^ k1;
    count = 0;
    tmp = 0;
}

CSipHasher& CSipHasher::Write(uint64_t data)
{
    // Off a boundary, tmp holds pending bytes that this word would overtake.
    assert(count % 8 == 0);
    Compress(v[0], v[1], v[2], v[3], data);
    count += 8;
    return *this;
}

CSipHasher& CSipHasher::Write(const unsigned char* data, size_t size)
{
    uint64_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    uint64_t t = tmp;
    // Wrapping at 256 keeps c % 8 right, since 256 is a multiple of 8.
    uint8_t c = count;
    while (size--) {
        // Bytes fill from the low end: at c = 10 the shift is 16.
        t |= uint64_t{*(data++)} << (8 * (c % 8));
        ++c;
        if ((c & 7) == 0) {
            Compress(v0, v1, v2, v3, t);
            t = 0;
        }
    }
    v[0] = v0; v[1] = v1; v[2] = v2; v[3] = v3;
    count = c;
    tmp = t;
    return *this;
}

uint64_t CSipHasher::Finalize() const
{
    // At most 7 bytes are pending, so the top byte is free for the count.
    return Finish(v[0], v[1], v[2], v[3], tmp | (uint64_t{count} << 56));
}

uint64_t SipHashUint256(uint64_t k0, uint64_t k1, const uint256& val)
{
    uint64_t v0 = 0x736f6d6570736575ull ^ k0;
    uint64_t v1 = 0x646f72616e646f6dull ^ k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ k0;
    uint64_t v3 = 0x7465646279746573ull ^ k1;
    for (int i = 0; i < 4; ++i) Compress(v0, v1, v2, v3, val.GetUint64(i));
    return Finish(v0, v1, v2, v3, uint64_t{32} << 56);
}

uint64_t SipHashUint256Extra(uint64_t k0, uint64_t k1, const uint256& val, uint32_t extra)
{
    uint64_t v0 = 0x736f6d6570736575ull ^ k0;
    uint64_t v1 = 0x646f72616e646f6dull ^ k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ k0;
    uint64_t v3 = 0x7465646279746573ull ^ k1;
    for (int i = 0; i < 4; ++i) Compress(v0, v1, v2, v3, val.GetUint64(i));
    // The length is 32 + 4 = 36; extra fills the low four bytes.
    return Finish(v0, v1, v2, v3, (uint64_t{36} << 56) | extra);
}
