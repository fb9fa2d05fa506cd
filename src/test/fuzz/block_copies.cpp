// Fuzz target: copies of honest blocks past extension-block activation,
// changed by the input, through the node's block entries, each followed by
// the honest block itself, which must become the tip.
//
// The honest block (a transparent send with a witness, a peg-in, an
// extension-block send and a peg-out beside coinbase and HogEx) is the
// tip's next. An input picks an entry:
// - "block": a copy changed field by field (the HogEx mark, extension parts
//   attached to its transactions, witnesses, the extension header and
//   body, the HogEx itself) and byte by byte, read as a peer's "block" is;
// - "compact": such a copy as a "cmpctblock" of a connected peer whose
//   prefilled transactions the input chooses, through the peer manager's
//   message handling, which rebuilds it from the node's pool (holding the
//   honest transactions the input chooses) and the transactions it keeps
//   for rebuilding (of those a third peer relayed first, copies of the
//   honest ones with the HogEx mark or another extension part, as the
//   input chooses); the copy's sender answers the node's "getblocktxn" and
//   "getdata" from the copy. The honest block comes the same way from
//   another peer, as its miner's compact block, and that peer must stay
//   connected;
// - "recommit": a copy whose extension kernels state other amounts or lock
//   heights, or are fewer, and which commits to that as a miner would: the
//   kernel root, the extension header, the HogEx's outputs, the merkle root
//   and the proof of work made anew, so that the rules behind the roots
//   are met. Its kernels are not those the transactions' owners signed:
//   the node taking one stops the run;
// - "reorg": a copy of the child B2 of a block B1 that branches off below
//   the tip: B1 comes first, so the copy is stored before it is connected,
//   and the honest B2 then makes the node reorganise to it;
// - "peer": a copy's bytes as a "block" message of a connected peer, through
//   the peer manager's message handling; the honest block comes from
//   another peer the same way, and that peer must stay connected.
//
// Nothing may crash, no exception may leave validation, and nothing may
// stop the node (a fatal error only asks for a shutdown). The honest
// block's entry is never marked failed, and what is stored for it is the
// block byte for byte. After each copy the honest block, delivered, must
// become the tip: a copy that is itself another valid block (regtest's work
// is cheap; one flipped bit of the header's time makes one) is invalidated
// first. Then the node goes back to the tip it started from, the honest
// blocks invalidated. Each honest block gets a header the node has never
// seen, so that no copy can have made it before. The block tree's
// consistency check runs after every change to the tree.
//
// Once a minute the target prints how many inputs it ran, the processor
// time it used and the block tree's size, so that a long campaign shows
// whether it slows down. At exit it prints how many re-committed copies it
// made and what each was refused for, how often the honest block was taken
// through its compact block, and how often peers answered the node's
// requests.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <banman.h>
#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <fs.h>
#include <key.h>
#include <mw/mmr/MemMMR.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Kernel.h>
#include <net.h>
#include <net_processing.h>
#include <netbase.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <protocol.h>
#include <scheduler.h>
#include <shutdown.h>
#include <streams.h>
#include <test/fuzz/fuzz_peer_util.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <versionbits.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Entry : uint8_t { BLOCK, COMPACT, RECOMMIT, REORG, PEER, COUNT };

struct Env {
    //! The node, started from a copy of `chain_dir` and started again from
    //! a fresh copy once the inputs have grown its block tree by
    //! MAX_GROWTH entries.
    test::ChainFixture* chain{nullptr};
    fs::path chain_dir;
    size_t entries_at_start{0};
    //! The honest block's transactions, with their extension parts, which
    //! the node's memory pool holds.
    std::vector<CTransactionRef> txs;
    //! Extension parts to attach to the block's transactions.
    std::vector<ZODE::Tx> parts;
    //! Copies of the honest transactions with the HogEx mark or another
    //! extension part, which a peer may relay before a compact block.
    std::vector<CTransactionRef> extra;
    //! The honest block on the tip; each input gives it a new header.
    CBlock honest;
    //! The tip's parent, from which side branches grow.
    CBlock below;
    //! The tip every input starts from.
    uint256 tip;
    //! How many headers were made.
    int64_t made{0};
    //! The re-committed copies, and what each was refused for.
    uint64_t recommitted{0};
    std::map<std::string, uint64_t> refusals;
    //! Compact entries, and those in which the honest block was taken
    //! through its compact block (with the answers to the node's requests,
    //! without being sent unasked afterwards).
    uint64_t compact{0};
    uint64_t compact_taken{0};
    //! The answers peers gave to the node's requests, by message type.
    std::map<std::string, uint64_t> answers;
    //! Inputs run so far.
    uint64_t inputs{0};
};

Env* g_env = nullptr;

