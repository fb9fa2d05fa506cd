// ChainFixture: a regtest node's chain state in a temporary data directory,
// with real LevelDB databases and block files, a memory pool, the validation
// event queue on its scheduler thread, and a small block maker, for tests,
// fuzz targets and benchmarks that need a chain.
//
// The block maker builds what a miner would: a coinbase paying the fixture's
// key, the given transactions, and after the extension block's activation
// the extension block of the given extension-block transactions with its
// integrating transaction (HogEx) last. Blocks are solved at regtest
// difficulty, one minute apart, and the mock clock follows the tip, so the
// node leaves initial block download once it has a tip.
//
// Start-up and shutdown are those of a node: Restart() flushes and loads
// the chain state again from disk, Crash() drops everything not yet written.
//
// The key contexts are the process's to start (ECC_Start): test binaries
// have an environment for them, a benchmark or fuzz target starts them once.
//
// Thread safety: one test thread drives a fixture; the scheduler thread
// delivers validation events. Only one fixture may exist at a time (the
// chain state is process-wide).
#ifndef QRV_TEST_UTIL_CHAIN_FIXTURE_H_
#define QRV_TEST_UTIL_CHAIN_FIXTURE_H_

#include <amount.h>
#include <consensus/validation.h>
#include <fs.h>
#include <key.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/signingprovider.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBlockIndex;
class CChainParams;
class CChainState;
class ChainstateManager;
class CScheduler;
class CTxMemPool;
struct FlatFilePos;

namespace test {

/** A transparent output the fixture's key can spend. */
struct SpendableOutput {
    COutPoint outpoint;
    CTxOut txout;
};

class ChainFixture
{
public:
    struct Options {
        //! Options as on the command line ("-prune=550", "-dbbatchsize=1").
        std::vector<std::string> args;
        //! Script-check worker threads besides the validating thread.
        int script_threads{0};
        //! Run the block-tree consistency check after every change.
        bool check_block_index{true};
        //! A data directory (from SaveDataDir) to start from instead of an
        //! empty one; it is copied, not changed.
        fs::path copy_from;
    };

    /** A fresh chain holding only the genesis block. */
    ChainFixture();
    explicit ChainFixture(Options options);
    ~ChainFixture();

    ChainFixture(const ChainFixture&) = delete;
    ChainFixture& operator=(const ChainFixture&) = delete;

    const CChainParams& Params() const;
    CChainState& Chainstate();
    //! The process's chain-state manager; its calls take cs_main as needed.
    ChainstateManager& Chainman();
    CTxMemPool& Mempool();
    CBlockIndex* Tip();
    int Height();
    const fs::path& DataDir() const { return m_datadir; }

    //! The key every coinbase pays, and its P2WPKH script.
    const CKey& Key() const { return m_key; }
    const CScript& Script() const { return m_script; }
    const FillableSigningProvider& Keystore() const { return m_keystore; }

    // --- Blocks ----------------------------------------------------------

    /** What a block carries besides the coinbase: transactions in block
     *  order (their extension-block parts go into the extension block, the
     *  transparent parts into the block), and, after activation,
     *  extension-only transactions. `fee` is the fee the coinbase claims on
     *  top of the subsidy; by default the transactions' fees are computed on
     *  the tip's coin view. */
    struct BlockContents {
        std::vector<CTransactionRef> txs;
        std::optional<CAmount> fee;
        //! Seconds after the parent's time; -1 for the default (60).
        int64_t time_offset{-1};
        //! The block version; by default the one this node computes.
        std::optional<int32_t> version;
        //! The extension block of the extension-block parts as they are,
        //! without the block builder's checks (for blocks that break the
        //! rules).
        bool zode_as_given{false};
    };

    /** A solved block on `prev` (the tip when null). Building an extension
     *  block needs the tip's extension-block state, so blocks with
     *  extension-block transactions are built on the tip only; the first
     *  extension block needs a peg-in (std::logic_error otherwise). */
    CBlock MakeBlock(const BlockContents& contents, const CBlockIndex* prev = nullptr);
    CBlock MakeBlock(const std::vector<CTransactionRef>& txs = {}, const CBlockIndex* prev = nullptr);

    /** A solved block on `parent`, a block past activation that this node
     *  need not know (one it refused, or a descendant of one): a coinbase
     *  and an empty extension block that keeps the parent's extension-block
     *  state, with its HogEx. It is valid whenever its parent is. REQUIRES:
     *  the parent carries an extension block (std::logic_error otherwise),
     *  and the chain is past extension-block activation. */
    CBlock MakeChild(const CBlock& parent);

