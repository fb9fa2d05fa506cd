// The extension block in the chain: the first extension block, the rules
// that tie the integrating transaction (HogEx) to the extension block and to
// the block's peg-ins, failures while connecting, and reorganisations across
// the activation height with extension-block transactions.

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <mw/crypto/Keys.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/exceptions/FileException.h>
#include <mw/node/CoinsView.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <node/blockstorage.h>
#include <random.h>
#include <shutdown.h>
#include <streams.h>
#include <test/mw/mw_state_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/verify_count.h>
#include <test/util/zode_txs.h>
#include <txdb.h>
#include <undo.h>
#include <validation.h>
#include <validationinterface.h>
#include <zode/zode_node.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test {
void CrashMidFlush(ChainFixture& f);
}

namespace {

using test::ChainFixture;

const std::vector<unsigned char> kSeed(32, 0x42);

// A peg-in of `amount` (kernel fee `fee`) from the fixture's largest coin.
zode_test::ZodeTx PegIn(ChainFixture& fixture, zode_test::SeedKeychain& keys, CAmount amount, CAmount fee = 1000)
{
    const std::vector<test::SpendableOutput> coins = fixture.SpendableOutputs();
    const test::SpendableOutput coin = *std::max_element(coins.begin(), coins.end(), [](const auto& a, const auto& b) {
        return a.txout.nValue < b.txout.nValue;
    });
    zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, fixture.Key()};
    return zode_test::MakePegIn({input}, amount, fee, keys, fixture.Script());
}

class ZodeChain : public ::testing::Test
{
protected:
    ZodeChain() : m_fixture(test::BeforeActivation().Copy()), m_keys(kSeed) {}

    zode_test::ZodeTx PegIn(CAmount amount, CAmount fee = 1000) { return ::PegIn(m_fixture, m_keys, amount, fee); }

    // The first extension block, with one peg-in.
    CBlock FirstBlock(const zode_test::ZodeTx& pegin) { return m_fixture.MakeBlock({pegin.tx}); }

    CBlockIndex* Entry(const CBlock& block)
    {
        LOCK(cs_main);
        return LookupBlockIndex(block.GetHash());
    }

    ChainFixture m_fixture;
    zode_test::SeedKeychain m_keys;
};

// The HogEx of a block, changed by `change`.
void ChangeHogEx(CBlock& block, const std::function<void(CMutableTransaction&)>& change)
{
    CMutableTransaction hogex(*block.vtx.back());
    change(hogex);
    block.vtx.back() = MakeTransactionRef(std::move(hogex));
}

CScript HogAddr(const mw::Hash& hash)
{
    return CScript() << OP_8 << hash.vec();
}

// The hash with its first bit flipped.
mw::Hash Flipped(const mw::Hash& hash)
{
    std::vector<uint8_t> bytes = hash.vec();
    bytes[0] ^= 1;
    return mw::Hash(bytes);
}

// A block's extension block with its header changed by `change`, the HogEx
// committing to the new header.
void ChangeHeader(CBlock& block, const std::function<mw::Header(const mw::Header&)>& change)
{
    const mw::Block::CPtr& old = block.zode_block.m_block;
    auto header = std::make_shared<const mw::Header>(change(*old->GetHeader()));
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, old->GetTxBody()));
    ChangeHogEx(block, [&](CMutableTransaction& hogex) { hogex.vout[0].scriptPubKey = HogAddr(header->GetHash()); });
}

TEST_F(ZodeChain, FirstExtensionBlock)
{
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    const auto block = m_fixture.Mine({pegin.tx});
    ASSERT_EQ(m_fixture.Height(), 432);

    // Coinbase, the peg-in's transparent part, the HogEx last.
    ASSERT_EQ(block->vtx.size(), 3U);
    EXPECT_TRUE(block->vtx[1]->zode_tx.IsNull());
    const CTransaction& hogex = *block->vtx.back();
    EXPECT_TRUE(hogex.IsHogEx());
    // The first HogEx has no previous HogEx to spend: its only input is the
    // block's peg-in output.
    ASSERT_EQ(hogex.vin.size(), 1U);
    EXPECT_EQ(hogex.vin[0].prevout, COutPoint(pegin.tx->GetHash(), 0));
    EXPECT_EQ(hogex.vout[0].nValue, 50 * COIN - 1000);

    LOCK(cs_main);
    const CBlockIndex* tip = ChainActive().Tip();
    EXPECT_TRUE(tip->nStatus & BLOCK_HAVE_ZODE);
    ASSERT_TRUE(tip->zode_header);
    EXPECT_EQ(tip->zode_header->GetHash(), block->zode_block.GetZODEHeader()->GetHash());
    EXPECT_EQ(tip->hogex_hash, hogex.GetHash());
    EXPECT_EQ(tip->zode_amount, 50 * COIN - 1000);
    // The extension block's output is in the chain state.
    for (const mw::Hash& id : pegin.tx->zode_tx.GetOutputIDs()) {
        EXPECT_TRUE(ChainstateActive().CoinsTip().HaveCoin(OutputIndex(id)));
    }
}

// A block read back to be served: its extension block must be the one the
// HogEx commits to, present from activation on and absent before. The
// stored first extension block passes whole, also as the raw bytes a peer
// gets.
TEST_F(ZodeChain, StoredBlockMustMatchItsExtensionHeader)
{
    const auto block = m_fixture.Mine({PegIn(50 * COIN).tx});
    const CBlockIndex* entry = Entry(*block);
    const Consensus::Params& params = m_fixture.Params().GetConsensus();
    CBlock served, before;
    ASSERT_TRUE(ReadBlockForServing(served, entry, params));
    EXPECT_EQ(served.zode_block.GetZODEHeader()->GetHash(), block->zode_block.GetZODEHeader()->GetHash());
    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadRawBlockForServing(raw, entry, m_fixture.Params()));
    ASSERT_TRUE(ReadBlockFromDisk(before, entry->pprev, params));

    struct Case {
        const char* name;
        const CBlockIndex* entry;
        std::function<CBlock()> make;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"intact", entry, [&] { return *block; }, ""},
        {"another extension header", entry,
         [&] {
             CBlock b = *block;
             const mw::Block::CPtr& old = b.zode_block.m_block;
             const mw::Header& h = *old->GetHeader();
             auto header = std::make_shared<const mw::Header>(h.GetHeight() + 1, h.GetOutputRoot(), h.GetKernelRoot(),
                                                              h.GetLeafsetRoot(), h.GetKernelOffset(),
                                                              h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
             b.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, old->GetTxBody()));
             return b;
         },
         "zode-hash-mismatch"},
        {"the extension block dropped", entry,
         [&] {
             CBlock b = *block;
             b.zode_block.SetNull();
             return b;
         },
         "zode-missing"},
        {"the HogEx mark on the peg-in", entry,
         [&] {
             CBlock b = *block;
             CMutableTransaction pegin(*b.vtx[1]);
             pegin.m_hogEx = true;
             b.vtx[1] = MakeTransactionRef(std::move(pegin));
             return b;
         },
         "bad-hogex-position"},
        {"an extension block before activation", entry->pprev,
         [&] {
             CBlock b = before;
             b.zode_block = block->zode_block;
             return b;
         },
         "unexpected-zode-data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockValidationState state;
        EXPECT_EQ(CheckStoredBlock(c.make(), c.entry, params, state), c.reason.empty());
        EXPECT_EQ(state.GetRejectReason(), c.reason);
    }
}