//! How many entries the inputs may add to the block tree before the node
//! starts again from the saved chain.
constexpr size_t MAX_GROWTH = 2000;

void PrintCounts()
{
    const auto print_map = [](const std::map<std::string, uint64_t>& counts) {
        const char* separator = ":";
        for (const auto& [name, count] : counts) {
            std::fprintf(stderr, "%s %s %llu", separator, name.c_str(), static_cast<unsigned long long>(count));
            separator = ",";
        }
        std::fprintf(stderr, "\n");
    };
    std::fprintf(stderr, "block_copies: %llu re-committed copies refused",
                 static_cast<unsigned long long>(g_env->recommitted));
    print_map(g_env->refusals);
    std::fprintf(stderr,
                 "block_copies: the honest block taken through its compact block in %llu of %llu compact entries; "
                 "requests of the node answered",
                 static_cast<unsigned long long>(g_env->compact_taken), static_cast<unsigned long long>(g_env->compact));
    print_map(g_env->answers);
}

/** Once a minute of the run: the inputs run, the processor time used and
 *  the block tree's size. */
void ReportProgress(const Env& env, size_t entries)
{
    static const auto start = std::chrono::steady_clock::now();
    static auto next = start + std::chrono::minutes{1};
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    while (next <= now) next += std::chrono::minutes{1};
    std::fprintf(stderr, "block_copies: after %lld s: %llu inputs, %.1f s of processor time, %zu block tree entries\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                 static_cast<unsigned long long>(env.inputs), static_cast<double>(std::clock()) / CLOCKS_PER_SEC,
                 entries);
}

template <typename T>
std::vector<uint8_t> Bytes(const T& obj)
{
    std::vector<uint8_t> data;
    CVectorWriter{SER_NETWORK, PROTOCOL_VERSION, data, 0, obj};
    return data;
}

template <typename T>
bool Read(const std::vector<uint8_t>& data, T& obj)
{
    CDataStream s(data, SER_NETWORK, PROTOCOL_VERSION);
    try {
        s >> obj;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return true;
}

CTransactionRef WithMark(const CTransactionRef& tx, bool mark)
{
    CMutableTransaction mtx(*tx);
    mtx.m_hogEx = mark;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef WithPart(const CTransactionRef& tx, const ZODE::Tx& part)
{
    CMutableTransaction mtx(*tx);
    mtx.zode_tx = part;
    return MakeTransactionRef(std::move(mtx));
}

void FlipBit(std::vector<uint8_t>& data, FuzzedDataProvider& provider)
{
    if (data.empty()) return;
    const uint32_t pos = provider.ConsumeIntegral<uint32_t>();
    data[pos % data.size()] ^= uint8_t(1) << provider.ConsumeIntegralInRange<int>(0, 7);
}

CBlockIndex* Lookup(const uint256& hash)
{
    LOCK(cs_main);
    return LookupBlockIndex(hash);
}

/** Gives `block` a header the node has never seen (a later time, and past
 *  the limit of future times another version as well) and solves it. */
void MakeUnseen(Env& env, CBlock& block)
{
    constexpr int64_t TIMES = 7000;
    const int64_t parent_time = Lookup(block.hashPrevBlock)->GetBlockTime();
    do {
        block.nTime = parent_time + 60 + env.made % TIMES;
        block.nVersion = VERSIONBITS_TOP_BITS | static_cast<int32_t>(((env.made / TIMES) % 4096) << 16);
        ++env.made;
        test::ChainFixture::Solve(block);
    } while (Lookup(block.GetHash()) != nullptr);
}

/** Starts the node afresh from a copy of the saved chain, with the honest
 *  transactions in its pool. */
void Renew(Env& env)
{
    delete env.chain;  // stops the node and removes its data directory
    test::ChainFixture::Options options;
    options.copy_from = env.chain_dir;
    options.check_block_index = true;
    env.chain = new test::ChainFixture(options);
    fuzz::RemoveAtExit(env.chain->DataDir());
    test::ChainFixture& chain = *env.chain;
    LOCK(cs_main);
    for (const CTransactionRef& tx : env.txs) {
        TxValidationState state;
        if (!AcceptToMemoryPool(chain.Mempool(), state, tx, nullptr, false, false)) std::abort();
    }
    BlockValidationState state;
    if (chain.Tip()->GetBlockHash() != env.tip ||
        !TestBlockValidity(state, chain.Params(), env.honest, chain.Tip(), true, true)) {
        std::abort();
    }
    env.entries_at_start = chain.Chainman().BlockIndex().size();
}

Env* Setup()
{
    fuzz::StartKeysOnRegtest();
    fuzz::SilenceLog();
    auto* env = new Env;
    env->chain = new test::ChainFixture(test::BeforeActivation().Copy());
    test::ChainFixture& chain = *env->chain;

    // The first extension block carries a peg-in, the next one another: two
    // coins of the seed.
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
    const auto coin_of = [&](const test::SpendableOutput& out) {
        return zode_test::TransparentCoin{out.outpoint, out.txout.nValue, out.txout.scriptPubKey, chain.Key()};
    };
    const auto largest = [&] {
        const std::vector<test::SpendableOutput> coins = chain.SpendableOutputs();
        return coin_of(*std::max_element(coins.begin(), coins.end(), [](const auto& a, const auto& b) {
            return a.txout.nValue < b.txout.nValue;
        }));
    };
    const zode_test::ZodeTx first = zode_test::MakePegIn({largest()}, 50 * COIN, 1000, keys, chain.Script());
    chain.Mine({first.tx});
    const zode_test::ZodeTx second = zode_test::MakePegIn({largest()}, 20 * COIN, 1000, keys, chain.Script());
    chain.Mine({second.tx});

    // The honest block's transactions, at fees the pool takes.
    constexpr CAmount FEE = 1000000;
    const std::vector<test::SpendableOutput> outs = chain.FanOut(2, 100 * COIN);
    const CTransactionRef send = chain.Spend({outs[0]}, {CTxOut(50 * COIN, chain.Script()),
                                                         CTxOut(50 * COIN - FEE, chain.Script())});
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin_of(outs[1])}, COIN, FEE, keys, chain.Script());
    const zode_test::ZodeTx zsend = zode_test::MakeSend(first.coins, keys.GetAddress(2), COIN, FEE, keys);
    const zode_test::ZodeTx pegout = zode_test::MakePegOut(second.coins, chain.Script(), COIN, FEE, keys);
    env->txs = {send, pegin.tx, zsend.tx, pegout.tx};
    for (const CTransactionRef& tx : env->txs) env->parts.push_back(tx->zode_tx);

    env->honest = chain.MakeBlock(env->txs);
    for (const CTransactionRef& tx : env->honest.vtx) {
        if (tx->IsCoinBase() || tx->IsHogEx()) continue;
        env->extra.push_back(WithMark(tx, true));
        for (const ZODE::Tx& part : env->parts) {
            if (!part.IsNull()) env->extra.push_back(WithPart(tx, part));
        }
    }
    {
        LOCK(cs_main);
        env->tip = chain.Tip()->GetBlockHash();
        if (!ReadBlockFromDisk(env->below, chain.Tip()->pprev, chain.Params().GetConsensus())) std::abort();
    }
    env->chain_dir = fuzz::ProcessTempDir("qrv_block_copies_chain");
    chain.SaveDataDir(env->chain_dir);
    Renew(*env);
    g_env = env;
    std::atexit(PrintCounts);
    return env;
}

