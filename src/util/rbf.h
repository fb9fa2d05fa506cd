// The opt-in replaceability signal of a transaction: an input sequence
// number at or below MAX_BIP125_RBF_SEQUENCE.
//
// Thread safety: a pure function.
#ifndef QRV_UTIL_RBF_H_
#define QRV_UTIL_RBF_H_

#include <cstdint>

class CTransaction;

static constexpr uint32_t MAX_BIP125_RBF_SEQUENCE = 0xfffffffd;

/** True when some transparent input signals; extension-block inputs never do. */
bool SignalsOptInRBF(const CTransaction& tx);

#endif  // QRV_UTIL_RBF_H_
