/*
 * Runs a complete regtest node inside the test process: block index, coins database, mempool,
 * scheduler and script-check workers over a temporary data directory. Start and Stop bring that
 * state up and down; Restart, SaveDataDir and Crash put a change of arguments or a copy of the
 * directory between the two. Blocks go from MakeBlock or MakeChild to Submit, which returns the
 * verdict caught from validation, and Mine also insists that the block became the tip. The node
 * lives in process globals such as g_chainman, pblocktree, gArgs and the mock time, so two
 * fixtures must not be alive at once. ChainTemplate builds a chain once and keeps its directory,
 * from which later fixtures start with a copy.
 */
#include <test/util/chain_fixture.h>

#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <consensus/tx_verify.h>
#include <key.h>
#include <mw/node/BlockBuilder.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <random.h>
#include <scheduler.h>
#include <script/sigcache.h>
#include <script/sign.h>
#include <script/standard.h>
#include <shutdown.h>
#include <test/util/timeout.h>
#include <tinyformat.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/settings.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <boost/thread/thread.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test {

namespace {
// The network and the caches are process-wide and set up once.
void InitProcessOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SelectParams(CBaseChainParams::REGTEST);
        InitSignatureCache();
        InitScriptExecutionCache();
    });
}

// A directory of its own under the system's temporary directory.
fs::path MakeDataDir()
{
    // The process id and the random part keep apart test processes running side by side and
    // fixtures following each other in one process.
    const fs::path dir = fs::temp_directory_path() / strprintf("qrv_chain_fixture_%d_%s", getpid(), GetRandHash().ToString().substr(0, 16));
    fs::create_directories(dir);
    return dir;
}

// "-name=value" or "-name" (true).
std::pair<std::string, std::string> SplitArg(const std::string& arg)
{
    // Only the first '=' splits: "-prune=550" gives {"-prune", "550"}, "-name=a=b" gives {"-name",
    // "a=b"}, and a bare "-name" gets the value "1".
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return {arg, "1"};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// The witness commitment output of a coinbase, if any, is rebuilt by
// GenerateCoinbaseCommitment; drop the old one first.
void RemoveWitnessCommitment(CBlock& block)
{
    const int commitpos = GetWitnessCommitmentIndex(block);
    if (commitpos == NO_WITNESS_COMMITMENT) return;
    // A transaction in a block is shared and immutable, so an edited copy takes its place. The
    // coinbase witness goes together with the output, because a block with witness data but no
    // commitment is refused under the witness rules.
    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vout.erase(coinbase.vout.begin() + commitpos);
    coinbase.vin[0].scriptWitness.SetNull();
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
}
}  // namespace

/** Catches the validation state of one block, as block submission does. */
struct ChainFixture::StateCatcher final : public CValidationInterface {
    // Guards the fields below: Submit sets and reads them, BlockChecked writes them from
    // validation.
    std::mutex mutex;
    uint256 hash;
    bool found{false};
    BlockValidationState state;

    void BlockChecked(const CBlock& block, const BlockValidationState& stateIn) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Validation may report on other blocks during the same submission, for instance when a
        // reorganisation connects several. Only the hash Submit asked for counts, and if it is
        // reported twice the last verdict stays.
        if (block.GetHash() != hash) return;
        found = true;
        state = stateIn;
    }
};

/** The scheduler thread and the script-check workers. */
struct ChainFixture::Threads {
    // Must be joined before this struct is destroyed, since destroying a joinable std::thread ends
    // the process; Stop joins it before it resets m_threads.
    std::thread scheduler;
    boost::thread_group script_checks;
};

ChainFixture::ChainFixture() : ChainFixture(Options{}) {}