// The changes an input makes: edits of the copy's fields (stable whatever
// the run's random blinding factors), then of its bytes.
enum Edit : uint8_t {
    MARK,        //!< toggle the HogEx mark of a transaction
    ATTACH,      //!< give a transaction an extension part (or take its own)
    WITNESS,     //!< flip a bit of every witness item of a transaction
    HOGEX,       //!< flip a bit of the HogEx (under the merkle root)
    DROP_EXT,    //!< drop the extension block
    EXT_HEADER,  //!< flip a bit of the extension header's bytes
    EXT_BODY,    //!< flip a bit of the extension body's bytes
    SLOT_BYTE,   //!< set the byte of the HogEx's empty extension slot
    BYTES,       //!< flip a bit anywhere in the block's bytes
    EDIT_COUNT,
};

CTransactionRef& PickTx(CBlock& block, FuzzedDataProvider& provider)
{
    return block.vtx[provider.ConsumeIntegral<uint8_t>() % block.vtx.size()];
}

/** The copy an input makes, in the bytes a peer sends. */
std::vector<uint8_t> MakeCopy(const Env& env, const CBlock& honest, FuzzedDataProvider& provider)
{
    CBlock copy = honest;
    enum Region { ANY, HEADER, BODY, SLOT };
    struct ByteEdit {
        Region region;
        uint32_t pos;
        uint8_t value;
    };
    std::vector<ByteEdit> byte_edits;
    while (provider.remaining_bytes() > 0) {
        switch (provider.ConsumeIntegral<uint8_t>() % EDIT_COUNT) {
        case MARK: {
            CTransactionRef& tx = PickTx(copy, provider);
            tx = WithMark(tx, !tx->IsHogEx());
            break;
        }
        case ATTACH: {
            CTransactionRef& tx = PickTx(copy, provider);
            tx = WithPart(tx, env.parts[provider.ConsumeIntegral<uint8_t>() % env.parts.size()]);
            break;
        }
        case WITNESS: {
            CTransactionRef& tx = PickTx(copy, provider);
            CMutableTransaction mtx(*tx);
            for (CTxIn& in : mtx.vin) {
                for (std::vector<unsigned char>& item : in.scriptWitness.stack) FlipBit(item, provider);
            }
            tx = MakeTransactionRef(std::move(mtx));
            break;
        }
        case HOGEX: {
            CTransactionRef& tx = copy.vtx.back();
            std::vector<uint8_t> bytes = Bytes(*tx);
            FlipBit(bytes, provider);
            CMutableTransaction mtx;
            if (Read(bytes, mtx)) tx = MakeTransactionRef(std::move(mtx));
            break;
        }
        case DROP_EXT:
            copy.zode_block.SetNull();
            break;
        case EXT_HEADER:
            byte_edits.push_back({HEADER, provider.ConsumeIntegral<uint32_t>(), provider.ConsumeIntegral<uint8_t>()});
            break;
        case EXT_BODY:
            byte_edits.push_back({BODY, provider.ConsumeIntegral<uint32_t>(), provider.ConsumeIntegral<uint8_t>()});
            break;
        case SLOT_BYTE:
            byte_edits.push_back({SLOT, 0, provider.ConsumeIntegral<uint8_t>()});
            break;
        case BYTES:
            byte_edits.push_back({ANY, provider.ConsumeIntegral<uint32_t>(), provider.ConsumeIntegral<uint8_t>()});
            break;
        }
    }

    std::vector<uint8_t> bytes = Bytes(copy);
    // When the last of two or more transactions carries the mark, the
    // extension-block slot closes the block's bytes: a presence byte, then
    // header and body. The HogEx's own slot, when empty, is the byte before
    // its lock time.
    size_t ext_begin = bytes.size(), header_end = bytes.size(), slot_byte = bytes.size();
    if (copy.vtx.size() >= 2 && copy.vtx.back()->IsHogEx()) {
        const size_t ext_size = copy.zode_block.IsNull() ? 0 : Bytes(*copy.zode_block.m_block).size();
        const size_t tx_end = bytes.size() - 1 - ext_size;
        ext_begin = tx_end + 1;
        if (ext_size > 0) header_end = ext_begin + Bytes(*copy.zode_block.GetZODEHeader()).size();
        if (copy.vtx.back()->zode_tx.IsNull()) slot_byte = tx_end - 4 - 1;
    }
    for (const ByteEdit& edit : byte_edits) {
        const auto flip = [&](size_t begin, size_t end) {
            if (begin < end) bytes[begin + edit.pos % (end - begin)] ^= uint8_t(1) << (edit.value % 8);
        };
        switch (edit.region) {
        case ANY:
            flip(0, bytes.size());
            break;
        case HEADER:
            flip(ext_begin, header_end);
            break;
        case BODY:
            flip(header_end, bytes.size());
            break;
        case SLOT:
            if (slot_byte < bytes.size()) bytes[slot_byte] = edit.value;
            break;
        }
    }
    return bytes;
}

