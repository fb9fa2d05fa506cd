// The wallet's extension-block coins: recognition of its outputs through the
// keychain, the coin map and its "zode_coin" records, stealth addresses by
// index, completion of spend keys after an unlock, and the hex form of a
// wallet transaction's extension-block facts ("zode_info").
#include <zode/zode_wallet.h>

#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/wallet/Keychain.h>
#include <amount.h>
#include <hash.h>
#include <interfaces/chain.h>
#include <tinyformat.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <sync.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coinstore.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <ios>
#include <utility>

namespace ZODE {

// ---------------------------------------------------------------------------
// Wallet

mw::Keychain::Ptr Wallet::GetKeychain() const
{
    ScriptPubKeyMan* spk_man = m_pWallet->GetScriptPubKeyMan(OutputType::ZODE, /*internal=*/false);
    if (!spk_man) return nullptr;
    return spk_man->GetZODEKeychain();
}

bool Wallet::GetCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    const auto it = m_coins.find(output_id);
    if (it == m_coins.end()) {
        coin.Reset();
        return false;
    }
    coin = it->second;
    return true;
}

bool Wallet::GetStealthAddress(uint32_t index, StealthAddress& address) const
{
    // The wallet's lock and unlock replace the keychain and its spend secret
    // under cs_wallet; an address derived while they run could mix a stale
    // secret with a new one, and coins paid to it would be lost.
    LOCK(m_pWallet->cs_wallet);
    const mw::Keychain::Ptr keychain = GetKeychain();
    if (!keychain || index >= mw::CUSTOM_KEY || !keychain->HasSpendSecret()) return false;
    address = keychain->GetStealthAddress(index);
    return true;
}

bool Wallet::GetStealthAddress(const mw::Coin& coin, StealthAddress& address) const
{
    if (coin.address) {
        address = *coin.address;
        return true;
    }
    return GetStealthAddress(coin.address_index, address);
}

bool Wallet::IsChange(const StealthAddress& address) const
{
    StealthAddress change;
    return GetStealthAddress(mw::CHANGE_INDEX, change) && change == address;
}

// The requirements sit on the definitions: CWallet is incomplete in the header.
bool Wallet::RewindOutput(const Output& output, mw::Coin& coin) EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    const mw::Keychain::Ptr keychain = GetKeychain();
    if (GetCoin(output.GetOutputID(), coin) && coin.IsMine()) {
        // A stored coin of ours needs the keychain only to complete its key.
        if (coin.HasSpendKey() || !keychain || !keychain->HasSpendSecret()) return true;
    }
    if (!keychain || !keychain->RewindOutput(output, coin)) return false;

    StoreCoin(coin);
    return true;
}

std::vector<mw::Coin> Wallet::RewindOutputs(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    std::vector<mw::Coin> coins;
    if (!tx.HasZODETx()) return coins;
    for (const Output& output : tx.zode_tx.m_transaction->GetOutputs()) {
        mw::Coin coin;
        if (RewindOutput(output, coin)) coins.push_back(std::move(coin));
    }
    return coins;
}

void Wallet::SaveToWallet(const std::vector<mw::Coin>& coins) EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    if (coins.empty()) return;
    WalletBatch batch(m_pWallet->GetDatabase());
    for (const mw::Coin& coin : coins) StoreCoin(coin, batch);
}

void Wallet::LoadToWallet(const mw::Coin& coin) { m_coins[coin.output_id] = coin; }

bool Wallet::UpgradeCoins() EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    const mw::Keychain::Ptr keychain = GetKeychain();
    if (!keychain || !keychain->HasSpendSecret()) return false;

    // With encryption keys the stored forms carry no spend key: the keys
    // completed here live in memory until the wallet locks again.
    const bool keys_in_memory_only = m_pWallet->HasEncryptionKeys();
    for (auto& [txid, wtx] : m_pWallet->mapWallet) {
        RewindOutputs(*wtx.tx);

        if (!wtx.zode_wtx_info || !wtx.zode_wtx_info->received_coin) continue;
        mw::Coin& received = *wtx.zode_wtx_info->received_coin;
        if (received.HasSpendKey()) continue;
        received.spend_key = keychain->CalculateOutputKey(received);
        if (!received.HasSpendKey()) continue;

        m_coins[received.output_id] = received;
        if (keys_in_memory_only) continue;
        WalletBatch batch(m_pWallet->GetDatabase());
        if (!batch.WriteZODECoin(received)) LogFailedWrite(received.output_id);
        if (!batch.WriteTx(wtx)) {
            m_pWallet->WalletLogPrintf("Failed to write wallet transaction %s with its extension-block coin\n",
                                       wtx.GetHash().ToString());
        }
    }
    return true;
}

void Wallet::DropSpendKeys() EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    for (auto& [output_id, coin] : m_coins) coin.spend_key.reset();
    for (auto& [txid, wtx] : m_pWallet->mapWallet) {
        if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin) {
            wtx.zode_wtx_info->received_coin->spend_key.reset();
        }
    }
}

