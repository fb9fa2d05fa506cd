#include <blockencodings.h>

#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <crypto/common.h>
#include <crypto/sha256.h>
#include <crypto/siphash.h>
#include <logging.h>
#include <random.h>
#include <streams.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>

#include <cassert>
#include <limits>
#include <unordered_map>

namespace {

/** Short ids are already uniform: they are their own hash, so a bucket is
 *  the short id modulo the bucket count. */
struct ShortIdHasher {
    size_t operator()(uint64_t short_id) const { return static_cast<size_t>(short_id); }
};

/** The most short ids one bucket of the lookup table may hold before the
 *  compact block is given up on: keys chosen by the sender cannot collide
 *  on purpose, so a crowded bucket means a forged or unlucky block, and a
 *  bounded bucket keeps every lookup cheap. */
constexpr size_t MAX_SHORT_IDS_PER_BUCKET = 12;

/** Whether a pool or extra transaction can stand for one of a block's
 *  transactions taken by short id: an extension-only transaction lives
 *  wholly in an extension block, and the HogEx, which no id tells from the
 *  transaction without its mark, is always sent whole. */
bool CanFillShortIdSlot(const CTransaction& tx) { return !tx.IsZODEOnly() && !tx.IsHogEx(); }

/** The block transaction that a pool or extra transaction stands for: the
 *  same transaction without its extension-block part, which a block holds in
 *  its extension block. Both ids stay the same. */
CTransactionRef WithoutExtensionPart(const CTransactionRef& tx)
{
    if (!tx->HasZODETx()) return tx;
    CMutableTransaction stripped(*tx);
    stripped.zode_tx.SetNull();
    return MakeTransactionRef(std::move(stripped));
}

}  // namespace

CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, bool fUseWTXID)
    : nonce(GetRand(std::numeric_limits<uint64_t>::max())), header(block), zode_block(block.zode_block)
{
    FillShortTxIDSelector();

    const bool with_extension = !block.zode_block.IsNull();
    // The coinbase always, and with an extension block its integrating
    // transaction (the last one) too: position n - 1, written as the
    // distance n - 2 from the coinbase's.
    prefilledtxn.push_back({0, block.vtx[0]});
    if (with_extension && block.vtx.size() >= 2) {
        prefilledtxn.push_back({static_cast<uint16_t>(block.vtx.size() - 2), block.vtx.back()});
    }
    shorttxids.reserve(block.vtx.size() - prefilledtxn.size());
    for (size_t i = 1; i < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        if (tx.IsHogEx()) continue;
        shorttxids.push_back(GetShortID(fUseWTXID ? tx.GetWitnessHash() : tx.GetHash()));
    }
}

void CBlockHeaderAndShortTxIDs::FillShortTxIDSelector() const
{
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << header << nonce;
    unsigned char digest[CSHA256::OUTPUT_SIZE];
    CSHA256().Write(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()).Finalize(digest);
    shorttxidk0 = ReadLE64(digest);
    shorttxidk1 = ReadLE64(digest + 8);
}

uint64_t CBlockHeaderAndShortTxIDs::GetShortID(const uint256& txhash) const
{
    static_assert(SHORTTXIDS_LENGTH == 6, "shorttxids calculation assumes 6-byte shorttxids");
    return SipHashUint256(shorttxidk0, shorttxidk1, txhash) & 0xffffffffffffL;
}

