// The steps of a fee bump that CreateRateBumpTransaction and
// CommitTransaction compose: the checks that decide whether a transaction
// may be replaced, the recipients and change of its replacement, and the
// fee rate of the replacement, estimated or checked. Apart from the public
// steps so that each rule can be exercised on its own.
//
// Thread safety: every function requires the wallet's cs_wallet held.
#ifndef QRV_WALLET_FEEBUMPER_INTERNAL_H_
#define QRV_WALLET_FEEBUMPER_INTERNAL_H_

#include <amount.h>
#include <policy/feerate.h>
#include <util/translation.h>
#include <wallet/feebumper.h>
#include <wallet/ismine.h>

#include <cstdint>
#include <vector>

class CCoinControl;
class CWallet;
class CWalletTx;
struct CRecipient;

namespace feebumper {
namespace internal {

// Whose inputs a bump may spend: watch-only ones in a legacy wallet without
// private keys, spendable ones otherwise.
isminefilter BumpFilter(const CWallet& wallet);

// Whether `wtx` may be replaced now. The first failing check appends its
// message and returns its code.
Result PreconditionChecks(const CWallet& wallet, const CWalletTx& wtx, std::vector<bilingual_str>& errors);

// The recipients of the replacement, in output order: every output of `wtx`
// that is not change, then every peg-out of its extension-block part. A
// transparent change output becomes the change destination of
// `coin_control` (the last one wins); extension-block change and the peg-in
// output are left out: the new assembly makes both afresh. False, with a
// message, when an output's destination cannot be told.
bool CollectRecipients(const CWallet& wallet, const CWalletTx& wtx, CCoinControl& coin_control,
                       std::vector<CRecipient>& recipients, std::vector<bilingual_str>& errors);

// The rate of a bump with no rate given: the old transaction's own rate
// (its fee less the extension-block weight fee, per 1000 virtual bytes) plus
// one, plus the relay increment (at least WALLET_INCREMENTAL_RELAY_FEE) and,
// for an extension-block part, its weight fee over the old size, raised to
// the wallet's minimum rate under `coin_control`.
CFeeRate EstimateFeeRate(const CWallet& wallet, const CWalletTx& wtx, CAmount old_fee,
                         const CCoinControl& coin_control);

// Checks a caller-given rate against the memory pool's minimum, the old fee
// plus the relay increment (bytes and extension-block weight, as the pool
// charges a replacement), the wallet's required fee and its maximum
// transaction fee, each fee reckoned for `max_tx_size` bytes and the old
// transaction's extension-block weight. REQUIRES: max_tx_size >= 0.
Result CheckFeeRate(const CWallet& wallet, const CWalletTx& wtx, const CFeeRate& new_feerate, int64_t max_tx_size,
                    CAmount old_fee, std::vector<bilingual_str>& errors);

} // namespace internal
} // namespace feebumper

#endif // QRV_WALLET_FEEBUMPER_INTERNAL_H_
