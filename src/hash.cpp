/*
 * Computes a 32-bit non-cryptographic mix by hand and builds the SHA-2 based hashes on the
 * streaming hasher classes. No state outlives a call. TaggedHash alone returns an unfinished
 * writer, to which the caller adds the message before taking the result.
 */
#include <hash.h>

#include <crypto/common.h>
#include <crypto/hmac_sha512.h>

namespace {
inline uint32_t ROTL32(uint32_t x, int8_t r)
{
    // r must lie in 1 to 31: at 0 the right shift would be by 32, which is undefined.
    return (x << r) | (x >> (32 - r));
}
}  // namespace

unsigned int MurmurHash3(unsigned int nHashSeed, Span<const unsigned char> vDataToHash)
{
    uint32_t h1 = nHashSeed;
    const uint32_t c1 = 0xcc9e2d51;
    const uint32_t c2 = 0x1b873593;

    const size_t nblocks = vDataToHash.size() / 4;

    // Body: whole 4-byte blocks, read little-endian.
    const uint8_t* blocks = vDataToHash.data();
    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = ReadLE32(blocks + i * 4);

        k1 *= c1;
        k1 = ROTL32(k1, 15);
        k1 *= c2;

        h1 ^= k1;
        h1 = ROTL32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    // Tail: the last 0 to 3 bytes.
    const uint8_t* tail = vDataToHash.data() + nblocks * 4;
    uint32_t k1 = 0;
    // Cases fall through to gather the bytes little-endian; with none left, h1 is untouched.
    switch (vDataToHash.size() & 3) {
    case 3:
        k1 ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = ROTL32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Finalization.
    h1 ^= static_cast<uint32_t>(vDataToHash.size());
    // Multiplication carries only upward, so these shifts bring high bits down to affect the low
    // ones.
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;

    return h1;
}

void BIP32Hash(const ChainCode& chainCode, unsigned int nChild, unsigned char header, const unsigned char data[32], unsigned char output[64])
{
    unsigned char num[4];
    WriteBE32(num, nChild);
    CHMAC_SHA512(chainCode.begin(), chainCode.size()).Write(&header, 1).Write(data, 32).Write(num, 4).Finalize(output);
}

uint256 SHA256Uint256(const uint256& input)
{
    uint256 result;
    CSHA256().Write(input.begin(), 32).Finalize(result.begin());
    return result;
}

CHashWriter TaggedHash(const std::string& tag)
{
    CHashWriter writer(SER_GETHASH, 0);
    uint256 taghash;
    CSHA256().Write(reinterpret_cast<const unsigned char*>(tag.data()), tag.size()).Finalize(taghash.begin());
    // Two 32-byte digests fill exactly one 64-byte SHA-256 block, so a copied writer repeats none
    // of that work.
    writer << taghash << taghash;
    return writer;
}
