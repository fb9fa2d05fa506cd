// Amounts of money: a signed 64-bit count of mottlins, the smallest unit.
//
// Thread safety: constants and a pure function only.
#ifndef QRV_AMOUNT_H_
#define QRV_AMOUNT_H_

#include <cstdint>

/** An amount in mottlins (may be negative, e.g. as a difference). */
typedef int64_t CAmount;

/** An exact sum or product of amounts where 64 bits may not suffice: the
 *  whole supply is one coin within a factor of 1.23 of the 64-bit limit, so
 *  two large amounts, or one with a prioritisation delta, can overflow.
 *  Holds any sum of fewer than 2^63 64-bit amounts. */
typedef __int128 CAmountSum;

/** Mottlins in one coin. */
static constexpr CAmount COIN = 100000000;

/** The largest amount any single value or sum may hold: one coin more than
 *  the whole supply. Bounds every consensus sum; not the supply itself. */
static constexpr CAmount MAX_MONEY = 7500000000100000000;

/** True when `nValue` lies in [0, MAX_MONEY]. */
inline bool MoneyRange(const CAmount& nValue) { return nValue >= 0 && nValue <= MAX_MONEY; }

#endif  // QRV_AMOUNT_H_