/** The compact block an attacker sends for `block`: the transactions whose
 *  bit `prefill` sets (by position, modulo 32) prefilled, the others by the
 *  short ids of their witness ids. */
class ChosenCompact : public CBlockHeaderAndShortTxIDs
{
public:
    ChosenCompact(const CBlock& block, uint32_t prefill) : CBlockHeaderAndShortTxIDs(block, true)
    {
        shorttxids.clear();
        prefilledtxn.clear();
        size_t next = 0;  // the position after the last prefilled one
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            if (prefill >> (i % 32) & 1) {
                prefilledtxn.push_back({static_cast<uint16_t>(i - next), block.vtx[i]});
                next = i + 1;
            } else {
                shorttxids.push_back(GetShortID(block.vtx[i]->GetWitnessHash()));
            }
        }
    }
};

/** Leaves in the node's pool only those of the honest transactions whose
 *  bit `in_pool` sets. The others come back to it with the rest when the
 *  honest block is disconnected. */
void LeaveInPool(Env& env, uint8_t in_pool)
{
    CTxMemPool& pool = env.chain->Mempool();
    LOCK2(cs_main, pool.cs);
    for (size_t i = 0; i < env.txs.size(); ++i) {
        if (!(in_pool >> i & 1)) pool.removeRecursive(*env.txs[i], MemPoolRemovalReason::EXPIRY);
    }
}

// Changes of a re-committed copy's kernels.
enum class KernelEdit : uint8_t {
    FEE,          //!< state another fee
    PEGIN,        //!< state another peg-in amount
    PEGOUT,       //!< state another amount of a peg-out (or add one)
    LOCK_HEIGHT,  //!< state another lock height
    DROP,         //!< drop the kernel
    COUNT,
};

