// Schnorr signatures of the extension block: signing 32-byte message hashes,
// verifying one signature or a batch, and the process-wide cache of
// signatures already verified (3000 entries, least recently used out).
//
// Thread safety: signing holds the unit's writer guard; verification holds
// its reader guard and runs in parallel; the cache has its own guard, never
// held across a curve call.
#ifndef QRV_LIBMW_MW_CRYPTO_SCHNORR_H_
#define QRV_LIBMW_MW_CRYPTO_SCHNORR_H_

#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>

#include <cstdint>
#include <vector>

class Schnorr
{
public:
    // Signs message with the 32 secret bytes at secretKey; raises
    // CryptoException ("Sign") for a key of 0 or >= n.
    static Signature Sign(const uint8_t* secretKey, const mw::Hash& message);
    static SignedMessage SignMessage(const SecretKey& secretKey, const mw::Hash& message);

    // True when the signature is valid (or already cached). Raises only when
    // the key does not parse.
    static bool Verify(const Signature& signature, const PublicKey& sumPubKeys, const mw::Hash& message);
    // True when every signature is valid or already cached.
    static bool BatchVerify(const std::vector<SignedMessage>& signatures);

    // Forgets every verified signature, so that benchmarks measure the
    // verification itself.
    static void TEST_ClearCache();
    // How many signatures were handed to Verify and BatchVerify since the
    // process started, cached ones included: tests read it to tell whether a
    // check got as far as the signatures.
    static uint64_t TEST_VerifyCount();
};

#endif  // QRV_LIBMW_MW_CRYPTO_SCHNORR_H_
