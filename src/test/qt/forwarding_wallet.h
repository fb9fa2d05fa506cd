// A wallet facade that forwards every call to a real one, for tests that
// need a wallet to answer what a real wallet cannot (a fee above its own
// maximum, a failed build that still reports its fee, no peg-in address):
// a test derives from it and overrides only those calls.
#ifndef QRV_TEST_QT_FORWARDING_WALLET_H_
#define QRV_TEST_QT_FORWARDING_WALLET_H_

#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <wallet/coincontrol.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace walletmodel_test {

// Holds no wallet state of its own: what one call changes and a later one reads lives in the inner
// wallet. An override affects only callers that come through this object. When the inner wallet
// calls its own methods, it does not come back here, so overriding getMinimumFee, for example,
// does not change the fee that createTransaction works out. A new pure virtual method in
// interfaces::Wallet needs a forwarder here too, or this class and those derived from it can no
// longer be instantiated.
class ForwardingWallet : public interfaces::Wallet
{
public:
    // Takes over the wallet. It must not be null, as the forwarders use it without a check.
    explicit ForwardingWallet(std::unique_ptr<interfaces::Wallet> inner) : m_inner(std::move(inner)) {}

    using Handler = interfaces::Handler;
    using WalletAddress = interfaces::WalletAddress;
    using WalletBalances = interfaces::WalletBalances;
    using WalletTx = interfaces::WalletTx;
    using WalletTxOut = interfaces::WalletTxOut;
    using WalletTxStatus = interfaces::WalletTxStatus;
    using WalletValueMap = interfaces::WalletValueMap;
    using WalletOrderForm = interfaces::WalletOrderForm;