std::optional<std::string> Wallet::CheckCoin(const mw::Coin& coin, const Output& output)
{
    if (!MoneyRange(coin.amount)) return strprintf("its amount %d is out of range", coin.amount);
    if (!coin.blind) return std::string("it has no blinding factor");
    try {
        if (Commitment::Switch(*coin.blind, static_cast<uint64_t>(coin.amount)) != output.GetCommitment()) {
            return strprintf("its amount %d and blinding factor do not open the output's commitment", coin.amount);
        }
        if (coin.spend_key && PublicKey::From(*coin.spend_key) != output.Ko()) {
            return std::string("its spend key is not the key of the output");
        }
    } catch (const CryptoException&) {
        // A blinding factor or key that is no valid scalar opens nothing.
        return std::string("its blinding factor or spend key is no valid key");
    }
    return std::nullopt;
}

size_t Wallet::DropDamagedCoins() EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);

    // The outputs the coins were made from: in the wallet's transactions
    // first, then in the pool and the chain state.
    std::map<mw::Hash, Output, OutputIdLess> outputs;
    for (const auto& [id, wtx] : m_pWallet->mapWallet) {
        if (!wtx.tx->HasZODETx()) continue;
        for (const Output& output : wtx.tx->zode_tx.m_transaction->GetOutputs()) {
            if (m_coins.count(output.GetOutputID())) outputs.emplace(output.GetOutputID(), output);
        }
    }
    const auto received_copy = [](const CWalletTx& wtx) -> const mw::Coin* {
        return wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin ? &*wtx.zode_wtx_info->received_coin : nullptr;
    };
    if (m_pWallet->HaveChain()) {
        std::vector<mw::Hash> wanted;
        for (const auto& [output_id, coin] : m_coins) {
            if (!outputs.count(output_id)) wanted.push_back(output_id);
        }
        for (const auto& [id, wtx] : m_pWallet->mapWallet) {
            const mw::Coin* copy = received_copy(wtx);
            if (copy && !outputs.count(copy->output_id) && !m_coins.count(copy->output_id)) {
                wanted.push_back(copy->output_id);
            }
        }
        std::map<mw::Hash, Output> found;
        if (!wanted.empty()) m_pWallet->chain().findZodeOutputs(wanted, found);
        for (auto& [output_id, output] : found) outputs.emplace(output_id, std::move(output));
    }

    size_t damaged = 0;
    WalletBatch batch(m_pWallet->GetDatabase());
    for (auto it = m_coins.begin(); it != m_coins.end();) {
        const auto output = outputs.find(it->first);
        const std::optional<std::string> why =
            output == outputs.end() ? std::nullopt : CheckCoin(it->second, output->second);
        if (!why) {
            ++it;
            continue;
        }
        m_pWallet->WalletLogPrintf("Damaged wallet record: zode_coin record %s does not describe its output: %s; %s\n",
                                   it->first.ToHex(), *why,
                                   it->second.IsMine()
                                       ? "it is left out, and the coin is found again in the wallet's transactions "
                                         "or by a rescan"
                                       : "it is left out: the output's amount is unknown");
        if (!batch.EraseZODECoin(it->first)) LogFailedWrite(it->first);
        it = m_coins.erase(it);
        ++damaged;
    }

    std::vector<uint256> remade;
    for (auto& [id, wtx] : m_pWallet->mapWallet) {
        const mw::Coin* copy = received_copy(wtx);
        if (!copy) continue;
        const auto output = outputs.find(copy->output_id);
        if (output == outputs.end()) continue;
        const std::optional<std::string> why = CheckCoin(*copy, output->second);
        if (!why) continue;
        ++damaged;
        const auto sound = m_coins.find(copy->output_id);
        m_pWallet->WalletLogPrintf("Damaged wallet record: the coin %s that tx record %s holds does not describe its "
                                   "output: %s; %s\n",
                                   copy->output_id.ToHex(), id.ToString(), *why,
                                   sound != m_coins.end() ? "it takes the zode_coin record's coin"
                                                          : "the record is left out, and made again from the chain");
        if (sound != m_coins.end()) {
            wtx.zode_wtx_info->received_coin = sound->second;
            if (!batch.WriteTx(wtx)) {
                m_pWallet->WalletLogPrintf("Failed to write wallet transaction %s with its extension-block coin\n",
                                           id.ToString());
            }
        } else {
            remade.push_back(id);
        }
    }
    // Left out of memory only: the rescan writes the record again over the
    // stored one, and a stop before it ends finds the record damaged again
    // at the next load, which asks for the rescan again.
    for (const uint256& id : remade) m_pWallet->ForgetWalletTx(id);
    return damaged;
}

