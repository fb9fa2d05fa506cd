// Amounts as decimal coin text ("1.50"), independent of the locale.
//
// Thread safety: reentrant, no state.
#ifndef QRV_UTIL_MONEYSTR_H_
#define QRV_UTIL_MONEYSTR_H_

#include <amount.h>

#include <string>

/** `n` as whole coins, ".", and two to eight fraction digits (trailing zeros
 *  dropped down to two); "-" in front when negative. Exact for any amount
 *  and any sum of amounts. Never fails. */
std::string FormatMoney(const CAmountSum& n);

/** `n` as an integer count of mottlins: decimal digits, "-" in front when
 *  negative. Exact for any sum. */
std::string FormatMottlins(const CAmountSum& n);

/** Reads an unsigned decimal coin amount of at most 10 whole and 8 fraction
 *  digits, surrounded by optional white space. On success sets `nRet`; on
 *  failure leaves it alone. Does not check MAX_MONEY. */
[[nodiscard]] bool ParseMoney(const std::string& money_string, CAmount& nRet);

#endif  // QRV_UTIL_MONEYSTR_H_