// The body of a stored extension block against the roots its header commits
// to: a byte changed in a kernel or an output, or either dropped, is found,
// in the first extension block (no outputs before it) and in a later one
// (its outputs after the active chain's).
TEST_F(ZodeChain, StoredBodyMustMatchItsHeaderRoots)
{
    const auto first = m_fixture.Mine({PegIn(50 * COIN).tx});
    const auto second = m_fixture.Mine({PegIn(20 * COIN).tx});
    const Consensus::Params& params = m_fixture.Params().GetConsensus();

    // `item` with the byte `from_end` bytes before the end of its byte form
    // changed.
    const auto changed = [](const auto& item, size_t from_end) {
        std::vector<uint8_t> bytes = item.Serialized();
        bytes[bytes.size() - from_end] ^= 0x01;
        return std::decay_t<decltype(item)>::Deserialize(bytes);
    };
    using Change = std::function<void(std::vector<Output>&, std::vector<Kernel>&)>;
    struct Case {
        const char* name;
        Change change;
        bool intact;
    };
    const std::vector<Case> cases{
        {"intact", [](auto&, auto&) {}, true},
        {"a kernel's last byte", [&](auto&, auto& kernels) { kernels.back() = changed(kernels.back(), 1); }, false},
        {"an output's last byte", [&](auto& outputs, auto&) { outputs.back() = changed(outputs.back(), 1); }, false},
        {"a byte of an output's range proof",
         [&](auto& outputs, auto&) { outputs.front() = changed(outputs.front(), 200); }, false},
        {"a kernel dropped", [](auto&, auto& kernels) { kernels.pop_back(); }, false},
        {"an output dropped", [](auto& outputs, auto&) { outputs.pop_back(); }, false},
    };
    for (const auto& stored : {first, second}) {
        const CBlockIndex* entry = Entry(*stored);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at height " + std::to_string(entry->nHeight));
            CBlock block = *stored;
            const mw::Block& zode = *block.zode_block.m_block;
            std::vector<Output> outputs = zode.GetOutputs();
            std::vector<Kernel> kernels = zode.GetKernels();
            c.change(outputs, kernels);
            block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
                zode.GetHeader(), TxBody(zode.GetInputs(), std::move(outputs), std::move(kernels))));
            BlockValidationState state;
            EXPECT_EQ(CheckStoredBlock(block, entry, params, state), c.intact);
            EXPECT_EQ(state.GetRejectReason(), c.intact ? "" : "zode-body-mismatch");
        }
    }
}

// Each rule of the extension block and its integrating transaction
// against a block that breaks only it, the blocks that keep to the rules
// next to them. What no body can make valid (a failure in what the header
// commits to) is failed for good; a body that is not its header's leaves
// the header free for the genuine block.

// The chain a case's block builds on.
enum class Chain {
    // The block is the first extension block, with one peg-in.
    FIRST,
    // The block is the second extension block, with one peg-in (its HogEx
    // spends the first one's).
    SECOND,
    // Two extension blocks in, the seed of wallet A holding a coin of
    // 49.99999 and that of wallet V one of 19.99999.
    WALLETS,
};

// What a case's block is made from.
struct RejectChain {
    ChainFixture& f;
    // Wallet A's seed.
    zode_test::SeedKeychain& keys;
    // FIRST, SECOND: the block's peg-in.
    zode_test::ZodeTx pegin;
    // WALLETS: the wallets' coins.
    mw::Coin a, v;
};

struct ExtensionReject {
    const char* name;
    Chain chain;
    std::function<CBlock(RejectChain&)> make;
    // "" for a block that connects.
    const char* reason;
    BlockValidationResult result;
};

// The block of the chain's peg-in, changed by `mutate` and solved again.
std::function<CBlock(RejectChain&)> Mutated(
    const std::function<void(ChainFixture&, CBlock&, const zode_test::ZodeTx&)>& mutate)
{
    return [mutate](RejectChain& c) {
        CBlock block = c.f.MakeBlock({c.pegin.tx});
        mutate(c.f, block, c.pegin);
        c.f.Finish(block);
        return block;
    };
}

// The block `make` builds, as its miner does (header from body) unless
// said otherwise, with wallet A's seed and the wallets' coins.
std::function<CBlock(RejectChain&)> Spending(
    const std::function<CBlock(ChainFixture&, zode_test::SeedKeychain&, const mw::Coin& a, const mw::Coin& v)>& make)
{
    return [make](RejectChain& c) { return make(c.f, c.keys, c.a, c.v); };
}

// A send of `coin` (spent as its record states it) by the seed of `keys`
// to its own address 2, less a fee of 1000, locked until `lock_height`.
CTransactionRef SendOf(zode_test::SeedKeychain& keys, const mw::Coin& coin,
                       const boost::optional<int32_t>& lock_height = boost::none)
{
    return zode_test::MakeSend({coin}, keys.GetAddress(2), coin.amount - 1000, 1000, keys, lock_height).tx;
}

// The block of `txs`, their extension-block parts as they are.
CBlock AsGiven(ChainFixture& f, const std::vector<CTransactionRef>& txs)
{
    ChainFixture::BlockContents contents;
    contents.txs = txs;
    contents.zode_as_given = true;
    return f.MakeBlock(contents);
}

// `block` with its extension body replaced by that of `tx`, under the same
// header (the HogEx and the block's hash do not change).
void ReplaceBody(CBlock& block, const CTransactionRef& tx)
{
    block.zode_block = ZODE::Block(
        std::make_shared<const mw::Block>(block.zode_block.GetZODEHeader(), tx->zode_tx.m_transaction->GetBody()));
}

// `tx`'s extension part with `inputs` in place of its own.
CTransactionRef WithInputs(const CTransactionRef& tx, std::vector<Input> inputs)
{
    const mw::Transaction& zode = *tx->zode_tx.m_transaction;
    CMutableTransaction mtx(*tx);
    mtx.zode_tx = ZODE::Tx(mw::Transaction::Create(zode.GetKernelOffset(), zode.GetStealthOffset(), std::move(inputs),
                                                   zode.GetOutputs(), zode.GetKernels()));
    return MakeTransactionRef(std::move(mtx));
}

// `in` with one bit of its commitment flipped.
Input CommitmentBitFlipped(const Input& in)
{
    std::vector<uint8_t> bytes = in.GetCommitment().vec();
    bytes[32] ^= 1;
    return Input(in.GetFeatures(), in.GetOutputID(), Commitment(BigInt<33>(bytes)), *in.GetInputPubKey(),
                 in.GetOutputPubKey(), in.GetSignature());
}

// `tx`'s extension part with its kernel, or its first output, changed by
// flipping the byte `from_end` bytes before the end of its byte form (a
// kernel's signature is last; an output's range proof ends 64 bytes before
// its end).
CTransactionRef WithFlipped(const CTransactionRef& tx, bool kernel, size_t from_end)
{
    const mw::Transaction& zode = *tx->zode_tx.m_transaction;
    const auto flip = [&](auto item) {
        std::vector<uint8_t> bytes = item.Serialized();
        bytes[bytes.size() - from_end] ^= 1;
        return decltype(item)::Deserialize(bytes);
    };
    std::vector<Output> outputs = zode.GetOutputs();
    std::vector<Kernel> kernels = zode.GetKernels();
    if (kernel) {
        kernels[0] = flip(kernels[0]);
    } else {
        outputs[0] = flip(outputs[0]);
    }
    CMutableTransaction mtx(*tx);
    mtx.zode_tx = ZODE::Tx(mw::Transaction::Create(zode.GetKernelOffset(), zode.GetStealthOffset(), zode.GetInputs(),
                                                   std::move(outputs), std::move(kernels)));
    return MakeTransactionRef(std::move(mtx));
}