ReadStatus PartiallyDownloadedBlock::InitData(const CBlockHeaderAndShortTxIDs& cmpctblock,
                                              const std::vector<std::pair<uint256, CTransactionRef>>& extra_txn)
{
    if (cmpctblock.header.IsNull() || (cmpctblock.shorttxids.empty() && cmpctblock.prefilledtxn.empty())) {
        return READ_STATUS_INVALID;
    }
    if (cmpctblock.BlockTxCount() > MAX_BLOCK_WEIGHT / MIN_SERIALIZABLE_TRANSACTION_WEIGHT) {
        return READ_STATUS_INVALID;
    }

    assert(header.IsNull() && txn_available.empty());
    header = cmpctblock.header;
    zode_block = cmpctblock.zode_block;
    txn_available.resize(cmpctblock.BlockTxCount());

    int32_t lastprefilledindex = -1;
    for (size_t i = 0; i < cmpctblock.prefilledtxn.size(); i++) {
        const PrefilledTransaction& prefilled = cmpctblock.prefilledtxn[i];
        if (prefilled.tx->IsNull()) return READ_STATUS_INVALID;

        // index is a uint16_t, so it cannot overflow the int32_t here.
        lastprefilledindex += prefilled.index + 1;
        if (lastprefilledindex > std::numeric_limits<uint16_t>::max()) return READ_STATUS_INVALID;
        if (static_cast<uint32_t>(lastprefilledindex) > cmpctblock.shorttxids.size() + i) {
            // The position lies beyond every slot a short id could precede
            // (and so possibly beyond the block): an encoding no honest
            // sender makes.
            return READ_STATUS_INVALID;
        }
        txn_available[lastprefilledindex] = prefilled.tx;
    }
    prefilled_count = cmpctblock.prefilledtxn.size();

    // Map each short id to its slot: the i-th short id names the i-th slot
    // that no prefilled transaction took.
    std::unordered_map<uint64_t, uint16_t, ShortIdHasher> shorttxids(cmpctblock.shorttxids.size());
    uint16_t index_offset = 0;
    for (size_t i = 0; i < cmpctblock.shorttxids.size(); i++) {
        while (txn_available[i + index_offset]) index_offset++;
        shorttxids[cmpctblock.shorttxids[i]] = i + index_offset;
        // A bucket can only grow this large when the sender forged
        // collisions despite the keys, or was very unlucky; either way the
        // whole block is cheaper than the lookups.
        if (shorttxids.bucket_size(shorttxids.bucket(cmpctblock.shorttxids[i])) > MAX_SHORT_IDS_PER_BUCKET) {
            return READ_STATUS_FAILED;
        }
    }
    // Two equal short ids: the block cannot be rebuilt by short id alone.
    if (shorttxids.size() != cmpctblock.shorttxids.size()) return READ_STATUS_FAILED;

    // A slot matched twice stays empty and is requested: two candidates
    // share its short id and the pool cannot tell which one the block holds.
    std::vector<bool> have_txn(txn_available.size());
    // Most of the pool matches no short id: one bit per value of a short
    // id's low 16 bits turns most of those away before the table is touched.
    std::vector<bool> maybe_short_id(1 << 16);
    for (const uint64_t short_id : cmpctblock.shorttxids) maybe_short_id[short_id & 0xffff] = true;
    {
        LOCK(pool->cs);
        for (const auto& [wtxid, entry] : pool->vTxHashes) {
            const uint64_t short_id = cmpctblock.GetShortID(wtxid);
            if (!maybe_short_id[short_id & 0xffff]) continue;
            const auto it = shorttxids.find(short_id);
            if (it == shorttxids.end()) continue;
            // (Checked after the look-up: most of the pool never matches,
            // and its entries need not be touched.)
            if (!CanFillShortIdSlot(entry->GetTx())) continue;
            if (!have_txn[it->second]) {
                txn_available[it->second] = entry->GetSharedTx();
                have_txn[it->second] = true;
                mempool_count++;
            } else if (txn_available[it->second]) {
                txn_available[it->second].reset();
                mempool_count--;
            }
            // Every short id matched: the rest of the pool cannot help.
            if (mempool_count == shorttxids.size()) break;
        }
    }

    for (const auto& [wtxid, tx] : extra_txn) {
        if (mempool_count == shorttxids.size()) break;
        if (!tx || !CanFillShortIdSlot(*tx)) continue;
        const auto it = shorttxids.find(cmpctblock.GetShortID(wtxid));
        if (it == shorttxids.end()) continue;
        if (!have_txn[it->second]) {
            txn_available[it->second] = tx;
            have_txn[it->second] = true;
            mempool_count++;
            extra_count++;
        } else if (txn_available[it->second] && txn_available[it->second]->GetWitnessHash() != wtxid) {
            // The same transaction in both pools is no collision; a
            // different one is.
            txn_available[it->second].reset();
            mempool_count--;
            extra_count--;
        }
    }

    // Pool and extra transactions keep their extension-block part; the
    // block holds it in its extension block instead. The prefilled ones are
    // the sender's and stay as sent.
    for (size_t i = 0; i < txn_available.size(); i++) {
        if (have_txn[i] && txn_available[i] && txn_available[i]->HasZODETx()) {
            txn_available[i] = WithoutExtensionPart(txn_available[i]);
        }
    }

    LogPrint(BCLog::CMPCTBLOCK, "Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of size %lu\n",
             cmpctblock.header.GetHash().ToString(), GetSerializeSize(cmpctblock, PROTOCOL_VERSION));

    return READ_STATUS_OK;
}

bool PartiallyDownloadedBlock::IsTxAvailable(size_t index) const
{
    assert(!header.IsNull());
    assert(index < txn_available.size());
    return txn_available[index] != nullptr;
}

ReadStatus PartiallyDownloadedBlock::FillBlock(CBlock& block, const std::vector<CTransactionRef>& vtx_missing)
{
    assert(!header.IsNull());
    const uint256 hash = header.GetHash();
    block = header;
    block.zode_block = zode_block;
    block.vtx.resize(txn_available.size());

    size_t tx_missing_offset = 0;
    for (size_t i = 0; i < txn_available.size(); i++) {
        if (!txn_available[i]) {
            if (vtx_missing.size() <= tx_missing_offset) return READ_STATUS_INVALID;
            block.vtx[i] = vtx_missing[tx_missing_offset++];
        } else {
            block.vtx[i] = std::move(txn_available[i]);
        }
    }

    // The object is spent: a second FillBlock is a caller's error.
    header.SetNull();
    txn_available.clear();

    if (vtx_missing.size() != tx_missing_offset) return READ_STATUS_INVALID;

    BlockValidationState state;
    if (!CheckBlock(block, state, Params().GetConsensus())) {
        // A short-id collision puts another transaction in a slot, which the
        // merkle root shows: the whole block settles it. Any other failure
        // lies in what the sender sent (the pool's transactions come without
        // extension part or HogEx mark), and validation judges it and the
        // sender.
        if (IsMerkleMismatch(state)) return READ_STATUS_FAILED;
        return READ_STATUS_CHECKBLOCK_FAILED;
    }

    LogPrint(BCLog::CMPCTBLOCK,
             "Successfully reconstructed block %s with %lu txn prefilled, %lu txn from mempool (incl at least %lu "
             "from extra pool) and %lu txn requested\n",
             hash.ToString(), prefilled_count, mempool_count, extra_count, vtx_missing.size());
    if (vtx_missing.size() < 5) {
        for (const auto& tx : vtx_missing) {
            LogPrint(BCLog::CMPCTBLOCK, "Reconstructed block %s required tx %s\n", hash.ToString(),
                     tx->GetHash().ToString());
        }
    }

    return READ_STATUS_OK;
}