    /** Recomputes the witness commitment and merkle root of a changed block
     *  and solves it again. */
    void Finish(CBlock& block);
    /** Finds a nonce that meets the block's target. */
    static void Solve(CBlockHeader& header);

    /** Hands a block to validation as a peer would and returns the state
     *  validation reported for it (valid when it was accepted and, if it
     *  extended the best chain, connected). */
    BlockValidationState Submit(const CBlock& block, bool* new_block = nullptr);

    /** Makes and submits a block on the tip; throws std::runtime_error when
     *  it is refused or does not become the tip. */
    std::shared_ptr<const CBlock> Mine(const std::vector<CTransactionRef>& txs = {});
    std::shared_ptr<const CBlock> Mine(const BlockContents& contents);
    void MineBlocks(int count);
    /** Mines up to the block before the extension block's first one, so that
     *  the next block is the first to carry an extension block. */
    void MineUntilActivation();

    // --- Coins and transactions -------------------------------------------

    /** The transparent outputs of the active chain that the key can spend
     *  now (mature, unspent, of a value above zero), oldest first. */
    std::vector<SpendableOutput> SpendableOutputs();

    /** A signed transaction spending `inputs` (the key's outputs) to
     *  `outputs`. */
    CTransactionRef Spend(const std::vector<SpendableOutput>& inputs, const std::vector<CTxOut>& outputs) const;

    /** Splits the first mature coin into `count` outputs of `amount` to the
     *  key (the rest goes to change, the last output) and mines them. */
    std::vector<SpendableOutput> FanOut(int count, CAmount amount);

    // --- Lifecycle ---------------------------------------------------------

    /** Delivers every queued validation event. */
    void SyncEvents();

    /** Shuts the node down cleanly and starts it again on the same data
     *  directory, with `args` added to the options. */
    void Restart(const std::vector<std::string>& args = {});

    /** Stops the node without writing anything that is still in memory (the
     *  coin cache, the dirty block index entries and file information), as
     *  a killed process would, and starts it again. */
    void Crash(const std::vector<std::string>& args = {});

    /** Stops the node cleanly, copies its data directory to `to` (for
     *  Options::copy_from) and starts it again. */
    void SaveDataDir(const fs::path& to);

    /** Runs `flush` in a child process and waits for it (bounded); the child
     *  shares the data directory, so a flush that ends the process midway
     *  (-dbcrashratio) leaves the files exactly as a crash would. Returns the
     *  child's exit status, -1 when it did not end by itself. The node is
     *  then started again from disk. */
    int CrashInChild(const std::function<void()>& flush, const std::vector<std::string>& args = {});

private:
    void Start();
    void Stop(bool flush);
    void SetArgs(const std::vector<std::string>& args);

    Options m_options;
    fs::path m_datadir;
    CKey m_key;
    CScript m_script;
    FillableSigningProvider m_keystore;
    std::unique_ptr<CScheduler> m_scheduler;
    std::unique_ptr<CTxMemPool> m_mempool;
    struct Threads;
    std::unique_ptr<Threads> m_threads;
    struct StateCatcher;
    std::shared_ptr<StateCatcher> m_catcher;
    //! The outputs to the key of each block read so far, by block hash.
    std::map<uint256, std::vector<SpendableOutput>> m_block_outputs;
};

/** A chain built once per process by `build` on a fresh fixture and kept in
 *  a temporary data directory, removed at exit. Long chains take seconds to
 *  mine; tests start their fixtures from copies of this one instead. */
class ChainTemplate
{
public:
    ChainTemplate(const std::string& name, const std::function<void(ChainFixture&)>& build);
    ~ChainTemplate();
    ChainTemplate(const ChainTemplate&) = delete;
    ChainTemplate& operator=(const ChainTemplate&) = delete;

    /** Options of a fixture that starts from a copy of the chain, with
     *  `args` as on the command line. The tree check is off: it is quadratic
     *  in the chain's length and adds nothing to tests that build on a chain
     *  already checked while it was made. */
    ChainFixture::Options Copy(std::vector<std::string> args = {}) const;

private:
    fs::path m_dir;
};

/** The chain whose next block is the first to carry an extension block
 *  (see ChainFixture::MineUntilActivation), made once per process. */
const ChainTemplate& BeforeActivation();

}  // namespace test

#endif  // QRV_TEST_UTIL_CHAIN_FIXTURE_H_