const std::vector<ExtensionReject> kExtensionRejects = {
    {"unexpected_zode_data_on_a_transaction", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx& pegin) { block.vtx[1] = pegin.tx; }),
     "unexpected-zode-data", BlockValidationResult::BLOCK_MUTATED},
    {"zode_missing", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) { block.zode_block.SetNull(); }),
     "zode-missing", BlockValidationResult::BLOCK_MUTATED},
    {"hogex_missing", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [](CMutableTransaction& hogex) { hogex.m_hogEx = false; });
     }),
     "hogex-missing", BlockValidationResult::BLOCK_MUTATED},
    {"bad_hogex_position", Chain::SECOND,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         CMutableTransaction copy(*block.vtx.back());
         copy.vout[0].nValue -= 1;
         block.vtx.insert(block.vtx.begin() + 1, MakeTransactionRef(std::move(copy)));
     }),
     "bad-hogex-position", BlockValidationResult::BLOCK_MUTATED},
    // The HogEx mark is in no id and no root: a copy that carries it on
    // another transaction has the genuine block's hash, which it must not
    // fail (the peg-in rule reads the HogEx by its place, after the mark was
    // found there alone).
    {"hogex_mark_on_the_pegin", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         CMutableTransaction pegin(*block.vtx[1]);
         pegin.m_hogEx = true;
         block.vtx[1] = MakeTransactionRef(std::move(pegin));
     }),
     "bad-hogex-position", BlockValidationResult::BLOCK_MUTATED},
    {"hogex_mark_on_the_coinbase", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         CMutableTransaction coinbase(*block.vtx[0]);
         coinbase.m_hogEx = true;
         block.vtx[0] = MakeTransactionRef(std::move(coinbase));
     }),
     "bad-hogex-position", BlockValidationResult::BLOCK_MUTATED},
    {"bad_tx_unexpected_pegin", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx& pegin) {
         CMutableTransaction coinbase(*block.vtx[0]);
         coinbase.vout.push_back(CTxOut(0, pegin.tx->vout[0].scriptPubKey));
         block.vtx[0] = MakeTransactionRef(std::move(coinbase));
     }),
     "bad-tx-unexpected-pegin", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_hogex", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [](CMutableTransaction& hogex) { hogex.vout[0].scriptPubKey = CScript() << OP_TRUE; });
     }),
     "bad-hogex", BlockValidationResult::BLOCK_CONSENSUS},
    {"zode_hash_mismatch", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [](CMutableTransaction& hogex) {
             hogex.vout[0].scriptPubKey = HogAddr(mw::Hash(std::vector<uint8_t>(32, 0x11)));
         });
     }),
     "zode-hash-mismatch", BlockValidationResult::BLOCK_MUTATED},
    {"zode_height_mismatch", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight() + 1, h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(),
                               h.GetKernelOffset(), h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
         });
     }),
     "zode-height-mismatch", BlockValidationResult::BLOCK_CONSENSUS},
    {"pegin_mismatch", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [](CMutableTransaction& hogex) { hogex.vin[0].prevout.n = 1; });
     }),
     "pegin-mismatch", BlockValidationResult::BLOCK_CONSENSUS},
    {"pegins_missing", Chain::SECOND,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [](CMutableTransaction& hogex) { hogex.vin.resize(1); });
     }),
     "pegins-missing", BlockValidationResult::BLOCK_CONSENSUS},
    {"extra_hogex_input", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         ChangeHogEx(block, [&](CMutableTransaction& hogex) { hogex.vin.emplace_back(COutPoint(block.vtx[0]->GetHash(), 0)); });
     }),
     "extra-hogex-input", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_blk_zode_pegout", Chain::FIRST,
     Mutated([](ChainFixture& f, CBlock& block, const zode_test::ZodeTx&) {
         // A peg-out that the extension block does not make: the kernels
         // are under the header's root, the HogEx under the merkle root.
         ChangeHogEx(block, [&](CMutableTransaction& hogex) { hogex.vout.emplace_back(0, f.Script()); });
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_blk_zode_pegin", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // The peg-in output holds one mottlin less than its kernel takes in
         // (its change one more); the HogEx spends the changed output.
         CMutableTransaction pegin(*block.vtx[1]);
         pegin.vout[0].nValue -= 1;
         pegin.vout[1].nValue += 1;
         block.vtx[1] = MakeTransactionRef(std::move(pegin));
         ChangeHogEx(block, [&](CMutableTransaction& hogex) { hogex.vin[0].prevout.hash = block.vtx[1]->GetHash(); });
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_blk_zode_kernel_count", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // One kernel more than the kernel root holds.
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(),
                               h.GetKernelOffset(), h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels() + 1);
         });
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_blk_zode_weight", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // Outputs of more than the body's weight, under their own header:
         // each weighs 17 (no standard fields); their range proofs are
         // never reached.
         const mw::Block& zode = *block.zode_block.m_block;
         std::vector<Output> outputs = zode.GetOutputs();
         for (size_t i = 0; i <= mw::MAX_BLOCK_WEIGHT / mw::BASE_OUTPUT_WEIGHT; ++i) {
             outputs.push_back(mw_test::MakeOwnedOutput(i).output);
         }
         const mw::Transaction::CPtr heavy = mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {},
                                                                     std::move(outputs), zode.GetKernels());
         const mw::Block::CPtr built = std::make_shared<mw::CoinsViewCache>(WITH_LOCK(
             cs_main, return ChainstateActive().CoinsTip().GetZODEView()))->BuildNextBlock(zode.GetHeight(), {heavy});
         const mw::Header& h = *built->GetHeader();
         ChangeHeader(block, [&](const mw::Header& old) {
             return mw::Header(old.GetHeight(), h.GetOutputRoot(), old.GetKernelRoot(), h.GetLeafsetRoot(),
                               old.GetKernelOffset(), old.GetStealthOffset(), h.GetNumTXOs(), old.GetNumKernels());
         });
         block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(block.zode_block.GetZODEHeader(),
                                                                          built->GetTxBody()));
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    {"invalid_hogex_input", Chain::SECOND,
     Mutated([](ChainFixture& f, CBlock& block, const zode_test::ZodeTx& pegin) {
         // Input 0 spends a real coin that needs no signature, made earlier
         // in the block, but not the previous HogEx's output.
         const CTransactionRef free = f.Spend({{COutPoint(pegin.tx->GetHash(), 1), pegin.tx->vout[1]}},
                                              {CTxOut(pegin.tx->vout[1].nValue, CScript() << OP_TRUE)});
         block.vtx.insert(block.vtx.end() - 1, free);
         ChangeHogEx(block, [&](CMutableTransaction& hogex) { hogex.vin[0].prevout = COutPoint(free->GetHash(), 0); });
     }),
     "invalid-hogex-input", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad_txns_zode_fee_mismatch", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // The HogEx pays one mottlin more than the amounts allow (and the
         // coinbase claims one less, so that the block's fees still add up).
         ChangeHogEx(block, [](CMutableTransaction& hogex) { hogex.vout[0].nValue += 1; });
         CMutableTransaction coinbase(*block.vtx[0]);
         coinbase.vout[0].nValue -= 1;
         block.vtx[0] = MakeTransactionRef(std::move(coinbase));
     }),
     "bad-txns-zode-fee-mismatch", BlockValidationResult::BLOCK_CONSENSUS},
    {"output_root_mismatch", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // An output root that is not the one the outputs make. On the tip
         // the outputs are held to the header on arrival, where a wrong root
         // and outputs swapped under a good header look alike: mutated,
         // never failed for good.
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight(), Flipped(h.GetOutputRoot()), h.GetKernelRoot(), h.GetLeafsetRoot(),
                               h.GetKernelOffset(), h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
         });
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_MUTATED},
    {"zode_connect_failed", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // A leaf-set root that is not the one the spends make. The header
         // does not cover the spends: a wrong root and spends swapped under
         // a good header look alike, mutated, never failed for good.
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), Flipped(h.GetLeafsetRoot()),
                               h.GetKernelOffset(), h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
         });
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_MUTATED},
    {"zode_connect_failed_by_the_kernel_sums", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // A kernel offset the kernels do not sum to: the header's own body
         // breaks a rule, which fails the block for good.
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(),
                               BlindingFactor(SecretKey::Random()), h.GetStealthOffset(), h.GetNumTXOs(),
                               h.GetNumKernels());
         });
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_CONSENSUS},
    {"stealth_sums", Chain::FIRST,
     Mutated([](ChainFixture&, CBlock& block, const zode_test::ZodeTx&) {
         // A stealth offset the keys do not sum to: the sums take the
         // inputs' keys, which the header does not commit to.
         ChangeHeader(block, [](const mw::Header& h) {
             return mw::Header(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(),
                               h.GetKernelOffset(), BlindingFactor(SecretKey::Random()), h.GetNumTXOs(),
                               h.GetNumKernels());
         });
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_MUTATED},
    // Body checks on what the header commits to, the block built from the
    // body: a kernel's signature, an output's range proof (the outputs are
    // the header's on the tip's accumulator).
    {"kernel_signature", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {WithFlipped(SendOf(keys, a), true, 1)});
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    {"output_range_proof", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {WithFlipped(SendOf(keys, a), false, 65)});
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_CONSENSUS},
    // One coin spent twice in one body, under the header of one spend.
    {"a_coin_spent_twice", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         const CTransactionRef tx = SendOf(keys, a);
         CBlock block = AsGiven(f, {tx});
         const Input& input = tx->zode_tx.m_transaction->GetInputs()[0];
         ReplaceBody(block, WithInputs(tx, {input, input}));
         return block;
     }),
     "bad-blk-zode", BlockValidationResult::BLOCK_MUTATED},
    // Extension inputs against the coins they spend, kernel lock heights.
    {"honest", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {SendOf(keys, a)});
     }),
     "", BlockValidationResult::BLOCK_RESULT_UNSET},
    // A's coin stated as 1,000,000 QRV, the sums balanced with that.
    {"inflation", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, mw::Coin a, const mw::Coin&) {
         a.amount = 1000000 * COIN;
         return AsGiven(f, {SendOf(keys, a)});
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_CONSENSUS},
    // V's coin with its commitment, but A's key and signature (the record
    // without V's spend key and address, A's seed makes a key of its own):
    // a body with V's key could still make the header valid.
    {"theft", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin&, mw::Coin v) {
         v.spend_key = boost::none;
         v.address = boost::none;
         return AsGiven(f, {SendOf(keys, v)});
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_MUTATED},
    {"theft_and_inflation", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin&, mw::Coin v) {
         v.spend_key = boost::none;
         v.address = boost::none;
         v.amount = 1000000 * COIN;
         return AsGiven(f, {SendOf(keys, v)});
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_CONSENSUS},
    // The miner's own block spends an output that never existed, the sums
    // balanced with its commitment; the header's leaf set has no such spend.
    {"spends_an_output_that_never_existed", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         mw::Coin none = a;
         none.output_id = mw::Hash(std::vector<uint8_t>(32, 0x77));
         none.blind = boost::none;
         none.shared_secret = SecretKey::Random();
         const CTransactionRef tx = zode_test::MakeSend({a, none}, keys.GetAddress(2), 2 * a.amount - 1000, 1000, keys).tx;
         std::vector<Input> real;
         for (const Input& input : tx->zode_tx.m_transaction->GetInputs()) {
             if (input.GetOutputID() == a.output_id) real.push_back(input);
         }
         CBlock block = AsGiven(f, {WithInputs(tx, real)});
         ReplaceBody(block, tx);
         return block;
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_CONSENSUS},
    // Someone adds an input to an honest body: an id that does not exist,
    // its input key its output key, so the stealth sums do not move.
    {"input_added_to_an_honest_body", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         const CTransactionRef tx = SendOf(keys, a);
         CBlock block = AsGiven(f, {tx});
         std::vector<Input> inputs = tx->zode_tx.m_transaction->GetInputs();
         const SecretKey key = SecretKey::Random();
         inputs.push_back(Input::Create(mw::Hash(std::vector<uint8_t>(32, 0x66)), Commitment::Random(), key, key));
         ReplaceBody(block, WithInputs(tx, inputs));
         return block;
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_MUTATED},
    // One bit of an honest input's commitment flipped on the way.
    {"honest_input_with_a_bit_flipped", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         const CTransactionRef tx = SendOf(keys, a);
         CBlock block = AsGiven(f, {tx});
         ReplaceBody(block, WithInputs(tx, {CommitmentBitFlipped(tx->zode_tx.m_transaction->GetInputs()[0])}));
         return block;
     }),
     "zode-connect-failed", BlockValidationResult::BLOCK_MUTATED},
    // Kernel lock heights: the block's own height may carry the kernel.
    {"lock_height_of_the_block", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {SendOf(keys, a, f.Height() + 1)});
     }),
     "", BlockValidationResult::BLOCK_RESULT_UNSET},
    {"lock_height_above_the_block", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {SendOf(keys, a, f.Height() + 2)});
     }),
     "bad-txns-nonfinal", BlockValidationResult::BLOCK_CONSENSUS},
    {"lock_height_1000000", Chain::WALLETS,
     Spending([](ChainFixture& f, auto& keys, const mw::Coin& a, const mw::Coin&) {
         return AsGiven(f, {SendOf(keys, a, 1000000)});
     }),
     "bad-txns-nonfinal", BlockValidationResult::BLOCK_CONSENSUS},
    // Kernels stating amounts beyond all money, under the header's kernel
    // root: one fee of MAX_MONEY + 1; two of 4e18 in one transaction; two
    // transactions of one such kernel each (each in range alone). No sum of
    // them may be taken, and none may leave validation as an exception.
    {"a_kernel_fee_beyond_all_money", Chain::SECOND,
     [](RejectChain& c) { return AsGiven(c.f, {zode_test::MakeFeeKernels({MAX_MONEY + 1}).tx}); },
     "bad-blk-zode-amounts", BlockValidationResult::BLOCK_CONSENSUS},
    {"kernel_fees_adding_up_beyond_all_money", Chain::SECOND,
     [](RejectChain& c) {
         return AsGiven(c.f, {zode_test::MakeFeeKernels({4000000000000000000, 4000000000000000000}).tx});
     },
     "bad-blk-zode-amounts", BlockValidationResult::BLOCK_CONSENSUS},
    {"fees_of_two_transactions_adding_up_beyond_all_money", Chain::SECOND,
     [](RejectChain& c) {
         return AsGiven(c.f, {zode_test::MakeFeeKernels({4000000000000000000}).tx,
                              zode_test::MakeFeeKernels({4000000000000000000}).tx});
     },
     "bad-blk-zode-amounts", BlockValidationResult::BLOCK_CONSENSUS},
    // The same kernels in a body that is not the header's: nothing is known
    // of the header's kernels.
    {"a_kernel_fee_beyond_all_money_not_under_the_kernel_root", Chain::SECOND,
     [](RejectChain& c) {
         CBlock block = AsGiven(c.f, {zode_test::MakeFeeKernels({1000}).tx});
         ReplaceBody(block, zode_test::MakeFeeKernels({1000, MAX_MONEY + 1}).tx);
         return block;
     },
     "bad-blk-zode", BlockValidationResult::BLOCK_MUTATED},
};

