// Fuzz target: copies of an honest block past extension-block activation,
// changed by the input, through the node's block entry. The block (a
// transparent send with a witness, a peg-in, an extension-block send and a
// peg-out beside coinbase and HogEx) is the tip's next; each input changes a
// copy of it field by field (the HogEx mark, extension parts attached to its
// transactions, witnesses, the extension header and body, the HogEx itself)
// and byte by byte, then hands the copy to validation as a peer's "block"
// (written and read as on the wire) or as a compact block rebuilt from a
// pool (which holds the honest transactions the input chooses) and a ring of
// extra transactions (which holds copies of them all with the HogEx mark or
// another extension part).
//
// Nothing may crash, no exception may leave validation, and nothing may stop
// the node (a fatal error only asks for a shutdown). A copy whose
// hash is the genuine block's (its changes lie where no hash looks) never
// fails that block: afterwards the genuine block's index entry is unmarked
// and the block is still valid on the tip; a copy that was taken must be
// the genuine block byte for byte.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <key.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <shutdown.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>
#include <versionbits.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Env {
    test::ChainFixture* chain{nullptr};
    //! The honest block's transactions, with their extension parts, which
    //! the node's memory pool holds.
    std::vector<CTransactionRef> txs;
    //! Extension parts to attach to the block's transactions.
    std::vector<ZODE::Tx> parts;
    //! Copies of the honest transactions with the HogEx mark or another
    //! extension part: the extra ring of compact-block reconstruction.
    std::vector<std::pair<uint256, CTransactionRef>> extra;
    //! The honest block on the tip, not yet stored.
    CBlock genuine;
    //! How many honest blocks were made.
    int64_t made{0};
};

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

void MakeGenuine(Env& env)
{
    // A new header each time: a time a second later, and, past the limit
    // of future times, another version as well.
    constexpr int64_t TIMES = 7000;
    test::ChainFixture::BlockContents contents;
    contents.txs = env.txs;
    contents.time_offset = 60 + env.made % TIMES;
    contents.version = VERSIONBITS_TOP_BITS | static_cast<int32_t>(((env.made / TIMES) % 4096) << 16);
    ++env.made;
    env.genuine = env.chain->MakeBlock(contents);
}