void Wallet::CompleteLoad() EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    AssertLockHeld(m_pWallet->cs_wallet);
    const bool has_master_keys = m_pWallet->HasEncryptionKeys();
    WalletBatch batch(m_pWallet->GetDatabase());

    if (has_master_keys) {
        // Records written before the wallet kept spend keys out of its file
        // (or by a build that did not): write them again without the key.
        for (auto& [output_id, coin] : m_coins) {
            if (!coin.HasSpendKey()) continue;
            coin.spend_key.reset();
            if (!batch.WriteZODECoin(coin)) LogFailedWrite(output_id);
        }
        for (auto& [txid, wtx] : m_pWallet->mapWallet) {
            if (!wtx.zode_wtx_info || !wtx.zode_wtx_info->received_coin) continue;
            if (!wtx.zode_wtx_info->received_coin->HasSpendKey()) continue;
            wtx.zode_wtx_info->received_coin->spend_key.reset();
            if (!batch.WriteTx(wtx)) {
                m_pWallet->WalletLogPrintf("Failed to rewrite wallet transaction %s without its spend key\n",
                                           wtx.GetHash().ToString());
            }
        }
    }

    // A coin whose record was never written (a failed write) would be worth
    // nothing after a restart: find it again from the wallet's transactions.
    const mw::Keychain::Ptr keychain = GetKeychain();
    size_t recovered = 0;
    for (auto& [txid, wtx] : m_pWallet->mapWallet) {
        if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin) {
            const mw::Coin& received = *wtx.zode_wtx_info->received_coin;
            if (m_coins.count(received.output_id) == 0) {
                StoreCoin(received, batch);
                ++recovered;
            }
        }
        if (!keychain || !wtx.tx->HasZODETx()) continue;
        for (const Output& output : wtx.tx->zode_tx.m_transaction->GetOutputs()) {
            if (m_coins.count(output.GetOutputID()) != 0) continue;
            mw::Coin coin;
            if (keychain->RewindOutput(output, coin)) {
                StoreCoin(coin, batch);
                ++recovered;
            }
        }
    }
    if (recovered != 0) m_pWallet->WalletLogPrintf("Recovered %u extension-block coins missing from the wallet file\n", recovered);
}

void Wallet::StoreCoin(const mw::Coin& coin)
{
    WalletBatch batch(m_pWallet->GetDatabase());
    StoreCoin(coin, batch);
}

void Wallet::StoreCoin(const mw::Coin& coin, WalletBatch& batch)
{
    const bool has_master_keys = m_pWallet->HasEncryptionKeys();
    mw::Coin& stored = m_coins[coin.output_id];
    // Under encryption the stored form drops the spend key; an unchanged
    // stored form is not written again (an unlock completes every coin).
    const bool changed = !has_master_keys || StoredCoin(stored, true).Serialized() != StoredCoin(coin, true).Serialized();
    stored = coin;
    if (changed && !batch.WriteZODECoin(StoredCoin(coin, has_master_keys))) LogFailedWrite(coin.output_id);
}

void Wallet::LogFailedWrite(const mw::Hash& output_id) const
{
    m_pWallet->WalletLogPrintf("Failed to write extension-block coin %s\n", output_id.ToHex());
}

// ---------------------------------------------------------------------------
// WalletTxInfo

WalletTxInfo::WalletTxInfo(const mw::Coin& coin) : received_coin(coin), hash(uint256(coin.output_id.vec())) {}

WalletTxInfo::WalletTxInfo(const mw::Hash& output_id, bool beside)
    : spent_input(output_id), beside_receipt(beside),
      hash(beside ? SpendIdBesideReceipt(output_id) : uint256(output_id.vec()))
{
}

uint256 WalletTxInfo::SpendIdBesideReceipt(const mw::Hash& output_id)
{
    static constexpr char TAG[] = "zode spend";
    return Hash(MakeUCharSpan(TAG).first(sizeof(TAG) - 1), MakeUCharSpan(output_id.vec()));
}

std::string WalletTxInfo::ToHex() const
{
    CDataStream stream(SER_DISK, PROTOCOL_VERSION);
    if (received_coin) {
        stream << uint8_t{1} << *received_coin;
    } else {
        stream << uint8_t{0} << *spent_input;
        if (beside_receipt) stream << uint8_t{1};
    }
    return HexStr(MakeUCharSpan(stream));
}

WalletTxInfo WalletTxInfo::FromHex(const std::string& hex)
{
    // ParseHex stops quietly at the first character that is not a digit
    // pair; a record cut short that way could still read as a value.
    if (!IsHex(hex)) throw std::ios_base::failure("WalletTxInfo::FromHex: not a hex string");
    CDataStream stream(ParseHex(hex), SER_DISK, PROTOCOL_VERSION);
    uint8_t flag;
    stream >> flag;
    if (flag != 0) {
        mw::Coin coin;
        stream >> coin;
        return WalletTxInfo(coin);
    }
    mw::Hash spent_id;
    stream >> spent_id;
    uint8_t beside = 0;
    if (!stream.empty()) stream >> beside;
    return WalletTxInfo(spent_id, beside == 1);
}

}  // namespace ZODE