ChainFixture::ChainFixture(Options options) : m_options(std::move(options))
{
    InitProcessOnce();
    m_datadir = MakeDataDir();
    // The copy has to be in place before Start opens the databases. With no source given the
    // directory stays empty and Start begins a new chain at genesis.
    if (!m_options.copy_from.empty()) {
        fs::copy(m_options.copy_from, m_datadir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // A fixed key, so that chains made by one fixture are spendable by
    // another.
    const std::vector<unsigned char> secret(32, 0x5a);
    // The last argument marks the public key as compressed, which witness v0 outputs require.
    m_key.Set(secret.begin(), secret.end(), true);
    m_script = GetScriptForDestination(WitnessV0KeyHash(m_key.GetPubKey()));
    m_keystore.AddKey(m_key);

    SetArgs(m_options.args);
    Start();
}

ChainFixture::~ChainFixture()
{
    // The node goes down first, then the process-wide settings it ran under are put back, so that
    // the next fixture in this process does not inherit the clock, the arguments or a shutdown
    // request.
    Stop(/*flush=*/true);
    SetMockTime(0);
    gArgs.LockSettings([](util::Settings& settings) { settings.forced_settings.clear(); });
    ClearDatadirCache();
    AbortShutdown();
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving a destructor would end the process.
    boost::system::error_code ec;
    fs::remove_all(m_datadir, ec);
}

void ChainFixture::SetArgs(const std::vector<std::string>& args)
{
    // Forced settings add up over calls and are cleared in the destructor only: after
    // Restart({"-prune=1"}), a Restart without arguments still prunes.
    gArgs.ForceSetArg("-datadir", m_datadir.string());
    for (const std::string& arg : args) {
        const auto [name, value] = SplitArg(arg);
        gArgs.ForceSetArg(name, value);
    }
    // The data directory path is cached once looked up; without this the node could go on using
    // the directory of an earlier fixture.
    ClearDatadirCache();

    // What node start-up derives from the options.
    const int64_t prune = gArgs.GetArg("-prune", 0);
    fPruneMode = prune != 0;
    // The option is in MiB: 550 gives 550 * 1024 * 1024 = 576716800 bytes. The value 1 stands for
    // manual pruning, so its target is the largest number, which no chain reaches.
    nPruneTarget = prune == 0 ? 0 : prune == 1 ? std::numeric_limits<uint64_t>::max() : uint64_t(prune) * 1024 * 1024;
    fCheckBlockIndex = m_options.check_block_index;
    fCheckpointsEnabled = true;
    // With no assumed-valid block the script checks of old blocks are not skipped, and with zero
    // minimum work a chain of a few blocks is enough.
    hashAssumeValid = uint256();
    nMinimumChainWork = arith_uint256();
    fReindex = false;
    fImporting = false;
}

void ChainFixture::Start()
{
    // A shutdown request left from an earlier run would make the activation of the best chain
    // below stop early.
    AbortShutdown();
    const CChainParams& params = ::Params();

    m_threads = std::make_unique<Threads>();
    m_scheduler = std::make_unique<CScheduler>();
    m_threads->scheduler = std::thread([this] { m_scheduler->serviceQueue(); });
    // The signals get their background queue here, so this comes before m_catcher registers with
    // them.
    GetMainSignals().RegisterBackgroundSignalScheduler(*m_scheduler);
    m_catcher = std::make_shared<StateCatcher>();
    RegisterSharedValidationInterface(m_catcher);

    // With zero script threads the flag stays false and scripts are checked on the thread that
    // connects the block.
    g_parallel_script_checks = m_options.script_threads > 0;
    for (int i = 0; i < m_options.script_threads; ++i) {
        m_threads->script_checks.create_thread([i] { ThreadScriptCheck(i); });
    }

    m_mempool = std::make_unique<CTxMemPool>();
    m_mempool->NotifyEntryRemoved.connect([](const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t sequence) {
        GetMainSignals().TransactionRemovedFromMempool(tx, reason, sequence);
    });

    // Opened on disk and not wiped, so that a restart or a copied directory finds its index again.
    // The earlier handle must be closed by now, because the database locks its directory; Stop
    // sees to that.
    pblocktree = std::make_unique<CBlockTreeDB>(1 << 20, false, false);
    {
        LOCK(cs_main);
        CChainState& chainstate = g_chainman.InitializeChainstate(*m_mempool);
        g_chainman.m_total_coinstip_cache = 8 << 20;
        g_chainman.m_total_coinsdb_cache = 2 << 20;
        UnloadBlockIndex(m_mempool.get(), g_chainman);
        if (!g_chainman.LoadBlockIndex(params)) throw std::runtime_error("Error loading block database");
        if (!chainstate.LoadGenesisBlock(params)) throw std::runtime_error("Error initializing block database");
        if (!chainstate.InitCoinsDB(g_chainman.m_total_coinsdb_cache, false, false)) {
            throw std::runtime_error("Error opening block database");
        }
        // Completes a flush of the coins that was cut off part way, as can happen under
        // CrashInChild. It works on the database itself and so comes before the cache is created
        // and the tip is loaded from it.
        if (!chainstate.ReplayBlocks(params)) throw std::runtime_error("Unable to replay blocks");
        chainstate.InitCoinsCache(g_chainman.m_total_coinstip_cache);
        // In a new directory the coins have no best block and there is no tip to load;
        // ActivateBestChain at the end then connects genesis.
        if (!chainstate.CoinsTip().GetBestBlock().IsNull() && !chainstate.LoadChainTip(params)) {
            throw std::runtime_error("Error initializing block database");
        }
    }
    if (!ChainstateActive().RewindBlockIndex(params)) throw std::runtime_error("Unable to rewind the database");
    {
        LOCK(cs_main);
        const CBlockIndex* tip = ChainActive().Tip();
        // MakeBlock dates blocks from their parent and not from the clock, so a chain can run
        // ahead of real time, and validation refuses blocks more than two hours in the future. The
        // maximum keeps a restart from turning the mock time back.
        if (tip) SetMockTime(std::max<int64_t>(GetMockTime(), tip->GetBlockTime()));
        // Level 4 over the last 6 blocks is the most thorough check: it disconnects them in memory
        // and connects them again, so damaged undo data or coins show up here.
        if (!CVerifyDB().VerifyDB(params, &ChainstateActive().CoinsDB(), 4, 6)) {
            throw std::runtime_error("Corrupted block database detected");
        }
    }
    BlockValidationState state;
    if (!ChainstateActive().ConnectValidatedBlocks(state, params)) {
        throw std::runtime_error("ConnectValidatedBlocks failed: " + state.ToString());
    }
    if (fPruneMode) ChainstateActive().PruneAndFlush();
    // As a node's start-up: blocks the files hold past the index, then the
    // best chain.
    if (!ReadBlockRecordsPastIndex(params)) throw std::runtime_error("Reading the block records past the index failed");

    if (!ActivateBestChain(state, params)) throw std::runtime_error("ActivateBestChain failed: " + state.ToString());
    SyncEvents();
}

void ChainFixture::Stop(bool flush)
{
    // Without threads the node is not running, which makes a second Stop harmless.
    if (!m_threads) return;
    m_threads->script_checks.interrupt_all();
    m_threads->script_checks.join_all();
    g_parallel_script_checks = false;

    // Without the flush, whatever only the caches hold is dropped further down; Crash relies on
    // this.
    if (flush) {
        LOCK(cs_main);
        for (CChainState* chainstate : g_chainman.GetAll()) {
            if (chainstate->CanFlushToDisk()) chainstate->ForceFlushStateToDisk();
        }
    }
    // The scheduler thread must have ended before the remaining callbacks are run on this thread,
    // as the queue may not be emptied while another thread serves it. Both come before the chain
    // state goes, since callbacks may still refer to it.
    m_scheduler->stop();
    m_threads->scheduler.join();
    GetMainSignals().FlushBackgroundCallbacks();
    {
        LOCK(cs_main);
        // Closes the coins databases. Together with the reset of pblocktree below this leaves the
        // directory free to be copied or opened again.
        for (CChainState* chainstate : g_chainman.GetAll()) chainstate->ResetCoinsViews();
    }
    UnloadBlockIndex(m_mempool.get(), Chainman());
    {
        LOCK(cs_main);
        g_chainman.Reset();
    }
    pblocktree.reset();
    // Listeners leave before the queue that serves them, and the queue before the scheduler it
    // points to. m_threads goes last because Stop takes it as the sign that the node is running.
    UnregisterAllValidationInterfaces();
    GetMainSignals().UnregisterBackgroundSignalScheduler();
    m_catcher.reset();
    m_mempool.reset();
    m_scheduler.reset();
    m_threads.reset();
}

void ChainFixture::Restart(const std::vector<std::string>& args)
{
    Stop(/*flush=*/true);
    SetArgs(args);
    Start();
}

void ChainFixture::SaveDataDir(const fs::path& to)
{
    // The files are copied while the databases are flushed and closed, so the copy is consistent.
    // The fixture then carries on from its own directory, with the arguments it had.
    Stop(/*flush=*/true);
    fs::create_directories(to);
    fs::copy(m_datadir, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Start();
}

void ChainFixture::Crash(const std::vector<std::string>& args)
{
    // Block files and database batches already written survive, while unflushed coins and index
    // entries are lost, so Start has to recover from what is on disk.
    Stop(/*flush=*/false);
    SetArgs(args);
    Start();
}

int ChainFixture::CrashInChild(const std::function<void()>& flush, const std::vector<std::string>& args)
{
    // The child has only this thread: nothing it runs may wait for the
    // scheduler or a worker.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        flush();
        // A normal exit would run static destructors in the child, and that of the template in
        // BeforeActivation would delete a directory the parent still needs. Status 0 means that
        // flush returned; a flush that ends the process itself sets its own status.
        _exit(0);
    }
    int status = 0;
    // Stays -1 when the child dies from a signal or runs past the deadline.
    int result = -1;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(120));
    while (true) {
        // Polls instead of blocking, so that a child stuck on a lock it inherited can be killed at
        // the deadline. The waitpid after the kill makes sure the child is gone, and its database
        // locks with it, before Crash opens the directory.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The parent's copy of the state is what the child started from; drop
    // it unwritten and read what the child left on disk.
    Crash(args);
    return result;
}

const CChainParams& ChainFixture::Params() const { return ::Params(); }

CChainState& ChainFixture::Chainstate() { return ChainstateActive(); }

ChainstateManager& ChainFixture::Chainman()
{
    // As at start-up, through its address: the manager is declared guarded by
    // cs_main, but its own calls take that lock where they need it.
    ChainstateManager* const chainman = &g_chainman;
    return *chainman;
}

CTxMemPool& ChainFixture::Mempool() { return *m_mempool; }

CBlockIndex* ChainFixture::Tip()
{
    LOCK(cs_main);
    return ChainActive().Tip();
}

int ChainFixture::Height()
{
    LOCK(cs_main);
    return ChainActive().Height();
}

// Returns once the callbacks queued so far have run. Do not call it with cs_main held: a queued
// callback may need that lock.
void ChainFixture::SyncEvents() { SyncWithValidationInterfaceQueue(); }

void ChainFixture::Solve(CBlockHeader& header)
{
    const Consensus::Params& consensus = ::Params().GetConsensus();
    // Counts up from the nonce the header has. Every other field must be final, as any later
    // change, the merkle root included, undoes the work.
    while (!CheckProofOfWork(header.GetPoWHash(), header.nBits, consensus)) {
        ++header.nNonce;
    }
}

void ChainFixture::Finish(CBlock& block)
{
    LOCK(cs_main);
    const CBlockIndex* prev = LookupBlockIndex(block.hashPrevBlock);
    // For a block edited after it was made. The order is fixed: the commitment changes the
    // coinbase, the coinbase changes the merkle root, and the root changes the hash to be solved.
    RemoveWitnessCommitment(block);
    GenerateCoinbaseCommitment(block, prev, ::Params().GetConsensus());
    block.hashMerkleRoot = BlockMerkleRoot(block);
    // The flag remembers that the block passed its checks before; left set, it would let the
    // edited block skip them.
    block.fChecked = false;
    Solve(block);
}

CBlock ChainFixture::MakeBlock(const std::vector<CTransactionRef>& txs, const CBlockIndex* prev)
{
    BlockContents contents;
    contents.txs = txs;
    return MakeBlock(contents, prev);
}

CBlock ChainFixture::MakeBlock(const BlockContents& contents, const CBlockIndex* prev)
{
    const CChainParams& params = ::Params();
    const Consensus::Params& consensus = params.GetConsensus();
    LOCK(cs_main);
    CChainState& chainstate = ChainstateActive();
    if (prev == nullptr) prev = chainstate.m_chain.Tip();
    const int height = prev->nHeight + 1;

    CBlock block;
    block.nVersion = contents.version ? *contents.version : ComputeBlockVersion(prev, consensus);
    block.hashPrevBlock = prev->GetBlockHash();
    // A negative offset asks for the default of 60 seconds; zero is taken as given and repeats the
    // parent's time.
    block.nTime = prev->GetBlockTime() + (contents.time_offset < 0 ? 60 : contents.time_offset);
    block.nBits = GetNextWorkRequired(prev, &block, consensus);
    block.nNonce = 0;

    // Transparent parts go into the block; extension-block parts into the
    // extension block. Extension-only transactions have no transparent part.
    std::vector<mw::Transaction::CPtr> zode_txs;
    std::vector<std::vector<PegInCoin>> zode_pegins;
    std::vector<CTransactionRef> block_txs;
    for (const CTransactionRef& tx : contents.txs) {
        if (tx->HasZODETx()) {
            // The two vectors run in step: zode_pegins[i] belongs to zode_txs[i], and the builder
            // below is given them as pairs.
            zode_txs.push_back(tx->zode_tx.m_transaction);
            zode_pegins.push_back(tx->zode_tx.GetPegIns());
        }
        if (tx->IsZODEOnly()) continue;
        CMutableTransaction mtx(*tx);
        mtx.zode_tx.SetNull();
        block_txs.push_back(MakeTransactionRef(std::move(mtx)));
    }

    // The fees the coinbase claims: the transparent ones computed on the tip.
    CAmount fees = 0;
    // A given fee is claimed exactly, right or wrong, and the extension block's fee is not added
    // to it. On a parent other than the tip the transparent fees count as zero, because the coins
    // at hand describe the tip only.
    if (contents.fee) {
        fees = *contents.fee;
    } else if (prev == chainstate.m_chain.Tip()) {
        // A scratch cache over the tip's coins that is never flushed. UpdateCoins enters each
        // transaction in it, so a later one may spend an output of an earlier one in the same
        // block.
        CCoinsViewCache view(&chainstate.CoinsTip());
        for (const CTransactionRef& tx : block_txs) {
            CAmount txfee = 0;
            TxValidationState tx_state;
            // A transaction that does not spend coins of the view (a test's
            // broken block) adds nothing.
            if (!Consensus::CheckTxInputs(*tx, tx_state, view, height, txfee)) continue;
            fees += txfee;
            UpdateCoins(*tx, view, height);
        }
    }

    // The extension block and its integrating transaction.
    CTransactionRef hogex;
    if (IsZODEEnabled(prev, consensus)) {
        if (!zode_txs.empty() && prev != chainstate.m_chain.Tip()) {
            throw std::logic_error("extension-block transactions can be mined on the tip only");
        }
        // This path leaves out the builder, which can refuse a transaction, so a test can get an
        // extension block with transactions AddTransaction would turn down.
        if (contents.zode_as_given) {
            block.zode_block = ZODE::Block(std::make_shared<mw::CoinsViewCache>(chainstate.CoinsTip().GetZODEView())
                                               ->BuildNextBlock(height, zode_txs));
        } else {
            mw::BlockBuilder builder(height, chainstate.CoinsTip().GetZODEView());
            for (size_t i = 0; i < zode_txs.size(); ++i) {
                if (!builder.AddTransaction(zode_txs[i], zode_pegins[i])) {
                    throw std::runtime_error("the extension block refused a transaction");
                }
            }
            block.zode_block = ZODE::Block(builder.BuildBlock());
        }

        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.nLockTime = 0;
        mtx.m_hogEx = true;
        // Asks whether the parent itself already carried an extension block. If so, its HogEx
        // output 0 holds the balance and is spent first; for the first extension block there is
        // none.
        if (IsZODEEnabled(prev->pprev, consensus)) {
            mtx.vin.emplace_back(COutPoint(prev->hogex_hash, 0));
        }
        // Each peg-in output of this block becomes an input, which is why the HogEx has to stand
        // after the transactions that create them.
        for (const CTransactionRef& tx : block_txs) {
            for (size_t n = 0; n < tx->vout.size(); ++n) {
                if (tx->vout[n].scriptPubKey.IsZODEPegin()) {
                    mtx.vin.emplace_back(COutPoint(tx->GetHash(), n));
                }
            }
        }
        if (mtx.vin.empty()) {
            // A transaction without inputs is invalid: the HogEx of the first
            // extension block spends its peg-ins.
            throw std::logic_error("the first extension block needs a peg-in");
        }
        for (CTxIn& in : mtx.vin) in.nSequence = CTxIn::SEQUENCE_FINAL;
        const mw::Header::CPtr& header = block.zode_block.GetZODEHeader();
        CScript hogaddr;
        // The script of output 0 commits to the extension header, so the extension block must be
        // complete by this point.
        hogaddr << OP_8 << header->GetHash().vec();
        // Kernels whose amounts leave the money range (a test's broken
        // block) have no supply change and no total fee: the HogEx then
        // keeps the previous amount, and the coinbase claims nothing more.
        const bool amounts_in_range = block.zode_block.m_block->GetTxBody().AmountOutOfRange() == nullptr;
        // Output 0 carries the new balance. With 500 before, a peg-in of 100, a peg-out of 70 and
        // a fee of 5, the supply change is 25: inputs of 600 face outputs of 525 and 70, and the 5
        // left over are the fee.
        mtx.vout.emplace_back(prev->zode_amount + (amounts_in_range ? block.zode_block.GetSupplyChange() : 0), hogaddr);
        for (const PegOutCoin& pegout : block.zode_block.m_block->GetPegOuts()) {
            mtx.vout.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        }
        hogex = MakeTransactionRef(std::move(mtx));
        // The HogEx's fee is the extension block's: the coinbase claims it.
        if (!contents.fee && amounts_in_range) fees += block.zode_block.GetTotalFee();
    }

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    // The height must come first in a coinbase script. For heights 1 to 16 it is a single opcode,
    // and OP_0 brings the script to the required minimum of two bytes.
    coinbase.vin[0].scriptSig = CScript() << height << OP_0;
    coinbase.vout.emplace_back(GetBlockSubsidy(height, consensus) + fees, m_script);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    block.vtx.insert(block.vtx.end(), block_txs.begin(), block_txs.end());
    // The HogEx goes last; MakeChild looks for it at the end of its parent.
    if (hogex) block.vtx.push_back(hogex);

    GenerateCoinbaseCommitment(block, prev, consensus);
    block.hashMerkleRoot = BlockMerkleRoot(block);
    Solve(block);
    return block;
}

CBlock ChainFixture::MakeChild(const CBlock& parent)
{
    const Consensus::Params& consensus = ::Params().GetConsensus();
    LOCK(cs_main);
    // All that the child needs is read from the parent block itself, so the parent need not have
    // been submitted or be in the block index.
    if (parent.zode_block.IsNull() || parent.vtx.size() < 2 || !parent.vtx.back()->IsHogEx()) {
        throw std::logic_error("the parent carries no extension block");
    }
    // The parent's extension header states its height.
    const int height = parent.zode_block.GetHeight() + 1;

    CBlock block;
    block.nVersion = parent.nVersion;
    block.hashPrevBlock = parent.GetHash();
    block.nTime = parent.nTime + 60;
    // Regtest's target never changes.
    block.nBits = parent.nBits;
    block.nNonce = 0;

    // An empty body adds nothing to the parent's state: the roots, the
    // output count and the total kernel offset stay. The root of no kernels
    // is that of any empty extension block.
    const mw::Header& above = *parent.zode_block.GetZODEHeader();
    const mw::Hash no_kernels = std::make_shared<mw::CoinsViewCache>(ChainstateActive().CoinsTip().GetZODEView())
                                    ->BuildNextBlock(height, {})
                                    ->GetHeader()
                                    ->GetKernelRoot();
    const auto header = std::make_shared<const mw::Header>(height, above.GetOutputRoot(), no_kernels,
                                                           above.GetLeafsetRoot(), above.GetKernelOffset(),
                                                           BlindingFactor(), above.GetNumTXOs(), 0);
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, TxBody()));

    const CTransaction& parent_hogex = *parent.vtx.back();
    CMutableTransaction hogex;
    hogex.nVersion = 2;
    hogex.nLockTime = 0;
    hogex.m_hogEx = true;
    // With no peg-ins the parent's HogEx output is the only input, and its whole value moves on to
    // the new output 0. No fee arises, so the coinbase below claims the bare subsidy.
    hogex.vin.emplace_back(COutPoint(parent_hogex.GetHash(), 0), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
    hogex.vout.emplace_back(parent_hogex.vout[0].nValue, CScript() << OP_8 << header->GetHash().vec());

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig = CScript() << height << OP_0;
    coinbase.vout.emplace_back(GetBlockSubsidy(height, consensus), m_script);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    block.vtx.push_back(MakeTransactionRef(std::move(hogex)));

    // The witness rules apply: the chain is past extension-block activation.
    GenerateCoinbaseCommitment(block, ChainActive().Tip(), consensus);
    block.hashMerkleRoot = BlockMerkleRoot(block);
    Solve(block);
    return block;
}

BlockValidationState ChainFixture::Submit(const CBlock& block, bool* new_block)
{
    {
        // Set up before the block is handed over, since the verdict can arrive during the call.
        // The lock must be released again first: BlockChecked takes the same mutex, and holding it
        // across ProcessNewBlock would deadlock.
        std::lock_guard<std::mutex> lock(m_catcher->mutex);
        m_catcher->hash = block.GetHash();
        m_catcher->found = false;
        m_catcher->state = BlockValidationState();
    }
    const bool accepted = Chainman().ProcessNewBlock(::Params(), std::make_shared<const CBlock>(block), true, new_block);
    SyncEvents();
    std::lock_guard<std::mutex> lock(m_catcher->mutex);
    BlockValidationState state = m_catcher->state;
    // A refusal without a caught verdict becomes an error. A block accepted without being
    // connected, say on a side chain with less work, gives a valid state, so a valid result does
    // not mean it is the tip.
    if (!accepted && state.IsValid()) state.Error("ProcessNewBlock failed");
    return state;
}

std::shared_ptr<const CBlock> ChainFixture::Mine(const std::vector<CTransactionRef>& txs)
{
    BlockContents contents;
    contents.txs = txs;
    return Mine(contents);
}

std::shared_ptr<const CBlock> ChainFixture::Mine(const BlockContents& contents)
{
    auto block = std::make_shared<const CBlock>(MakeBlock(contents));
    // The clock moves up to the block's time before submission, or a long run of blocks 60 seconds
    // apart would end up too far in the future.
    SetMockTime(std::max<int64_t>(GetMockTime(), block->GetBlockTime()));
    const BlockValidationState state = Submit(*block);
    if (!state.IsValid()) {
        throw std::runtime_error("block " + block->GetHash().ToString() + " refused: " + state.ToString());
    }
    if (Tip()->GetBlockHash() != block->GetHash()) {
        throw std::runtime_error("block " + block->GetHash().ToString() + " did not become the tip");
    }
    return block;
}

void ChainFixture::MineBlocks(int count)
{
    for (int i = 0; i < count; ++i) Mine();
}

void ChainFixture::MineUntilActivation()
{
    // The test is about the block after the tip, so mining stops at the last block without an
    // extension block. The next one made carries the first and needs a peg-in.
    const Consensus::Params& consensus = ::Params().GetConsensus();
    while (!IsZODEEnabled(Tip(), consensus)) Mine();
}

std::vector<SpendableOutput> ChainFixture::SpendableOutputs()
{
    std::vector<SpendableOutput> outputs;
    LOCK(cs_main);
    CChain& chain = ChainActive();
    const CCoinsViewCache& coins = ChainstateActive().CoinsTip();
    const Consensus::Params& consensus = ::Params().GetConsensus();
    for (int height = 1; height <= chain.Height(); ++height) {
        const CBlockIndex* pindex = chain[height];
        // Keyed by block hash, whose outputs can never change, so entries stay right across
        // reorganisations and restarts. Whether an output is unspent and mature is looked up
        // afresh on each call.
        auto it = m_block_outputs.find(pindex->GetBlockHash());
        if (it == m_block_outputs.end()) {
            CBlock block;
            // A block that cannot be read, such as a pruned one, is passed over without being
            // cached; one cached before pruning still yields its outputs.
            if (!ReadBlockFromDisk(block, pindex, consensus)) continue;
            std::vector<SpendableOutput> mine;
            for (const CTransactionRef& tx : block.vtx) {
                for (uint32_t n = 0; n < tx->vout.size(); ++n) {
                    // Empty coinbases pay nothing worth spending.
                    if (tx->vout[n].scriptPubKey != m_script || tx->vout[n].nValue == 0) continue;
                    mine.push_back({COutPoint(tx->GetHash(), n), tx->vout[n]});
                }
            }
            it = m_block_outputs.emplace(pindex->GetBlockHash(), std::move(mine)).first;
        }
        for (const SpendableOutput& output : it->second) {
            const Coin& coin = coins.AccessCoin(output.outpoint);
            if (coin.IsSpent()) continue;
            // The spend would be mined at the height after the tip. With a maturity of 100, a
            // coinbase of height 1 is listed from tip 100 on: 100 + 1 - 1 = 100.
            if (coin.IsCoinBase() && chain.Height() + 1 - int(coin.nHeight) < COINBASE_MATURITY) continue;
            if (coin.IsPegout() && chain.Height() + 1 - int(coin.nHeight) < PEGOUT_MATURITY) continue;
            outputs.push_back(output);
        }
    }
    return outputs;
}

CTransactionRef ChainFixture::Spend(const std::vector<SpendableOutput>& inputs, const std::vector<CTxOut>& outputs) const
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    std::map<COutPoint, Coin> coins;
    for (const SpendableOutput& input : inputs) {
        mtx.vin.emplace_back(input.outpoint);
        // Signing needs only the script and the amount of a coin; the height 1 and the
        // non-coinbase flag are fillers.
        coins.emplace(input.outpoint, Coin(input.txout, 1, false));
    }
    // Nothing is added for change: whatever the inputs hold beyond these outputs is the fee.
    mtx.vout = outputs;
    std::map<int, std::string> errors;
    if (!SignTransaction(mtx, &m_keystore, coins, SIGHASH_ALL, errors)) {
        throw std::runtime_error("the fixture cannot sign the transaction");
    }
    return MakeTransactionRef(std::move(mtx));
}

