// WIP STAND-IN (not for merge): the JSON builders the blockchain RPC commands
// will provide.
#ifndef QRV_RPC_BLOCKCHAIN_H_
#define QRV_RPC_BLOCKCHAIN_H_

#include <rpc/util.h>

#include <univalue.h>

class CBlock;
class CBlockIndex;
class CTxMemPool;

UniValue blockToJSON(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool txDetails = false);
UniValue blockheaderToJSON(const CBlockIndex* tip, const CBlockIndex* blockindex);
UniValue MempoolInfoToJSON(const CTxMemPool& pool);
UniValue MempoolToJSON(const CTxMemPool& pool, bool verbose = false, bool include_mempool_sequence = false);
RPCHelpMan getblockchaininfo();

#endif
