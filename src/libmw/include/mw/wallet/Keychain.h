// mw::Keychain: the two secrets behind a wallet's stealth addresses and every
// key derivation that rests on them.
//
// With the scan secret a and the spend secret b (G the generator, n the
// curve order, H_X the BLAKE3 hash tagged X):
// - address index i has the spend key b_i = b + H_ADDRESS(i as 4 bytes LE,
//   a) mod n and the stealth address (A_i, B_i) with B_i = b_i*G and
//   A_i = B_i*a; index 0 is the wallet's change address, index 1 its peg-in
//   address;
// - an output paid to (A, B) with shared secret s has the receiver key
//   Ko = B*H_OUT_KEY(s); its output key, the secret that spends it, is the
//   spend key of B times H_OUT_KEY(s);
// - rewinding recognises an output as the wallet's from a alone: the shared
//   point Ke*a gives the view tag and s, Ko/H_OUT_KEY(s) gives B, and the
//   key store must know B's key; the amount and blind are then unmasked and
//   checked against the commitment and against Ke.
//
// The scan secret suffices to recognise outputs, so a locked wallet still
// finds its coins; spend keys, addresses and output keys need the spend
// secret (32 zero bytes mean it is absent).
//
// The keychain belongs to a key store, the wallet's key manager, which it
// asks only two things (IKeyStore): the metadata of the key behind an
// address, and a stored private key. The store outlives the keychain.
//
// Stealth addresses cost two point multiplications each and are asked for
// again and again (the change address of every send, coins recorded without
// their address); the keychain keeps those it derived, by index, until its
// spend secret changes.
//
// Thread safety: every operation except Lock and Unlock only reads the
// keychain's secrets; callers keep Lock and Unlock apart from derivations
// running on other threads. The kept addresses have a lock of their own, and
// the key store serialises its own lookups.
#ifndef QRV_LIBMW_MW_WALLET_KEYCHAIN_H_
#define QRV_LIBMW_MW_WALLET_KEYCHAIN_H_

#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <pubkey.h>
#include <sync.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace mw {

// What the key store records about one of its keys.
struct KeyMetadata {
    // The extension-block address index the key was derived for; none for a
    // key the store holds without an index.
    boost::optional<uint32_t> zode_index;
};

// The keychain's view of the key store that owns it.
class IKeyStore
{
public:
    virtual ~IKeyStore() = default;

    // The metadata of the key whose id is Hash160 of the address's spend
    // key, or none when the store does not hold that key.
    virtual boost::optional<KeyMetadata> GetKeyMetadata(const StealthAddress& address) const = 0;

    // Copies the private key stored under key_id into `key`; false when the
    // store holds none or cannot reveal it (a locked wallet).
    virtual bool GetSecretKey(const CKeyID& key_id, SecretKey& key) const = 0;
};

class Keychain
{
public:
    using Ptr = std::shared_ptr<Keychain>;

    // spend_secret may be 32 zero bytes (absent).
    Keychain(const IKeyStore& spk_man, SecretKey scan_secret, SecretKey spend_secret);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    const SecretKey& GetScanSecret() const { return m_scanSecret; }
    const SecretKey& GetSpendSecret() const { return m_spendSecret; }
    bool HasSpendSecret() const { return !m_spendSecret.IsNull(); }

    // Forgets the spend secret (the wallet locks), and the addresses made
    // from it.
    void Lock();
    // Installs a spend secret (the wallet unlocks); the addresses kept so
    // far are forgotten.
    void Unlock(const SecretKey& spend_secret);

    // The spend key b_i of address index i.
    // REQUIRES: HasSpendSecret() (else CryptoException).
    SecretKey GetSpendKey(uint32_t index) const;
    // The stealth address of address index i; derived once, then kept.
    // REQUIRES: HasSpendSecret() (else CryptoException).
    StealthAddress GetStealthAddress(uint32_t index) const;

    // The key that spends the coin: the coin's own spend_key when it has one;
    // otherwise derived from its shared secret and address index (for
    // mw::CUSTOM_KEY, from the private key the store holds for its address).
    // None when the spend secret is absent, the coin lacks a shared secret,
    // its index is mw::UNKNOWN_INDEX, a custom key is unknown, or the base
    // key is not the secret of the spend key of the coin's address (a coin
    // recorded under another seed): for a coin with its address, a key it
    // gives k satisfies k*G = Ko.
    boost::optional<SecretKey> CalculateOutputKey(const Coin& coin) const;

    // True when the output belongs to the wallet; the coin record then holds
    // its address index, blind (before the switch step), amount, output id,
    // address, shared secret and, when it can be made, its spend key (a key
    // the record already carries is kept). False leaves the record as it
    // was. An output whose keys are not points on the curve is not the
    // wallet's.
    bool RewindOutput(const Output& output, Coin& coin) const;

private:
    const IKeyStore& m_spk_man;
    SecretKey m_scanSecret;
    SecretKey m_spendSecret;
    // The addresses derived from the two secrets above, by index. Public
    // values; emptied whenever the spend secret changes.
    mutable Mutex m_addresses_mutex;
    mutable std::map<uint32_t, StealthAddress> m_addresses GUARDED_BY(m_addresses_mutex);
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_WALLET_KEYCHAIN_H_
