// Spendable coins: the wallet's owned, unspent outputs of both layers as
// coin selection sees them.
//
// CWallet::AvailableCoins lists them as COutputCoin values, each either a
// transparent output of a wallet transaction (COutput) or one of the
// wallet's extension-block coins (MWOutput). The listing feeds the coin
// selection driver (CWallet::SelectCoins), the transaction assembler, the
// facades and the coin RPC commands.
//
// Thread safety: listed coins point into the wallet's transaction map; they
// are valid only while cs_wallet stays held and the map is unchanged.
#ifndef QRV_WALLET_SPEND_H_
#define QRV_WALLET_SPEND_H_

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>
#include <script/address.h>
#include <script/standard.h>
#include <wallet/coinselection.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class CWalletTx;

// Coins of one destination are grouped at most this many at a time when
// the sender avoids partial spends; a fuller destination starts a new group.
static constexpr size_t OUTPUT_GROUP_MAX_ENTRIES = 10;

// Default of "-walletrejectlongchains": refuse to select coins whose
// unconfirmed chain reaches the memory pool's limits.
static constexpr bool DEFAULT_WALLET_REJECT_LONG_CHAINS = false;

// Whether grouping by destination would make the groups `groups` are: each
// holds one coin (as a search that does not avoid partial spends groups
// them) and no two coins share a destination. Decided without working out
// destinations: a transparent coin's destination is a function of its
// script that only a key's pay-to-key and key-hash scripts share, an
// extension-block coin's a function of its address index. May answer no
// where the answer is yes (any pay-to-key script, colliding hashes).
bool OneCoinGroupsAreByDestination(const std::vector<OutputGroup>& groups);

// One transparent output of a wallet transaction, as listed for spending.
class COutput
{
public:
    // The wallet transaction that holds the output (not owned).
    const CWalletTx* tx;
    // Output number in tx->tx->vout.
    int i;
    // Confirmations when listed; 0 = unconfirmed, in the memory pool.
    int nDepth;
    // The largest signed size of an input spending this output, in virtual
    // bytes; -1 when the output is not spendable or cannot be sized.
    int nInputBytes;
    // The wallet holds the keys, or watch-only spending is allowed and the
    // output is solvable.
    bool fSpendable;
    // The wallet knows how to build a signature, private keys aside.
    bool fSolvable;
    // The size estimate assumes signatures of the largest size.
    bool use_max_sig;
    // Automatic coin selection may spend it.
    bool fSafe;

    // Sizes the input when the output is spendable.
    COutput(const CWalletTx* tx, int i, int nDepth, bool fSpendable, bool fSolvable, bool fSafe,
            bool use_max_sig_in = false);
    // With the input's size already worked out (-1 when not spendable).
    COutput(const CWalletTx* tx, int i, int nDepth, bool fSpendable, bool fSolvable, bool fSafe, bool use_max_sig_in,
            int input_bytes);

    // "COutput(<txid>, <i>, <depth>) [<value>]".
    std::string ToString() const;
};

// One of the wallet's extension-block coins, as listed for spending.
struct MWOutput {
    // A copy of the wallet's coin record.
    mw::Coin coin;
    // Depth of the wallet transaction that received the coin.
    int nDepth;
    // The address that received it.
    StealthAddress address;
    // The wallet transaction that holds it (not owned).
    const CWalletTx* wtx;
};

// A spendable coin of either layer. An extension-block coin is shared by
// the copies of the listing that selection makes, and by the selection
// inputs made of it: its record and address are large and wiped on every
// copy's destruction, and a listed coin is copied several times per send.
class COutputCoin
{
public:
    COutputCoin(const COutput& output) : m_output(output) {}
    COutputCoin(const MWOutput& output) : m_output(std::make_shared<const MWOutput>(output)) {}
    COutputCoin(std::shared_ptr<const MWOutput> output) : m_output(std::move(output)) {}

    bool IsZODE() const { return std::holds_alternative<std::shared_ptr<const MWOutput>>(m_output); }
    // Extension-block coins are always spendable and solvable.
    bool IsSpendable() const { return IsZODE() || std::get<COutput>(m_output).fSpendable; }
    bool IsSolvable() const { return IsZODE() || std::get<COutput>(m_output).fSolvable; }
    int GetDepth() const;
    CAmount GetValue() const;
    // The output script, or the stealth address.
    DestinationAddr GetAddress() const;
    // The destination of the output script, or the stealth address; false
    // when the script has none.
    bool GetDestination(CTxDestination& dest) const;
    // The outpoint, or the coin's output id.
    OutputIndex GetIndex() const;
    const CWalletTx* GetWalletTx() const;
    // The coin as a selection input. A transparent input carries its signed
    // size; an extension-block input has no input bytes and no fees, its
    // effective value set later by OutputGroup::SetFees.
    CInputCoin GetInputCoin() const;

    // Whether the wallet funded the coin's transaction, when the listing
    // noted it (grouping asks the transaction otherwise).
    std::optional<bool> FromMe() const { return m_from_me; }
    void SetFromMe(bool from_me) { m_from_me = from_me; }

    // REQUIRES: !IsZODE().
    const COutput& GetOutput() const { return std::get<COutput>(m_output); }
    // REQUIRES: IsZODE().
    const MWOutput& GetMWOutput() const { return *std::get<std::shared_ptr<const MWOutput>>(m_output); }

private:
    std::variant<COutput, std::shared_ptr<const MWOutput>> m_output;
    std::optional<bool> m_from_me;
};

#endif  // QRV_WALLET_SPEND_H_