void PrintTo(const ExtensionReject& c, std::ostream* os) { *os << c.name; }

class ExtensionRejects : public ZodeChain, public ::testing::WithParamInterface<ExtensionReject>
{
};

TEST_P(ExtensionRejects, ReasonResultAndMark)
{
    const ExtensionReject& c = GetParam();
    RejectChain chain{m_fixture, m_keys, {}, {}, {}};
    switch (c.chain) {
    case Chain::FIRST:
        chain.pegin = PegIn(50 * COIN);
        break;
    case Chain::SECOND:
        m_fixture.Mine({PegIn(50 * COIN).tx});
        chain.pegin = PegIn(20 * COIN);
        break;
    case Chain::WALLETS: {
        zode_test::SeedKeychain keys_v(std::vector<unsigned char>(32, 0x56));
        const zode_test::ZodeTx pegin_a = PegIn(50 * COIN);
        m_fixture.Mine({pegin_a.tx});
        const zode_test::ZodeTx pegin_v = ::PegIn(m_fixture, keys_v, 20 * COIN);
        m_fixture.Mine({pegin_v.tx});
        ASSERT_EQ(pegin_a.coins.size(), 1U);
        ASSERT_EQ(pegin_v.coins.size(), 1U);
        chain.a = pegin_a.coins[0];
        chain.v = pegin_v.coins[0];
        break;
    }
    }
    const CBlockIndex* tip = m_fixture.Tip();
    const CBlock block = c.make(chain);

    const BlockValidationState state = m_fixture.Submit(block);
    if (*c.reason == '\0') {
        EXPECT_TRUE(state.IsValid()) << state.ToString();
        EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), block.GetHash());
        return;
    }
    EXPECT_TRUE(state.IsInvalid()) << state.ToString();
    EXPECT_EQ(state.GetRejectReason(), c.reason) << state.ToString();
    EXPECT_EQ(state.GetResult(), c.result) << state.ToString();
    EXPECT_EQ(m_fixture.Tip(), tip);
    // What the block commits to marks it failed for good; a mutated block
    // leaves its header free for the genuine block.
    const CBlockIndex* entry = Entry(block);
    ASSERT_TRUE(entry != nullptr || c.result == BlockValidationResult::BLOCK_MUTATED);
    if (entry) {
        LOCK(cs_main);
        EXPECT_EQ((entry->nStatus & BLOCK_FAILED_VALID) != 0, c.result != BlockValidationResult::BLOCK_MUTATED);
    }
    // The chain goes on: the genuine block of the peg-in, or an empty one.
    m_fixture.Mine(chain.pegin.tx ? std::vector<CTransactionRef>{chain.pegin.tx} : std::vector<CTransactionRef>{});
    EXPECT_EQ(m_fixture.Height(), tip->nHeight + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtensionRejects, ::testing::ValuesIn(kExtensionRejects),
                         [](const ::testing::TestParamInfo<ExtensionReject>& info) { return std::string(info.param.name); });

