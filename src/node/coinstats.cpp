#include <node/coinstats.h>

#include <chain.h>
#include <coins.h>
#include <hash.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <sync.h>
#include <util/check.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

//! The unspent outputs of one transaction, by output number. The cursor
//! returns them in the byte order of their VARINT keys, which is not numeric
//! from two key bytes on, so they are sorted before use.
using TxOutputs = std::vector<std::pair<uint32_t, Coin>>;

void ApplyHash(CHashWriter& ss, const uint256& txid, const TxOutputs& outputs)
{
    const Coin& first = outputs.front().second;
    const uint32_t code = uint32_t{first.nHeight} * 2 + uint32_t{first.fCoinBase};
    ss << txid;
    ss << VARINT(code != 0 ? 1u : 0u);
    for (const auto& [n, coin] : outputs) {
        ss << VARINT(n + 1);
        ss << coin.out.scriptPubKey;
        ss << VARINT_MODE(coin.out.nValue, VarIntMode::NONNEGATIVE_SIGNED);
    }
    ss << VARINT(0u);
}

void ApplyStats(CCoinsStats& stats, const TxOutputs& outputs)
{
    stats.nTransactions++;
    for (const auto& [n, coin] : outputs) {
        stats.nTransactionOutputs++;
        stats.nTotalAmount += coin.out.nValue;
        stats.nBogoSize += 32 /* txid */ + 4 /* vout index */ + 4 /* height + coinbase */ + 8 /* amount */ +
                           2 /* scriptPubKey len */ + coin.out.scriptPubKey.size() /* scriptPubKey */;
    }
}

//! Counts (and with `ss`, hashes) one transaction's outputs and empties them.
void ApplyGroup(CCoinsStats& stats, CHashWriter* ss, const uint256& txid, TxOutputs& outputs)
{
    assert(!outputs.empty());
    if (!std::is_sorted(outputs.begin(), outputs.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; })) {
        std::sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (ss) ApplyHash(*ss, txid, outputs);
    ApplyStats(stats, outputs);
    outputs.clear();
}

}  // namespace

bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats, CoinStatsHashType hash_type,
                  const std::function<void()>& interruption_point)
{
    assert(hash_type == CoinStatsHashType::HASH_SERIALIZED || hash_type == CoinStatsHashType::NONE);
    stats = CCoinsStats();

    std::unique_ptr<CCoinsViewCursor> pcursor(view->Cursor());
    assert(pcursor);

    stats.hashBlock = pcursor->GetBestBlock();
    {
        LOCK(cs_main);
        const CBlockIndex* block = LookupBlockIndex(stats.hashBlock);
        if (!block) {
            // A cursor made while a flush is between its partial batches sees
            // no best block; the set it would walk belongs to no block.
            return error("%s: best block %s of the coin set is not in the block index", __func__,
                         stats.hashBlock.ToString());
        }
        stats.nHeight = block->nHeight;
    }

    std::optional<CHashWriter> ss;
    if (hash_type == CoinStatsHashType::HASH_SERIALIZED) {
        ss.emplace(SER_GETHASH, PROTOCOL_VERSION);
        *ss << stats.hashBlock;
    }
    CHashWriter* const hasher = ss ? &*ss : nullptr;

    uint256 prevkey;
    TxOutputs outputs;
    COutPoint key;
    Coin coin;
    while (pcursor->Valid()) {
        if (interruption_point) interruption_point();
        if (!pcursor->GetKey(key) || !pcursor->GetValue(coin)) {
            return error("%s: unable to read value", "GetUTXOStats");
        }
        if (!outputs.empty() && key.hash != prevkey) {
            ApplyGroup(stats, hasher, prevkey, outputs);
        }
        prevkey = key.hash;
        outputs.emplace_back(key.n, std::move(coin));
        stats.coins_count++;
        pcursor->Next();
    }
    if (!outputs.empty()) {
        ApplyGroup(stats, hasher, prevkey, outputs);
    }

    if (ss) stats.hashSerialized = ss->GetHash();
    stats.nDiskSize = view->EstimateSize();
    return true;
}