CAmount AmountFrom(FuzzedDataProvider& provider, CAmount was)
{
    static constexpr CAmount NEAR[] = {0,
                                       1,
                                       -1,
                                       MAX_MONEY,
                                       MAX_MONEY + 1,
                                       4000000000000000000,
                                       std::numeric_limits<CAmount>::max(),
                                       std::numeric_limits<CAmount>::min()};
    const uint8_t pick = provider.ConsumeIntegral<uint8_t>();
    if (pick < std::size(NEAR)) return NEAR[pick];
    // Next to what the kernel stated, which lies in the money range.
    if (pick < 16) return was + (pick - 12);
    return provider.ConsumeIntegral<CAmount>();
}

Kernel Edited(const Kernel& kernel, KernelEdit edit, FuzzedDataProvider& provider)
{
    uint8_t features = kernel.GetFeatures();
    boost::optional<CAmount> fee, pegin;
    boost::optional<int32_t> lock_height;
    boost::optional<PublicKey> stealth;
    if (features & Kernel::FEE_FEATURE_BIT) fee = kernel.GetFee();
    if (kernel.HasPegIn()) pegin = kernel.GetPegIn();
    if (features & Kernel::HEIGHT_LOCK_FEATURE_BIT) lock_height = kernel.GetLockHeight();
    if (kernel.HasStealthExcess()) stealth = kernel.GetStealthExcess();
    std::vector<PegOutCoin> pegouts = kernel.GetPegOuts();
    switch (edit) {
    case KernelEdit::FEE:
        fee = AmountFrom(provider, kernel.GetFee());
        features |= Kernel::FEE_FEATURE_BIT;
        break;
    case KernelEdit::PEGIN:
        pegin = AmountFrom(provider, kernel.GetPegIn());
        features |= Kernel::PEGIN_FEATURE_BIT;
        break;
    case KernelEdit::PEGOUT: {
        const CScript script = pegouts.empty() ? CScript() << OP_TRUE : pegouts[0].GetScriptPubKey();
        const CAmount was = pegouts.empty() ? 0 : pegouts[0].GetAmount();
        if (pegouts.empty()) pegouts.emplace_back();
        pegouts[0] = PegOutCoin(AmountFrom(provider, was), script);
        features |= Kernel::PEGOUT_FEATURE_BIT;
        break;
    }
    case KernelEdit::LOCK_HEIGHT:
        lock_height = provider.ConsumeIntegral<int32_t>();
        features |= Kernel::HEIGHT_LOCK_FEATURE_BIT;
        break;
    case KernelEdit::DROP:
    case KernelEdit::COUNT:
        break;
    }
    return Kernel(features, fee, pegin, std::move(pegouts), lock_height, stealth, kernel.GetExtraData(),
                  kernel.GetExcess(), kernel.GetSignature());
}

/** A copy of `honest` whose extension kernels the input changes, committed
 *  to as a miner would: kernel root and count, extension header, the
 *  HogEx's outputs (the extension header's hash, the amount after the
 *  supply change, the peg-outs), merkle root and proof of work. Null when
 *  the kernels are those of `honest`. */
std::shared_ptr<const CBlock> Recommitted(Env& env, const CBlock& honest, FuzzedDataProvider& provider)
{
    const mw::Block& zode = *honest.zode_block.m_block;
    std::vector<Kernel> kernels = zode.GetKernels();
    while (provider.remaining_bytes() > 0 && !kernels.empty()) {
        const auto edit = static_cast<KernelEdit>(provider.ConsumeIntegral<uint8_t>() % static_cast<uint8_t>(KernelEdit::COUNT));
        const size_t which = provider.ConsumeIntegral<uint8_t>() % kernels.size();
        if (edit == KernelEdit::DROP) {
            kernels.erase(kernels.begin() + which);
        } else {
            kernels[which] = Edited(kernels[which], edit, provider);
        }
    }
    // In the canonical order when the amounts give one; else as they are.
    try {
        std::sort(kernels.begin(), kernels.end(), KernelSort);
    } catch (const std::exception&) {
    }
    if (kernels == zode.GetKernels()) return nullptr;

    MemMMR kernel_mmr;
    for (const Kernel& kernel : kernels) kernel_mmr.Add(kernel);
    const mw::Header& was = *zode.GetHeader();
    auto header = std::make_shared<const mw::Header>(was.GetHeight(), was.GetOutputRoot(), kernel_mmr.Root(),
                                                     was.GetLeafsetRoot(), was.GetKernelOffset(),
                                                     was.GetStealthOffset(), was.GetNumTXOs(),
                                                     kernel_mmr.GetNumLeaves());
    const auto body = std::make_shared<const mw::Block>(
        header, TxBody(zode.GetInputs(), zode.GetOutputs(), std::move(kernels)));

    CBlock copy = honest;
    copy.zode_block = ZODE::Block(body);
    CMutableTransaction hogex(*copy.vtx.back());
    hogex.vout.resize(1);
    hogex.vout[0].scriptPubKey = CScript() << OP_8 << header->GetHash().vec();
    // Kernels whose amounts leave the money range have no supply change:
    // the amount stays, as a miner that skips the check would leave it.
    if (body->GetTxBody().AmountOutOfRange() == nullptr) {
        hogex.vout[0].nValue = Lookup(honest.hashPrevBlock)->zode_amount + body->GetSupplyChange();
    }
    for (const Kernel& kernel : body->GetKernels()) {
        for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
            hogex.vout.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        }
    }
    copy.vtx.back() = MakeTransactionRef(std::move(hogex));
    env.chain->Finish(copy);
    return std::make_shared<const CBlock>(std::move(copy));
}