std::vector<SpendableOutput> ChainFixture::FanOut(int count, CAmount amount)
{
    const std::vector<SpendableOutput> available = SpendableOutputs();
    if (available.empty()) throw std::runtime_error("no mature coin to fan out");
    // Outputs are listed by rising height, so this is the oldest mature coin; it alone must cover
    // the sum.
    const SpendableOutput& coin = available.front();
    if (coin.txout.nValue < amount * count) throw std::runtime_error("the coin is too small to fan out");

    std::vector<CTxOut> outputs(count, CTxOut(amount, m_script));
    // The change takes the whole rest, so the transaction pays no fee. A coin of 50 split into 4
    // times 10 gets a fifth output of 10, which is not among those returned.
    const CAmount change = coin.txout.nValue - amount * count;
    if (change > 0) outputs.emplace_back(change, m_script);
    const CTransactionRef tx = Spend({coin}, outputs);
    Mine({tx});

    std::vector<SpendableOutput> result;
    for (int n = 0; n < count; ++n) {
        result.push_back({COutPoint(tx->GetHash(), n), tx->vout[n]});
    }
    return result;
}

ChainTemplate::ChainTemplate(const std::string& name, const std::function<void(ChainFixture&)>& build)
    : m_dir(fs::temp_directory_path() /
            strprintf("qrv_%s_template_%d_%s", name, getpid(), GetRandHash().ToString().substr(0, 12)))
{
    ChainFixture::Options options;
    // Checking the whole block index over and over is slow on a long chain, so templates and the
    // fixtures made from them go without.
    options.check_block_index = false;
    ChainFixture fixture(options);
    build(fixture);
    // Saves to m_dir, which lasts as long as the template. The fixture and its own directory go
    // when the constructor ends, which frees the globals for the next fixture.
    fixture.SaveDataDir(m_dir);
}

ChainTemplate::~ChainTemplate()
{
    boost::system::error_code ec;
    fs::remove_all(m_dir, ec);
}

ChainFixture::Options ChainTemplate::Copy(std::vector<std::string> args) const
{
    ChainFixture::Options options;
    // Only the path is passed on; the files are copied in the ChainFixture constructor, so the
    // template must still exist then.
    options.copy_from = m_dir;
    options.check_block_index = false;
    options.args = std::move(args);
    return options;
}

const ChainTemplate& BeforeActivation()
{
    // Built on the first call and kept until the process exits. That call runs a fixture of its
    // own, so it must come while no other fixture is alive.
    static const ChainTemplate chain("activation", [](ChainFixture& fixture) { fixture.MineUntilActivation(); });
    return chain;
}

}  // namespace test
