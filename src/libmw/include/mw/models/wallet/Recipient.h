// mw::Recipient: an amount paid to a stealth address by an extension-block
// output that a wallet is about to create.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_WALLET_RECIPIENT_H_
#define QRV_LIBMW_MW_MODELS_WALLET_RECIPIENT_H_

#include <amount.h>
#include <mw/models/wallet/StealthAddress.h>

namespace mw {

struct Recipient {
    CAmount amount{0};
    StealthAddress address;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_WALLET_RECIPIENT_H_