/** Hands `block` to the node as its block entry does for a peer's block. */
void Deliver(Env& env, const std::shared_ptr<const CBlock>& block)
{
    env.chain->Chainman().ProcessNewBlock(env.chain->Params(), block, /*fForceProcessing=*/true, nullptr);
    env.chain->SyncEvents();
    if (ShutdownRequested()) std::abort();
}

/** Invalidates `index` and connects the best chain left, as the
 *  "invalidateblock" call does. */
void Invalidate(Env& env, CBlockIndex* index)
{
    BlockValidationState state;
    if (!InvalidateBlock(state, env.chain->Params(), index)) std::abort();
    if (!ActivateBestChain(state, env.chain->Params())) std::abort();
    env.chain->SyncEvents();
}

/** The node after a copy of `honest`: the honest block's entry unmarked, and
 *  what is stored for it the block byte for byte. A tip the copy made that
 *  is neither the honest block nor one of `before` (where the node may stand
 *  before the honest block comes) is another valid block: it is
 *  invalidated, and the node must be back on one of `before`. */
void CheckAfterCopy(Env& env, const CBlock& honest, const std::vector<uint256>& before)
{
    const uint256 hash = honest.GetHash();
    CBlockIndex* other = nullptr;
    {
        LOCK(cs_main);
        const CBlockIndex* entry = LookupBlockIndex(hash);
        if (entry != nullptr && (entry->nStatus & BLOCK_FAILED_MASK)) std::abort();
        if (entry != nullptr && (entry->nStatus & BLOCK_HAVE_DATA)) {
            CBlock kept;
            if (!ReadBlockFromDisk(kept, entry, env.chain->Params().GetConsensus())) std::abort();
            if (Bytes(kept) != Bytes(honest)) std::abort();
        }
        CBlockIndex* tip = env.chain->Tip();
        const uint256 tip_hash = tip->GetBlockHash();
        if (tip_hash != hash && std::find(before.begin(), before.end(), tip_hash) == before.end()) other = tip;
    }
    if (other == nullptr) return;
    Invalidate(env, other);
    if (std::find(before.begin(), before.end(), env.chain->Tip()->GetBlockHash()) == before.end()) std::abort();
}

/** The honest block, delivered, is the tip. */
void CheckTaken(Env& env, const CBlock& honest)
{
    if (env.chain->Tip()->GetBlockHash() != honest.GetHash()) std::abort();
}

/** Invalidates `first`, the first honest block of this input, and checks
 *  that the node is back on the tip it started from. */
void Rewind(Env& env, const CBlock& first)
{
    Invalidate(env, Lookup(first.GetHash()));
    if (env.chain->Tip()->GetBlockHash() != env.tip) std::abort();
}

/** Connected peers of a peer manager of its own, whose messages it handles
 *  as the node handles any peer's: one sends the copy, another the honest
 *  block, a third (made when first asked for) relays transactions. Each
 *  says it takes compact blocks with the extension block. */
