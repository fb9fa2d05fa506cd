// mw::Hash: the 32-byte value of every hash and id of the extension block.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_HASH_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_HASH_H_

#include <mw/models/crypto/BigInteger.h>

namespace mw {
using Hash = BigInt<32>;
}

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_HASH_H_
