// Text form of BIP32 derivation paths, such as m/0'/1.
//
// A path is a list of 32-bit child numbers; numbers with bit 31 set are
// hardened and are written with a trailing apostrophe.
//
// Thread safety: stateless.
#ifndef QRV_UTIL_BIP32_H_
#define QRV_UTIL_BIP32_H_

#include <attributes.h>

#include <cstdint>
#include <string>
#include <vector>

// Appends the child numbers of a path text ("m/0'/1", "0/1", "m", "") to
// `keypath`. "m" is allowed only as the first element; "'" (only as the
// last character of an element) marks a hardened step; every other element
// is a decimal number up to 4294967295, and a value of 2^31 or more is
// hardened by itself. Returns false at the first bad element; the elements
// before it stay appended.
NODISCARD bool ParseHDKeypath(const std::string& keypath_str, std::vector<uint32_t>& keypath);

// "/0'/5" for {0x80000000, 5}; the empty text for an empty path.
std::string FormatHDKeypath(const std::vector<uint32_t>& path);

// FormatHDKeypath with a leading "m".
std::string WriteHDKeypath(const std::vector<uint32_t>& keypath);

#endif // QRV_UTIL_BIP32_H_