class Peers
{
public:
    explicit Peers(test::ChainFixture& chain)
        : m_banman(chain.DataDir() / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME),
          m_connman(std::make_unique<CConnman>(0x1337, 0x1338)),
          m_peerman(chain.Params(), *m_connman, &m_banman, m_scheduler, chain.Chainman(), chain.Mempool())
    {
        RegisterValidationInterface(&m_peerman);
        CConnman::Options options;
        options.nLocalServices = SERVICES;
        options.nMaxConnections = 125;
        options.m_msgproc = &m_peerman;
        options.m_banman = &m_banman;
        options.m_use_addrman_outgoing = false;
        m_connman->Init(options);
        attacker = Connect("8.1.2.3");
        honest = Connect("8.4.5.6");
    }
    ~Peers()
    {
        UnregisterValidationInterface(&m_peerman);
        SyncWithValidationInterfaceQueue();
        m_connman->Stop();  // frees the peers through FinalizeNode
        m_connman.reset();
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    /** Hands `payload` to the peer manager as a message `type` from `peer`,
     *  then runs its message loop and send step for that peer. */
    void Deliver(CNode& peer, const std::string& type, const std::vector<uint8_t>& payload)
    {
        fuzz_peer::DeliverMessage(m_peerman, peer, type, payload, m_interrupt);
    }

    /** Delivers as Deliver does, then answers as `block`'s sender what the
     *  node asks of `peer`: the slots of a "getblocktxn" from the block's
     *  transactions, a "getdata" with the block. */
    void Serve(CNode& peer, const std::string& type, const std::vector<uint8_t>& payload, const CBlock& block)
    {
        std::vector<fuzz_peer::SentMessage> asked;
        fuzz_peer::DeliverMessage(m_peerman, peer, type, payload, m_interrupt, &asked);
        // An answer may bring another question (a "getdata" after a
        // "blocktxn" that did not give the block); a few rounds end it.
        for (int round = 0; round < 4 && !asked.empty(); ++round) {
            std::vector<fuzz_peer::SentMessage> next;
            for (const fuzz_peer::SentMessage& question : asked) {
                std::vector<uint8_t> answer;
                if (const char* answer_type = Answer(question, block, answer)) {
                    ++g_env->answers[answer_type];
                    fuzz_peer::DeliverMessage(m_peerman, peer, answer_type, answer, m_interrupt, &next);
                }
            }
            asked = std::move(next);
        }
    }

    /** The peer that relays transactions. */
    CNode& Relay()
    {
        if (m_relay == nullptr) m_relay = Connect("8.7.8.9");
        return *m_relay;
    }

    CNode* attacker{nullptr};
    CNode* honest{nullptr};

private:
    static constexpr ServiceFlags SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);

    CNode* Connect(const char* address)
    {
        static NodeId next_id = 1;
        CNode* peer = new CNode(next_id++, SERVICES, ::ChainActive().Height(), INVALID_SOCKET,
                                CAddress(LookupNumeric(address, 18884), NODE_NONE), /*nKeyedNetGroupIn=*/0,
                                /*nLocalHostNonceIn=*/0xabcd, CAddress(), "", ConnectionType::INBOUND);
        m_connman->TEST_AddNode(peer);
        Deliver(*peer, NetMsgType::VERSION, fuzz_peer::VersionPayload(PROTOCOL_VERSION, SERVICES, true));
        Deliver(*peer, NetMsgType::VERACK, {});
        Deliver(*peer, NetMsgType::SENDCMPCT, Bytes(std::make_pair(false, uint64_t{3})));
        return peer;
    }

    /** The answer of `block`'s sender to `question`, in `answer`: its type,
     *  or null when the question is not about the block or the sender has
     *  nothing to say. */
    static const char* Answer(const fuzz_peer::SentMessage& question, const CBlock& block, std::vector<uint8_t>& answer)
    {
        const uint256 hash = block.GetHash();
        if (question.type == NetMsgType::GETBLOCKTXN) {
            BlockTransactionsRequest request;
            if (!Read(question.payload, request) || request.blockhash != hash) return nullptr;
            BlockTransactions transactions(request);
            for (size_t i = 0; i < request.indexes.size(); ++i) {
                if (request.indexes[i] >= block.vtx.size()) return nullptr;
                transactions.txn[i] = block.vtx[request.indexes[i]];
            }
            answer = Bytes(transactions);
            return NetMsgType::BLOCKTXN;
        }
        if (question.type == NetMsgType::GETDATA) {
            std::vector<CInv> invs;
            if (!Read(question.payload, invs)) return nullptr;
            for (const CInv& inv : invs) {
                if (inv.IsGenBlkMsg() && inv.hash == hash) {
                    answer = Bytes(block);
                    return NetMsgType::BLOCK;
                }
            }
        }
        return nullptr;
    }