// Start-up verification from level 3 on holds every extension input of a
// stored block to the coin its undo record says it spent: a chain
// connected before inputs were held to their coins may hold one that is
// not.
TEST_F(ZodeChain, VerificationHoldsInputsToTheCoinsTheySpent)
{
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    ASSERT_EQ(pegin.coins.size(), 1U);
    const CTransactionRef send = SendOf(m_keys, pegin.coins[0]);
    const auto block = m_fixture.Mine({send});
    CBlockUndo undo;
    {
        LOCK(cs_main);
        ASSERT_TRUE(UndoReadFromDisk(undo, Entry(*block)));
        EXPECT_TRUE(CVerifyDB().VerifyDB(m_fixture.Params(), &ChainstateActive().CoinsTip(), 3, 6));
    }
    ASSERT_TRUE(undo.mwundo);
    EXPECT_TRUE(ZODE::Node::InputsStateTheirCoins(*block, *undo.mwundo));

    const Input& input = send->zode_tx.m_transaction->GetInputs()[0];
    CBlock changed = *block;
    ReplaceBody(changed, WithInputs(send, {CommitmentBitFlipped(input)}));
    EXPECT_FALSE(ZODE::Node::InputsStateTheirCoins(changed, *undo.mwundo)) << "another commitment";
    ReplaceBody(changed, WithInputs(send, {input, input}));
    EXPECT_FALSE(ZODE::Node::InputsStateTheirCoins(changed, *undo.mwundo)) << "another number of inputs";
}

// Before activation a block may carry no extension block.
TEST_F(ZodeChain, ExtensionBlockBeforeActivation)
{
    // An extension block and HogEx made for block 432, moved onto a block
    // 431, which comes before activation.
    const CBlock with_extension = m_fixture.MakeBlock({PegIn(COIN).tx});
    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlock(state, m_fixture.Params(), m_fixture.Tip()));
    CBlock early = m_fixture.MakeBlock();
    early.zode_block = with_extension.zode_block;
    early.vtx.push_back(with_extension.vtx.back());
    m_fixture.Finish(early);

    const BlockValidationState refused = m_fixture.Submit(early);
    EXPECT_EQ(refused.GetRejectReason(), "unexpected-zode-data");
    EXPECT_EQ(refused.GetResult(), BlockValidationResult::BLOCK_MUTATED);
}

// Before activation no transaction is the HogEx, whatever mark a copy of the
// block carries: the mark is in no id, so such a copy has the genuine block's
// hash and is refused as not the block, and no output becomes a peg-out.
TEST_F(ZodeChain, HogExMarkBeforeActivation)
{
    // Block 431 again, before activation, its last transaction one of two
    // outputs.
    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlock(state, m_fixture.Params(), m_fixture.Tip()));
    const test::SpendableOutput coin = m_fixture.SpendableOutputs().at(0);
    const CAmount half = coin.txout.nValue / 2;
    const CTransactionRef tx =
        m_fixture.Spend({coin}, {CTxOut(half, m_fixture.Script()), CTxOut(half - 1000, m_fixture.Script())});
    const CBlock genuine = m_fixture.MakeBlock({tx});

    // The copy a peer sends: the last transaction with the extension flag
    // and an empty slot, which reads as the HogEx mark.
    CBlock marked = genuine;
    CMutableTransaction mtx(*tx);
    mtx.m_hogEx = true;
    marked.vtx.back() = MakeTransactionRef(std::move(mtx));
    CDataStream wire(SER_NETWORK, PROTOCOL_VERSION);
    wire << marked;
    CBlock copy;
    wire >> copy;
    ASSERT_TRUE(copy.vtx.back()->IsHogEx());
    ASSERT_TRUE(copy.zode_block.IsNull());
    ASSERT_EQ(copy.GetHash(), genuine.GetHash());

    const BlockValidationState refused = m_fixture.Submit(copy);
    EXPECT_EQ(refused.GetRejectReason(), "unexpected-zode-data") << refused.ToString();
    EXPECT_EQ(refused.GetResult(), BlockValidationResult::BLOCK_MUTATED);
    {
        LOCK(cs_main);
        const CBlockIndex* entry = Entry(genuine);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA), 0U);
    }

    const BlockValidationState accepted = m_fixture.Submit(genuine);
    ASSERT_TRUE(accepted.IsValid()) << accepted.ToString();
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), genuine.GetHash());
    LOCK(cs_main);
    const Coin& second = ChainstateActive().CoinsTip().AccessCoin(COutPoint(tx->GetHash(), 1));
    ASSERT_FALSE(second.IsSpent());
    EXPECT_FALSE(second.IsPegout());
}

// The stored extension-block state with every output lookup, or every read
// of the output accumulator's stored hashes, failing as a file read would.
class FailingReads final : public mw::ICoinsView
{
public:
    FailingReads(mw::ICoinsView::Ptr real, bool accumulator)
        : mw::ICoinsView(real->GetBestHeader(), real->GetDatabase()),
          m_real(std::move(real)),
          m_accumulator(accumulator ? std::make_shared<FailingHashes>(m_real->GetOutputPMMR(), m_failed) : nullptr)
    {
    }

    bool IsCache() const override { return false; }
    UTXO::CPtr GetUTXO(const mw::Hash& output_id) const override
    {
        if (m_accumulator) return m_real->GetUTXO(output_id);
        ++m_failed;
        throw FileException("Failed to read file: injected", "GetUTXO");
    }
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& batch, const mw::CoinsViewUpdates& updates,
                    const mw::Header::CPtr& header) override
    {
        m_real->WriteBatch(batch, updates, header);
    }
    ILeafSet::Ptr GetLeafSet() const override { return m_real->GetLeafSet(); }
    IMMR::Ptr GetOutputPMMR() const override { return m_accumulator ? m_accumulator : m_real->GetOutputPMMR(); }
    bool HasCoinInCache(const mw::Hash&) const override { return false; }
    void Compact() const override { m_real->Compact(); }

    int Failed() const { return m_failed; }

private:
    class FailingHashes final : public IMMR
    {
    public:
        FailingHashes(IMMR::Ptr real, std::atomic<int>& failed) : m_real(std::move(real)), m_failed(failed) {}

        mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) override { return m_real->AddLeaf(leaf); }
        mmr::Leaf GetLeaf(const mmr::LeafIndex& leafIdx) const override { return m_real->GetLeaf(leafIdx); }
        mw::Hash GetHash(const mmr::Index&) const override
        {
            ++m_failed;
            throw FileException("Failed to read file: injected", "GetHash");
        }
        mmr::LeafIndex GetNextLeafIdx() const override { return m_real->GetNextLeafIdx(); }
        uint64_t GetNumLeaves() const override { return m_real->GetNumLeaves(); }
        void Rewind(uint64_t numLeaves) override { m_real->Rewind(numLeaves); }
        void BatchWrite(uint32_t index, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                        const std::unique_ptr<mw::DBBatch>& pBatch) override
        {
            m_real->BatchWrite(index, firstLeafIdx, leaves, pBatch);
        }

    private:
        IMMR::Ptr m_real;
        std::atomic<int>& m_failed;
    };

    mw::ICoinsView::Ptr m_real;
    mutable std::atomic<int> m_failed{0};
    IMMR::Ptr m_accumulator;
};

