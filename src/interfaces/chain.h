// The chain facade: the only way the wallets reach the node.
//
// Block and chain queries (scanning, confirmation depths), memory-pool and
// fee-policy queries (building transactions), broadcasting, messages to the
// user during wallet loading and rescans, the wallets' entries in the
// settings file, chain notifications and the registration of wallet RPC
// commands. Start-up creates one Chain over the NodeContext and hands it to
// every ChainClient (the wallet client).
//
// Unknown hashes, heights outside the chain and a missing memory pool give
// empty optionals, false, zero counts or zero rates; no operation throws for
// them.
//
// Thread safety: the facade holds no lock of its own and may be called from
// any thread. Operations take cs_main and then, where needed, the memory
// pool's lock. Block lookups release cs_main only while reading block data
// from disk. Callbacks of requestMempoolTransactions run with both locks
// held; waitForNotificationsIfTipChanged must be called without cs_main.
#ifndef QRV_INTERFACES_CHAIN_H_
#define QRV_INTERFACES_CHAIN_H_

#include <amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/settings.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBlock;
class CRPCCommand;
class CScheduler;
class Coin;
class Output;
enum class MemPoolRemovalReason;
enum class RBFTransactionState;
struct CBlockLocator;
struct FeeCalculation;
struct NodeContext;
struct bilingual_str;

namespace interfaces {

class Handler;

//! A request for facts about one block. Each builder asks for one fact and
//! returns the request, so that requests chain:
//! `chain.findBlock(hash, FoundBlock().height(h).time(t))`.
class FoundBlock
{
public:
    FoundBlock& hash(uint256& hash) { m_hash = &hash; return *this; }
    FoundBlock& height(int& height) { m_height = &height; return *this; }
    //! The block's header time.
    FoundBlock& time(int64_t& time) { m_time = &time; return *this; }
    //! The largest block time of the chain up to and including the block.
    FoundBlock& maxTime(int64_t& max_time) { m_max_time = &max_time; return *this; }
    //! The median time past of the block.
    FoundBlock& mtpTime(int64_t& mtp_time) { m_mtp_time = &mtp_time; return *this; }
    //! The whole block, read from the block files; the null block when it
    //! cannot be read (pruned).
    FoundBlock& data(CBlock& data) { m_data = &data; return *this; }

    uint256* m_hash = nullptr;
    int* m_height = nullptr;
    int64_t* m_time = nullptr;
    int64_t* m_max_time = nullptr;
    int64_t* m_mtp_time = nullptr;
    CBlock* m_data = nullptr;
};

class Chain
{
public:
    virtual ~Chain() {}

    //! Height of the active tip; empty when the chain is empty.
    virtual std::optional<int> getHeight() = 0;

    //! Height of a block of the active chain; empty when the block is
    //! unknown or not on the active chain.
    virtual std::optional<int> getBlockHeight(const uint256& hash) = 0;

    //! Hash of the active chain's block at `height`.
    //! REQUIRES: 0 <= height <= the tip's height.
    virtual uint256 getBlockHash(int height) = 0;

    //! Whether the active chain's block at `height` has its data on disk.
    virtual bool haveBlockOnDisk(int height) = 0;

    //! The first active-chain block whose chain-maximum time is at least
    //! `min_time` and whose height is at least `min_height`: its height,
    //! with its hash written to `hash` when not null; empty when none.
    virtual std::optional<int> findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height,
                                                               uint256* hash) = 0;

    //! The locator of the active tip.
    virtual CBlockLocator getTipLocator() = 0;

    //! Height of the fork point between `locator` and the active chain;
    //! empty only when the chain is empty.
    virtual std::optional<int> findLocatorFork(const CBlockLocator& locator) = 0;

    //! Whether the lock time of `tx` allows it in the next block.
    virtual bool checkFinalTx(const CTransaction& tx) = 0;

    //! Facts about the block with `hash`, wherever it lies in the block tree.
    virtual bool findBlock(const uint256& hash, const FoundBlock& block = {}) = 0;

