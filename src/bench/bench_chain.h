// Shared by the benchmarks that build a chain state: made-up coins, made-up
// blocks stored without validation, and the making of a benchmark's set-up
// (a process holds one chain state at a time).
#ifndef QRV_BENCH_BENCH_CHAIN_H_
#define QRV_BENCH_BENCH_CHAIN_H_

#include <bench/bench_ecc.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <script/script.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <uint256.h>
#include <undo.h>
#include <validation.h>
#include <versionbits.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bench_chain {

//! A key-hash witness program of 20 bytes derived from `tag`.
inline CScript ScriptOf(uint64_t tag)
{
    std::vector<unsigned char> program(20);
    for (int i = 0; i < 20; ++i) program[i] = uint8_t(tag >> (8 * (i % 8))) ^ uint8_t(i * 29);
    return CScript() << OP_0 << program;
}

//! A made-up transaction id derived from `tag`.
inline uint256 HashOf(uint64_t tag)
{
    uint256 hash;
    for (int i = 0; i < 32; ++i) *(hash.begin() + i) = uint8_t((tag * 0x9e3779b97f4a7c15ULL) >> (8 * (i % 8))) ^ uint8_t(i);
    return hash;
}

//! Solves `block` (its merkle root computed here), indexes it and writes it
//! (and `undo`, when given) to the block files, without validating it.
//! Returns its index entry; the caller moves the tip.
inline CBlockIndex* StoreMadeUpBlock(const CChainParams& params, CBlock& block, const CBlockUndo* undo)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    block.hashMerkleRoot = BlockMerkleRoot(block);
    test::ChainFixture::Solve(block);

    CBlockIndex* pindex = g_chainman.m_blockman.AddToBlockIndex(block);
    const FlatFilePos pos = SaveBlockToDisk(block, pindex->nHeight, params, nullptr);
    if (pos.IsNull()) throw std::runtime_error("block write failed");
    pindex->nTx = block.vtx.size();
    pindex->nFile = pos.nFile;
    pindex->nDataPos = pos.nPos;
    pindex->nStatus |= BLOCK_HAVE_DATA;
    if (undo) {
        BlockValidationState state;
        if (!WriteUndoDataForBlock(*undo, state, pindex, params)) throw std::runtime_error("undo write failed");
    }
    return pindex;
}

//! Stores `blocks` made-up blocks on the active tip and makes the last one
//! the tip. Each holds a coinbase and `txs` - 1 transactions spending a
//! made-up coin to two outputs (with undo data naming that coin when
//! `with_undo`); none of it is validated: the benchmarks read the blocks back
//! as an index or a wallet would. REQUIRES: cs_main.
inline void StoreMadeUpBlocks(const CChainParams& params, int blocks, int txs, bool with_undo)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    CBlockIndex* prev = ChainActive().Tip();
    uint64_t tag = 0;
    for (int b = 0; b < blocks; ++b) {
        CBlock block;
        block.nVersion = VERSIONBITS_TOP_BITS;
        block.hashPrevBlock = prev->GetBlockHash();
        block.nTime = prev->nTime + 60;
        block.nBits = prev->nBits;
        CBlockUndo undo;

        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].scriptSig = CScript() << (prev->nHeight + 1) << OP_0;
        coinbase.vout.emplace_back(0, ScriptOf(++tag));
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        for (int t = 1; t < txs; ++t) {
            CMutableTransaction tx;
            tx.vin.emplace_back(COutPoint(HashOf(++tag), 0));
            tx.vout.emplace_back(50000, ScriptOf(++tag));
            tx.vout.emplace_back(40000, ScriptOf(++tag));
            block.vtx.push_back(MakeTransactionRef(std::move(tx)));
            if (with_undo) {
                undo.vtxundo.emplace_back();
                undo.vtxundo.back().vprevout.emplace_back(CTxOut(100000, ScriptOf(++tag)), prev->nHeight, false);
            }
        }
        prev = StoreMadeUpBlock(params, block, with_undo ? &undo : nullptr);
    }
    ChainActive().SetTip(prev);
}

//! The chain after its first extension block (a peg-in from the largest
//! coin), so that every block mined on it carries one, as on the live chain.
//! Mining also leaves the initial download.
struct ActiveChain {
    std::unique_ptr<test::ChainFixture> fixture;
    zode_test::SeedKeychain keys{std::vector<unsigned char>(32, 0x42)};

    ActiveChain() : fixture(std::make_unique<test::ChainFixture>(test::BeforeActivation().Copy()))
    {
        std::vector<test::SpendableOutput> coins = fixture->SpendableOutputs();
        const test::SpendableOutput coin = *std::max_element(
            coins.begin(), coins.end(), [](const auto& a, const auto& b) { return a.txout.nValue < b.txout.nValue; });
        fixture->Mine({zode_test::MakePegIn({Input(coin)}, 50 * COIN, 1000, keys, fixture->Script()).tx});
    }

    //! `coin` as a peg-in's input, with the fixture's key.
    zode_test::TransparentCoin Input(const test::SpendableOutput& coin) const
    {
        return {coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, fixture->Key()};
    }
};

//! The set-up a benchmark keeps between the calls of its function: Google
//! Benchmark calls it several times to size a run, and building the chain
//! each time would cost far more than the work measured. A process holds one
//! chain state at a time, so the kept set-up is dropped as soon as another
//! benchmark needs a chain state of its own: no benchmark depends on which
//! ran before it.
class KeptSetupBase
{
public:
    virtual ~KeptSetupBase() = default;
};

template <typename Setup>
class KeptSetup : public KeptSetupBase
{
public:
    explicit KeptSetup(std::unique_ptr<Setup> setup) : m_setup(std::move(setup)) {}
    Setup* Get() const { return m_setup.get(); }

private:
    std::unique_ptr<Setup> m_setup;
};

inline std::unique_ptr<KeptSetupBase>& KeptSlot()
{
    static std::unique_ptr<KeptSetupBase> kept;
    return kept;
}

//! Drops the kept set-up first, then checks that no chain state is left in
//! this process; false, after reporting it as the benchmark's error, when
//! one is (a benchmark that did not release its own).
inline bool ChainStateFree(benchmark::State& state)
{
    KeptSlot().reset();
    LOCK(cs_main);
    if (!g_chainman.GetAll().empty()) {
        state.SkipWithError("a chain state outlived the benchmark that made it");
        return false;
    }
    return true;
}

//! A new `Setup` made from `args`, or null after reporting why there is
//! none: a chain state is left in this process, or the set-up threw.
//! First it starts what node start-up starts: the fastest SHA-256 the
//! processor offers, and the key contexts (fixtures and wallets make keys).
template <typename Setup, typename... Args>
std::unique_ptr<Setup> MakeSetup(benchmark::State& state, Args&&... args)
{
    if (!ChainStateFree(state)) return nullptr;
    SHA256AutoDetect();
    BenchEccStart();
    try {
        return std::make_unique<Setup>(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

//! The kept `Setup` (made by MakeSetup and kept when there is none), or
//! null after reporting why it could not be made.
template <typename Setup>
Setup* KeepSetup(benchmark::State& state)
{
    if (const auto* kept = dynamic_cast<const KeptSetup<Setup>*>(KeptSlot().get())) return kept->Get();
    std::unique_ptr<Setup> setup = MakeSetup<Setup>(state);
    if (!setup) return nullptr;
    Setup* const made = setup.get();
    KeptSlot() = std::make_unique<KeptSetup<Setup>>(std::move(setup));
    return made;
}

}  // namespace bench_chain

#endif  // QRV_BENCH_BENCH_CHAIN_H_
