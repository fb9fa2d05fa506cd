// Extension-block transactions for tests that run before any wallet exists:
// a peg-in from transparent coins, a send inside the extension block and a
// peg-out to a transparent script, each built with the extension-block
// library's builder and in the form the node's consensus and relay rules
// expect.
//
// The extension-block coins belong to a seed: its keys are derived as a
// wallet derives them from its HD seed, so a wallet given the same seed sees
// the same addresses. Each call returns the transparent transaction (its id
// and hex are what sendrawtransaction takes) and the complete records of the
// new outputs the seed owns, which a later call spends.
//
// Fees: the kernel pays the whole fee; the transparent part of a peg-in pays
// none (its inputs equal its outputs), so the node sees the kernel fee as the
// transaction's fee.
//
// Thread safety: a SeedKeychain belongs to one thread; the functions keep no
// state. The transparent functions need the chain parameters selected and
// the signing context started (ECC_Start).
#ifndef QRV_TEST_UTIL_ZODE_TXS_H_
#define QRV_TEST_UTIL_ZODE_TXS_H_

#include <amount.h>
#include <key.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/script.h>
#include <span.h>

#include <univalue.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zode_test {

// The extension-block keys of a seed: the BIP32 master key of its 32 bytes,
// the scan secret at m/0'/100'/0' and the spend secret at m/0'/100'/1'. Its
// key store knows the spend keys of the address indexes 0 (change) and 1
// (peg-in) and of every index whose address it handed out.
class SeedKeychain final : public mw::IKeyStore
{
public:
    // REQUIRES: 32 bytes (else std::invalid_argument).
    explicit SeedKeychain(Span<const unsigned char> seed);
    SeedKeychain(const SeedKeychain&) = delete;
    SeedKeychain& operator=(const SeedKeychain&) = delete;

    // The stealth address of `index`; its outputs are the seed's from now on.
    StealthAddress GetAddress(uint32_t index);

    const mw::Keychain& GetKeychain() const { return m_keychain; }

    // The outputs of tx the seed owns, as complete coin records (blind,
    // spend key, shared secret), in body order.
    std::vector<mw::Coin> Rewind(const mw::Transaction& tx) const;

    // `coin` with its blind and spend key made from its address index and
    // shared secret (kept when present). Throws std::invalid_argument when
    // the seed cannot make them.
    mw::Coin Complete(mw::Coin coin) const;

    boost::optional<mw::KeyMetadata> GetKeyMetadata(const StealthAddress& address) const override;
    // The seed holds no keys outside its address indexes.
    bool GetSecretKey(const CKeyID& key_id, SecretKey& key) const override;

private:
    std::map<CKeyID, uint32_t> m_indexes;
    mw::Keychain m_keychain;
};

// A transparent coin the caller can spend.
struct TransparentCoin {
    COutPoint outpoint;
    CAmount amount{0};
    // The output script the coin pays to (a key or key-hash script of `key`,
    // bare or in a witness program).
    CScript script;
    CKey key;
};

struct ZodeTx {
    CTransactionRef tx;
    // The new extension-block outputs the seed owns, complete, in body order.
    std::vector<mw::Coin> coins;
};

// Moves pegin_amount of the transparent coins into the extension block:
// output 0 is the peg-in output (witness version 9, the kernel id), output 1
// returns the rest to change_script (absent when nothing is left); the
// kernel takes in pegin_amount and pays `fee`; the one extension-block
// output pays pegin_amount - fee to the seed's address at `index`. The
// inputs are signed.
// Throws std::invalid_argument for amounts out of range, a fee above the
// peg-in amount, coins that do not cover it, no coins, or change without a
// change script; std::runtime_error
// when an input cannot be signed.
ZodeTx MakePegIn(const std::vector<TransparentCoin>& coins, CAmount pegin_amount, CAmount fee, SeedKeychain& keys,
                 const CScript& change_script, uint32_t index = mw::PEGIN_INDEX);