// A storage failure while the extension block is checked (its outputs
// against the tip's accumulator) or applied, on arrival or when a stored
// block is connected, says nothing about the block: the node stops, the
// block stays unmarked and connects later.
TEST_F(ZodeChain, StorageFaultWhileCheckingOrApplyingAborts)
{
    // The second extension block spends the first one's output.
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(5), 10 * COIN, 2000, m_keys);
    const CBlock block = m_fixture.MakeBlock({send.tx});
    const CBlockIndex* tip = m_fixture.Tip();
    m_fixture.Chainstate().ForceFlushStateToDisk();
    const mw::ICoinsView::Ptr real = WITH_LOCK(cs_main, return m_fixture.Chainstate().CoinsDB().GetZODEView());
    // Puts `view` under the chain state's coin cache.
    const auto use = [&](const mw::ICoinsView::Ptr& view) {
        LOCK(cs_main);
        CChainState& chainstate = m_fixture.Chainstate();
        chainstate.CoinsDB().SetZODEView(view);
        chainstate.InitCoinsCache(chainstate.m_coinstip_cache_size_bytes);
    };

    for (const bool accumulator : {true, false}) {
        SCOPED_TRACE(accumulator ? "checking" : "applying");
        const auto failing = std::make_shared<FailingReads>(real, accumulator);
        use(failing);
        const BlockValidationState state = m_fixture.Submit(block);
        EXPECT_GT(failing->Failed(), 0);
        EXPECT_TRUE(state.IsError()) << state.ToString();
        EXPECT_TRUE(ShutdownRequested());
        AbortShutdown();
        EXPECT_EQ(m_fixture.Tip(), tip);
        const CBlockIndex* entry = Entry(block);
        ASSERT_TRUE(entry);
        LOCK(cs_main);
        EXPECT_FALSE(entry->nStatus & BLOCK_FAILED_MASK);
        // On the tip both run on arrival: the block is not stored.
        EXPECT_FALSE(entry->nStatus & BLOCK_HAVE_DATA);
    }

    // Stored before the fault, the block meets it when it is connected.
    use(real);
    {
        LOCK(cs_main);
        BlockValidationState state;
        ASSERT_TRUE(m_fixture.Chainstate().AcceptBlock(std::make_shared<const CBlock>(block), state,
                                                       m_fixture.Params(), nullptr, /*fRequested=*/true, nullptr,
                                                       nullptr))
            << state.ToString();
    }
    const auto failing = std::make_shared<FailingReads>(real, /*accumulator=*/false);
    use(failing);
    BlockValidationState connect;
    EXPECT_FALSE(ActivateBestChain(connect, m_fixture.Params()));
    EXPECT_GT(failing->Failed(), 0);
    EXPECT_TRUE(connect.IsError()) << connect.ToString();
    EXPECT_TRUE(ShutdownRequested());
    AbortShutdown();
    EXPECT_EQ(m_fixture.Tip(), tip);
    EXPECT_EQ(WITH_LOCK(cs_main, return Entry(block)->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA)),
              BLOCK_HAVE_DATA);

    use(real);
    BlockValidationState retry;
    ASSERT_TRUE(ActivateBestChain(retry, m_fixture.Params()));
    EXPECT_EQ(m_fixture.Tip(), Entry(block));
}

// The transaction-level rule: the peg-in outputs against the peg-in kernels.
TEST_F(ZodeChain, TransactionPegInRules)
{
    const zode_test::ZodeTx pegin = PegIn(5 * COIN);
    TxValidationState ok;
    EXPECT_TRUE(ZODE::Node::CheckTransaction(*pegin.tx, ok));

    struct Case {
        const char* reason;
        TxValidationResult result;
        std::function<void(CMutableTransaction&)> mutate;
    };
    const std::vector<Case> cases = {
        {"duplicate-tx-pegins", TxValidationResult::TX_RECENT_CONSENSUS_CHANGE,
         [](CMutableTransaction& tx) { tx.vout.push_back(tx.vout[0]); }},
        {"pegin-count-mismatch", TxValidationResult::TX_WITNESS_MUTATED,
         [](CMutableTransaction& tx) { tx.zode_tx.SetNull(); }},
        {"pegin-mismatch", TxValidationResult::TX_WITNESS_MUTATED,
         [](CMutableTransaction& tx) { tx.vout[0].nValue -= 1; }},
        {"pegin-count-mismatch", TxValidationResult::TX_WITNESS_MUTATED,
         [](CMutableTransaction& tx) { tx.vout.erase(tx.vout.begin()); }},
    };
    for (const Case& c : cases) {
        CMutableTransaction tx(*pegin.tx);
        c.mutate(tx);
        TxValidationState state;
        EXPECT_FALSE(ZODE::Node::CheckTransaction(CTransaction(tx), state)) << c.reason;
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        EXPECT_EQ(state.GetResult(), c.result) << c.reason;
        EXPECT_EQ(state.GetDebugMessage(), "");
    }

    // An extension part that fails its own checks: a send's body with an
    // output twice (its structure, checked with the peg-ins), and with an
    // output missing (its sums, checked with the proofs, last).
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(3), COIN, 1000, m_keys);
    const mw::Transaction& good = *send.tx->zode_tx.m_transaction;
    const auto with_outputs = [&](std::vector<Output> outputs) {
        CMutableTransaction tx(*send.tx);
        tx.zode_tx = ZODE::Tx(std::make_shared<const mw::Transaction>(
            good.GetKernelOffset(), good.GetStealthOffset(), TxBody(good.GetInputs(), outputs, good.GetKernels())));
        return CTransaction(tx);
    };
    std::vector<Output> twice = good.GetOutputs(), missing = good.GetOutputs();
    twice.insert(twice.begin(), twice.front());
    missing.pop_back();
    TxValidationState state;
    EXPECT_FALSE(ZODE::Node::CheckTransaction(with_outputs(twice), state));
    EXPECT_EQ(state.GetRejectReason(), "bad-zode-txn");
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_WITNESS_MUTATED);

    const CTransaction unbalanced = with_outputs(missing);
    TxValidationState cheap, costly;
    EXPECT_TRUE(ZODE::Node::CheckTransaction(unbalanced, cheap));
    EXPECT_FALSE(ZODE::Node::VerifyTransaction(unbalanced, costly));
    EXPECT_EQ(costly.GetRejectReason(), "bad-zode-txn");
    EXPECT_EQ(costly.GetResult(), TxValidationResult::TX_WITNESS_MUTATED);
    TxValidationState verified;
    EXPECT_TRUE(ZODE::Node::VerifyTransaction(*send.tx, verified));
}

// An extension body that is not the one its header commits to (an output of
// the block's send swapped for one of another send of the same coin, so
// that kernels, counts and peg-ins are as the header states) is refused on
// arrival as mutated, before any signature or range proof is verified; the
// genuine block connects after it.
TEST_F(ZodeChain, SwappedOutputIsRefusedBeforeAnyProof)
{
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(3), COIN, 10000, m_keys);
    const zode_test::ZodeTx other = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(4), COIN, 10000, m_keys);
    const CBlock block = m_fixture.MakeBlock({send.tx});
    const mw::Block::CPtr& genuine = block.zode_block.m_block;
    std::vector<Output> outputs = genuine->GetOutputs();
    outputs[0] = other.tx->zode_tx.m_transaction->GetOutputs()[0];
    std::sort(outputs.begin(), outputs.end(), OutputSort);
    CBlock swapped = block;
    swapped.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
        genuine->GetHeader(), TxBody(genuine->GetInputs(), outputs, genuine->GetKernels())));

    const CBlockIndex* tip = m_fixture.Tip();
    {
        const test::VerifyCount count;
        const BlockValidationState state = m_fixture.Submit(swapped);
        EXPECT_EQ(state.GetRejectReason(), "bad-blk-zode") << state.ToString();
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
    }
    EXPECT_EQ(m_fixture.Tip(), tip);

    const test::VerifyCount count;
    EXPECT_TRUE(m_fixture.Submit(block).IsValid());
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), block.GetHash());
    EXPECT_GT(count.RangeProofs(), 0u);
}

// `block` with its extension body replaced by `body`, under the same header.
CBlock WithBody(const CBlock& block, TxBody body)
{
    CBlock swapped = block;
    swapped.zode_block =
        ZODE::Block(std::make_shared<const mw::Block>(block.zode_block.GetZODEHeader(), std::move(body)));
    return swapped;
}

// `input` stating `commitment` as the commitment of the output it spends;
// the signature does not cover it.
Input Stating(const Input& input, Commitment commitment)
{
    return Input(input.GetFeatures(), input.GetOutputID(), std::move(commitment), *input.GetInputPubKey(),
                 input.GetOutputPubKey(), input.GetSignature());
}

