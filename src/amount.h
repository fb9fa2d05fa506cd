// Amounts of money: a signed 64-bit count of mottlins, the smallest unit.
//
// Thread safety: constants and a pure function only.
#ifndef QRV_AMOUNT_H_
#define QRV_AMOUNT_H_

#include <cstdint>

/** An amount in mottlins (may be negative, e.g. as a difference). */
typedef int64_t CAmount;

/** Mottlins in one coin. */
static constexpr CAmount COIN = 100000000;

/** The largest amount any single value or sum may hold: one coin more than
 *  the whole supply. Bounds every consensus sum; not the supply itself. */
static constexpr CAmount MAX_MONEY = 7500000000100000000;

/** True when `nValue` lies in [0, MAX_MONEY]. */
inline bool MoneyRange(const CAmount& nValue) { return nValue >= 0 && nValue <= MAX_MONEY; }

#endif  // QRV_AMOUNT_H_
