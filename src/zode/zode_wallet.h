// ZODE::Wallet: a wallet's keeper of extension-block coins. It holds one
// mw::Coin for every extension-block output the wallet knows, keyed by the
// output id; recognises the wallet's outputs with the keychain of the
// wallet's extension-block key manager; writes every coin it learns to the
// wallet file; hands out stealth addresses by address index; and completes
// the coins recognised without a spend key once the wallet is unlocked.
//
// ZODE::WalletTxInfo: what a wallet transaction knows of extension-block
// activity it saw only in part: an output the wallet received, or one of
// its outputs that was spent.
//
// Spend keys: an unencrypted wallet stores each coin whole; a wallet with
// encryption keys stores its coins without their spend key (StoredCoin),
// completes the keys in memory when it unlocks and forgets them when it
// locks.
//
// Thread safety: no lock of its own. The coin map is guarded by the owning
// wallet's cs_wallet, which every caller holds. GetStealthAddress by index
// takes cs_wallet itself: the wallet's lock and unlock replace the keychain
// under it, and callers such as the peg-in address request hold no lock.
#ifndef QRV_ZODE_ZODE_WALLET_H_
#define QRV_ZODE_ZODE_WALLET_H_

#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <uint256.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CTransaction;
class CWallet;
class WalletBatch;

namespace ZODE {

// Exactly one of `received_coin` and `spent_input` is present; `hash` is
// the id of the wallet entry, the output id of either, except for a spend
// beside a receipt (below).
class WalletTxInfo
{
public:
    boost::optional<mw::Coin> received_coin;
    boost::optional<mw::Hash> spent_input;
    // A spend of a coin whose receipt the wallet also knows only from a
    // block: the receipt's entry has the coin's id, so the spend's entry
    // takes SpendIdBesideReceipt of it instead.
    bool beside_receipt{false};
    uint256 hash;

    // Only the target of FromHex.
    WalletTxInfo() = default;
    explicit WalletTxInfo(const mw::Coin& coin);
    explicit WalletTxInfo(const mw::Hash& output_id, bool beside_receipt = false);

    const uint256& GetHash() const noexcept { return hash; }

    // The id of the entry of a spend beside a receipt: the double SHA-256
    // of "zode spend" and the spent output id.
    static uint256 SpendIdBesideReceipt(const mw::Hash& output_id);

    // Lowercase hex of a flag byte (1: a coin in its stored form follows;
    // 0: the 32 bytes of the spent output id follow, then the byte 1 for a
    // spend beside a receipt; readers that do not know that byte leave it).
    std::string ToHex() const;
    // Throws the coin reader's or the stream's failure on bad input.
    static WalletTxInfo FromHex(const std::string& hex);
};

class Wallet
{
public:
    explicit Wallet(CWallet* pWallet) : m_pWallet(pWallet) {}

    // The keychain of the wallet's extension-block key manager; empty when
    // there is none.
    mw::Keychain::Ptr GetKeychain() const;

    // True and the stored coin when the output id is known; false and a
    // reset coin otherwise.
    bool GetCoin(const mw::Hash& output_id, mw::Coin& coin) const;

    // False, leaving `address` unchanged, without a keychain or its spend
    // secret, or for mw::CUSTOM_KEY and mw::UNKNOWN_INDEX.
    bool GetStealthAddress(uint32_t index, StealthAddress& address) const;
    bool GetStealthAddress(const mw::Coin& coin, StealthAddress& address) const;

    // The address is the wallet's change address.
    bool IsChange(const StealthAddress& address) const;

    // True when the output is the wallet's; a newly recognised coin is
    // stored and written.
    bool RewindOutput(const Output& output, mw::Coin& coin);
    // The wallet's coins among the transaction's extension-block outputs.
    std::vector<mw::Coin> RewindOutputs(const CTransaction& tx);

    // Stores and writes the coins of a transaction the wallet built.
    void SaveToWallet(const std::vector<mw::Coin>& coins);
    // Stores a coin read from the wallet file; writes nothing.
    void LoadToWallet(const mw::Coin& coin);

    // Completes the spend keys of coins recognised while locked; false
    // without a keychain holding its spend secret. A wallet with encryption
    // keys keeps the completed keys in memory only.
    bool UpgradeCoins();

    // Forgets every coin's spend key, in the coin map and in the wallet's
    // transactions (the wallet locks). Writes nothing.
    void DropSpendKeys();

    // Once the wallet file is read, before CompleteLoad: checks every coin,
    // and the copy of a coin that a record of a receipt seen only in a block
    // holds, against the output it was made from, where a transaction of the
    // wallet, the memory pool or the chain state holds that output (a coin
    // whose output none holds, one spent on the chain, cannot be checked). A
    // coin is damaged when its amount and blinding factor do not open the
    // output's commitment, or its spend key is not the key of the output.
    // A damaged coin is named in the log, left out of the coin map and
    // erased from the file: the wallet's own coins are found again by
    // CompleteLoad (in the wallet's transactions) or by a rescan (in
    // blocks). A damaged copy takes the coin's sound record, or without one
    // its record leaves memory (not the file) for the rescan to make again.
    // Returns the number of damaged coins and copies.
    size_t DropDamagedCoins();

    // Why `coin` is not the wallet's record of `output`, or nothing when it
    // is: its amount and blinding factor open the output's commitment, and
    // its spend key, when it has one, is the output's key.
    static std::optional<std::string> CheckCoin(const mw::Coin& coin, const Output& output);

    // Once the wallet file is read (the keychain loaded): with encryption
    // keys, writes again without the spend key every coin and transaction
    // record that still holds one; then stores and writes the coins of the
    // wallet's transactions that are missing from the coin map (a coin
    // whose write failed), recognising their outputs anew.
    void CompleteLoad();

private:
    // Stores the coin in the map, replacing any coin there, and writes it
    // in its stored form unless that form is already on disk.
    void StoreCoin(const mw::Coin& coin, WalletBatch& batch);
    void StoreCoin(const mw::Coin& coin);
    void LogFailedWrite(const mw::Hash& output_id) const;

    // Output ids are public: ordered byte-wise as BigInt orders them, but
    // stopping at the first difference (every listing of the coins looks
    // each one up).
    struct OutputIdLess {
        bool operator()(const mw::Hash& a, const mw::Hash& b) const
        {
            return std::memcmp(a.data(), b.data(), mw::Hash::size()) < 0;
        }
    };

    CWallet* const m_pWallet;
    std::map<mw::Hash, mw::Coin, OutputIdLess> m_coins;
};

} // namespace ZODE

#endif // QRV_ZODE_ZODE_WALLET_H_
