// Conversions between host byte order and little- or big-endian order
// (htole16 ... be64toh), for the encodings that fix byte order on the wire
// and on disk whatever the host.
//
// The C library's <endian.h> provides them on Linux; elsewhere they are
// built from the compiler's byte-order macros and compat/byteswap.h.
//
// Thread safety: stateless.
#ifndef QRV_COMPAT_ENDIAN_H_
#define QRV_COMPAT_ENDIAN_H_

#include <compat/byteswap.h>

#include <cstdint>

#if defined(__has_include)
#if __has_include(<endian.h>)
#include <endian.h>
#elif __has_include(<sys/endian.h>)
#include <sys/endian.h>
#endif
#endif

#if !defined(__BYTE_ORDER__) || !defined(__ORDER_LITTLE_ENDIAN__)
#error "compat/endian.h needs the compiler's __BYTE_ORDER__ macro"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QRV_HOST_LE(bits, x) (x)
#define QRV_HOST_BE(bits, x) bswap_##bits(x)
#else
#define QRV_HOST_LE(bits, x) bswap_##bits(x)
#define QRV_HOST_BE(bits, x) (x)
#endif

#if !defined(htole16)
inline uint16_t htole16(uint16_t x) { return QRV_HOST_LE(16, x); }
inline uint16_t le16toh(uint16_t x) { return QRV_HOST_LE(16, x); }
inline uint16_t htobe16(uint16_t x) { return QRV_HOST_BE(16, x); }
inline uint16_t be16toh(uint16_t x) { return QRV_HOST_BE(16, x); }
#endif
#if !defined(htole32)
inline uint32_t htole32(uint32_t x) { return QRV_HOST_LE(32, x); }
inline uint32_t le32toh(uint32_t x) { return QRV_HOST_LE(32, x); }
inline uint32_t htobe32(uint32_t x) { return QRV_HOST_BE(32, x); }
inline uint32_t be32toh(uint32_t x) { return QRV_HOST_BE(32, x); }
#endif
#if !defined(htole64)
inline uint64_t htole64(uint64_t x) { return QRV_HOST_LE(64, x); }
inline uint64_t le64toh(uint64_t x) { return QRV_HOST_LE(64, x); }
inline uint64_t htobe64(uint64_t x) { return QRV_HOST_BE(64, x); }
inline uint64_t be64toh(uint64_t x) { return QRV_HOST_BE(64, x); }
#endif

#undef QRV_HOST_LE
#undef QRV_HOST_BE

#endif  // QRV_COMPAT_ENDIAN_H_