    //! Facts about the block operation 5 finds.
    virtual bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const FoundBlock& block) = 0;

    //! Facts about the block after (`block_hash`, `block_height`) on the
    //! active chain. False when that block is the tip (then `reorg` false)
    //! or no longer on the active chain (then `reorg` true).
    virtual bool findNextBlock(const uint256& block_hash, int block_height, const FoundBlock& next = {},
                               bool* reorg = nullptr) = 0;

    //! Facts about the ancestor at `ancestor_height` of `block_hash`.
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                                      const FoundBlock& ancestor_out = {}) = 0;

    //! Facts about `ancestor_hash` when it is an ancestor of `block_hash`.
    //! When `block_hash` is unknown, a known `ancestor_hash` is reported.
    virtual bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                                    const FoundBlock& ancestor_out = {}) = 0;

    //! Facts about the common ancestor of two blocks and about both blocks;
    //! all three are filled as far as they are found; true only when all
    //! three are.
    virtual bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2,
                                    const FoundBlock& ancestor_out = {}, const FoundBlock& block1_out = {},
                                    const FoundBlock& block2_out = {}) = 0;

    //! Fills every entry of `coins` with the unspent coin of its outpoint as
    //! the memory pool sees it over the chain (a pool transaction's output
    //! or a coin of the chain state), or clears it (spent) when neither
    //! knows it. REQUIRES: the node has a memory pool.
    virtual void findCoins(std::map<COutPoint, Coin>& coins) = 0;

    //! Adds to `outputs` the extension-block output of each id that a pool
    //! transaction creates or the chain state holds unspent; ids neither
    //! knows are left out.
    virtual void findZodeOutputs(const std::vector<mw::Hash>& output_ids, std::map<mw::Hash, Output>& outputs) = 0;

    //! Estimated verification progress at the block; 0.0 when unknown.
    virtual double guessVerificationProgress(const uint256& block_hash) = 0;

    //! Whether every block of the branch of `block_hash` from `max_height`
    //! (or the block itself) down to `min_height` has its data on disk.
    virtual bool hasBlocks(const uint256& block_hash, int min_height = 0,
                           std::optional<int> max_height = {}) = 0;

    //! Replaceability of `tx`, judged against the pool when there is one.
    virtual RBFTransactionState isRBFOptIn(const CTransaction& tx) = 0;

    //! Whether the transaction is in the pool with descendants.
    virtual bool hasDescendantsInMempool(const uint256& txid) = 0;

    //! Whether the pool lets a transaction that pays more replace the pool
    //! transactions it conflicts with ("-mempoolreplacement"); false without
    //! a pool.
    virtual bool mempoolAcceptsReplacements() = 0;

    //! Submits `tx` to the memory pool, refusing a fee above `max_tx_fee`
    //! (0: no limit), and with `relay` announces it to the peers. Does not
    //! wait for the validation listeners. True when the transaction is in
    //! the pool (also when it was there already); false with the reason in
    //! `err_string` otherwise.
    virtual bool broadcastTransaction(const CTransactionRef& tx, const CAmount& max_tx_fee, bool relay,
                                      std::string& err_string) = 0;

    //! In-pool ancestor and descendant counts; 0 and 0 when not in the pool.
    virtual void getTransactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) = 0;

    //! "-limitancestorcount" and "-limitdescendantcount".
    virtual void getPackageLimits(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) = 0;

    //! Whether `tx` would stay within the pool's package limits.
    virtual bool checkChainLimits(const CTransactionRef& tx) = 0;

    //! The fee estimator's smart estimate for confirmation within
    //! `num_blocks`.
    virtual CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeCalculation* calc = nullptr) = 0;

    //! The highest confirmation target the fee estimator tracks.
    virtual unsigned int estimateMaxBlocks() = 0;

    //! The pool's minimum fee rate; zero without a pool.
    virtual CFeeRate mempoolMinFee() = 0;

    //! The relay floor ("-minrelaytxfee").
    virtual CFeeRate relayMinFee() = 0;

    //! The incremental relay fee ("-incrementalrelayfee").
    virtual CFeeRate relayIncrementalFee() = 0;

    //! The dust relay fee ("-dustrelayfee").
    virtual CFeeRate relayDustFee() = 0;

    //! Whether block files have been pruned.
    virtual bool havePruned() = 0;

    //! Whether the node is neither importing, reindexing nor in initial
    //! block download.
    virtual bool isReadyToBroadcast() = 0;

    //! The active chain state's initial-download test.
    virtual bool isInitialBlockDownload() = 0;

    //! Whether a shutdown has been requested.
    virtual bool shutdownRequested() = 0;

    //! The network-adjusted time in seconds.
    virtual int64_t getAdjustedTime() = 0;

    //! Start-up progress text for the user.
    virtual void initMessage(const std::string& message) = 0;

    //! A warning for the user.
    virtual void initWarning(const bilingual_str& message) = 0;

    //! An error for the user.
    virtual void initError(const bilingual_str& message) = 0;

    //! Progress of a long-running task (a rescan).
    virtual void showProgress(const std::string& title, int progress, bool resume_possible) = 0;

    //! A listener of chain and memory-pool events. Every operation has an
    //! empty default.
    class Notifications
    {
    public:
        virtual ~Notifications() {}
        virtual void transactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) {}
        virtual void transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                                   uint64_t mempool_sequence)
        {
        }
        virtual void blockConnected(const CBlock& block, int height) {}
        virtual void blockDisconnected(const CBlock& block, int height) {}
        virtual void updatedBlockTip() {}
        virtual void chainStateFlushed(const CBlockLocator& locator) {}
    };

    //! Subscribes `notifications` to the validation events, in the order
    //! raised, on the thread that delivers them. REQUIRES: the validation
    //! event queue is running.
    virtual std::unique_ptr<Handler> handleNotifications(std::shared_ptr<Notifications> notifications) = 0;

    //! Returns at once when `old_tip` is the active tip; otherwise (also for
    //! the null hash) waits until every queued validation event has been
    //! delivered. REQUIRES: cs_main not held.
    virtual void waitForNotificationsIfTipChanged(const uint256& old_tip) = 0;

    //! Adds a wallet command to the node's RPC table. Several clients may
    //! register one name; a command that answers "wallet not found" (-18)
    //! and is not the last of its name passes the request on. `command`
    //! must outlive the handler.
    virtual std::unique_ptr<Handler> handleRpc(const CRPCCommand& command) = 0;

    //! Whether `method` was named by "-deprecatedrpc".
    virtual bool rpcEnableDeprecated(const std::string& method) = 0;

    //! Runs `fn` once after `seconds` under `name` through the RPC timer.
    virtual void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) = 0;

    //! The stream flags of transactions and blocks in RPC results.
    virtual int rpcSerializationFlags() = 0;

    //! The value of `name` in the settings file; null when absent.
    virtual util::SettingsValue getRwSetting(const std::string& name) = 0;

    //! Sets (a null value: removes) `name` in the settings file and writes
    //! the file; false when writing failed (the change stays in memory).
    virtual bool updateRwSetting(const std::string& name, const util::SettingsValue& value) = 0;

    //! Calls transactionAddedToMempool (sequence 0) for every pool
    //! transaction, on the caller's thread with cs_main and the pool's lock
    //! held.
    virtual void requestMempoolTransactions(Notifications& notifications) = 0;
};

//! A client of the chain interface (the wallet client): the operations that
//! start-up and shutdown call.
class ChainClient
{
public:
    virtual ~ChainClient() {}

    //! Adds the client's RPC commands to the command table.
    virtual void registerRpcs() = 0;

    //! Checks what will be loaded; false stops start-up (reported already).
    virtual bool verify() = 0;

    //! Loads; false stops start-up (reported already).
    virtual bool load() = 0;

    //! Starts the client's periodic tasks on `scheduler`.
    virtual void start(CScheduler& scheduler) = 0;

    //! Writes the client's databases.
    virtual void flush() = 0;

    //! Closes the client's databases.
    virtual void stop() = 0;

    //! Sets the mock time of the client.
    virtual void setMockTime(int64_t time) = 0;
};

//! The chain interface over `node`.
std::unique_ptr<Chain> MakeChain(NodeContext& node);

} // namespace interfaces

#endif  // QRV_INTERFACES_CHAIN_H_
