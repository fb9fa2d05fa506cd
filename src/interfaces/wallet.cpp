// The facade of one wallet and the views it hands out.
#include <interfaces/wallet.h>

#include <interfaces/failedwrite.h>
#include <interfaces/handler.h>
#include <policy/fees.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/reserve.h>
#include <wallet/spend.h>
#include <wallet/transaction.h>
#include <wallet/txassembler.h>
#include <wallet/txlist.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace interfaces {
namespace {

// One output of a wallet record. An extension-block output whose coin the
// wallet does not hold shows amount 0 and no address.
WalletTxOut MakeWalletTxOut(const CWallet& wallet, const CWalletTx& wtx, const CTxOutput& output)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    WalletTxOut result;
    result.txout = output;
    result.output_index = output.GetIndex();
    // The time and depth come from the record, not from the output, so the views of all outputs of
    // one transaction agree on both.
    result.time = wtx.GetTxTime();
    result.depth_in_main_chain = wtx.GetDepthInMainChain();
    result.is_spent = wallet.IsSpent(result.output_index);
    // A transparent output carries its own script and amount, so it needs no lookup. An
    // extension-block output gives only its id here, and its amount must come from the coin the
    // wallet holds under that id.
    if (!output.IsZODE()) {
        result.address = output.GetScriptPubKey();
        result.nValue = output.GetTxOut().nValue;
        return result;
    }
    mw::Coin coin;
    if (wallet.GetCoin(output.ToZODE(), coin)) {
        result.nValue = coin.amount;
        StealthAddress address;
        // The address is looked up apart from the coin. When that fails, the amount just set stays
        // and only the address keeps its default.
        if (wallet.zode_wallet->GetStealthAddress(coin, address)) result.address = address;
    }
    return result;
}

// One spendable coin as ListCoins lists it.
WalletTxOut MakeWalletTxOut(const CWallet& wallet, const COutputCoin& coin) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    WalletTxOut result;
    // The output is rebuilt from the coin instead of being read from its transaction: an
    // extension-block coin from its id alone, a transparent one from its value and the script of
    // its address.
    if (coin.IsZODE()) {
        result.txout = CTxOutput(coin.GetMWOutput().coin.output_id);
    } else {
        result.txout = CTxOutput(coin.GetIndex(), CTxOut(coin.GetValue(), coin.GetAddress().GetScript()));
    }
    result.address = coin.GetAddress();
    result.output_index = coin.GetIndex();
    result.nValue = coin.GetValue();
    result.time = coin.GetWalletTx()->GetTxTime();
    result.depth_in_main_chain = coin.GetDepth();
    result.is_spent = wallet.IsSpent(result.output_index);
    return result;
}

// Tells a coinbase by shape alone. The size test must come first: a transaction with no
// transparent inputs gives false there, before vin[0] is read. The view and the status below both
// ask this function, so their flags agree.
bool IsCoinbaseShape(const CTransaction& tx)
{
    return tx.vin.size() == 1 && tx.vin[0].prevout.IsNull();
}