// Peg-ins, one from each coin, that create one and the same extension-block
// output (byte for byte, so one output id): `amount` to the seed's peg-in
// address. Each pegs in `amount` and the fee given with its coin, the rest of
// the coin going to change_script, with its own kernel; its input carries
// `sequence`. They spend nothing in common, and no block can hold two of
// them. Throws as MakePegIn.
std::vector<ZodeTx> MakeTwinPegIns(const std::vector<std::pair<TransparentCoin, CAmount>>& coins_and_fees,
                                   CAmount amount, SeedKeychain& keys, const CScript& change_script, uint32_t sequence);

// Two sends, one from each of the seed's coins, that pay `amount` to `to` in
// one and the same output (byte for byte, so one output id), each its own
// change less `fee` to the seed's change address (index 0), each with its
// own kernel: they spend nothing in common, and no block can hold both.
// Throws std::invalid_argument for amounts out of range, a coin that does
// not cover amount and fee, or a coin the seed cannot spend.
std::pair<ZodeTx, ZodeTx> MakeTwinSends(const mw::Coin& first, const mw::Coin& second, const StealthAddress& to,
                                        CAmount amount, CAmount fee, SeedKeychain& keys);

// Pays `amount` from the seed's coins to `to` inside the extension block; the
// rest less `fee` goes to the seed's change address (index 0) when any is
// left. A transaction of extension-block data only; its kernel carries
// `lock_height` when one is given. The coins are spent as their records
// state them (amount, shared secret), whatever the chain holds.
// Throws std::invalid_argument for amounts out of range, coins that do not
// cover amount and fee, no coins, or a coin the seed cannot spend.
ZodeTx MakeSend(const std::vector<mw::Coin>& coins, const StealthAddress& to, CAmount amount, CAmount fee,
                SeedKeychain& keys, const boost::optional<int32_t>& lock_height = boost::none);

// Moves `amount` of the seed's coins out of the extension block to `script`
// (an output of the block's integrating transaction); change as MakeSend.
// Throws as MakeSend, and for an empty script.
ZodeTx MakePegOut(const std::vector<mw::Coin>& coins, const CScript& script, CAmount amount, CAmount fee,
                  SeedKeychain& keys);

// A transaction of extension-block kernels only, one for each of `fees`,
// each signed and paying its fee, which may lie beyond the money range (any
// amount from 0 to the largest 64-bit one): for blocks and pools that must
// refuse such kernels. The kernels are in the canonical order when every
// fee lies in the money range, else in the order of `fees`. It has no inputs
// or outputs, so its kernel sums balance only when every fee is 0. Throws
// std::invalid_argument for no fees or a negative one.
ZodeTx MakeFeeKernels(const std::vector<CAmount>& fees);

// `block` with one more extension-block input, of the kind anyone can make:
// its key is the 32 bytes of `seed` and it names the hash of the key's public
// key (an id no output has); it states a commitment to nothing blinded by the
// key, and has the key's public key as both its input and its output key, so
// that its signature verifies and the stealth sums do not move. It takes its
// place in the inputs' canonical order; the header and all else stay, so the
// extension body is no longer the one the header commits to.
// REQUIRES: the block carries an extension block; a seed of 32 bytes (else
// std::invalid_argument).
CBlock WithForeignInput(const CBlock& block, Span<const unsigned char> seed);

// What a later call needs, besides the seed, to spend a coin of the seed:
// {"output_id": hex, "amount": mottlins, "address_index": n,
//  "address": the stealth address text, "shared_secret": hex}. Secrets that
// spend the coin are left out: the seed remakes them.
// REQUIRES: a coin the seed recognised (address and shared secret present).
UniValue CoinToJSON(const mw::Coin& coin);

// The coin record of a CoinToJSON object ("address" is informational and not
// read). Throws std::invalid_argument naming the field that is missing or
// bad.
mw::Coin CoinFromJSON(const std::string& json);

}  // namespace zode_test

#endif  // QRV_TEST_UTIL_ZODE_TXS_H_