Env* Setup()
{
    fuzz::StartKeysOnRegtest();
    fuzz::SilenceLog();
    auto* env = new Env;
    test::ChainFixture::Options options = test::BeforeActivation().Copy();
    options.check_block_index = true;
    env->chain = new test::ChainFixture(options);
    fuzz::RemoveAtExit(env->chain->DataDir());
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
    {
        LOCK(cs_main);
        for (const CTransactionRef& tx : env->txs) {
            TxValidationState state;
            if (!AcceptToMemoryPool(chain.Mempool(), state, tx, nullptr, false, false)) std::abort();
        }
    }
    for (const CTransactionRef& tx : env->txs) env->parts.push_back(tx->zode_tx);

    MakeGenuine(*env);
    for (const CTransactionRef& tx : env->genuine.vtx) {
        if (tx->IsCoinBase() || tx->IsHogEx()) continue;
        env->extra.emplace_back(tx->GetWitnessHash(), WithMark(tx, true));
        for (const ZODE::Tx& part : env->parts) {
            if (!part.IsNull()) env->extra.emplace_back(tx->GetWitnessHash(), WithPart(tx, part));
        }
    }
    {
        LOCK(cs_main);
        BlockValidationState state;
        if (!TestBlockValidity(state, chain.Params(), env->genuine, chain.Tip(), true, true)) std::abort();
    }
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
std::vector<uint8_t> MakeCopy(const Env& env, FuzzedDataProvider& provider)
{
    CBlock copy = env.genuine;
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

/** The node's state after a copy: the genuine block unmarked, and either
 *  still to come (valid on the tip) or taken byte for byte. Brings the chain
 *  back to the genuine block's parent. */
void CheckGenuine(Env& env)
{
    test::ChainFixture& chain = *env.chain;
    const uint256 hash = env.genuine.GetHash();
    bool stored = false;
    CBlockIndex* moved = nullptr;
    {
        LOCK(cs_main);
        const CBlockIndex* entry = LookupBlockIndex(hash);
        if (entry != nullptr && (entry->nStatus & BLOCK_FAILED_MASK)) std::abort();
        if (entry != nullptr && (entry->nStatus & BLOCK_HAVE_DATA)) {
            CBlock kept;
            if (!ReadBlockFromDisk(kept, entry, chain.Params().GetConsensus())) std::abort();
            if (Bytes(kept) != Bytes(env.genuine)) std::abort();
            stored = true;
        }
        CBlockIndex* tip = chain.Tip();
        if (tip->GetBlockHash() != env.genuine.hashPrevBlock) moved = tip;
        if (!stored && moved == nullptr) {
            BlockValidationState state;
            if (!TestBlockValidity(state, chain.Params(), env.genuine, tip, true, true)) std::abort();
        }
    }
    if (moved != nullptr) {
        // The genuine block, or another one the copy's header made (regtest
        // work is cheap): the parent is the tip again.
        BlockValidationState state;
        if (!InvalidateBlock(state, chain.Params(), moved)) std::abort();
        chain.SyncEvents();
        if (chain.Tip()->GetBlockHash() != env.genuine.hashPrevBlock) std::abort();
    }
    // A stored block skips the checks from now on: the next copies are of a
    // new one.
    if (stored) MakeGenuine(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Env* const env = Setup();
    FuzzedDataProvider provider(data, size);
    const bool compact = provider.ConsumeBool();
    // For a compact block: which of the honest transactions the pool holds
    // (a bit each; the extra ring holds the copies of all).
    const uint8_t in_pool = compact ? provider.ConsumeIntegral<uint8_t>() : 0;
    const std::vector<uint8_t> wire = MakeCopy(*env, provider);

    // Read as the node reads a "block".
    auto copy = std::make_shared<CBlock>();
    if (!Read(wire, *copy)) return 0;
    std::shared_ptr<const CBlock> block = copy;
    if (compact) {
        // Its compact form, over the wire, rebuilt from the pool and the
        // extra ring; the copy's sender answers for the missing slots.
        CBlockHeaderAndShortTxIDs cmpct;
        if (!Read(Bytes(CBlockHeaderAndShortTxIDs(*copy, true)), cmpct)) return 0;
        CTxMemPool pool;
        for (size_t i = 0; i < env->txs.size(); ++i) {
            if (!(in_pool >> i & 1)) continue;
            LOCK(pool.cs);
            pool.addUnchecked(CTxMemPoolEntry(env->txs[i], /*_nFee=*/1000000, /*_nTime=*/0, /*_entryHeight=*/1,
                                              /*_spendsCoinbase=*/false, /*_sigOpsCost=*/4, LockPoints()));
        }
        PartiallyDownloadedBlock partial(&pool, ZODE::Block());
        if (partial.InitData(cmpct, env->extra) != READ_STATUS_OK) return 0;
        std::vector<CTransactionRef> missing;
        for (size_t i = 0; i < cmpct.BlockTxCount(); ++i) {
            if (!partial.IsTxAvailable(i)) missing.push_back(copy->vtx.at(i));
        }
        auto rebuilt = std::make_shared<CBlock>();
        const ReadStatus status = partial.FillBlock(*rebuilt, missing);
        // A block to validate, or one the node asks for whole.
        if (status != READ_STATUS_OK && status != READ_STATUS_CHECKBLOCK_FAILED) {
            CheckGenuine(*env);
            return 0;
        }
        block = rebuilt;
    }
    env->chain->Chainman().ProcessNewBlock(env->chain->Params(), block, /*fForceProcessing=*/true, nullptr);
    env->chain->SyncEvents();
    if (ShutdownRequested()) std::abort();
    CheckGenuine(*env);
    return 0;
}
