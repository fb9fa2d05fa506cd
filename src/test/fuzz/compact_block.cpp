// Fuzz target: compact block messages from peer bytes. A "cmpctblock" that
// reads is rebuilt against a small pool and a ring of extra transactions
// (InitData), then filled with transactions from the input (FillBlock);
// "getblocktxn" and "blocktxn" payloads must read or fail with the stream's
// error. Nothing may crash, and the read statuses must keep their promises:
// a filled block has one transaction per slot of the compact block.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <blockencodings.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>
#include <txmempool.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A transaction read from the input, or null.
CTransactionRef ConsumeTx(FuzzedDataProvider& provider)
{
    const std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 400));
    CDataStream s(bytes, SER_NETWORK, PROTOCOL_VERSION);
    CMutableTransaction mtx;
    if (!fuzz_net::TryRead(s, mtx)) return nullptr;
    return MakeTransactionRef(std::move(mtx));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::vector<uint8_t> payload =
        provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, size));
    const int version = PROTOCOL_VERSION | (provider.ConsumeBool() ? SERIALIZE_NO_ZODE : 0);

    {
        CDataStream s(payload, SER_NETWORK, version);
        BlockTransactionsRequest req;
        if (fuzz_net::TryRead(s, req)) {
            // Differential indexes decode to strictly increasing positions.
            for (size_t i = 1; i < req.indexes.size(); i++) {
                if (req.indexes[i] <= req.indexes[i - 1]) std::abort();
            }
        }
    }
    {
        CDataStream s(payload, SER_NETWORK, version);
        BlockTransactions txs;
        (void)fuzz_net::TryRead(s, txs);
    }

    CDataStream s(payload, SER_NETWORK, version);
    CBlockHeaderAndShortTxIDs cmpct;
    if (!fuzz_net::TryRead(s, cmpct)) return 0;

    CTxMemPool pool;
    std::vector<std::pair<uint256, CTransactionRef>> extra;
    const int pool_txs = provider.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < pool_txs; i++) {
        const CTransactionRef tx = ConsumeTx(provider);
        if (!tx) continue;
        if (provider.ConsumeBool()) {
            extra.emplace_back(tx->GetWitnessHash(), tx);
            continue;
        }
        LOCK(pool.cs);
        if (pool.exists(GenTxid(/*is_wtxid=*/false, tx->GetHash()))) continue;
        pool.addUnchecked(CTxMemPoolEntry(tx, /*_nFee=*/1000, /*_nTime=*/0, /*_entryHeight=*/1,
                                          /*_spendsCoinbase=*/false, /*_sigOpsCost=*/4, LockPoints()));
    }

    PartiallyDownloadedBlock partial(&pool, ZODE::Block());
    if (partial.InitData(cmpct, extra) != READ_STATUS_OK) return 0;

    std::vector<CTransactionRef> missing;
    size_t slots_missing = 0;
    for (size_t i = 0; i < cmpct.BlockTxCount(); i++) {
        if (!partial.IsTxAvailable(i)) ++slots_missing;
    }
    while (provider.remaining_bytes() > 0 && missing.size() < slots_missing + 1) {
        const CTransactionRef tx = ConsumeTx(provider);
        if (tx) missing.push_back(tx);
    }

    CBlock block;
    const ReadStatus status = partial.FillBlock(block, missing);
    if (status == READ_STATUS_OK && block.vtx.size() != cmpct.BlockTxCount()) std::abort();
    if (missing.size() != slots_missing && status == READ_STATUS_OK) std::abort();
    return 0;
}