    bool encryptWallet(const SecureString& wallet_passphrase) override { return m_inner->encryptWallet(wallet_passphrase); }
    bool isCrypted() override { return m_inner->isCrypted(); }
    bool lock() override { return m_inner->lock(); }
    bool unlock(const SecureString& wallet_passphrase) override { return m_inner->unlock(wallet_passphrase); }
    // Answers from the inner wallet's state. An override that claims another state does not lock
    // or unlock anything, so the inner wallet goes on treating its keys as before.
    bool isLocked() override { return m_inner->isLocked(); }
    bool changeWalletPassphrase(const SecureString& old_wallet_passphrase, const SecureString& new_wallet_passphrase) override { return m_inner->changeWalletPassphrase(old_wallet_passphrase, new_wallet_passphrase); }
    void abortRescan() override { m_inner->abortRescan(); }
    bool backupWallet(const std::string& filename) override { return m_inner->backupWallet(filename); }
    std::string getWalletName() override { return m_inner->getWalletName(); }
    // The label is a const value, so it cannot be moved on and is passed as it is.
    bool getNewDestination(const OutputType type, const std::string label, CTxDestination& dest) override { return m_inner->getNewDestination(type, label, dest); }
    // The reservation comes from the inner wallet and is shared with the caller. commitTransaction
    // takes plain pointers to such objects, so the caller has to hold on to this result until that
    // call is done.
    std::shared_ptr<ReserveDestination> reserveNewDestination(CTxDestination& dest) override { return m_inner->reserveNewDestination(dest); }
    bool getPubKey(const CScript& script, const CKeyID& address, CPubKey& pub_key) override { return m_inner->getPubKey(script, address, pub_key); }
    SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) override { return m_inner->signMessage(message, pkhash, str_sig); }
    bool isSpendable(const CTxDestination& dest) override { return m_inner->isSpendable(dest); }
    bool haveWatchOnly() override { return m_inner->haveWatchOnly(); }
    bool setAddressBook(const CTxDestination& dest, const std::string& name, const std::string& purpose) override { return m_inner->setAddressBook(dest, name, purpose); }
    bool delAddressBook(const CTxDestination& dest) override { return m_inner->delAddressBook(dest); }
    // The three pointers are passed on as received, null included. An override that writes through
    // them has to allow for a null one itself.
    bool getAddress(const CTxDestination& dest, std::string* name, isminetype* is_mine, std::string* purpose) override { return m_inner->getAddress(dest, name, is_mine, purpose); }
    std::vector<WalletAddress> getAddresses() override { return m_inner->getAddresses(); }
    bool extractOutputDestination(const CTxOutput& output, CTxDestination& dest) override { return m_inner->extractOutputDestination(output, dest); }
    bool addDestData(const CTxDestination& dest, const std::string& key, const std::string& value) override { return m_inner->addDestData(dest, key, value); }
    bool eraseDestData(const CTxDestination& dest, const std::string& key) override { return m_inner->eraseDestData(dest, key); }
    std::vector<std::string> getDestValues(const std::string& prefix) override { return m_inner->getDestValues(prefix); }
    bool findCoin(const mw::Hash& output_id, mw::Coin& coin) override { return m_inner->findCoin(output_id, coin); }
    void lockCoin(const OutputIndex& output) override { m_inner->lockCoin(output); }
    void unlockCoin(const OutputIndex& output) override { m_inner->unlockCoin(output); }
    // Overriding this alone leaves listLockedCoins with the inner wallet's list; a test whose code
    // reads both has to override both to keep them in agreement.
    bool isLockedCoin(const OutputIndex& output) override { return m_inner->isLockedCoin(output); }
    void listLockedCoins(std::vector<OutputIndex>& outputs) override { m_inner->listLockedCoins(outputs); }
    // The change position, fee and failure reason are references straight to the caller's
    // variables. An override can therefore forward first and then alter the outcome: if it sets
    // fee to 5000 and returns a null transaction, the caller sees a failed build that reports a
    // fee of 5000.
    CTransactionRef createTransaction(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control, bool sign, int& change_pos, CAmount& fee, bilingual_str& fail_reason) override { return m_inner->createTransaction(recipients, coin_control, sign, change_pos, fee, fail_reason); }
    // The arguments taken by value are moved on, so this call leaves them empty behind it. An
    // override that wants to record the value map or order form must copy them before it moves
    // them to this method. The reserved keys are plain pointers, and moving the vector does not
    // pass on ownership of what they point to.
    bool commitTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form, std::vector<ReserveDestination*> reserved_keys, bilingual_str& fail_reason) override { return m_inner->commitTransaction(std::move(tx), std::move(value_map), std::move(order_form), std::move(reserved_keys), fail_reason); }
    bool transactionCanBeAbandoned(const uint256& txid) override { return m_inner->transactionCanBeAbandoned(txid); }
    bool abandonTransaction(const uint256& txid) override { return m_inner->abandonTransaction(txid); }
    bool transactionCanBeBumped(const uint256& txid) override { return m_inner->transactionCanBeBumped(txid); }
    // The same transaction object is meant to go through create, sign and commit in turn. Each
    // forwarder passes it by reference, so what the inner wallet writes in one step is there for
    // the next. An override that replaces one step has to leave mtx in a state the following one
    // can use.
    bool createBumpTransaction(const uint256& txid, const CCoinControl& coin_control, std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override { return m_inner->createBumpTransaction(txid, coin_control, errors, old_fee, new_fee, mtx); }
    bool signBumpTransaction(CMutableTransaction& mtx) override { return m_inner->signBumpTransaction(mtx); }
    // Inside this method the named parameter mtx is an lvalue, so the move is needed to bind it to
    // the inner method's rvalue reference.
    bool commitBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors, uint256& bumped_txid) override { return m_inner->commitBumpTransaction(txid, std::move(mtx), errors, bumped_txid); }
    CTransactionRef getTx(const uint256& txid) override { return m_inner->getTx(txid); }
    std::vector<WalletTxRecord> getWalletTx(const uint256& txid) override { return m_inner->getWalletTx(txid); }
    std::vector<WalletTxRecord> getWalletTxs() override { return m_inner->getWalletTxs(); }
    // Besides the returned value, four references are filled by the inner wallet; an override that
    // does not forward has to set them itself, or the caller reads whatever they held before.
    WalletTx getWalletTxDetails(const uint256& txid, WalletTxStatus& tx_status, WalletOrderForm& order_form, bool& in_mempool, int& num_blocks) override { return m_inner->getWalletTxDetails(txid, tx_status, order_form, in_mempool, num_blocks); }
    TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbtx, bool& complete, size_t* n_signed) override { return m_inner->fillPSBT(sighash_type, sign, bip32derivs, psbtx, complete, n_signed); }
    WalletBalances getBalances() override { return m_inner->getBalances(); }
    // Separate from getBalances: the two are forwarded independently, so a test that fakes
    // balances has to override each one its code reads. Overriding only getBalances leaves a
    // caller of this method with the inner wallet's numbers.
    bool tryGetBalances(WalletBalances& balances, uint256& block_hash) override { return m_inner->tryGetBalances(balances, block_hash); }
    CAmount getBalance() override { return m_inner->getBalance(); }
    // Forwarded apart from getBalance, so faking the one does not change the other.
    CAmount getAvailableBalance(const CCoinControl& coin_control) override { return m_inner->getAvailableBalance(coin_control); }
    isminetype txinIsMine(const CTxInput& txin) override { return m_inner->txinIsMine(txin); }
    isminetype txoutIsMine(const CTxOutput& txout) override { return m_inner->txoutIsMine(txout); }
    CAmount getValue(const CTxOutput& txout) override { return m_inner->getValue(txout); }
    CAmount getDebit(const CTxInput& txin, isminefilter filter) override { return m_inner->getDebit(txin, filter); }
    CAmount getCredit(const CTxOutput& txout, isminefilter filter) override { return m_inner->getCredit(txout, filter); }
    bool isChange(const CTxOutput& txout) override { return m_inner->isChange(txout); }
    CoinsList listCoins() override { return m_inner->listCoins(); }
    std::vector<WalletTxOut> getCoins(const std::vector<OutputIndex>& outputs) override { return m_inner->getCoins(outputs); }
    CAmount getRequiredFee(unsigned int tx_bytes, uint64_t zode_weight) override { return m_inner->getRequiredFee(tx_bytes, zode_weight); }
    // The optional results go through as pointers, null included, so an override must check them
    // before writing.
    CAmount getMinimumFee(unsigned int tx_bytes, uint64_t zode_weight, const CCoinControl& coin_control, int* returned_target, FeeReason* reason) override { return m_inner->getMinimumFee(tx_bytes, zode_weight, coin_control, returned_target, reason); }
    unsigned int getConfirmTarget() override { return m_inner->getConfirmTarget(); }
    bool hdEnabled() override { return m_inner->hdEnabled(); }
    bool canGetAddresses() override { return m_inner->canGetAddresses(); }
    bool privateKeysDisabled() override { return m_inner->privateKeysDisabled(); }
    OutputType getDefaultAddressType() override { return m_inner->getDefaultAddressType(); }
    // Changes only the limit that callers read, not the one the inner wallet applies to itself. If
    // an override returns 1000 and the inner wallet builds a transaction with a fee of 2500, the
    // caller sees a fee above the maximum although the build succeeded.
    CAmount getDefaultMaxTxFee() override { return m_inner->getDefaultMaxTxFee(); }
    // The inner object stays owned by this facade after the call and is destroyed only with it.
    void remove() override { m_inner->remove(); }
    bool isLegacy() override { return m_inner->isLegacy(); }
    // An override that returns false without forwarding gives the caller a wallet with no peg-in
    // address, while the inner wallet stays unchanged.
    bool getPeginAddress(StealthAddress& pegin_address) override { return m_inner->getPeginAddress(pegin_address); }
    // This and the other handle methods subscribe to the inner wallet directly; the facade has no
    // signals of its own. Callbacks therefore report what happens in the inner wallet, and a value
    // changed only by an override triggers none of them.
    std::unique_ptr<Handler> handleUnload(UnloadFn fn) override { return m_inner->handleUnload(std::move(fn)); }
    std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) override { return m_inner->handleShowProgress(std::move(fn)); }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override { return m_inner->handleStatusChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override { return m_inner->handleAddressBookChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override { return m_inner->handleTransactionChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleWatchOnlyChanged(WatchOnlyChangedFn fn) override { return m_inner->handleWatchOnlyChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn fn) override { return m_inner->handleCanGetAddressesChanged(std::move(fn)); }
    // Gives out the inner wallet's own pointer. Code that works on it goes past this facade, so no
    // override is seen there.
    CWallet* wallet() override { return m_inner->wallet(); }

protected:
    // Protected, so that a derived class can also reach the real wallet directly, for instance to
    // set it up or to compare its answer with the overridden one.
    std::unique_ptr<interfaces::Wallet> m_inner;
};

} // namespace walletmodel_test

#endif // QRV_TEST_QT_FORWARDING_WALLET_H_