// The state validation reports for one block, whichever block's arrival
// makes it connect.
class CheckedState final : public CValidationInterface
{
public:
    explicit CheckedState(const uint256& hash) : m_hash(hash) {}
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        if (block.GetHash() == m_hash) m_state = state;
    }
    const BlockValidationState& State() const { return m_state; }

private:
    const uint256 m_hash;
    BlockValidationState m_state;
};

// A body that is not the header's but passes every check a block meets
// before it is stored, when the block does not build on the tip: only
// connecting it tells it apart. Anyone can put one under a real header. It
// is then mutated, as it is when found on arrival: the header stays free,
// and the data is dropped so that the genuine block is taken when it comes.
// Here a node catching up gets the blocks out of order: the block above, the
// swapped body, the block below, and at last the genuine block.
TEST(ZodeCatchUp, BodyNotItsHeadersFoundWhenConnectingLeavesTheHeaderFree)
{
    zode_test::SeedKeychain keys(kSeed);
    // The first extension block with a peg-in, an empty block, a block with
    // a send of the peg-in's coin, an empty block.
    std::vector<CBlock> chain;
    {
        ChainFixture builder(test::BeforeActivation().Copy());
        const zode_test::ZodeTx pegin = PegIn(builder, keys, 50 * COIN);
        chain.push_back(*builder.Mine({pegin.tx}));
        chain.push_back(*builder.Mine());
        chain.push_back(*builder.Mine({zode_test::MakeSend(pegin.coins, keys.GetAddress(3), COIN, 10000, keys).tx}));
        chain.push_back(*builder.Mine());
    }
    const CBlock& genuine = chain[2];
    const TxBody& body = genuine.zode_block.m_block->GetTxBody();
    ASSERT_EQ(body.GetInputs().size(), 1u);
    const Input& input = body.GetInputs()[0];

    // An output of the sender's own, spent in the same block: sums, stealth
    // sums and signatures hold; the output root does not.
    const SecretKey sender_key = SecretKey::Random(), input_key = SecretKey::Random();
    const Output own = Output::Create(nullptr, sender_key, keys.GetAddress(9), COIN);
    std::vector<Input> inputs = body.GetInputs();
    std::vector<Output> outputs = body.GetOutputs();
    inputs.push_back(Input::Create(own.GetOutputID(), own.GetCommitment(), input_key,
                                   SecretKeys::From(sender_key).Add(input_key).Total()));
    outputs.push_back(own);
    std::sort(inputs.begin(), inputs.end(), InputSort);
    std::sort(outputs.begin(), outputs.end(), OutputSort);

    std::vector<uint8_t> negated = input.GetCommitment().vec();
    negated[0] ^= 1;  // 0x08 and 0x09: the same x, the other point
    // Each case then goes on as it is, or through a restart or a kill: the
    // dropped data stays dropped, and the genuine block is still taken.
    using Stop = void (ChainFixture::*)(const std::vector<std::string>&);
    const struct {
        const char* name;
        TxBody body;
        Stop then;
    } cases[] = {
        {"an input stating another commitment",
         TxBody({Stating(input, Commitment(BigInt<33>(negated)))}, body.GetOutputs(), body.GetKernels()), nullptr},
        {"an input stating no point at all, then a restart",
         TxBody({Stating(input, Commitment(BigInt<33>(std::vector<uint8_t>(33, 2))))}, body.GetOutputs(),
                body.GetKernels()),
         &ChainFixture::Restart},
        {"an output added and spent, then a kill", TxBody(inputs, outputs, body.GetKernels()), &ChainFixture::Crash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainFixture::Options options = test::BeforeActivation().Copy();
        options.check_block_index = true;
        ChainFixture f(options);
        ASSERT_TRUE(f.Submit(chain[0]).IsValid());
        BlockValidationState headers;
        ASSERT_TRUE(f.Chainman().ProcessNewBlockHeaders({chain[1], chain[2], chain[3]}, headers, f.Params()));
        ASSERT_TRUE(f.Submit(chain[3]).IsValid());
        ASSERT_TRUE(f.Submit(WithBody(genuine, c.body)).IsValid());

        const auto checked = std::make_shared<CheckedState>(genuine.GetHash());
        RegisterSharedValidationInterface(checked);
        EXPECT_TRUE(f.Submit(chain[1]).IsValid());
        UnregisterSharedValidationInterface(checked);
        const BlockValidationState& state = checked->State();
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED) << state.ToString();
        EXPECT_EQ(state.GetRejectReason(), "zode-connect-failed");
        EXPECT_FALSE(ShutdownRequested());
        AbortShutdown();
        const auto expect_waiting = [&] {
            EXPECT_EQ(f.Tip()->GetBlockHash(), chain[1].GetHash());
            LOCK(cs_main);
            const CBlockIndex* entry = LookupBlockIndex(genuine.GetHash());
            const CBlockIndex* above = LookupBlockIndex(chain[3].GetHash());
            ASSERT_TRUE(entry != nullptr && above != nullptr);
            EXPECT_FALSE(entry->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA));
            // The block above keeps its data and waits for it again.
            EXPECT_FALSE(above->nStatus & BLOCK_FAILED_MASK);
            EXPECT_TRUE(above->nStatus & BLOCK_HAVE_DATA);
            EXPECT_FALSE(above->HaveTxsDownloaded());
        };
        expect_waiting();
        if (c.then != nullptr) {
            (f.*c.then)({});
            EXPECT_FALSE(ShutdownRequested());
            expect_waiting();
        }

        EXPECT_TRUE(f.Submit(genuine).IsValid());
        EXPECT_EQ(f.Tip()->GetBlockHash(), chain[3].GetHash());
    }
}

// Stores `block` as a node that did not yet check its kernels on arrival
// would have stored it: its header, its data and its transaction count, no
// contextual check. Connecting it is left to activation.
void StoreUnchecked(const CBlock& block)
{
    LOCK(cs_main);
    BlockValidationState state;
    CBlockIndex* pindex = nullptr;
    ASSERT_TRUE(ChainstateActive().m_blockman.AcceptBlockHeader(block, state, Params(), &pindex)) << state.ToString();
    const FlatFilePos pos = SaveBlockToDisk(block, pindex->nHeight, Params(), nullptr);
    ASSERT_FALSE(pos.IsNull());
    ChainstateActive().ReceivedBlockTransactions(block, pindex, pos, Params().GetConsensus());
}

// A block stored before its kernels were checked on arrival meets the same
// kernel rules when it is connected: a lock height above the block's, a
// kernel fee beyond all money, kernel fees adding up beyond it. Each is
// refused with its reason and failed for good, on the tip, and on a branch
// whose child makes it the better chain: the reorganisation then goes back
// to the chain it left; and at start-up. No exception leaves validation,
// and the node goes on.
TEST_F(ZodeChain, StoredBlocksMeetTheKernelRulesWhenConnected)
{
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    const mw::Coin coin = pegin.coins.at(0);
    const struct {
        const char* name;
        std::function<CTransactionRef(int tip_height)> tx;
        const char* reason;
    } cases[] = {
        {"a lock height above the block's",
         [&](int tip_height) { return SendOf(m_keys, coin, tip_height + 2); }, "bad-txns-nonfinal"},
        {"a kernel fee beyond all money", [](int) { return zode_test::MakeFeeKernels({MAX_MONEY + 1}).tx; },
         "bad-blk-zode-amounts"},
        {"kernel fees adding up beyond all money",
         [](int) { return zode_test::MakeFeeKernels({4000000000000000000, 4000000000000000000}).tx; },
         "bad-blk-zode-amounts"},
    };
    for (const auto& c : cases) {
        for (const bool branch : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (branch ? ", on a branch" : ", on the tip"));
            const CBlock block = AsGiven(m_fixture, {c.tx(m_fixture.Height())});
            CBlock child;
            if (branch) {
                m_fixture.Mine();
                child = m_fixture.MakeChild(block);
            }
            const uint256 tip = m_fixture.Tip()->GetBlockHash();

            const auto checked = std::make_shared<CheckedState>(block.GetHash());
            RegisterSharedValidationInterface(checked);
            StoreUnchecked(block);
            if (branch) {
                EXPECT_TRUE(m_fixture.Submit(child).IsValid());
            } else {
                BlockValidationState state;
                EXPECT_TRUE(ActivateBestChain(state, Params())) << state.ToString();
                m_fixture.SyncEvents();
            }
            UnregisterSharedValidationInterface(checked);

            const BlockValidationState& state = checked->State();
            EXPECT_EQ(state.GetRejectReason(), c.reason) << state.ToString();
            EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONSENSUS);
            EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), tip);
            EXPECT_FALSE(ShutdownRequested());
            LOCK(cs_main);
            EXPECT_TRUE(Entry(block)->nStatus & BLOCK_FAILED_VALID);
            if (branch) {
                EXPECT_TRUE(Entry(child)->nStatus & BLOCK_FAILED_MASK);
            }
        }
    }

    // Stored, then met at start-up, where the node connects what its index
    // holds (a plain start, -reindex-chainstate): refused the same way, and
    // the node starts.
    const CBlock stored = AsGiven(m_fixture, {zode_test::MakeFeeKernels({MAX_MONEY + 1}).tx});
    const uint256 tip = m_fixture.Tip()->GetBlockHash();
    StoreUnchecked(stored);
    m_fixture.Restart();
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), tip);
    EXPECT_TRUE(WITH_LOCK(cs_main, return Entry(stored)->nStatus & BLOCK_FAILED_VALID));
    m_fixture.Mine();
}

