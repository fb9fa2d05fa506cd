// WIP STAND-IN (not for merge).
#include <rpc/blockchain.h>

#include <chain.h>
#include <chainparams.h>
#include <core_io.h>
#include <primitives/block.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>

UniValue blockheaderToJSON(const CBlockIndex* tip, const CBlockIndex* blockindex)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().GetHex());
    result.pushKV("height", blockindex->nHeight);
    return result;
}

UniValue blockToJSON(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool txDetails)
{
    UniValue result = blockheaderToJSON(tip, blockindex);
    UniValue txs(UniValue::VARR);
    for (const auto& tx : block.vtx) {
        if (txDetails) {
            UniValue objTx(UniValue::VOBJ);
            TxToUniv(*tx, uint256(), objTx, true);
            txs.push_back(objTx);
        } else {
            txs.push_back(tx->GetHash().GetHex());
        }
    }
    result.pushKV("tx", txs);
    return result;
}

UniValue MempoolInfoToJSON(const CTxMemPool& pool)
{
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("size", (int64_t)pool.size());
    return ret;
}

UniValue MempoolToJSON(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence)
{
    UniValue o(UniValue::VOBJ);
    for (const auto& info : pool.infoAll()) {
        UniValue e(UniValue::VOBJ);
        e.pushKV("vsize", (int64_t)info.vsize);
        o.pushKV(info.tx->GetHash().ToString(), e);
    }
    return o;
}

RPCHelpMan getblockchaininfo()
{
    return RPCHelpMan{"getblockchaininfo", "", {}, RPCResult{RPCResult::Type::OBJ, "", "", {{RPCResult::Type::STR, "chain", ""}, {RPCResult::Type::NUM, "blocks", ""}, {RPCResult::Type::STR_HEX, "bestblockhash", ""}}}, RPCExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            LOCK(cs_main);
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("chain", Params().NetworkIDString());
            obj.pushKV("blocks", ChainActive().Height());
            obj.pushKV("bestblockhash", ChainActive().Tip()->GetBlockHash().GetHex());
            return obj;
        }};
}
