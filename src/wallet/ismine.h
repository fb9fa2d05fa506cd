// Ownership of an output or address by a wallet, and the filters callers
// build from it.
//
// Thread safety: plain values.
#ifndef QRV_WALLET_ISMINE_H_
#define QRV_WALLET_ISMINE_H_

#include <cstdint>

// Ownership bits. A manager answers ISMINE_NO, ISMINE_WATCH_ONLY or
// ISMINE_SPENDABLE; the others are filters. Where a best answer is chosen the
// values compare as numbers: spendable beats watch-only beats none.
enum isminetype : unsigned int {
    ISMINE_NO = 0,
    ISMINE_WATCH_ONLY = 1 << 0,
    ISMINE_SPENDABLE = 1 << 1,
    ISMINE_USED = 1 << 2,
    ISMINE_ALL = ISMINE_WATCH_ONLY | ISMINE_SPENDABLE,
    ISMINE_ALL_USED = ISMINE_ALL | ISMINE_USED,
    ISMINE_ENUM_ELEMENTS,
};

// A set of isminetype bits: an output is ours under a filter when its
// ownership value and the filter share a bit.
using isminefilter = uint8_t;

#endif // QRV_WALLET_ISMINE_H_
