// Fixed-width little- and big-endian loads and stores on unaligned bytes, and
// a population count. Every hash and cipher reads and writes its words through
// these, so their byte order never depends on the host.
//
// Thread safety: stateless.
#ifndef QRV_CRYPTO_COMMON_H_
#define QRV_CRYPTO_COMMON_H_

#include <cstdint>
#include <cstring>

namespace crypto_detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Converts between integers and byte arrays of a fixed byte order, whatever the host's own order.
// The readers and writers go through a local integer and memcpy, so pointers need no alignment.
// One compile-time flag decides about swapping: the LE functions swap on a big-endian host, the BE
// functions on a little-endian one. The caller must provide as many bytes as the integer is wide,
// since no length is passed.
constexpr bool kHostLittleEndian = false;
#else
// Also chosen when the compiler does not define __BYTE_ORDER__.
constexpr bool kHostLittleEndian = true;
#endif

inline uint16_t Swap16(uint16_t x) { return __builtin_bswap16(x); }
inline uint32_t Swap32(uint32_t x) { return __builtin_bswap32(x); }
inline uint64_t Swap64(uint64_t x) { return __builtin_bswap64(x); }

}  // namespace crypto_detail

inline uint16_t ReadLE16(const unsigned char* ptr)
{
    uint16_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap16(x);
}

// Bytes 78 56 34 12 give 0x12345678: a little-endian host has that value right after the copy, a
// big-endian one gets 0x78563412 and swaps it.
inline uint32_t ReadLE32(const unsigned char* ptr)
{
    uint32_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap32(x);
}

inline uint64_t ReadLE64(const unsigned char* ptr)
{
    uint64_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap64(x);
}

inline void WriteLE16(unsigned char* ptr, uint16_t x)
{
    uint16_t v = crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap16(x);
    std::memcpy(ptr, &v, sizeof(v));
}

inline void WriteLE32(unsigned char* ptr, uint32_t x)
{
    uint32_t v = crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap32(x);
    std::memcpy(ptr, &v, sizeof(v));
}

inline void WriteLE64(unsigned char* ptr, uint64_t x)
{
    uint64_t v = crypto_detail::kHostLittleEndian ? x : crypto_detail::Swap64(x);
    std::memcpy(ptr, &v, sizeof(v));
}

inline uint16_t ReadBE16(const unsigned char* ptr)
{
    uint16_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? crypto_detail::Swap16(x) : x;
}

// Bytes 12 34 56 78 give 0x12345678; here it is the little-endian host that must swap.
inline uint32_t ReadBE32(const unsigned char* ptr)
{
    uint32_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? crypto_detail::Swap32(x) : x;
}

inline uint64_t ReadBE64(const unsigned char* ptr)
{
    uint64_t x;
    std::memcpy(&x, ptr, sizeof(x));
    return crypto_detail::kHostLittleEndian ? crypto_detail::Swap64(x) : x;
}

inline void WriteBE16(unsigned char* ptr, uint16_t x)
{
    uint16_t v = crypto_detail::kHostLittleEndian ? crypto_detail::Swap16(x) : x;
    std::memcpy(ptr, &v, sizeof(v));
}

inline void WriteBE32(unsigned char* ptr, uint32_t x)
{
    uint32_t v = crypto_detail::kHostLittleEndian ? crypto_detail::Swap32(x) : x;
    std::memcpy(ptr, &v, sizeof(v));
}

// The most significant byte goes first: x = 1 writes seven zero bytes and then 01.
inline void WriteBE64(unsigned char* ptr, uint64_t x)
{
    uint64_t v = crypto_detail::kHostLittleEndian ? crypto_detail::Swap64(x) : x;
    std::memcpy(ptr, &v, sizeof(v));
}

// Number of bits needed to represent x: 0 for 0, else 1 + floor(log2(x)).
inline uint64_t CountBits(uint64_t x)
{
    // __builtin_clzll is undefined for 0, hence the separate case. For x = 5 there are 61 leading
    // zeros, and 64 - 61 = 3.
    return x == 0 ? 0 : 64 - static_cast<uint64_t>(__builtin_clzll(x));
}

#endif  // QRV_CRYPTO_COMMON_H_
