// Byte-order reversal of 16-, 32- and 64-bit integers.
//
// The C library's <byteswap.h> is used where it exists; elsewhere portable
// versions stand in, which compilers reduce to one instruction.
//
// Thread safety: stateless.
#ifndef QRV_COMPAT_BYTESWAP_H_
#define QRV_COMPAT_BYTESWAP_H_

#include <cstdint>

#if defined(__has_include)
#if __has_include(<byteswap.h>)
#include <byteswap.h>
#endif
#endif

#if !defined(bswap_16)
inline uint16_t bswap_16(uint16_t x)
{
    return static_cast<uint16_t>((x >> 8) | (x << 8));
}
#endif

#if !defined(bswap_32)
inline uint32_t bswap_32(uint32_t x)
{
    return ((x & 0xff000000U) >> 24) | ((x & 0x00ff0000U) >> 8) |
           ((x & 0x0000ff00U) << 8) | ((x & 0x000000ffU) << 24);
}
#endif

#if !defined(bswap_64)
inline uint64_t bswap_64(uint64_t x)
{
    return ((x & 0xff00000000000000ULL) >> 56) | ((x & 0x00ff000000000000ULL) >> 40) |
           ((x & 0x0000ff0000000000ULL) >> 24) | ((x & 0x000000ff00000000ULL) >> 8) |
           ((x & 0x00000000ff000000ULL) << 8) | ((x & 0x0000000000ff0000ULL) << 24) |
           ((x & 0x000000000000ff00ULL) << 40) | ((x & 0x00000000000000ffULL) << 56);
}
#endif

#endif  // QRV_COMPAT_BYTESWAP_H_
