// ASN maps: which autonomous system announces an IP address.
//
// A map is a small program over a bit vector that walks the bits of a key
// (128 bits for addresses, most significant first) and ends in an AS number.
// Instructions and their operands use a prefix code of size classes:
//
//   RETURN  0    AS number        the result
//   JUMP    10   jump distance    consume one key bit; when it is 1, skip
//                                 that many map bits
//   MATCH   110  match pattern    the bits below the pattern's top bit must
//                                 equal the next key bits, else the result is
//                                 the current default
//   DEFAULT 111  AS number        set the default (initially 0)
//
// A file holds the map as raw bytes, least significant bit of each byte
// first. Every map is checked once when it is read (SanityCheckASMap), and
// Interpret relies on that check.
//
// Thread safety: reentrant; a map is a plain value.
#ifndef QRV_UTIL_ASMAP_H_
#define QRV_UTIL_ASMAP_H_

#include <fs.h>

#include <cstdint>
#include <vector>

/** The AS number that `asmap` assigns to `ip` (a key of bits, most
 *  significant first); 0 when the map assigns none.
 *  REQUIRES: SanityCheckASMap(asmap, ip.size()) and ip.size() < 256. */
uint32_t Interpret(const std::vector<bool>& asmap, const std::vector<bool>& ip);

/** Whether every path through `asmap` is well formed for keys of `bits`
 *  bits: it decodes, consumes at most `bits` key bits, has jumps that nest and
 *  land on instruction boundaries, reaches no code that no jump can reach,
 *  and ends in a RETURN followed by at most 7 zero bits of padding. */
bool SanityCheckASMap(const std::vector<bool>& asmap, int bits);

/** Reads an ASN map file. Empty when the file cannot be opened or fails the
 *  check for 128-bit keys (both logged). A short read throws the file
 *  stream's std::ios_base::failure. */
std::vector<bool> DecodeAsmap(const fs::path& path);

#endif  // QRV_UTIL_ASMAP_H_