// Builds the full view of one record. It takes cs_wallet itself, although getWalletTxDetails calls
// it with the lock already held, so it relies on that lock being recursive.
WalletTx MakeWalletTx(CWallet& wallet, const CWalletTx& wtx)
{
    LOCK(wallet.cs_wallet);
    WalletTx result;
    result.tx = wtx.tx;
    // Credit, debit and fee are all taken with the same filter, ISMINE_ALL, so watch-only amounts
    // count in each and the figures can be compared with one another.
    result.credit = wtx.GetCredit(ISMINE_ALL);
    result.debit = wtx.GetDebit(ISMINE_ALL);
    result.change = wtx.GetChange();
    result.fee = wtx.GetFee(ISMINE_ALL);
    result.time = wtx.GetTxTime();
    result.value_map = wtx.mapValue;
    result.is_coinbase = IsCoinbaseShape(*wtx.tx);
    result.is_hogex = wtx.tx->IsHogEx();
    result.wtx_hash = wtx.GetHash();

    // The two input lists run in parallel: txin_is_mine[i] answers for inputs[i]. The loop walks
    // the stored copy, so both keep the same order and length.
    result.inputs = wtx.GetInputs();
    result.txin_is_mine.reserve(result.inputs.size());
    for (const CTxInput& input : result.inputs) {
        result.txin_is_mine.push_back(wallet.IsMine(input));
    }

    // Peg-in outputs are left out: their value reappears as the extension
    // block's outputs, which the view lists in their place.
    for (const CTxOutput& output : wtx.GetOutputs()) {
        // Skipping must happen before the first push: txout_is_mine, txout_address_is_mine and
        // outputs run in parallel. A place in them is therefore not an output number. If
        // GetOutputs gives a plain output, a peg-in and another plain output, the lists hold two
        // entries, and entry 1 is the third output. Use the entry's output_index to name the real
        // one.
        if (!output.IsZODE() && output.GetScriptPubKey().IsZODEPegin()) continue;
        result.txout_is_mine.push_back(wallet.IsMine(output));
        CTxDestination dest;
        // Whether the address is the wallet's is asked separately from whether the output is. An
        // output that yields no destination still gets an entry, ISMINE_NO, because leaving it out
        // would shift the later ones.
        result.txout_address_is_mine.push_back(wallet.ExtractOutputDestination(output, dest) ? wallet.IsMine(dest)
                                                                                             : ISMINE_NO);
        result.outputs.push_back(MakeWalletTxOut(wallet, wtx, output));
    }

    // Peg-outs sit in the extension-block part of the transaction, so zode_tx is read only when
    // there is one. Otherwise both peg-out lists stay empty. When filled, they run in parallel
    // like the input lists.
    if (wtx.tx->HasZODETx()) {
        result.pegouts = wtx.tx->zode_tx.GetPegOuts();
        result.pegout_is_mine.reserve(result.pegouts.size());
        for (const PegOutCoin& pegout : result.pegouts) {
            result.pegout_is_mine.push_back(wallet.IsMine(DestinationAddr(pegout.GetScriptPubKey())));
        }
    }
    return result;
}

// Collects the parts of a record that change as the chain moves. Unlike MakeWalletTx it does not
// lock, so the caller must hold cs_wallet.
WalletTxStatus MakeWalletTxStatus(CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    WalletTxStatus result;
    // A height of 0 or below stands for no block and becomes the largest int, so such a
    // transaction sorts after those in blocks: 120 stays 120, while 0 becomes 2147483647 with a
    // 32-bit int. Don't do sums on this field without checking for that value.
    result.block_height =
        wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height : std::numeric_limits<int>::max();
    result.blocks_to_maturity = wtx.GetBlocksToMaturity();
    result.depth_in_main_chain = wtx.GetDepthInMainChain();
    result.time_received = wtx.nTimeReceived;
    result.lock_time = wtx.tx->nLockTime;
    result.is_final = wallet.chain().checkFinalTx(*wtx.tx);
    result.is_trusted = wtx.IsTrusted();
    result.is_abandoned = wtx.isAbandoned();
    result.is_coinbase = IsCoinbaseShape(*wtx.tx);
    result.is_hogex = wtx.tx->IsHogEx();
    // Derived from the depth set above, so it must come after it. A depth of 1 gives true, while 0
    // and negative depths both give false.
    result.is_in_main_chain = result.depth_in_main_chain > 0;
    return result;
}

// Forwards the facade's calls to one CWallet. Actions that may meet a failed write run inside
// Writing, which turns the failure into an ordinary failed result. Methods that look into the
// wallet's maps take cs_wallet and hand back copies, so the caller can use the results without the
// lock.
class WalletImpl : public Wallet
{
public:
    explicit WalletImpl(const std::shared_ptr<CWallet>& wallet) : m_wallet(wallet) {}

    bool encryptWallet(const SecureString& wallet_passphrase) override
    {
        // False covers both a refusal by EncryptWallet and a failed write, so the caller can't
        // tell the two apart from the result.
        return Writing(false, [&] { return m_wallet->EncryptWallet(wallet_passphrase); });
    }
    bool isCrypted() override { return m_wallet->HasEncryptionKeys(); }
    bool lock() override { return m_wallet->Lock(); }
    bool unlock(const SecureString& wallet_passphrase) override
    {
        // Unlocking runs under the write guard as well: a write that fails on the way comes back
        // as false instead of leaving as an exception.
        return Writing(false, [&] { return m_wallet->Unlock(wallet_passphrase, /*accept_no_keys=*/false); });
    }
    bool isLocked() override { return m_wallet->IsLocked(); }
    bool changeWalletPassphrase(const SecureString& old_wallet_passphrase,
                                const SecureString& new_wallet_passphrase) override
    {
        return Writing(false, [&] {
            return m_wallet->ChangeWalletPassphrase(old_wallet_passphrase, new_wallet_passphrase);
        });
    }
    // Only raises the flag and returns at once. It does not wait for a running scan to stop, and
    // the flag's former value is dropped.
    void abortRescan() override { m_wallet->fAbortRescan.exchange(true); }
    bool backupWallet(const std::string& filename) override
    {
        // BackupWallet needs somewhere to put its message, but this interface has no place for it,
        // so the text ends here and the caller learns only success or failure.
        std::string error;
        return Writing(false, [&] { return m_wallet->BackupWallet(filename, error); });
    }
    std::string getWalletName() override { return m_wallet->GetName(); }