// A peg-out coin put back by a disconnection keeps its flag and with it the
// six-block maturity, also through a restart.
TEST_F(ZodeChain, RestoredPegOutKeepsItsMaturity)
{
    const zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    const zode_test::ZodeTx pegout = zode_test::MakePegOut(pegin.coins, m_fixture.Script(), 10 * COIN, 5000, m_keys);
    const auto block = m_fixture.Mine({pegout.tx});
    const int created = m_fixture.Height();
    const COutPoint pegout_coin(block->vtx.back()->GetHash(), 1);
    auto coin_is_pegout = [&] {
        LOCK(cs_main);
        const Coin& coin = ChainstateActive().CoinsTip().AccessCoin(pegout_coin);
        return !coin.IsSpent() && coin.IsPegout() && coin.out.nValue == 10 * COIN && int(coin.nHeight) == created;
    };
    EXPECT_TRUE(coin_is_pegout());

    // Spent as soon as it is mature, then put back by a disconnection.
    m_fixture.MineBlocks(PEGOUT_MATURITY - 1);
    const CTransactionRef spend =
        m_fixture.Spend({{pegout_coin, CTxOut(10 * COIN, m_fixture.Script())}}, {CTxOut(10 * COIN, m_fixture.Script())});
    m_fixture.Mine({spend});
    ASSERT_EQ(m_fixture.Height(), created + PEGOUT_MATURITY);
    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlock(state, m_fixture.Params(), m_fixture.Tip()));
    m_fixture.Restart();
    EXPECT_TRUE(coin_is_pegout());

    // One block lower the spend is premature.
    ASSERT_TRUE(InvalidateBlock(state, m_fixture.Params(), m_fixture.Tip()));
    ASSERT_EQ(m_fixture.Height(), created + PEGOUT_MATURITY - 2);
    const BlockValidationState refused = m_fixture.Submit(m_fixture.MakeBlock({spend}));
    EXPECT_EQ(refused.GetRejectReason(), "bad-txns-premature-spend-of-pegout");
}

// Reorganisations across the activation height, one way and back, each
// deeper than one activation step and chosen by activation on work alone,
// with extension-block transactions (a peg-in in each branch's first
// extension block, a send, a peg-out) on both branches. The chain state
// matches the tip after each (verification at level 4 reconnects the blocks
// against their extension headers), and after a restart.
TEST_F(ZodeChain, ReorganisationsAcrossActivation)
{
    const CChainParams& params = m_fixture.Params();
    BlockValidationState state;
    auto at_height = [](int height) {
        LOCK(cs_main);
        return ChainActive()[height];
    };
    auto reset = [](CBlockIndex* pindex) {
        LOCK(cs_main);
        ResetBlockFailureFlags(pindex);
    };
    auto verify = [&] {
        LOCK(cs_main);
        EXPECT_TRUE(CVerifyDB().VerifyDB(params, &ChainstateActive().CoinsTip(), 4, 60));
    };

    // The fork point lies below the activation height.
    CBlockIndex* const fork = at_height(425);
    ASSERT_TRUE(InvalidateBlock(state, params, at_height(426)));
    ASSERT_EQ(m_fixture.Tip(), fork);

    // A branch on the tip up to `height`, its blocks `spacing` seconds
    // apart (so that two branches never share a block).
    auto mine_branch = [&](int height, CAmount pegin_amount, int64_t spacing) {
        const Consensus::Params& consensus = params.GetConsensus();
        auto mine = [&](std::vector<CTransactionRef> txs) {
            ChainFixture::BlockContents contents;
            contents.txs = std::move(txs);
            contents.time_offset = spacing;
            m_fixture.Mine(contents);
        };
        while (!IsZODEEnabled(m_fixture.Tip(), consensus)) mine({});
        const zode_test::ZodeTx pegin = PegIn(pegin_amount);
        mine({pegin.tx});
        const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(7), COIN, 2000, m_keys);
        mine({send.tx});
        const zode_test::ZodeTx pegout = zode_test::MakePegOut(send.coins, m_fixture.Script(), COIN / 2, 3000, m_keys);
        mine({pegout.tx});
        while (m_fixture.Height() < height) mine({});
        return at_height(fork->nHeight + 1);
    };

    CBlockIndex* const a1 = mine_branch(465, 30 * COIN, 62);
    CBlockIndex* const a_tip = m_fixture.Tip();
    ASSERT_TRUE(InvalidateBlock(state, params, a1));
    CBlockIndex* const b1 = mine_branch(466, 40 * COIN, 61);
    CBlockIndex* b_tip = m_fixture.Tip();

    // A active, B set aside; then B back: B has more work, and activation
    // takes the chain from A's extension blocks to B's.
    reset(a1);
    ASSERT_TRUE(InvalidateBlock(state, params, b1));
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), a_tip);
    verify();
    reset(b1);
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), b_tip);
    verify();

    // And back: A grows past B while B is set aside.
    ASSERT_TRUE(InvalidateBlock(state, params, b1));
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), a_tip);
    m_fixture.MineBlocks(2);
    CBlockIndex* const a_new_tip = m_fixture.Tip();
    reset(b1);
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), a_new_tip);
    ASSERT_TRUE(InvalidateBlock(state, params, a1));
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), b_tip);
    reset(a1);
    ASSERT_TRUE(ActivateBestChain(state, params));
    ASSERT_EQ(m_fixture.Tip(), a_new_tip);
    verify();

    const uint256 tip_hash = a_new_tip->GetBlockHash();
    m_fixture.Restart();
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), tip_hash);
    m_fixture.Mine({PegIn(COIN).tx});
}

// Flushes cut short after their first partial batch, across activation
// and after it: the replay at the next start applies the replayed blocks'
// extension blocks too, and the chain state matches the tip's extension
// header (verification at level 4 reconnects against it).
TEST_F(ZodeChain, CrashMidFlushAcrossActivation)
{
    // The last complete flush is before activation.
    m_fixture.Chainstate().ForceFlushStateToDisk();
    zode_test::ZodeTx pegin = PegIn(50 * COIN);
    m_fixture.Mine({pegin.tx});
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(3), 5 * COIN, 2000, m_keys);
    m_fixture.Mine({send.tx});
    test::CrashMidFlush(m_fixture);

    // And after it, with the flush covering more extension blocks.
    m_fixture.Chainstate().ForceFlushStateToDisk();
    const zode_test::ZodeTx pegout = zode_test::MakePegOut(send.coins, m_fixture.Script(), COIN, 3000, m_keys);
    m_fixture.Mine({pegout.tx});
    m_fixture.Mine({PegIn(7 * COIN).tx});
    test::CrashMidFlush(m_fixture);

    m_fixture.Mine({zode_test::MakeSend(pegout.coins, m_keys.GetAddress(4), COIN, 1000, m_keys).tx});
}

}  // namespace