    BanMan m_banman;
    CNode* m_relay{nullptr};
    CScheduler m_scheduler;
    // Stopped and freed before the peer manager, whose FinalizeNode it calls.
    std::unique_ptr<CConnman> m_connman;
    PeerManager m_peerman;
    std::atomic<bool> m_interrupt{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Env* const env = Setup();
    // Every input leaves a few entries in the block tree, and the node's
    // work grows with them (the tree's consistency check, invalidation, the
    // extension block's coin cache, which each connection and disconnection
    // of the honest block lengthens until the coins are flushed): past
    // MAX_GROWTH of them the node starts again from the saved chain, so that
    // a long campaign runs as fast at its end as at its start.
    const size_t entries = WITH_LOCK(cs_main, return env->chain->Chainman().BlockIndex().size());
    ReportProgress(*env, entries);
    if (entries > env->entries_at_start + MAX_GROWTH) Renew(*env);
    ++env->inputs;
    test::ChainFixture& chain = *env->chain;
    FuzzedDataProvider provider(data, size);
    const auto entry = static_cast<Entry>(provider.ConsumeIntegral<uint8_t>() % static_cast<uint8_t>(Entry::COUNT));

    if (entry == Entry::REORG) {
        // B1 beside the tip, then a copy of its child B2: stored before it
        // is connected, since its parent is not the tip.
        CBlock b1 = chain.MakeChild(env->below);
        MakeUnseen(*env, b1);
        const CBlock b2 = chain.MakeChild(b1);
        if (Lookup(b2.GetHash()) != nullptr) std::abort();
        Deliver(*env, std::make_shared<const CBlock>(b1));
        auto copy = std::make_shared<CBlock>();
        if (Read(MakeCopy(*env, b2, provider), *copy)) Deliver(*env, copy);
        CheckAfterCopy(*env, b2, {env->tip, b1.GetHash()});
        Deliver(*env, std::make_shared<const CBlock>(b2));
        CheckTaken(*env, b2);
        Rewind(*env, b1);
        return 0;
    }

    CBlock honest = env->honest;
    MakeUnseen(*env, honest);
    if (entry == Entry::RECOMMIT) {
        std::shared_ptr<const CBlock> copy = Recommitted(*env, honest, provider);
        if (copy != nullptr) {
            const BlockValidationState state = chain.Submit(*copy);
            if (ShutdownRequested()) std::abort();
            if (state.IsValid()) {
                std::fprintf(stderr, "block_copies: re-committed copy %s taken\n", copy->GetHash().ToString().c_str());
                std::abort();
            }
            ++env->recommitted;
            ++env->refusals[state.GetRejectReason()];
        }
        CheckAfterCopy(*env, honest, {env->tip});
        Deliver(*env, std::make_shared<const CBlock>(honest));
    } else if (entry == Entry::COMPACT) {
        const uint32_t prefill = provider.ConsumeIntegral<uint32_t>();
        // Which of the honest transactions the pool holds, and which of
        // their copies are relayed first (a bit each).
        const uint8_t in_pool = provider.ConsumeIntegral<uint8_t>();
        const uint16_t relayed = provider.ConsumeIntegral<uint16_t>();
        Peers peers(chain);
        LeaveInPool(*env, in_pool);
        for (size_t i = 0; i < env->extra.size() && i < 16; ++i) {
            if (relayed >> i & 1) peers.Deliver(peers.Relay(), NetMsgType::TX, Bytes(*env->extra[i]));
        }
        CBlock copy;
        if (Read(MakeCopy(*env, honest, provider), copy) && !copy.vtx.empty()) {
            peers.Serve(*peers.attacker, NetMsgType::CMPCTBLOCK, Bytes(ChosenCompact(copy, prefill)), copy);
        }
        env->chain->SyncEvents();
        if (ShutdownRequested()) std::abort();
        CheckAfterCopy(*env, honest, {env->tip});
        // Its miner's compact block. The node that cannot use it (the
        // attacker still holds the block's download) gets the block whole.
        peers.Serve(*peers.honest, NetMsgType::CMPCTBLOCK, Bytes(CBlockHeaderAndShortTxIDs(honest, true)), honest);
        ++env->compact;
        if (chain.Tip()->GetBlockHash() == honest.GetHash()) {
            ++env->compact_taken;
        } else {
            peers.Deliver(*peers.honest, NetMsgType::BLOCK, Bytes(honest));
        }
        env->chain->SyncEvents();
        if (peers.honest->fDisconnect) std::abort();
    } else if (entry == Entry::PEER) {
        Peers peers(chain);
        peers.Deliver(*peers.attacker, NetMsgType::BLOCK, MakeCopy(*env, honest, provider));
        env->chain->SyncEvents();
        if (ShutdownRequested()) std::abort();
        CheckAfterCopy(*env, honest, {env->tip});
        peers.Deliver(*peers.honest, NetMsgType::BLOCK, Bytes(honest));
        env->chain->SyncEvents();
        if (peers.honest->fDisconnect) std::abort();
    } else {
        // Read as the node reads a "block".
        auto copy = std::make_shared<CBlock>();
        if (Read(MakeCopy(*env, honest, provider), *copy)) Deliver(*env, copy);
        CheckAfterCopy(*env, honest, {env->tip});
        Deliver(*env, std::make_shared<const CBlock>(honest));
    }
    CheckTaken(*env, honest);
    Rewind(*env, honest);
    return 0;
}