    bool getNewDestination(const OutputType type, const std::string label, CTxDestination& dest) override
    {
        return Writing(false, [&] {
            // The lock is taken inside the action, not around Writing. It is thus released before
            // control returns to GuardWrites, whether the action returns or throws. The other
            // locked writes here follow the same pattern.
            LOCK(m_wallet->cs_wallet);
            std::string error;
            return m_wallet->GetNewDestination(type, label, dest, error);
        });
    }
    std::shared_ptr<ReserveDestination> reserveNewDestination(CTxDestination& dest) override
    {
        return Writing(std::shared_ptr<ReserveDestination>{}, [&] {
            LOCK(m_wallet->cs_wallet);
            // The type is fixed to BECH32, whatever the wallet's default address type is. The
            // reservation gets the bare wallet pointer and no share in its ownership, so the
            // caller must not keep it longer than the wallet.
            auto reservation = std::make_shared<ReserveDestination>(m_wallet.get(), OutputType::BECH32);
            // Without an address the reservation is dropped and the caller gets null, the same
            // result as after a failed write. With one, the caller later passes it to
            // commitTransaction, which keeps the address for good.
            if (!reservation->GetReservedDestination(dest, /*internal=*/false)) reservation.reset();
            return reservation;
        });
    }
    bool getPubKey(const CScript& script, const CKeyID& address, CPubKey& pub_key) override
    {
        std::unique_ptr<SigningProvider> provider = m_wallet->GetSolvingProvider(DestinationAddr(script));
        // The provider may be null when the wallet can't solve the script, so it is tested before
        // use. `pub_key` is meaningful only when the result is true.
        return provider && provider->GetPubKey(address, pub_key);
    }
    SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) override
    {
        return m_wallet->SignMessage(message, pkhash, str_sig);
    }
    bool isSpendable(const CTxDestination& dest) override
    {
        LOCK(m_wallet->cs_wallet);
        // The ownership value is a set of bits, and masking it asks for the spendable one. A
        // destination that is only watched therefore gives false, though it is not ISMINE_NO.
        return m_wallet->IsMine(dest) & ISMINE_SPENDABLE;
    }
    bool haveWatchOnly() override
    {
        const LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
        // A wallet without a legacy key manager gives null here, which counts as having nothing
        // watch-only.
        return spk_man && spk_man->HaveWatchOnly();
    }
    bool setAddressBook(const CTxDestination& dest, const std::string& name, const std::string& purpose) override
    {
        // A destination of the wallet's own is one of its receiving
        // addresses, whoever names it as one to send to: the book for
        // sending holds other people's addresses only.
        const bool own = WITH_LOCK(m_wallet->cs_wallet, return m_wallet->IsMine(dest) != ISMINE_NO);
        // The lock taken for the ownership test is already released here. Only one combination
        // changes: an own address with purpose "send" is stored as "receive". An own address with
        // another purpose, or a foreign one with "send", keeps the purpose given.
        return Writing(false, [&] {
            return m_wallet->SetAddressBook(dest, name, own && purpose == "send" ? "receive" : purpose);
        });
    }
    bool delAddressBook(const CTxDestination& dest) override
    {
        return Writing(false, [&] { return m_wallet->DelAddressBook(dest); });
    }
    bool getAddress(const CTxDestination& dest, std::string* name, isminetype* is_mine, std::string* purpose) override
    {
        LOCK(m_wallet->cs_wallet);
        const auto it = m_wallet->m_address_book.find(dest);
        // A change entry is treated like a missing one, so change addresses don't show up as the
        // user's. On false none of the outputs is written. On true, each pointer may be null when
        // the caller does not want that value.
        if (it == m_wallet->m_address_book.end() || it->second.IsChange()) return false;
        if (name) *name = it->second.GetLabel();
        if (is_mine) *is_mine = m_wallet->IsMine(dest);
        if (purpose) *purpose = it->second.purpose;
        return true;
    }
    std::vector<WalletAddress> getAddresses() override
    {
        LOCK(m_wallet->cs_wallet);
        std::vector<WalletAddress> result;
        for (const auto& [dest, entry] : m_wallet->m_address_book) {
            // The same filter as in getAddress, so that an address listed here can also be looked
            // up there.
            if (entry.IsChange()) continue;
            result.emplace_back(dest, m_wallet->IsMine(dest), entry.GetLabel(), entry.purpose);
        }
        return result;
    }
    bool extractOutputDestination(const CTxOutput& output, CTxDestination& dest) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->ExtractOutputDestination(output, dest);
    }
    bool addDestData(const CTxDestination& dest, const std::string& key, const std::string& value) override
    {
        return Writing(false, [&] {
            LOCK(m_wallet->cs_wallet);
            // Declared after the lock, so the batch is destroyed first and is finished while
            // cs_wallet is still held. Keep this order here and in eraseDestData.
            WalletBatch batch(m_wallet->GetDatabase());
            return m_wallet->AddDestData(batch, dest, key, value);
        });
    }
    bool eraseDestData(const CTxDestination& dest, const std::string& key) override
    {
        return Writing(false, [&] {
            LOCK(m_wallet->cs_wallet);
            WalletBatch batch(m_wallet->GetDatabase());
            return m_wallet->EraseDestData(batch, dest, key);
        });
    }
    std::vector<std::string> getDestValues(const std::string& prefix) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetDestValues(prefix);
    }

    bool findCoin(const mw::Hash& output_id, mw::Coin& coin) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetCoin(output_id, coin);
    }
    void lockCoin(const OutputIndex& output) override
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->LockCoin(output);
    }
    void unlockCoin(const OutputIndex& output) override
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->UnlockCoin(output);
    }
    bool isLockedCoin(const OutputIndex& output) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsLockedCoin(output);
    }
    void listLockedCoins(std::vector<OutputIndex>& outputs) override
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->ListLockedCoins(outputs);
    }

    CTransactionRef createTransaction(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
                                      bool sign, int& change_pos, CAmount& fee, bilingual_str& fail_reason) override
    {
        // Writing gets three things: the result for a failed write (a null transaction), the
        // action, and a handler that puts the error's text into `fail_reason`. The caller thus
        // checks for null and finds the reason in one place, whether CreateTransaction refused or
        // a write broke off.
        return Writing(
            CTransactionRef{},
            [&] {
                LOCK(m_wallet->cs_wallet);
                CTransactionRef tx;
                FeeCalculation fee_calc;
                if (!m_wallet->CreateTransaction(recipients, tx, fee, change_pos, fail_reason, coin_control, fee_calc,
                                                 sign)) {
                    // CreateTransaction may have set `tx` before it failed. Clearing it makes null
                    // the one sign of failure.
                    tx.reset();
                }
                return tx;
            },
            [&](const char* what) { fail_reason = Untranslated(what); });
    }
    bool commitTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                           std::vector<ReserveDestination*> reserved_keys, bilingual_str& fail_reason) override
    {
        return Writing(
            false,
            [&] {
                // One hold of the lock covers both keeping the reserved addresses and committing,
                // so no other thread that takes cs_wallet gets in between.
                LOCK(m_wallet->cs_wallet);
                // The keys are spent by the transaction from now on, whether
                // or not the commit below succeeds: never hand them out again.
                for (ReserveDestination* reserved : reserved_keys) reserved->KeepDestination();
                // A refusal by the memory pool is the caller's to say: the
                // wallet has abandoned the transaction, so that its coins
                // count again and the history shows it abandoned.
                return m_wallet->CommitTransaction(std::move(tx), std::move(value_map), std::move(order_form),
                                                   &fail_reason);
            },
            [&](const char* what) { fail_reason = Untranslated(what); });
    }
    bool transactionCanBeAbandoned(const uint256& txid) override { return m_wallet->TransactionCanBeAbandoned(txid); }
    bool abandonTransaction(const uint256& txid) override
    {
        return Writing(false, [&] {
            LOCK(m_wallet->cs_wallet);
            return m_wallet->AbandonTransaction(txid);
        });
    }
    bool transactionCanBeBumped(const uint256& txid) override
    {
        return feebumper::TransactionCanBeBumped(*m_wallet, txid);
    }
    // The first step of a fee bump. `mtx` links the steps: it is filled here, signed in place by
    // signBumpTransaction and then moved into commitBumpTransaction.
    bool createBumpTransaction(const uint256& txid, const CCoinControl& coin_control,
                               std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                               CMutableTransaction& mtx) override
    {
        return Writing(
            false,
            [&] {
                // The several result codes are reduced to success or not, and the details are in
                // `errors`. A failed write appends its text there too, so the caller should pass
                // an empty list if it wants only this call's messages.
                return feebumper::CreateRateBumpTransaction(*m_wallet, txid, coin_control, errors, old_fee, new_fee,
                                                            mtx) == feebumper::Result::OK;
            },
            [&](const char* what) { errors.push_back(Untranslated(what)); });
    }
    bool signBumpTransaction(CMutableTransaction& mtx) override { return feebumper::SignTransaction(*m_wallet, mtx); }
    bool commitBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                               uint256& bumped_txid) override
    {
        return Writing(
            false,
            [&] {
                // `mtx` is handed over by move, so the caller should treat it as used up even when
                // the result is false.
                return feebumper::CommitTransaction(*m_wallet, txid, std::move(mtx), errors, bumped_txid) ==
                       feebumper::Result::OK;
            },
            [&](const char* what) { errors.push_back(Untranslated(what)); });
    }

    CTransactionRef getTx(const uint256& txid) override
    {
        LOCK(m_wallet->cs_wallet);
        const auto it = m_wallet->mapWallet.find(txid);
        // Null for an unknown id. The returned reference shares ownership of the transaction, so
        // it stays valid after the lock is released and even if the record goes away.
        return it == m_wallet->mapWallet.end() ? nullptr : it->second.tx;
    }
    std::vector<WalletTxRecord> getWalletTx(const uint256& txid) override
    {
        LOCK(m_wallet->cs_wallet);
        const auto it = m_wallet->mapWallet.find(txid);
        if (it == m_wallet->mapWallet.end()) return {};
        // The iterator points into mapWallet, so the records are built while the lock is held. An
        // unknown id gives an empty list above.
        return TxList(*m_wallet).List(it->second, ISMINE_ALL, std::nullopt, std::nullopt);
    }
    std::vector<WalletTxRecord> getWalletTxs() override
    {
        LOCK(m_wallet->cs_wallet);
        return TxList(*m_wallet).ListAll(ISMINE_ALL);
    }
    WalletTx getWalletTxDetails(const uint256& txid, WalletTxStatus& tx_status, WalletOrderForm& order_form,
                                bool& in_mempool, int& num_blocks) override
    {
        LOCK(m_wallet->cs_wallet);
        const auto it = m_wallet->mapWallet.find(txid);
        // For an unknown id the default view is returned and the four reference arguments are left
        // as they were, so the caller must not read them before it knows that the view is filled.
        if (it == m_wallet->mapWallet.end()) return {};
        // -1 before the wallet has processed a block.
        num_blocks = m_wallet->m_last_block_processed_height;
        in_mempool = it->second.InMempool();
        order_form = it->second.vOrderForm;
        tx_status = MakeWalletTxStatus(*m_wallet, it->second);
        // The view is built under the same hold of the lock as the status, height and mempool flag
        // above, so all of them describe one state of the wallet.
        return MakeWalletTx(*m_wallet, it->second);
    }
    TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbtx,
                              bool& complete, size_t* n_signed) override
    {
        // The wallet takes these arguments in a different order from the facade. `sign` and
        // `bip32derivs` are neighbouring bools, so swapping them would still compile.
        return m_wallet->FillPSBT(psbtx, complete, sighash_type, sign, bip32derivs, n_signed);
    }

    WalletBalances getBalances() override
    {
        // All figures come from this one call, so they belong together. getBalance passes the same
        // two arguments, which keeps its result in line with the trusted balance here.
        const CWallet::Balance balance = m_wallet->GetBalance(/*min_depth=*/0, /*avoid_reuse=*/true);
        WalletBalances result;
        result.balance = balance.m_mine_trusted;
        result.unconfirmed_balance = balance.m_mine_untrusted_pending;
        result.immature_balance = balance.m_mine_immature;
        const LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
        // The watch-only fields are filled only when the legacy key manager watches something.
        // Otherwise they keep their defaults and have_watch_only tells the caller to ignore them.
        if (spk_man && spk_man->HaveWatchOnly()) {
            result.have_watch_only = true;
            result.watch_only_balance = balance.m_watchonly_trusted;
            result.unconfirmed_watch_only_balance = balance.m_watchonly_untrusted_pending;
            result.immature_watch_only_balance = balance.m_watchonly_immature;
        }
        return result;
    }
    bool tryGetBalances(WalletBalances& balances, uint256& block_hash) override
    {
        // Tries the lock instead of waiting for it, so a caller that polls is not held up while
        // the wallet is busy. On false neither `balances` nor `block_hash` has been written.
        TRY_LOCK(m_wallet->cs_wallet, locked);
        if (!locked) return false;
        // A wallet that has not processed a block has no block to name; the
        // caller polls again.
        if (m_wallet->m_last_block_processed_height < 0) return false;
        // The hash and the balances are read under one hold of the lock, so the hash names the
        // block that the balances belong to. Releasing it in between could pair old figures with a
        // new block.
        block_hash = m_wallet->GetLastBlockHash();
        balances = getBalances();
        return true;
    }
    CAmount getBalance() override { return m_wallet->GetBalance(0, true).m_mine_trusted; }
    CAmount getAvailableBalance(const CCoinControl& coin_control) override
    {
        return m_wallet->GetAvailableBalance(&coin_control);
    }

    isminetype txinIsMine(const CTxInput& txin) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsMine(txin);
    }
    isminetype txoutIsMine(const CTxOutput& txout) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsMine(txout);
    }
    CAmount getValue(const CTxOutput& txout) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetValue(txout);
    }
    CAmount getDebit(const CTxInput& txin, isminefilter filter) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetDebit(txin, filter);
    }
    CAmount getCredit(const CTxOutput& txout, isminefilter filter) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetCredit(txout, filter);
    }
    bool isChange(const CTxOutput& txout) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsChange(txout);
    }

    CoinsList listCoins() override
    {
        LOCK(m_wallet->cs_wallet);
        CoinsList result;
        for (const auto& [dest, coins] : m_wallet->ListCoins()) {
            // The group is created before its coins are walked, so a destination for which
            // ListCoins gives no coins still appears, with an empty list.
            auto& group = result[dest];
            for (const COutputCoin& coin : coins) {
                group.emplace_back(coin.GetIndex(), MakeWalletTxOut(*m_wallet, coin));
            }
        }
        return result;
    }
    std::vector<WalletTxOut> getCoins(const std::vector<OutputIndex>& outputs) override
    {
        LOCK(m_wallet->cs_wallet);
        std::vector<WalletTxOut> result;
        result.reserve(outputs.size());
        for (const OutputIndex& output : outputs) {
            // The entry is added before the lookup, so result[i] answers for outputs[i] even when
            // the loop skips ahead. For three outputs of which the second is unknown, the list has
            // three entries and the second is a default view.
            result.emplace_back();
            const CWalletTx* wtx = m_wallet->FindWalletTxLocked(output);
            // A negative depth, the mark of a transaction in conflict with the chain, is handled
            // like an unknown one. Depth 0, not yet in a block, goes on to be shown.
            if (!wtx || wtx->GetDepthInMainChain() < 0) continue;
            // An outpoint past the end of its transaction names no output:
            // it keeps the default view.
            if (const COutPoint* outpoint = std::get_if<COutPoint>(&output);
                outpoint && outpoint->n >= wtx->tx->vout.size()) {
                // For a transaction with two outputs, n of 0 or 1 passes and n of 2 ends here,
                // before GetOutput is asked for it. An extension-block id holds no COutPoint, so
                // get_if gives null and this test does not apply to it.
                continue;
            }
            result.back() = MakeWalletTxOut(*m_wallet, *wtx, wtx->tx->GetOutput(output));
        }
        return result;
    }

    CAmount getRequiredFee(unsigned int tx_bytes, uint64_t zode_weight) override
    {
        return GetRequiredFee(*m_wallet, tx_bytes, zode_weight);
    }
    CAmount getMinimumFee(unsigned int tx_bytes, uint64_t zode_weight, const CCoinControl& coin_control,
                          int* returned_target, FeeReason* reason) override
    {
        FeeCalculation fee_calc;
        // The calculation always goes into a local, because the caller may pass null for either
        // detail. The fee itself is returned in all cases.
        const CAmount fee = GetMinimumFee(*m_wallet, tx_bytes, zode_weight, coin_control, &fee_calc);
        if (returned_target) *returned_target = fee_calc.returnedTarget;
        if (reason) *reason = fee_calc.reason;
        return fee;
    }
    unsigned int getConfirmTarget() override { return m_wallet->m_confirm_target; }
    bool hdEnabled() override { return m_wallet->IsHDEnabled(); }
    bool canGetAddresses() override { return m_wallet->CanGetAddresses(/*internal=*/false); }
    bool privateKeysDisabled() override { return m_wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    OutputType getDefaultAddressType() override { return m_wallet->m_default_address_type; }
    CAmount getDefaultMaxTxFee() override { return m_wallet->m_default_max_tx_fee; }
    // This facade still holds its share of the wallet afterwards, so the CWallet object is not
    // destroyed before the facade is, and other calls here still have an object to reach.
    void remove() override { RemoveWallet(m_wallet, /*load_on_start=*/false); }
    bool isLegacy() override { return m_wallet->IsLegacy(); }
    bool getPeginAddress(StealthAddress& pegin_address) override
    {
        // The peg-in address sits at one fixed index, so repeated calls ask for the same address.
        // `pegin_address` counts only when the result is true.
        return m_wallet->zode_wallet->GetStealthAddress(mw::PEGIN_INDEX, pegin_address);
    }

    std::unique_ptr<Handler> handleUnload(UnloadFn fn) override
    {
        // The connection goes into a handler that ends it when destroyed. The caller must
        // therefore keep the returned handler: dropping it at once ends the subscription before a
        // signal arrives. This holds for all the handle methods below.
        return MakeHandler(m_wallet->NotifyUnload.connect(fn));
    }
    std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) override
    {
        return MakeHandler(m_wallet->ShowProgress.connect(fn));
    }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        // The signal passes the wallet's pointer, which the facade's callback does not take, so a
        // small wrapper drops it. `fn` is captured by value because the slot outlives this call.
        return MakeHandler(m_wallet->NotifyStatusChanged.connect([fn](CWallet*) { fn(); }));
    }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return MakeHandler(m_wallet->NotifyAddressBookChanged.connect(
            [fn](CWallet*, const CTxDestination& address, const std::string& label, bool is_mine,
                 const std::string& purpose, ChangeType status) { fn(address, label, is_mine, purpose, status); }));
    }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return MakeHandler(m_wallet->NotifyTransactionChanged.connect(
            [fn](CWallet*, const uint256& txid, ChangeType status) { fn(txid, status); }));
    }
    std::unique_ptr<Handler> handleWatchOnlyChanged(WatchOnlyChangedFn fn) override
    {
        return MakeHandler(m_wallet->NotifyWatchonlyChanged.connect(fn));
    }
    std::unique_ptr<Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn fn) override
    {
        return MakeHandler(m_wallet->NotifyCanGetAddressesChanged.connect(fn));
    }

    // Gives a bare pointer without ownership. It is valid only while this facade, or another
    // holder of the shared pointer, lives.
    CWallet* wallet() override { return m_wallet.get(); }

private:
    // An action that writes, ended as failed when a failed write breaks it
    // off (GuardWrites).
    template <typename Result, typename Action, typename... OnFailure>
    Result Writing(Result failed, Action&& action, OnFailure&&... on_failure)
    {
        // Result is deduced from the first argument, which is why callers pass a typed empty value
        // such as CTransactionRef{} and not nullptr. Without a failure handler the pack is empty,
        // and GuardWrites gets just the wallet's name, the failed result and the action.
        return GuardWrites(m_wallet->GetDisplayName(), std::move(failed), std::forward<Action>(action),
                           std::forward<OnFailure>(on_failure)...);
    }

    // Shared ownership keeps the wallet alive as long as the facade. The pointer is set once and
    // is not null, since MakeWallet builds no facade over null, and the methods rely on that when
    // they use it unchecked.
    const std::shared_ptr<CWallet> m_wallet;
};

} // namespace

std::unique_ptr<Wallet> MakeWallet(const std::shared_ptr<CWallet>& wallet)
{
    // Null in gives null out, so a caller can pass on the result of a failed lookup and test the
    // facade instead.
    return wallet ? std::make_unique<WalletImpl>(wallet) : nullptr;
}

} // namespace interfaces
