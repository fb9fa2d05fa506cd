/*
 * Answers JSON-RPC queries about the active chain, the memory pool and the unspent outputs, and
 * carries out commands that steer the chain, prune it or write its coins to a file. A command is a
 * function returning an RPCHelpMan, which holds its help text and its handler;
 * RegisterBlockchainRPCCommands enters these functions in the server's table. Handlers read their
 * parameters, look up entries under cs_main, which is taken before the pool's lock where both are
 * needed, and pass them to shared JSON builders. State that outlives a call is small: the last
 * announced tip, the flags of the coin scan and the snapshot mutex.
 */
#include <rpc/blockchain.h>

#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/coinstats.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txdb.h>
#include <txmempool.h>
#include <uint256.h>
#include <undo.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

// ===========================================================================
// Process-wide state
// ===========================================================================

namespace {

//! The last tip announced to RPCNotifyBlockChange.
struct CUpdatedBlock {
    // Hash and height are written together under cs_blockchange, so a reader holding that lock
    // sees both from one tip. Before the first announcement the height is 0, so a wait for height
    // 0 is met at once.
    uint256 hash;
    int height{0};
};

// The block-wait record. `cs_blockchange` is a leaf lock: nothing else is
// taken while it is held, so the notifier may run under cs_main and the
// pool's lock.
Mutex cs_blockchange;
// Used with cs_blockchange: a waiter tests the record under the lock and the notifier changes it
// under the same lock, so no change can fall between a waiter's test and its sleep. The wake-up
// itself is sent after the notifier has let the lock go.
std::condition_variable cond_blockchange;
CUpdatedBlock latestblock GUARDED_BY(cs_blockchange);

// The scan slot of scantxoutset: one scan runs at a time; "status" and
// "abort" calls watch it from other threads.
std::atomic<bool> g_scan_in_progress{false};
// Percent done, 0 to 100. The scan that holds the slot writes it while "status" calls read it
// without a lock, hence the atomic. A scan that ends early leaves its last value behind, which the
// next start sets back to 0.
std::atomic<int> g_scan_progress{0};
// Raised by an "abort" call while a scan runs, polled by the scan, and lowered by the next "start"
// once it owns the slot. The scan itself does not lower it.
std::atomic<bool> g_should_abort_scan{false};

// Held for the whole of one snapshot write.
Mutex g_snapshot_mutex;

}  // namespace

// ===========================================================================
// Node access
// ===========================================================================

NodeContext& EnsureNodeContext(const util::Ref& context)
{
    // The context is a type-erased reference, so its content is tested before Get. A mismatch
    // becomes an ordinary RPC error to the caller instead of a failed access. The other two Ensure
    // functions go through this one first.
    if (!context.Has<NodeContext>()) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Node context not found");
    }
    return context.Get<NodeContext>();
}

// Gives the pool by reference so that handlers need no null test of their own. A node without a
// pool is a valid setup, which is why this error has its own client code, unlike the internal
// errors of the two neighbours. The caller still has to take the pool's lock.
CTxMemPool& EnsureMemPool(const util::Ref& context)
{
    NodeContext& node = EnsureNodeContext(context);
    if (!node.mempool) {
        throw JSONRPCError(RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found");
    }
    return *node.mempool;
}

// Same pattern as EnsureMemPool, but a missing chain manager is reported as an internal error: a
// serving node is expected to have one. No lock is taken here; the caller takes cs_main before
// using the chain state.
ChainstateManager& EnsureChainman(const util::Ref& context)
{
    NodeContext& node = EnsureNodeContext(context);
    if (!node.chainman) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Node chainman not found");
    }
    return *node.chainman;
}

// ===========================================================================
// Difficulty, header and block JSON
// ===========================================================================

double GetDifficulty(const CBlockIndex* blockindex)
{
    // A null entry raises an exception that reaches the caller as an error and leaves the node
    // running. The tip commands pass the active tip here, so an empty chain ends up in this check
    // too.
    CHECK_NONFATAL(blockindex);

    // The target is mantissa * 256^(exponent - 3); difficulty 1 is the
    // mantissa 0xffff at the exponent 0x1d.
    int nShift = (blockindex->nBits >> 24) & 0xff;
    // The ratio of the two mantissas, computed in floating point so that the fraction survives.
    // For nBits 0x1b0404cb it is 65535 / 263371, about 0.24883, and the exponent byte is 27. The
    // loops below then correct for the distance of that exponent from 29.
    double dDiff = double{0x0000ffff} / double(blockindex->nBits & 0x00ffffff);
    // Each step below exponent 29 makes the target 256 times smaller and so the difficulty 256
    // times larger. Exponent 27 takes two steps: 0.24883 * 65536 is about 16307.42. At most one of
    // the two loops runs, and neither does for 0x1d00ffff, whose result is exactly 1.
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    // The opposite case, a target easier than difficulty 1. The factor is 1/256, a power of two,
    // so multiplying by it loses no precision. Exponent 30 with mantissa 0x00ffff gives
    // 0.00390625.
    while (nShift > 29) {
        dDiff *= 0.00390625;
        nShift--;
    }
    return dDiff;
}

// Formats the number itself instead of leaving it to the JSON writer: 17 significant digits are
// enough to read the same double back. setNumStr stores the text as a JSON number, so clients do
// not get a quoted string.
UniValue DifficultyToJSON(const CBlockIndex* blockindex)
{
    UniValue value;
    value.setNumStr(strprintf("%.17g", GetDifficulty(blockindex)));
    return value;
}

namespace {

//! The confirmations of `blockindex` seen from `tip`; `next` receives the
//! block after it on the chain of `tip`, or null.
int ComputeNextBlockAndDepth(const CBlockIndex* tip, const CBlockIndex* blockindex, const CBlockIndex*& next)
{
    // Asks the tip's own chain for the block one above `blockindex`, so no search through children
    // is needed. Both pointers must be non-null. For the tip itself, or a block at or above its
    // height, there is no such ancestor and the result is null.
    next = tip->GetAncestor(blockindex->nHeight + 1);
    // Finding a block at the next height is not enough: when `blockindex` lies on a side branch,
    // the block found has another parent. With the tip at height 100 and a block at 98 on its
    // chain, the ancestor at 99 points back to it and the answer is 3.
    if (next && next->pprev == blockindex) {
        return tip->nHeight - blockindex->nHeight + 1;
    }
    // Cleared here because the pointer may name a block of the other branch, which must not be
    // reported as the successor. What is left is either the tip, with one confirmation, or a block
    // off the tip's chain, marked by -1.
    next = nullptr;
    return blockindex == tip ? 1 : -1;
}

//! The nine keys of an extension-block header.
void PushZodeHeader(const mw::Header& header, UniValue& obj)
{
    // Written into the caller's object so that it serves both uses: a "zode_header" object of its
    // own in the header reply, and the leading keys of the "zode" object in the block reply.
    // Renaming a key here changes both replies.
    obj.pushKV("hash", header.GetHash().ToHex());
    obj.pushKV("height", header.GetHeight());
    obj.pushKV("kernel_offset", header.GetKernelOffset().ToHex());
    obj.pushKV("stealth_offset", header.GetStealthOffset().ToHex());
    obj.pushKV("num_kernels", header.GetNumKernels());
    obj.pushKV("num_txos", header.GetNumTXOs());
    obj.pushKV("kernel_root", header.GetKernelRoot().ToHex());
    obj.pushKV("output_root", header.GetOutputRoot().ToHex());
    obj.pushKV("leaf_root", header.GetLeafsetRoot().ToHex());
}

// The input's public key and its extra data are optional parts, so their keys are left out when
// absent instead of appearing empty. Readers of the JSON must not count on them being there. The
// remaining keys are written for every input.
UniValue ZodeInputToJSON(const Input& input)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("output_id", input.GetOutputID().ToHex());
    obj.pushKV("commit", input.GetCommitment().ToHex());
    obj.pushKV("output_pubkey", input.GetOutputPubKey().ToHex());
    if (input.GetInputPubKey()) obj.pushKV("input_pubkey", input.GetInputPubKey()->ToHex());
    if (!input.GetExtraData().empty()) obj.pushKV("extra_data", HexStr(input.GetExtraData()));
    obj.pushKV("sig", input.GetSignature().ToHex());
    return obj;
}

// The range proof is reached through a pointer and written as the hex of its bytes; the message is
// serialized first and then written the same way. Unlike inputs and kernels, an output has no
// optional key here.
UniValue ZodeOutputToJSON(const Output& output)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("output_id", output.GetOutputID().ToHex());
    obj.pushKV("commit", output.GetCommitment().ToHex());
    obj.pushKV("sender_pubkey", output.GetSenderPubKey().ToHex());
    obj.pushKV("receiver_pubkey", output.GetReceiverPubKey().ToHex());
    obj.pushKV("range_proof", HexStr(output.GetRangeProof()->vec()));
    obj.pushKV("message", HexStr(output.GetOutputMessage().Serialized()));
    return obj;
}

// "commit" and "excess" carry the same value under two names, so they must stay equal if either is
// changed. As with inputs, "extra_data" appears only when there is some.
UniValue ZodeKernelToJSON(const Kernel& kernel)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("kernel_id", kernel.GetKernelID().ToHex());
    obj.pushKV("features", kernel.GetFeatures());
    obj.pushKV("commit", kernel.GetExcess().ToHex());
    obj.pushKV("fee", kernel.GetFee());
    obj.pushKV("lock_height", kernel.GetLockHeight());
    obj.pushKV("excess", kernel.GetExcess().ToHex());
    obj.pushKV("signature", kernel.GetSignature().ToHex());
    if (!kernel.GetExtraData().empty()) obj.pushKV("extra_data", HexStr(kernel.GetExtraData()));
    return obj;
}

//! The `zode` object of a block: its extension block's header keys and
//! body, each element an id (inputs: the spent output's id; kernels: the
//! excess commitment) or, with `txDetails`, written whole.
UniValue ZodeBlockToJSON(const mw::Block& block, bool txDetails)
{
    UniValue obj(UniValue::VOBJ);
    // The header pointer is dereferenced untested, so the block passed in must have one.
    // blockToJSON calls this function only when the block's extension part is not null.
    PushZodeHeader(*block.GetHeader(), obj);

    UniValue inputs(UniValue::VARR);
    for (const Input& input : block.GetInputs()) {
        inputs.push_back(txDetails ? ZodeInputToJSON(input) : UniValue(input.GetOutputID().ToHex()));
    }
    UniValue outputs(UniValue::VARR);
    for (const Output& output : block.GetOutputs()) {
        outputs.push_back(txDetails ? ZodeOutputToJSON(output) : UniValue(output.GetOutputID().ToHex()));
    }
    UniValue kernels(UniValue::VARR);
    for (const Kernel& kernel : block.GetKernels()) {
        // The short form of a kernel is its excess commitment, not the "kernel_id" that the
        // detailed form also lists. A client matching the short list against detailed kernels has
        // to compare with "commit" or "excess".
        kernels.push_back(txDetails ? ZodeKernelToJSON(kernel) : UniValue(kernel.GetExcess().ToHex()));
    }
    obj.pushKV("inputs", inputs);
    obj.pushKV("outputs", outputs);
    obj.pushKV("kernels", kernels);
    return obj;
}

}  // namespace

// Builds everything from the index entry alone, so a header can be reported even when its block
// body is not stored. `tip` decides confirmations and successor; the caller should read it under
// the same lock as the lookup, so that both belong to one view of the chain. Neither pointer may
// be null.
UniValue blockheaderToJSON(const CBlockIndex* tip, const CBlockIndex* blockindex)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().GetHex());
    const CBlockIndex* pnext;
    const int confirmations = ComputeNextBlockAndDepth(tip, blockindex, pnext);
    result.pushKV("confirmations", confirmations);
    result.pushKV("height", blockindex->nHeight);
    result.pushKV("version", blockindex->nVersion);
    result.pushKV("versionHex", strprintf("%08x", blockindex->nVersion));
    result.pushKV("merkleroot", blockindex->hashMerkleRoot.GetHex());
    result.pushKV("time", int64_t{blockindex->nTime});
    result.pushKV("mediantime", blockindex->GetMedianTimePast());
    result.pushKV("nonce", uint64_t{blockindex->nNonce});
    result.pushKV("bits", strprintf("%08x", blockindex->nBits));
    result.pushKV("difficulty", DifficultyToJSON(blockindex));
    result.pushKV("chainwork", blockindex->nChainWork.GetHex());
    result.pushKV("nTx", uint64_t{blockindex->nTx});
    // Entries without an extension header leave out all three keys, so a client can tell an absent
    // extension block from one with amount 0. The previous amount additionally needs a parent,
    // which the genesis block lacks; having it beside the current amount lets a reader form the
    // change made by this block.
    if (blockindex->zode_header) {
        UniValue zode_header(UniValue::VOBJ);
        PushZodeHeader(*blockindex->zode_header, zode_header);
        result.pushKV("zode_header", zode_header);
        result.pushKV("zode_amount", blockindex->zode_amount);
        if (blockindex->pprev) result.pushKV("prev_zode_amount", blockindex->pprev->zode_amount);
    }
    // The genesis block has no parent, and the tip or a block off its chain has no successor. In
    // these cases the key is omitted instead of being given a placeholder value.
    if (blockindex->pprev) result.pushKV("previousblockhash", blockindex->pprev->GetBlockHash().GetHex());
    if (pnext) result.pushKV("nextblockhash", pnext->GetBlockHash().GetHex());
    return result;
}

// Like blockheaderToJSON, but the header fields come from the block that was read, and position,
// work and median time from its index entry. `block` must therefore be the block of `blockindex`.
// The function takes no lock itself, and getblock calls it after releasing cs_main.
UniValue blockToJSON(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool txDetails)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().GetHex());
    const CBlockIndex* pnext;
    const int confirmations = ComputeNextBlockAndDepth(tip, blockindex, pnext);
    result.pushKV("confirmations", confirmations);

    // The extension block counts in "size" only; "weight" is that of the
    // transparent block.
    const int stripped_size = static_cast<int>(
        ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE));
    // Serialized without the flags that drop parts, so this figure includes both witness data and
    // the extension block. The three sizes come from three serializations of the same block that
    // differ only in their flags.
    const int full_size = static_cast<int>(::GetSerializeSize(block, PROTOCOL_VERSION));
    const int witness_size = static_cast<int>(::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE));
    result.pushKV("strippedsize", stripped_size);
    result.pushKV("size", full_size);
    // Bytes outside the witness count four times and witness bytes once: the stripped size is
    // added three times to a size that contains it already. With 1000 stripped bytes and 1200 with
    // witnesses, the weight is 1000 * 3 + 1200 = 4200.
    result.pushKV("weight", stripped_size * (WITNESS_SCALE_FACTOR - 1) + witness_size);

    result.pushKV("height", blockindex->nHeight);
    result.pushKV("version", block.nVersion);
    result.pushKV("versionHex", strprintf("%08x", block.nVersion));
    result.pushKV("merkleroot", block.hashMerkleRoot.GetHex());
    UniValue txs(UniValue::VARR);
    for (const CTransactionRef& tx : block.vtx) {
        // Writing transactions whole makes the reply many times larger, so the caller chooses. The
        // same flag goes on to the extension block below, so both layers are shown in the same
        // degree of detail. The serialization flags follow the server's setting for raw
        // transactions.
        if (txDetails) {
            UniValue objTx(UniValue::VOBJ);
            TxToUniv(*tx, uint256(), objTx, true, RPCSerializationFlags());
            txs.push_back(objTx);
        } else {
            txs.push_back(tx->GetHash().GetHex());
        }
    }
    result.pushKV("tx", txs);
    result.pushKV("time", block.GetBlockTime());
    result.pushKV("mediantime", blockindex->GetMedianTimePast());
    result.pushKV("nonce", uint64_t{block.nNonce});
    result.pushKV("bits", strprintf("%08x", block.nBits));
    result.pushKV("difficulty", DifficultyToJSON(blockindex));
    result.pushKV("chainwork", blockindex->nChainWork.GetHex());
    result.pushKV("nTx", uint64_t{blockindex->nTx});
    // The key is present only for blocks that carry an extension block. The pointer behind m_block
    // is dereferenced on the strength of this null test, so the two must stay together.
    if (!block.zode_block.IsNull()) {
        result.pushKV("zode", ZodeBlockToJSON(*block.zode_block.m_block, txDetails));
    }
    if (blockindex->pprev) result.pushKV("previousblockhash", blockindex->pprev->GetBlockHash().GetHex());
    if (pnext) result.pushKV("nextblockhash", pnext->GetBlockHash().GetHex());
    return result;
}

// ===========================================================================
// Tip queries
// ===========================================================================

static RPCHelpMan getblockcount()
{
    return RPCHelpMan{"getblockcount",
                      "\nReturns the height of the most-work fully-validated chain.\n"
                      "The genesis block has height 0.\n",
                      {},
                      RPCResult{RPCResult::Type::NUM, "", "The current block count"},
                      RPCExamples{HelpExampleCli("getblockcount", "") + HelpExampleRpc("getblockcount", "")},
                      [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
                          // Takes the lock for a single read. The answer is a height and not a
                          // number of blocks: with nothing but the genesis block it is 0. The tip
                          // may change as soon as the lock is released, so two calls in a row can
                          // describe different chains.
                          LOCK(cs_main);
                          return ::ChainActive().Height();
                      }};
}

static RPCHelpMan getbestblockhash()
{
    return RPCHelpMan{
        "getbestblockhash",
        "\nReturns the hash of the best (tip) block in the most-work fully-validated chain.\n",
        {},
        RPCResult{RPCResult::Type::STR_HEX, "", "the block hash, hex-encoded"},
        RPCExamples{HelpExampleCli("getbestblockhash", "") + HelpExampleRpc("getbestblockhash", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Tip and hash are read under one holding of the lock. The tip is dereferenced without
            // a test, so the command relies on the chain having at least its genesis block when it
            // is served.
            LOCK(cs_main);
            return ::ChainActive().Tip()->GetBlockHash().GetHex();
        }};
}

static RPCHelpMan getblockhash()
{
    return RPCHelpMan{"getblockhash",
                      "\nReturns hash of block in best-block-chain at height provided.\n",
                      {
                          {"height", RPCArg::Type::NUM, RPCArg::Optional::NO, "The height index"},
                      },
                      RPCResult{RPCResult::Type::STR_HEX, "", "The block hash"},
                      RPCExamples{HelpExampleCli("getblockhash", "1000") + HelpExampleRpc("getblockhash", "1000")},
                      [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
                          LOCK(cs_main);
                          const CChain& active_chain = ::ChainActive();
                          const int nHeight = request.params[0].get_int();
                          // Valid heights run from 0 to the tip's height inclusive. The test has
                          // to precede the indexing below, whose result is dereferenced at once,
                          // and it uses the same chain under the same lock, so the tip cannot drop
                          // below the height in between.
                          if (nHeight < 0 || nHeight > active_chain.Height()) {
                              throw JSONRPCError(RPC_INVALID_PARAMETER, "Block height out of range");
                          }
                          return active_chain[nHeight]->GetBlockHash().GetHex();
                      }};
}

static RPCHelpMan getdifficulty()
{
    return RPCHelpMan{
        "getdifficulty",
        "\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "the proof-of-work difficulty as a multiple of the minimum difficulty."},
        RPCExamples{HelpExampleCli("getdifficulty", "") + HelpExampleRpc("getdifficulty", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Difficulty of the tip, that is of the last block found, not a forecast for the next
            // one. The lock covers the formatting as well, since the tip pointer is fetched within
            // the call.
            LOCK(cs_main);
            return DifficultyToJSON(::ChainActive().Tip());
        }};
}

// ===========================================================================
// Block and header queries
// ===========================================================================

namespace {

//! The block of `pblockindex` with its extension block, read from disk.
CBlock GetBlockChecked(const CBlockIndex* pblockindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CBlock block;
    // Tells a block deleted by pruning from one that never came. All three conditions are needed:
    // pruning has taken place, the data is not stored now, and the transaction count shows that
    // the body was once here. A bare header has nTx 0 and falls through to the disk read below,
    // which fails with the other message.
    if (fHavePruned && !(pblockindex->nStatus & BLOCK_HAVE_DATA) && pblockindex->nTx > 0) {
        throw JSONRPCError(RPC_MISC_ERROR, "Block not available (pruned data)");
    }
    bool corrupted;
    // `corrupted` is read only after a failed call, where it selects between two answers: damaged
    // files, which call for a reindex, and a block that is just not there. On success the block
    // returned is complete and the flag is ignored.
    if (!ReadBlockForServing(block, pblockindex, Params().GetConsensus(), &corrupted)) {
        if (corrupted) {
            throw JSONRPCError(RPC_DATABASE_ERROR, "Block is corrupted in the block files; restart with -reindex");
        }
        // Also a header whose block has not arrived (or was refused).
        throw JSONRPCError(RPC_MISC_ERROR, "Block not found on disk");
    }
    return block;
}

//! The undo data of `pblockindex`.
CBlockUndo GetUndoChecked(const CBlockIndex* pblockindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CBlockUndo blockUndo;
    // Undo data holds the coins a block spent. getblockstats needs it to know input amounts, which
    // the block itself does not contain. A failure throws, so a caller never works on with an
    // empty record.
    if (!UndoReadFromDisk(blockUndo, pblockindex)) {
        throw JSONRPCError(RPC_MISC_ERROR, "Can't read undo data from disk");
    }
    return blockUndo;
}

}  // namespace

static RPCHelpMan getblockheader()
{
    return RPCHelpMan{
        "getblockheader",
        "\nIf verbose is false, returns a string that is serialized, hex-encoded data for blockheader 'hash'.\n"
        "If verbose is true, returns an Object with information about blockheader <hash>.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The block hash"},
            {"verbose", RPCArg::Type::BOOL, /* default */ "true", "true for a json object, false for the hex-encoded data"},
        },
        {
            RPCResult{"for verbose = true",
                      RPCResult::Type::OBJ,
                      "",
                      "",
                      {
                          {RPCResult::Type::STR_HEX, "hash", "the block hash (same as provided)"},
                          {RPCResult::Type::NUM, "confirmations",
                           "The number of confirmations, or -1 if the block is not on the main chain"},
                          {RPCResult::Type::NUM, "height", "The block height or index"},
                          {RPCResult::Type::NUM, "version", "The block version"},
                          {RPCResult::Type::STR_HEX, "versionHex", "The block version formatted in hexadecimal"},
                          {RPCResult::Type::STR_HEX, "merkleroot", "The merkle root"},
                          {RPCResult::Type::NUM_TIME, "time", "The block time expressed in " + UNIX_EPOCH_TIME},
                          {RPCResult::Type::NUM_TIME, "mediantime",
                           "The median block time expressed in " + UNIX_EPOCH_TIME},
                          {RPCResult::Type::NUM, "nonce", "The nonce"},
                          {RPCResult::Type::STR_HEX, "bits", "The bits"},
                          {RPCResult::Type::NUM, "difficulty", "The difficulty"},
                          {RPCResult::Type::STR_HEX, "chainwork",
                           "Expected number of hashes required to produce the current chain"},
                          {RPCResult::Type::NUM, "nTx", "The number of transactions in the block"},
                          {RPCResult::Type::STR_HEX, "previousblockhash", "The hash of the previous block"},
                          {RPCResult::Type::STR_HEX, "nextblockhash", "The hash of the next block"},
                      }},
            RPCResult{"for verbose=false", RPCResult::Type::STR_HEX, "",
                      "A string that is serialized, hex-encoded data for block 'hash'"},
        },
        RPCExamples{
            HelpExampleCli("getblockheader", "\"e2acdf2dd19a702e5d12a925f1e984b01e47a933562ca893656d4afb38b44ee3\"") +
            HelpExampleRpc("getblockheader", "\"e2acdf2dd19a702e5d12a925f1e984b01e47a933562ca893656d4afb38b44ee3\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "hash"));

            // A parameter the caller left out reads as null, so the default applies both to a
            // missing argument and to an explicit null. A value of another type than boolean makes
            // get_bool throw, which the server reports to the client.
            bool fVerbose = true;
            if (!request.params[1].isNull()) fVerbose = request.params[1].get_bool();

            const CBlockIndex* pblockindex;
            const CBlockIndex* tip;
            {
                // The lock covers the look-up and the tip together, so confirmations are counted
                // against the chain as it was at that moment. The entries themselves are used
                // after the lock is released; index entries stay allocated while the node runs, so
                // the pointers remain valid.
                LOCK(cs_main);
                pblockindex = LookupBlockIndex(hash);
                tip = ::ChainActive().Tip();
            }
            if (!pblockindex) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
            }

            // The short form is the serialized header in hex. It is rebuilt from the index entry,
            // so no block file is read and the call also works for blocks whose body is missing or
            // pruned.
            if (!fVerbose) {
                CDataStream ssBlock(SER_NETWORK, PROTOCOL_VERSION);
                ssBlock << pblockindex->GetBlockHeader();
                return HexStr(MakeUCharSpan(ssBlock));
            }
            return blockheaderToJSON(tip, pblockindex);
        }};
}

static RPCHelpMan getblock()
{
    return RPCHelpMan{
        "getblock",
        "\nIf verbosity is 0, returns a string that is serialized, hex-encoded data for block 'hash'.\n"
        "If verbosity is 1, returns an Object with information about block <hash>.\n"
        "If verbosity is 2, returns an Object with information about block <hash> and information about each "
        "transaction. \n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The block hash"},
            {"verbosity|verbose", RPCArg::Type::NUM, /* default */ "1",
             "0 for hex-encoded data, 1 for a json object, and 2 for json object with transaction data"},
        },
        {
            RPCResult{"for verbosity = 0", RPCResult::Type::STR_HEX, "",
                      "A string that is serialized, hex-encoded data for block 'hash'"},
            RPCResult{"for verbosity = 1",
                      RPCResult::Type::OBJ,
                      "",
                      "",
                      {
                          {RPCResult::Type::STR_HEX, "hash", "the block hash (same as provided)"},
                          {RPCResult::Type::NUM, "confirmations",
                           "The number of confirmations, or -1 if the block is not on the main chain"},
                          {RPCResult::Type::NUM, "size", "The block size"},
                          {RPCResult::Type::NUM, "strippedsize", "The block size excluding witness data"},
                          {RPCResult::Type::NUM, "weight", "The block weight as defined in BIP 141"},
                          {RPCResult::Type::NUM, "height", "The block height or index"},
                          {RPCResult::Type::NUM, "version", "The block version"},
                          {RPCResult::Type::STR_HEX, "versionHex", "The block version formatted in hexadecimal"},
                          {RPCResult::Type::STR_HEX, "merkleroot", "The merkle root"},
                          {RPCResult::Type::ARR,
                           "tx",
                           "The transaction ids",
                           {{RPCResult::Type::STR_HEX, "", "The transaction id"}}},
                          {RPCResult::Type::NUM_TIME, "time", "The block time expressed in " + UNIX_EPOCH_TIME},
                          {RPCResult::Type::NUM_TIME, "mediantime",
                           "The median block time expressed in " + UNIX_EPOCH_TIME},
                          {RPCResult::Type::NUM, "nonce", "The nonce"},
                          {RPCResult::Type::STR_HEX, "bits", "The bits"},
                          {RPCResult::Type::NUM, "difficulty", "The difficulty"},
                          {RPCResult::Type::STR_HEX, "chainwork",
                           "Expected number of hashes required to produce the chain up to this block (in hex)"},
                          {RPCResult::Type::NUM, "nTx", "The number of transactions in the block"},
                          {RPCResult::Type::STR_HEX, "previousblockhash", "The hash of the previous block"},
                          {RPCResult::Type::STR_HEX, "nextblockhash", "The hash of the next block"},
                      }},
            RPCResult{"for verbosity = 2",
                      RPCResult::Type::OBJ,
                      "",
                      "",
                      {
                          {RPCResult::Type::ELISION, "", "Same output as verbosity = 1"},
                          {RPCResult::Type::ARR,
                           "tx",
                           "",
                           {
                               {RPCResult::Type::OBJ,
                                "",
                                "",
                                {
                                    {RPCResult::Type::ELISION, "",
                                     "The transactions in the format of the getrawtransaction RPC. Different from "
                                     "verbosity = 1 \"tx\" result"},
                                }},
                           }},
                      }},
        },
        RPCExamples{
            HelpExampleCli("getblock", "\"e2acdf2dd19a702e5d12a925f1e984b01e47a933562ca893656d4afb38b44ee3\"") +
            HelpExampleRpc("getblock", "\"e2acdf2dd19a702e5d12a925f1e984b01e47a933562ca893656d4afb38b44ee3\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "blockhash"));

            // Accepts a number or, for older callers, a boolean: true means 1 and false means 0.
            // Numbers are not checked for range. The tests further down treat everything at or
            // below 0 as the hex form and everything from 2 upwards as full detail, so -1 acts
            // like 0 and 7 like 2.
            int verbosity = 1;
            if (!request.params[1].isNull()) {
                if (request.params[1].isNum()) {
                    verbosity = request.params[1].get_int();
                } else {
                    verbosity = request.params[1].get_bool() ? 1 : 0;
                }
            }

            CBlock block;
            const CBlockIndex* pblockindex;
            const CBlockIndex* tip;
            {
                // Unlike getblockheader, this keeps cs_main for the disk read as well, because
                // GetBlockChecked requires it: pruning must not remove the data between the status
                // test and the read. Only the block's copy, the entry and the tip leave this
                // scope, so the costly JSON is made without the lock.
                LOCK(cs_main);
                pblockindex = LookupBlockIndex(hash);
                tip = ::ChainActive().Tip();
                if (!pblockindex) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                block = GetBlockChecked(pblockindex);
            }

            // The server's serialization flags are combined with the protocol version, so the hex
            // follows the same setting as the raw transactions of other calls. getblockheader
            // needs no such flags, since a header has no witness part.
            if (verbosity <= 0) {
                CDataStream ssBlock(SER_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
                ssBlock << block;
                return HexStr(MakeUCharSpan(ssBlock));
            }
            return blockToJSON(block, tip, pblockindex, verbosity >= 2);
        }};
}

// ===========================================================================
// Chain status report
// ===========================================================================

namespace {

// The returned texts are part of the RPC interface, so changing one changes what clients see.
// There is deliberately no default label, which lets the compiler point at an enumerator that is
// not listed.
const char* ThresholdStateName(ThresholdState state)
{
    switch (state) {
    case ThresholdState::DEFINED: return "defined";
    case ThresholdState::STARTED: return "started";
    case ThresholdState::LOCKED_IN: return "locked_in";
    case ThresholdState::ACTIVE: return "active";
    case ThresholdState::FAILED: return "failed";
    }  // every enumerator is handled: the compiler names a new one
    // Reached only with a value outside the enumeration. The check throws, so the return after it
    // exists to satisfy the compiler.
    CHECK_NONFATAL(false);
    return "";
}

// Adds one fork whose activation height is fixed in the parameters. "active" looks one block
// ahead: with a height of 100 it becomes true when the tip is at 99, since block 100 is then the
// next to be built and must obey the rule. `softforks` is extended in place, and a skipped fork
// leaves no key in it.
void BuriedForkDescPushBack(UniValue& softforks, const std::string& name, int height)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // A buried deployment switched off is not reported.
    if (height == std::numeric_limits<int>::max()) return;

    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", "buried");
    // The rules are about the next block.
    rv.pushKV("active", ::ChainActive().Tip()->nHeight + 1 >= height);
    rv.pushKV("height", height);
    softforks.pushKV(name, rv);
}

// Adds one deployment that miners signal for. The state, the height it began at and the counts are
// all asked for the current tip, so the caller must hold cs_main throughout; otherwise a new block
// between the calls could give a mixed answer. As with buried forks, a skipped deployment leaves
// no key.
void VBSoftForkDescPushBack(UniValue& softforks, const std::string& name, const Consensus::Params& consensusParams,
                            Consensus::DeploymentPos id) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const Consensus::BIP9Deployment& deployment = consensusParams.vDeployments[id];
    // A deployment that can never activate is not reported.
    if (deployment.nStartTime == Consensus::BIP9Deployment::NEVER_ACTIVE) return;

    const ThresholdState thresholdState = VersionBitsTipState(consensusParams, id);
    UniValue desc(UniValue::VOBJ);
    desc.pushKV("status", ThresholdStateName(thresholdState));
    // The signalling bit means something only while signalling is under way, so it is shown in
    // that state alone. The statistics further down follow the same rule.
    if (thresholdState == ThresholdState::STARTED) desc.pushKV("bit", deployment.bit);

    // Time mode unless both times are zero: then the deployment is given by
    // heights.
    const bool time_mode = deployment.nStartTime != 0 || deployment.nTimeout != 0;
    // A deployment is described either by times or by heights, never both, and the pair of keys
    // tells the reader which. A single non-zero time is enough for time mode: start 0 with timeout
    // 1600000000 prints the two times.
    if (time_mode) {
        desc.pushKV("start_time", deployment.nStartTime);
        desc.pushKV("timeout", deployment.nTimeout);
    } else {
        desc.pushKV("start_height", deployment.nStartHeight);
        desc.pushKV("timeout_height", deployment.nTimeoutHeight);
    }
    // The first block the present state applies to. It is kept in a variable because an active
    // deployment reports it twice: as "since" within the description and as "height" beside it,
    // where a buried fork shows its fixed height.
    const int64_t since_height = VersionBitsTipStateSinceHeight(consensusParams, id);
    desc.pushKV("since", since_height);
    // Counts of the current signalling period. `possible` says whether the threshold can still be
    // met: with a period of 100, a threshold of 75, 40 blocks elapsed and 10 of them signalling,
    // at most 10 + 60 = 70 can be reached, so it would be false.
    if (thresholdState == ThresholdState::STARTED) {
        const BIP9Stats statsStruct = VersionBitsTipStatistics(consensusParams, id);
        UniValue statsUV(UniValue::VOBJ);
        statsUV.pushKV("period", statsStruct.period);
        statsUV.pushKV("threshold", statsStruct.threshold);
        statsUV.pushKV("elapsed", statsStruct.elapsed);
        statsUV.pushKV("count", statsStruct.count);
        statsUV.pushKV("possible", statsStruct.possible);
        desc.pushKV("statistics", statsUV);
    }

    // The same text is used twice, as the value of "type" and as the key under which the
    // description is stored. A client can therefore read the type first and use it to find the
    // object.
    const std::string type = time_mode ? "bip9" : "bip8";
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", type);
    rv.pushKV(type, desc);
    // Present only once the rules apply. A locked-in deployment has no "height" yet, although its
    // "since" is already filled, because that number is the start of the lock-in and not of the
    // enforcement.
    if (thresholdState == ThresholdState::ACTIVE) rv.pushKV("height", since_height);
    rv.pushKV("active", thresholdState == ThresholdState::ACTIVE);
    softforks.pushKV(name, rv);
}

}  // namespace

RPCHelpMan getblockchaininfo()
{
    return RPCHelpMan{
        "getblockchaininfo",
        "Returns an object containing various state info regarding blockchain processing.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::STR, "chain", "current network name (main, test, regtest)"},
                {RPCResult::Type::NUM, "blocks",
                 "the height of the most-work fully-validated chain. The genesis block has height 0"},
                {RPCResult::Type::NUM, "headers", "the current number of headers we have validated"},
                {RPCResult::Type::STR, "bestblockhash", "the hash of the currently best block"},
                {RPCResult::Type::NUM, "difficulty", "the current difficulty"},
                {RPCResult::Type::NUM, "mediantime", "median time for the current best block"},
                {RPCResult::Type::NUM, "verificationprogress", "estimate of verification progress [0..1]"},
                {RPCResult::Type::BOOL, "initialblockdownload",
                 "(debug information) estimate of whether this node is in Initial Block Download mode"},
                {RPCResult::Type::STR_HEX, "chainwork", "total amount of work in active chain, in hexadecimal"},
                {RPCResult::Type::NUM, "size_on_disk", "the estimated size of the block and undo files on disk"},
                {RPCResult::Type::BOOL, "pruned", "if the blocks are subject to pruning"},
                {RPCResult::Type::NUM, "pruneheight",
                 "lowest-height complete block stored (only present if pruning is enabled)"},
                {RPCResult::Type::BOOL, "automatic_pruning",
                 "whether automatic pruning is enabled (only present if pruning is enabled)"},
                {RPCResult::Type::NUM, "prune_target_size",
                 "the target size used by pruning (only present if automatic pruning is enabled)"},
                {RPCResult::Type::OBJ_DYN,
                 "softforks",
                 "status of softforks",
                 {
                     {RPCResult::Type::OBJ,
                      "xxxx",
                      "name of the softfork",
                      {
                          {RPCResult::Type::STR, "type", "one of \"buried\", \"bip9\""},
                          {RPCResult::Type::OBJ,
                           "bip9",
                           "status of bip9 softforks (only for \"bip9\" type)",
                           {
                               {RPCResult::Type::STR, "status",
                                "one of \"defined\", \"started\", \"locked_in\", \"active\", \"failed\""},
                               {RPCResult::Type::NUM, "bit",
                                "the bit (0-28) in the block version field used to signal this softfork (only for "
                                "\"started\" status)"},
                               {RPCResult::Type::NUM_TIME, "start_time",
                                "the minimum median time past of a block at which the bit gains its meaning"},
                               {RPCResult::Type::NUM_TIME, "timeout",
                                "the median time past of a block at which the deployment is considered failed if "
                                "not yet locked in"},
                               {RPCResult::Type::NUM, "since", "height of the first block to which the status applies"},
                               {RPCResult::Type::NUM, "start_height",
                                "minimum block height at which the bit gains its meaning"},
                               {RPCResult::Type::NUM, "timeout_height",
                                "block height at which the deployment is considered failed if not yet locked in"},
                               {RPCResult::Type::OBJ,
                                "statistics",
                                "numeric statistics about BIP9 signalling for a softfork (only for \"started\" "
                                "status)",
                                {
                                    {RPCResult::Type::NUM, "period",
                                     "the length in blocks of the BIP9 signalling period"},
                                    {RPCResult::Type::NUM, "threshold",
                                     "the number of blocks with the version bit set required to activate the "
                                     "feature"},
                                    {RPCResult::Type::NUM, "elapsed",
                                     "the number of blocks elapsed since the beginning of the current period"},
                                    {RPCResult::Type::NUM, "count",
                                     "the number of blocks with the version bit set in the current period"},
                                    {RPCResult::Type::BOOL, "possible",
                                     "returns false if there are not enough blocks left in this period to pass "
                                     "activation threshold"},
                                }},
                           }},
                          {RPCResult::Type::NUM, "height",
                           "height of the first block which the rules are or will be enforced (only for "
                           "\"buried\" type, or \"bip9\" type with \"active\" status)"},
                          {RPCResult::Type::BOOL, "active",
                           "true if the rules are enforced for the mempool and the next block"},
                      }},
                 }},
                {RPCResult::Type::STR, "warnings", "any network and blockchain warnings"},
            }},
        RPCExamples{HelpExampleCli("getblockchaininfo", "") + HelpExampleRpc("getblockchaininfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Held for the whole report, so height, hash, work, fork states and sizes all describe
            // the same tip. Every helper called below that needs the lock relies on this one
            // holding.
            LOCK(cs_main);
            const CChainParams& chainparams = Params();
            const CBlockIndex* tip = ::ChainActive().Tip();

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("chain", chainparams.NetworkIDString());
            obj.pushKV("blocks", ::ChainActive().Height());
            // Answers -1 when no best header is known. With headers ahead of blocks the number is
            // larger than "blocks", which shows how far the node still has to catch up.
            obj.pushKV("headers", pindexBestHeader ? pindexBestHeader->nHeight : -1);
            obj.pushKV("bestblockhash", tip->GetBlockHash().GetHex());
            obj.pushKV("difficulty", DifficultyToJSON(tip));
            obj.pushKV("mediantime", tip->GetMedianTimePast());
            obj.pushKV("verificationprogress", GuessVerificationProgress(chainparams.TxData(), tip));
            obj.pushKV("initialblockdownload", ::ChainstateActive().IsInitialBlockDownload());
            obj.pushKV("chainwork", tip->nChainWork.GetHex());
            obj.pushKV("size_on_disk", CalculateCurrentUsage());
            obj.pushKV("pruned", fPruneMode);
            if (fPruneMode) {
                const CBlockIndex* block = tip;
                // Steps back from the tip as long as the parent's data is stored, so it finds the
                // low end of the unbroken run that reaches the tip. If blocks 713 to 1000 are
                // stored and 1000 is the tip, the loop stops at 713. Older blocks stored below a
                // gap are not counted. The walk visits one entry per stored block.
                while (block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) {
                    block = block->pprev;
                }
                obj.pushKV("pruneheight", block->nHeight);

                // -prune=1 means pruning only on request.
                const bool automatic_pruning = gArgs.GetArg("-prune", 0) != 1;
                // The target size is shown only in automatic mode, since with pruning on request
                // nothing is compared with it. Clients should test "automatic_pruning" before they
                // look for the size.
                obj.pushKV("automatic_pruning", automatic_pruning);
                if (automatic_pruning) obj.pushKV("prune_target_size", nPruneTarget);
            }

            const Consensus::Params& consensusParams = chainparams.GetConsensus();
            UniValue softforks(UniValue::VOBJ);
            // Buried forks come first and signalled ones after them, all into one object keyed by
            // fork name. Either helper may decide to add nothing, so a missing name means the fork
            // is not in use on this network.
            BuriedForkDescPushBack(softforks, "bip34", consensusParams.BIP34Height);
            BuriedForkDescPushBack(softforks, "bip66", consensusParams.BIP66Height);
            BuriedForkDescPushBack(softforks, "bip65", consensusParams.BIP65Height);
            BuriedForkDescPushBack(softforks, "csv", consensusParams.CSVHeight);
            BuriedForkDescPushBack(softforks, "segwit", consensusParams.SegwitHeight);
            VBSoftForkDescPushBack(softforks, "testdummy", consensusParams, Consensus::DEPLOYMENT_TESTDUMMY);
            VBSoftForkDescPushBack(softforks, "taproot", consensusParams, Consensus::DEPLOYMENT_TAPROOT);
            VBSoftForkDescPushBack(softforks, "zode", consensusParams, Consensus::DEPLOYMENT_ZODE);
            obj.pushKV("softforks", softforks);

            obj.pushKV("warnings", GetWarnings(false).original);
            return obj;
        }};
}

// ===========================================================================
// Chain tips and transaction statistics
// ===========================================================================

namespace {

//! Orders tips from the highest to the lowest; equal heights by address, so
//! that distinct tips of one height are never taken for the same.
struct CompareBlocksByHeight {
    // A strict order, as std::set needs: the greater height comes first, and the pointer decides
    // between equals. Comparing heights alone would make the set drop one of two competing tips at
    // the same height. The address order is arbitrary but stays fixed during one call.
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const
    {
        if (a->nHeight != b->nHeight) return a->nHeight > b->nHeight;
        return a < b;
    }
};

}  // namespace

static RPCHelpMan getchaintips()
{
    return RPCHelpMan{
        "getchaintips",
        "Return information about all known tips in the block tree,"
        " including the main chain as well as orphaned branches.\n",
        {},
        RPCResult{RPCResult::Type::ARR,
                  "",
                  "",
                  {{RPCResult::Type::OBJ,
                    "",
                    "",
                    {
                        {RPCResult::Type::NUM, "height", "height of the chain tip"},
                        {RPCResult::Type::STR_HEX, "hash", "block hash of the tip"},
                        {RPCResult::Type::NUM, "branchlen",
                         "zero for main chain, otherwise length of branch connecting the tip to the main chain"},
                        {RPCResult::Type::STR, "status",
                         "status of the chain, \"active\" for the main chain\n"
                         "Possible values for status:\n"
                         "1.  \"invalid\"               This branch contains at least one invalid block\n"
                         "2.  \"headers-only\"          Not all blocks for this branch are available, but the "
                         "headers are valid\n"
                         "3.  \"valid-headers\"         All blocks are available for this branch, but they were "
                         "never fully validated\n"
                         "4.  \"valid-fork\"            This branch is not part of the active chain, but is fully "
                         "validated\n"
                         "5.  \"active\"                This is the tip of the active main chain, which is "
                         "certainly valid"},
                    }}}},
        RPCExamples{HelpExampleCli("getchaintips", "") + HelpExampleRpc("getchaintips", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = EnsureChainman(request.context);
            LOCK(cs_main);
            const CChain& active_chain = chainman.ActiveChain();

            // A tip is a block off the active chain that no other block off
            // the active chain builds on; plus the active tip. Collect the
            // blocks off the active chain and the parents of those; the tips
            // are the first that are not among the second.
            std::set<const CBlockIndex*> setOrphans;
            // Holds the parents of blocks off the chain. It may also contain blocks of the active
            // chain, where a branch forks off, and a null pointer for an entry without a parent;
            // neither does harm, because the set is only searched for members of setOrphans.
            std::set<const CBlockIndex*> setPrevs;
            // Goes over every known header, so the cost grows with the whole index and cs_main is
            // held meanwhile. One pass is enough: membership in the active chain sorts each entry,
            // and no links to children are needed.
            for (const auto& item : chainman.BlockIndex()) {
                const CBlockIndex* pindex = item.second;
                if (!active_chain.Contains(pindex)) {
                    setOrphans.insert(pindex);
                    setPrevs.insert(pindex->pprev);
                }
            }
            std::set<const CBlockIndex*, CompareBlocksByHeight> setTips;
            for (const CBlockIndex* pindex : setOrphans) {
                // erase returns how many elements it removed, so 0 means no off-chain block names
                // this one as its parent. For a branch A, B on top of the main chain the parents
                // are the fork block and A: A is found and dropped, B is not and becomes a tip.
                if (setPrevs.erase(pindex) == 0) setTips.insert(pindex);
            }
            // The active tip never passes the test above, being on the chain, so it is added by
            // hand. The set sorts it among the others by height, so it is not necessarily the
            // first element of the answer.
            setTips.insert(active_chain.Tip());

            UniValue res(UniValue::VARR);
            for (const CBlockIndex* block : setTips) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("height", int64_t{block->nHeight});
                obj.pushKV("hash", block->phashBlock->GetHex());

                // FindFork gives the last block the branch shares with the active chain. A tip at
                // height 11 whose branch left at 9 has length 2; for the active tip the fork point
                // is the tip itself and the length 0.
                const int branchLen = block->nHeight - active_chain.FindFork(block)->nHeight;
                obj.pushKV("branchlen", branchLen);

                std::string status;
                // The first test that holds names the status: a failed block
                // anywhere below the tip makes the branch invalid; a missing
                // block keeps it from being connected at all; only a branch
                // connected once (and left by a reorganisation) is valid up
                // to its scripts.
                if (active_chain.Contains(block)) {
                    status = "active";
                } else if (block->nStatus & BLOCK_FAILED_MASK) {
                    status = "invalid";
                } else if (!block->HaveTxsDownloaded()) {
                    status = "headers-only";
                } else if (block->IsValid(BLOCK_VALID_SCRIPTS)) {
                    status = "valid-fork";
                } else if (block->IsValid(BLOCK_VALID_TREE)) {
                    status = "valid-headers";
                } else {
                    status = "unknown";
                }
                obj.pushKV("status", status);
                res.push_back(obj);
            }
            return res;
        }};
}

static RPCHelpMan getchaintxstats()
{
    return RPCHelpMan{
        "getchaintxstats",
        "\nCompute statistics about the total number and rate of transactions in the chain.\n",
        {
            {"nblocks", RPCArg::Type::NUM, /* default */ "one month", "Size of the window in number of blocks"},
            {"blockhash", RPCArg::Type::STR_HEX, /* default */ "chain tip", "The hash of the block that ends the window."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::NUM_TIME, "time",
                       "The timestamp for the final block in the window, expressed in " + UNIX_EPOCH_TIME},
                      {RPCResult::Type::NUM, "txcount", "The total number of transactions in the chain up to that point"},
                      {RPCResult::Type::STR_HEX, "window_final_block_hash", "The hash of the final block in the window"},
                      {RPCResult::Type::NUM, "window_final_block_height", "The height of the final block in the window."},
                      {RPCResult::Type::NUM, "window_block_count", "Size of the window in number of blocks"},
                      {RPCResult::Type::NUM, "window_tx_count",
                       "The number of transactions in the window. Only returned if \"window_block_count\" is > 0"},
                      {RPCResult::Type::NUM, "window_interval",
                       "The elapsed time in the window in seconds. Only returned if \"window_block_count\" is > 0"},
                      {RPCResult::Type::NUM, "txrate",
                       "The average rate of transactions per second in the window. Only returned if "
                       "\"window_interval\" is > 0"},
                  }},
        RPCExamples{HelpExampleCli("getchaintxstats", "") + HelpExampleRpc("getchaintxstats", "2016")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The default window below is a length of time turned into blocks: a spacing of 600
            // seconds would give 2592000 / 600 = 4320. It is a first value only, cut down to the
            // chain's length further on or replaced by the caller's number.
            const CBlockIndex* pindex;
            // By default: one month of blocks.
            int blockcount = static_cast<int>(30 * 24 * 60 * 60 / Params().GetConsensus().nPowTargetSpacing);

            // The final block is the tip or a named block. A named one must lie on the active
            // chain, and the test is made under the same lock as the look-up. Blocks of side
            // branches are refused, as their totals would not describe the chain the caller sees.
            if (request.params[1].isNull()) {
                LOCK(cs_main);
                pindex = ::ChainActive().Tip();
            } else {
                const uint256 hash(ParseHashV(request.params[1], "blockhash"));
                LOCK(cs_main);
                pindex = LookupBlockIndex(hash);
                if (!pindex) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                if (!::ChainActive().Contains(pindex)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Block is not in main chain");
                }
            }
            // Index entries are never freed while the node runs: the window is
            // read without the lock.
            CHECK_NONFATAL(pindex != nullptr);

            // The default adapts to a short chain while a number given by the caller is checked
            // and refused. At height 1 the default becomes min(4320, 0) = 0; at the genesis block
            // the minimum is -1 and the outer max lifts it to 0.
            if (request.params[0].isNull()) {
                blockcount = std::max(0, std::min(blockcount, pindex->nHeight - 1));
            } else {
                blockcount = request.params[0].get_int();
                // Zero is allowed at every height and asks for the totals alone. Other counts must
                // stay below the block's height: at height 2 a window of 1 is accepted and 2 is
                // refused. The window therefore never starts at the genesis block unless it is
                // empty.
                if (blockcount < 0 || (blockcount > 0 && blockcount >= pindex->nHeight)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       "Invalid block count: should be between 0 and the block's height - 1");
                }
            }

            // The window runs from the block after pindexPast up to pindex, so the difference of
            // two running totals gives its transactions without visiting the blocks between. With
            // a final height of 500 and 100 blocks, pindexPast is at 400 and blocks 401 to 500 are
            // counted.
            const CBlockIndex* pindexPast = pindex->GetAncestor(pindex->nHeight - blockcount);
            // Median times are used because they do not fall from a block to its successor,
            // whereas raw block times may. The "time" key of the reply is the raw time of the
            // final block, so it cannot be used to check this interval.
            const int nTimeDiff = static_cast<int>(pindex->GetMedianTimePast() - pindexPast->GetMedianTimePast());
            const int nTxDiff = static_cast<int>(pindex->nChainTx - pindexPast->nChainTx);

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("time", int64_t{pindex->nTime});
            ret.pushKV("txcount", int64_t{pindex->nChainTx});
            ret.pushKV("window_final_block_hash", pindex->GetBlockHash().GetHex());
            ret.pushKV("window_final_block_height", pindex->nHeight);
            ret.pushKV("window_block_count", blockcount);
            // An empty window has no meaningful count or interval, so both keys are left out.
            // Within a non-empty one the rate is omitted as well when the interval is 0, which
            // also prevents a division by zero. 300 transactions in 600 seconds give 0.5.
            if (blockcount > 0) {
                ret.pushKV("window_tx_count", nTxDiff);
                ret.pushKV("window_interval", nTimeDiff);
                if (nTimeDiff > 0) {
                    ret.pushKV("txrate", double(nTxDiff) / nTimeDiff);
                }
            }
            return ret;
        }};
}

// ===========================================================================
// Waiting for blocks
// ===========================================================================

void RPCNotifyBlockChange(const CBlockIndex* pindex)
{
    // A null pointer leaves the record as it is but still wakes everyone. The waiters then test
    // their condition again, part of which is whether the RPC server is running, so such a call
    // lets them leave when the server stops.
    if (pindex) {
        LOCK(cs_blockchange);
        latestblock.hash = pindex->GetBlockHash();
        latestblock.height = pindex->nHeight;
    }
    // All waiters are woken, since each has a condition of its own: a block that satisfies one may
    // mean nothing to the next. Those not satisfied go back to sleep.
    cond_blockchange.notify_all();
}

namespace {

//! Waits until `done(start, latest)` holds for the latest recorded tip (with
//! `start` the record when the wait began) or the RPC server stops, at most
//! `timeout_ms` milliseconds unless that is 0; answers the latest record.
UniValue WaitForTip(int timeout_ms, const std::function<bool(const CUpdatedBlock&, const CUpdatedBlock&)>& done)
{
    // Filled inside the locked scope and used after it, so the JSON is built without holding
    // cs_blockchange and the notifier is not kept waiting.
    CUpdatedBlock block;
    {
        // The lock is held while `start` is copied and released only by the wait itself. A tip
        // recorded after this point therefore differs from `start` and is noticed; one recorded
        // earlier is part of it and does not count as new.
        WAIT_LOCK(cs_blockchange, lock);
        const CUpdatedBlock start = latestblock;
        // Evaluated once before sleeping and again after each wake-up, with the lock held every
        // time. A condition that already holds returns at once. The second half ends the wait when
        // the server stops, whatever the caller asked for.
        const auto wake = [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_blockchange) {
            return done(start, latestblock) || !IsRPCRunning();
        };
        // Any value but 0 sets a limit. A negative one puts the deadline in the past, so the
        // condition is tested and the call returns without sleeping.
        if (timeout_ms) {
            // A steady deadline, fixed once: spurious wake-ups and changes of
            // the wall clock neither shorten nor lengthen the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{timeout_ms};
            cond_blockchange.wait_until(lock, deadline, wake);
        } else {
            // Without a limit, the condition coming true or the server stopping are the only ways
            // out. The wait occupies the thread that serves the request for its whole length.
            cond_blockchange.wait(lock, wake);
        }
        // Taken whether the wait succeeded, timed out or was cut off by a stop, and the reply does
        // not say which. The caller finds out by comparing the returned hash or height with what
        // it asked for.
        block = latestblock;
    }
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("hash", block.hash.GetHex());
    ret.pushKV("height", block.height);
    return ret;
}

// A missing timeout means 0, which WaitForTip takes as no limit. Shared by the three wait commands
// so that they agree on the default.
int TimeoutParam(const UniValue& value) { return value.isNull() ? 0 : value.get_int(); }

// Help entries common to the three wait commands, matching the two keys WaitForTip writes. A key
// added there has to be described here.
const std::vector<RPCResult> BLOCK_WAIT_RESULT{
    {RPCResult::Type::STR_HEX, "hash", "The blockhash"},
    {RPCResult::Type::NUM, "height", "Block height"},
};

}  // namespace

static RPCHelpMan waitfornewblock()
{
    return RPCHelpMan{
        "waitfornewblock",
        "\nWaits for a specific new block and returns useful info about it.\n"
        "\nReturns the current block on timeout or exit.\n",
        {
            {"timeout", RPCArg::Type::NUM, /* default */ "0",
             "Time in milliseconds to wait for a response. 0 indicates no timeout."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", BLOCK_WAIT_RESULT},
        RPCExamples{HelpExampleCli("waitfornewblock", "1000") + HelpExampleRpc("waitfornewblock", "1000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const int timeout = TimeoutParam(request.params[0]);
            // Comparing the height alone would miss a reorganisation to another block at the same
            // height, and so the hash is compared too. Any change counts, including a step back to
            // a lower tip.
            return WaitForTip(timeout, [](const CUpdatedBlock& start, const CUpdatedBlock& latest) {
                return latest.height != start.height || latest.hash != start.hash;
            });
        }};
}

static RPCHelpMan waitforblock()
{
    return RPCHelpMan{
        "waitforblock",
        "\nWaits for a specific new block and returns useful info about it.\n"
        "\nReturns the current block on timeout or exit.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "Block hash to wait for."},
            {"timeout", RPCArg::Type::NUM, /* default */ "0",
             "Time in milliseconds to wait for a response. 0 indicates no timeout."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", BLOCK_WAIT_RESULT},
        RPCExamples{HelpExampleCli("waitforblock",
                                   "\"0000000000079f8ef3d2c688c244eb7a4570b24c9ed7b4a8c619eb02596f8862\" 1000") +
                    HelpExampleRpc("waitforblock",
                                   "\"0000000000079f8ef3d2c688c244eb7a4570b24c9ed7b4a8c619eb02596f8862\", 1000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "blockhash"));
            const int timeout = TimeoutParam(request.params[1]);
            // Ends when the named block is itself the recorded tip; another block built on top of
            // it does not match. The hash is captured by reference, which works because WaitForTip
            // returns before this handler does. If the block is already the tip, the reply comes
            // at once.
            return WaitForTip(timeout, [&hash](const CUpdatedBlock&, const CUpdatedBlock& latest) {
                return latest.hash == hash;
            });
        }};
}

static RPCHelpMan waitforblockheight()
{
    return RPCHelpMan{
        "waitforblockheight",
        "\nWaits for (at least) block height and returns the height and hash\n"
        "of the current tip.\n"
        "\nReturns the current block on timeout or exit.\n",
        {
            {"height", RPCArg::Type::NUM, RPCArg::Optional::NO, "Block height to wait for."},
            {"timeout", RPCArg::Type::NUM, /* default */ "0",
             "Time in milliseconds to wait for a response. 0 indicates no timeout."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", BLOCK_WAIT_RESULT},
        RPCExamples{HelpExampleCli("waitforblockheight", "100 1000") +
                    HelpExampleRpc("waitforblockheight", "100, 1000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const int height = request.params[0].get_int();
            const int timeout = TimeoutParam(request.params[1]);
            // At least this height, so a tip that passes it in one leap also ends the wait. The
            // condition looks at the recorded tip and not at the past: after a step back below the
            // height, the call waits until it is reached again.
            return WaitForTip(timeout, [height](const CUpdatedBlock&, const CUpdatedBlock& latest) {
                return latest.height >= height;
            });
        }};
}

static RPCHelpMan syncwithvalidationinterfacequeue()
{
    return RPCHelpMan{
        "syncwithvalidationinterfacequeue",
        "\nWaits for the validation interface queue to catch up on everything that was there when we entered this "
        "function.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("syncwithvalidationinterfacequeue", "") +
                    HelpExampleRpc("syncwithvalidationinterfacequeue", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Blocks this request until the events queued before it have been handled. No lock may
            // be held around it, as the handlers being waited for may need cs_main. Tests use such
            // a call to see the effects of a block in the components that listen for events.
            SyncWithValidationInterfaceQueue();
            return NullUniValue;
        }};
}

// ===========================================================================
// Memory-pool JSON
// ===========================================================================

namespace {

// Describes the object entryToJSON writes, for the four commands that print pool entries. It is a
// function and not a constant because some texts are put together with the currency unit. Keep its
// keys in step with entryToJSON.
std::vector<RPCResult> MempoolEntryDescription()
{
    return {
        RPCResult{RPCResult::Type::NUM, "vsize",
                  "virtual transaction size as defined in BIP 141. This is different from actual serialized size for "
                  "witness transactions as witness data is discounted."},
        RPCResult{RPCResult::Type::NUM, "weight", "transaction weight as defined in BIP 141."},
        RPCResult{RPCResult::Type::NUM, "zodeweight", "transaction ZODE weight"},
        RPCResult{RPCResult::Type::STR_AMOUNT, "fee", "transaction fee in " + CURRENCY_UNIT + " (DEPRECATED)"},
        RPCResult{RPCResult::Type::STR_AMOUNT, "modifiedfee",
                  "transaction fee with fee deltas used for mining priority (DEPRECATED)"},
        RPCResult{RPCResult::Type::NUM_TIME, "time", "local time transaction entered pool in seconds since 1 Jan 1970 GMT"},
        RPCResult{RPCResult::Type::NUM, "height", "block height when transaction entered pool"},
        RPCResult{RPCResult::Type::NUM, "descendantcount",
                  "number of in-mempool descendant transactions (including this one)"},
        RPCResult{RPCResult::Type::NUM, "descendantsize",
                  "virtual transaction size of in-mempool descendants (including this one)"},
        RPCResult{RPCResult::Type::NUM, "descendantzodeweight",
                  "transaction ZODE weight of in-mempool descendants (including this one)"},
        RPCResult{RPCResult::Type::STR_AMOUNT, "descendantfees",
                  "modified fees (see above) of in-mempool descendants (including this one) (DEPRECATED)"},
        RPCResult{RPCResult::Type::NUM, "ancestorcount",
                  "number of in-mempool ancestor transactions (including this one)"},
        RPCResult{RPCResult::Type::NUM, "ancestorsize",
                  "virtual transaction size of in-mempool ancestors (including this one)"},
        RPCResult{RPCResult::Type::NUM, "ancestorzodeweight",
                  "transaction ZODE weight of in-mempool ancestors (including this one)"},
        RPCResult{RPCResult::Type::STR_AMOUNT, "ancestorfees",
                  "modified fees (see above) of in-mempool ancestors (including this one) (DEPRECATED)"},
        RPCResult{RPCResult::Type::STR_HEX, "wtxid", "hash of serialized transaction, including witness data"},
        RPCResult{RPCResult::Type::OBJ,
                  "fees",
                  "",
                  {
                      RPCResult{RPCResult::Type::STR_AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::STR_AMOUNT, "modified",
                                "transaction fee with fee deltas used for mining priority in " + CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::STR_AMOUNT, "ancestor",
                                "modified fees (see above) of in-mempool ancestors (including this one) in " +
                                    CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::STR_AMOUNT, "descendant",
                                "modified fees (see above) of in-mempool descendants (including this one) in " +
                                    CURRENCY_UNIT},
                  }},
        RPCResult{RPCResult::Type::ARR,
                  "depends",
                  "unconfirmed transactions used as inputs for this transaction",
                  {RPCResult{RPCResult::Type::STR_HEX, "transactionid", "parent transaction id"}}},
        RPCResult{RPCResult::Type::ARR,
                  "spentby",
                  "unconfirmed transactions spending outputs from this transaction",
                  {RPCResult{RPCResult::Type::STR_HEX, "transactionid", "child transaction id"}}},
        RPCResult{RPCResult::Type::BOOL, "bip125-replaceable",
                  "Whether this transaction could be replaced due to BIP125 (replace-by-fee)"},
        RPCResult{RPCResult::Type::BOOL, "unbroadcast",
                  "Whether this transaction is currently unbroadcast (initial broadcast not yet acknowledged by any "
                  "peers)"},
    };
}

//! The hex texts of a set of extension-block ids; the set's order is that of
//! their bytes, which is also the order of the texts.
UniValue ZodeIdsToJSON(const std::set<mw::Hash>& ids)
{
    UniValue arr(UniValue::VARR);
    for (const mw::Hash& id : ids) arr.push_back(id.ToHex());
    return arr;
}

// Writes one pool entry into `info`. The entry must belong to `pool`, since its index and its
// links are looked up there, and the pool's lock must stay held by the caller throughout. Printing
// many entries under one holding makes their counts and links agree with each other.
void entryToJSON(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e) EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    AssertLockHeld(pool.cs);
    const CTransaction& tx = e.GetTx();

    UniValue fees(UniValue::VOBJ);
    fees.pushKV("base", ValueFromAmount(e.GetFee()));
    fees.pushKV("modified", ValueFromAmount(e.GetModifiedFee()));
    fees.pushKV("ancestor", ValueFromAmount(e.GetModFeesWithAncestors()));
    fees.pushKV("descendant", ValueFromAmount(e.GetModFeesWithDescendants()));
    info.pushKV("fees", fees);

    // The counts and sizes with ancestors or descendants are running totals the entry already
    // carries, so nothing is added up here. They include the transaction itself: one without
    // relatives reports a count of 1 and its own size.
    info.pushKV("vsize", static_cast<int>(e.GetTxSize()));
    info.pushKV("weight", static_cast<int>(e.GetTxWeight()));
    info.pushKV("zodeweight", static_cast<int>(e.GetZODEWeight()));
    info.pushKV("fee", ValueFromAmount(e.GetFee()));
    info.pushKV("modifiedfee", ValueFromAmount(e.GetModifiedFee()));
    info.pushKV("time", int64_t{e.GetTime().count()});
    info.pushKV("height", static_cast<int>(e.GetHeight()));
    info.pushKV("descendantcount", e.GetCountWithDescendants());
    info.pushKV("descendantsize", e.GetSizeWithDescendants());
    info.pushKV("descendantzodeweight", e.GetZODEWeightWithDescendants());
    // The same value as "descendant" in the fees object above, but put through another conversion;
    // "ancestorfees" below is treated alike. The older keys must keep their form for the clients
    // that still read them, so the two are not interchangeable.
    info.pushKV("descendantfees", ValueFromMottlins(e.GetModFeesWithDescendants()));
    info.pushKV("ancestorcount", e.GetCountWithAncestors());
    info.pushKV("ancestorsize", e.GetSizeWithAncestors());
    info.pushKV("ancestorzodeweight", e.GetZODEWeightWithAncestors());
    info.pushKV("ancestorfees", ValueFromMottlins(e.GetModFeesWithAncestors()));
    info.pushKV("wtxid", pool.vTxHashes[e.vTxHashesIdx].first.ToString());

    // The parents: pool transactions whose outputs this one spends, on
    // either layer.
    std::set<std::string> setDepends;
    // Only inputs whose creating transaction is still in the pool count; a confirmed one is no
    // longer a dependency. The set removes repeats, so a transaction spending two outputs of one
    // parent lists it once, and it gives the ids a stable order.
    for (const CTxIn& txin : tx.vin) {
        if (pool.exists(GenTxid{false, txin.prevout.hash})) setDepends.insert(txin.prevout.hash.ToString());
    }
    // Extension-block inputs name the output they spend and not the transaction that made it. The
    // pool is asked for the creator, and an output made by a confirmed transaction has none there.
    // Creators go into the same set, so a parent spent from on both layers appears once.
    const std::set<mw::Hash> spent_ids = tx.zode_tx.GetSpentIDs();
    for (const mw::Hash& spent_id : spent_ids) {
        uint256 creator;
        if (pool.GetCreatedTx(spent_id, creator)) setDepends.insert(creator.ToString());
    }

    // The object is added only for transactions with an extension part. For all others the
    // "zodeweight" keys further up are still written, so a client should look for this key to tell
    // the kinds apart.
    if (tx.HasZODETx()) {
        UniValue weight(UniValue::VOBJ);
        weight.pushKV("base", static_cast<int>(e.GetZODEWeight()));
        weight.pushKV("ancestor", static_cast<int>(e.GetZODEWeightWithAncestors()));
        weight.pushKV("descendant", static_cast<int>(e.GetZODEWeightWithDescendants()));

        UniValue pegins(UniValue::VARR);
        // Amounts in the two lists of transfers between the layers are written as plain integers,
        // while "fee" below goes through ValueFromAmount. A reader has to treat the two
        // differently.
        for (const PegInCoin& pegin : tx.zode_tx.GetPegIns()) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegin.GetAmount());
            obj.pushKV("kernel_id", pegin.GetKernelID().ToHex());
            pegins.push_back(obj);
        }
        UniValue pegouts(UniValue::VARR);
        for (const PegOutCoin& pegout : tx.zode_tx.GetPegOuts()) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegout.GetAmount());
            obj.pushKV("scriptpubkey", HexStr(pegout.GetScriptPubKey()));
            pegouts.push_back(obj);
        }

        UniValue zode(UniValue::VOBJ);
        zode.pushKV("weight", weight);
        zode.pushKV("fee", ValueFromAmount(tx.zode_tx.GetFee()));
        zode.pushKV("lock_height", tx.zode_tx.GetLockHeight());
        zode.pushKV("pegins", pegins);
        zode.pushKV("pegouts", pegouts);
        zode.pushKV("inputs", ZodeIdsToJSON(spent_ids));
        zode.pushKV("outputs", ZodeIdsToJSON(tx.zode_tx.GetOutputIDs()));
        info.pushKV("zode", zode);
    }

    UniValue depends(UniValue::VARR);
    for (const std::string& dep : setDepends) depends.push_back(dep);
    info.pushKV("depends", depends);

    UniValue spent(UniValue::VARR);
    // Children come from the links the pool keeps for the entry, so no search through other
    // transactions is needed. Only direct children are listed; grandchildren show up in the
    // descendant totals but not here.
    for (const CTxMemPoolEntry& child : e.GetMemPoolChildrenConst()) {
        spent.push_back(child.GetTx().GetHash().ToString());
    }
    info.pushKV("spentby", spent);

    // Replaceable when it or an in-pool ancestor signals; extension-block
    // inputs carry no sequence number and play no part.
    const RBFTransactionState rbf_state = IsRBFOptIn(tx, pool);
    // The look-up needs the transaction to be in the pool. With the entry taken from this pool
    // under its lock that holds, and the exception covers a caller that breaks the rule. It
    // abandons the whole reply, not just this entry.
    if (rbf_state == RBFTransactionState::UNKNOWN) {
        throw JSONRPCError(RPC_MISC_ERROR, "Transaction is not in mempool");
    }
    info.pushKV("bip125-replaceable", rbf_state == RBFTransactionState::REPLACEABLE_BIP125);
    info.pushKV("unbroadcast", pool.IsUnbroadcastTx(tx.GetHash()));
}

}  // namespace

// Two quite different replies. The verbose one builds every entry under the pool's lock, so it is
// consistent but holds up the pool for as long as it takes. The plain one copies the ids under the
// lock and turns them into text afterwards.
UniValue MempoolToJSON(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence)
{
    if (verbose) {
        // The sequence number is offered with the plain list only, and asking for both is refused
        // before the lock is taken instead of dropping the number silently.
        if (include_mempool_sequence) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Verbose results cannot contain mempool sequence values.");
        }
        LOCK(pool.cs);
        UniValue o(UniValue::VOBJ);
        for (const CTxMemPoolEntry& e : pool.mapTx) {
            const uint256& hash = e.GetTx().GetHash();
            UniValue info(UniValue::VOBJ);
            entryToJSON(pool, info, e);
            // Transaction ids are unique in the pool: no search for an equal
            // key, which would make the walk quadratic.
            o.__pushKV(hash.ToString(), info);
        }
        return o;
    }

    uint64_t mempool_sequence;
    std::vector<uint256> vtxid;
    {
        // Ids and sequence number must come from one holding of the lock: a client uses the number
        // to place the list among later notifications, and a change between the two reads would
        // make it miss a transaction or count one twice.
        LOCK(pool.cs);
        pool.queryHashes(vtxid);
        mempool_sequence = pool.GetSequence();
    }
    UniValue a(UniValue::VARR);
    for (const uint256& hash : vtxid) a.push_back(hash.ToString());

    // Without the number the reply is a bare array, and with it an object holding the same array
    // under "txids". The shape depends on the request alone and not on the content, so an empty
    // pool gives an empty array in either form.
    if (!include_mempool_sequence) return a;
    UniValue o(UniValue::VOBJ);
    o.pushKV("txids", a);
    o.pushKV("mempool_sequence", mempool_sequence);
    return o;
}

UniValue MempoolInfoToJSON(const CTxMemPool& pool)
{
    // One holding of the lock, so the whole object describes one state of
    // the pool.
    LOCK(pool.cs);
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("loaded", pool.IsLoaded());
    ret.pushKV("size", static_cast<int64_t>(pool.size()));
    ret.pushKV("bytes", static_cast<int64_t>(pool.GetTotalTxSize()));
    ret.pushKV("usage", static_cast<int64_t>(pool.DynamicMemoryUsage()));
    // The option is given in millions of bytes: -maxmempool=300 becomes 300000000. The same figure
    // is reported as the limit and passed to GetMinFee below, so that the fee shown matches the
    // limit shown.
    const size_t maxmempool = gArgs.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    ret.pushKV("maxmempool", static_cast<int64_t>(maxmempool));
    // Two floors apply to a new transaction, the pool's own, which rises when space runs short,
    // and the fixed relay minimum. The larger one is what counts. With 0.00005 from the pool and
    // 0.00001 for relay the answer is 0.00005; with an empty pool it is normally the relay fee.
    ret.pushKV("mempoolminfee", ValueFromAmount(std::max(pool.GetMinFee(maxmempool), ::minRelayTxFee).GetFeePerK()));
    ret.pushKV("minrelaytxfee", ValueFromAmount(::minRelayTxFee.GetFeePerK()));
    ret.pushKV("unbroadcastcount", uint64_t{pool.GetUnbroadcastTxs().size()});
    return ret;
}

// ===========================================================================
// Memory-pool queries
// ===========================================================================

static RPCHelpMan getrawmempool()
{
    return RPCHelpMan{
        "getrawmempool",
        "\nReturns all transaction ids in memory pool as a json array of string transaction ids.\n"
        "\nHint: use getmempoolentry to fetch a specific transaction from the mempool.\n",
        {
            {"verbose", RPCArg::Type::BOOL, /* default */ "false",
             "True for a json object, false for array of transaction ids"},
            {"mempool_sequence", RPCArg::Type::BOOL, /* default */ "false",
             "If verbose=false, returns a json object with transaction list and mempool sequence number attached."},
        },
        {
            RPCResult{"for verbose = false",
                      RPCResult::Type::ARR,
                      "",
                      "",
                      {
                          {RPCResult::Type::STR_HEX, "", "The transaction id"},
                      }},
            RPCResult{"for verbose = true",
                      RPCResult::Type::OBJ_DYN,
                      "",
                      "",
                      {
                          {RPCResult::Type::OBJ, "transactionid", "", MempoolEntryDescription()},
                      }},
            RPCResult{"for verbose = false and mempool_sequence = true",
                      RPCResult::Type::OBJ,
                      "",
                      "",
                      {
                          {RPCResult::Type::ARR,
                           "txids",
                           "",
                           {
                               {RPCResult::Type::STR_HEX, "", "The transaction id"},
                           }},
                          {RPCResult::Type::NUM, "mempool_sequence", "The mempool sequence value."},
                      }},
        },
        RPCExamples{HelpExampleCli("getrawmempool", "true") + HelpExampleRpc("getrawmempool", "true")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Both options default to false, and a null argument counts as left out, so the second
            // can be given with null for the first. Whether the combination is allowed is decided
            // in MempoolToJSON.
            bool fVerbose = false;
            if (!request.params[0].isNull()) fVerbose = request.params[0].get_bool();

            bool include_mempool_sequence = false;
            if (!request.params[1].isNull()) include_mempool_sequence = request.params[1].get_bool();

            return MempoolToJSON(EnsureMemPool(request.context), fVerbose, include_mempool_sequence);
        }};
}

namespace {

//! The ancestors or descendants of one pool transaction, as ids or entries.
UniValue FamilyToJSON(const CTxMemPool& pool, const CTxMemPool::setEntries& family, bool verbose)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    // The plain list needs only the ids. The detailed form prints each relative with entryToJSON,
    // so its cost grows with the number of links each one has. In both cases the order is that of
    // the setEntries container.
    if (!verbose) {
        UniValue o(UniValue::VARR);
        for (CTxMemPool::txiter it : family) o.push_back(it->GetTx().GetHash().ToString());
        return o;
    }
    UniValue o(UniValue::VOBJ);
    for (CTxMemPool::txiter it : family) {
        UniValue info(UniValue::VOBJ);
        entryToJSON(pool, info, *it);
        o.pushKV(it->GetTx().GetHash().ToString(), info);
    }
    return o;
}

//! Finds one pool transaction's ancestors or descendants (the transaction
//! itself not among them).
using FamilyCollector = std::function<CTxMemPool::setEntries(const CTxMemPool&, CTxMemPool::txiter)>;

//! The command both family queries share: the transaction looked up in the
//! pool, its family collected under the pool's lock, printed as ids or entries.
RPCHelpMan MempoolFamilyCommand(const std::string& name, const std::string& description,
                                const std::string& member_text, FamilyCollector collect)
{
    return RPCHelpMan{
        name,
        description,
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id (must be in mempool)"},
            {"verbose", RPCArg::Type::BOOL, /* default */ "false",
             "True for a json object, false for array of transaction ids"},
        },
        {
            RPCResult{"for verbose = false",
                      RPCResult::Type::ARR,
                      "",
                      "",
                      {{RPCResult::Type::STR_HEX, "", member_text}}},
            RPCResult{"for verbose = true",
                      RPCResult::Type::OBJ_DYN,
                      "",
                      "",
                      {
                          {RPCResult::Type::OBJ, "transactionid", "", MempoolEntryDescription()},
                      }},
        },
        RPCExamples{HelpExampleCli(name, "\"mytxid\"") + HelpExampleRpc(name, "\"mytxid\"")},
        [collect](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // This handler captures `collect` by value, since the RPCHelpMan outlives the call of
            // MempoolFamilyCommand whose parameter it was. A capture by reference would be left
            // pointing at a dead object when the command runs.
            bool fVerbose = false;
            if (!request.params[1].isNull()) fVerbose = request.params[1].get_bool();

            const uint256 hash = ParseHashV(request.params[0], "parameter 1");

            const CTxMemPool& mempool = EnsureMemPool(request.context);
            // Held from the look-up to the finished JSON. `it` and the iterators in the family are
            // valid only while the pool does not change, so releasing the lock between the steps
            // would leave them dangling.
            LOCK(mempool.cs);

            const CTxMemPool::txiter it = mempool.mapTx.find(hash);
            if (it == mempool.mapTx.end()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            }
            // The family is a temporary that lives until FamilyToJSON has returned. The collector
            // has to leave the transaction itself out, as this function does not filter it.
            return FamilyToJSON(mempool, collect(mempool, it), fVerbose);
        }};
}

}  // namespace

static RPCHelpMan getmempoolancestors()
{
    return MempoolFamilyCommand(
        "getmempoolancestors", "\nIf txid is in the mempool, returns all in-mempool ancestors.\n",
        "The transaction id of an in-mempool ancestor transaction",
        [](const CTxMemPool& mempool, CTxMemPool::txiter it) EXCLUSIVE_LOCKS_REQUIRED(mempool.cs) {
            CTxMemPool::setEntries ancestors;
            // The same function also serves to enforce limits on chains of unconfirmed
            // transactions. A query should show the complete family however large it is, so each
            // limit is set to the greatest value and the error text goes unread.
            const uint64_t noLimit = std::numeric_limits<uint64_t>::max();
            std::string dummy;
            mempool.CalculateMemPoolAncestors(*it, ancestors, noLimit, noLimit, noLimit, noLimit, dummy, false);
            return ancestors;
        });
}

static RPCHelpMan getmempooldescendants()
{
    return MempoolFamilyCommand(
        "getmempooldescendants", "\nIf txid is in the mempool, returns all in-mempool descendants.\n",
        "The transaction id of an in-mempool descendant transaction",
        [](const CTxMemPool& mempool, CTxMemPool::txiter it) EXCLUSIVE_LOCKS_REQUIRED(mempool.cs) {
            CTxMemPool::setEntries descendants;
            // Collects direct and indirect spenders. The set also receives the starting
            // transaction, which is removed afterwards to keep the promise every family collector
            // makes.
            mempool.CalculateDescendants(it, descendants);
            // The set starts with the transaction itself.
            descendants.erase(it);
            return descendants;
        });
}

static RPCHelpMan getmempoolentry()
{
    return RPCHelpMan{
        "getmempoolentry",
        "\nReturns mempool data for given transaction\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id (must be in mempool)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", MempoolEntryDescription()},
        RPCExamples{HelpExampleCli("getmempoolentry", "\"mytxid\"") + HelpExampleRpc("getmempoolentry", "\"mytxid\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = ParseHashV(request.params[0], "parameter 1");

            const CTxMemPool& mempool = EnsureMemPool(request.context);
            // The lock spans look-up and printing for the same reason as in the family commands:
            // the iterator is dereferenced by entryToJSON, and the entry must not leave the pool
            // before that is done.
            LOCK(mempool.cs);

            const CTxMemPool::txiter it = mempool.mapTx.find(hash);
            if (it == mempool.mapTx.end()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            }

            UniValue info(UniValue::VOBJ);
            entryToJSON(mempool, info, *it);
            return info;
        }};
}

static RPCHelpMan getmempoolinfo()
{
    return RPCHelpMan{
        "getmempoolinfo",
        "\nReturns details on the active state of the TX memory pool.\n",
        {},
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::BOOL, "loaded", "True if the mempool is fully loaded"},
                      {RPCResult::Type::NUM, "size", "Current tx count"},
                      {RPCResult::Type::NUM, "bytes",
                       "Sum of all virtual transaction sizes as defined in BIP 141. Differs from actual serialized "
                       "size because witness data is discounted"},
                      {RPCResult::Type::NUM, "usage", "Total memory usage for the mempool"},
                      {RPCResult::Type::NUM, "maxmempool", "Maximum memory usage for the mempool"},
                      {RPCResult::Type::STR_AMOUNT, "mempoolminfee",
                       "Minimum fee rate in " + CURRENCY_UNIT +
                           "/kB for tx to be accepted. Is the maximum of minrelaytxfee and minimum mempool fee"},
                      {RPCResult::Type::STR_AMOUNT, "minrelaytxfee", "Current minimum relay fee for transactions"},
                      {RPCResult::Type::NUM, "unbroadcastcount",
                       "Current number of transactions that haven't passed initial broadcast yet"},
                  }},
        RPCExamples{HelpExampleCli("getmempoolinfo", "") + HelpExampleRpc("getmempoolinfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The handler takes no lock of its own; MempoolInfoToJSON takes the pool's once for
            // all the figures.
            return MempoolInfoToJSON(EnsureMemPool(request.context));
        }};
}

static RPCHelpMan savemempool()
{
    return RPCHelpMan{
        "savemempool",
        "\nDumps the mempool to disk. It will fail until the previous dump is fully loaded.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("savemempool", "") + HelpExampleRpc("savemempool", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const CTxMemPool& mempool = EnsureMemPool(request.context);

            // While the saved pool is still being read back, the pool in memory holds a part of it
            // only. Writing it out at that point would replace the file with that part and lose
            // the rest, so the command refuses until loading is over.
            if (!mempool.IsLoaded()) {
                throw JSONRPCError(RPC_MISC_ERROR, "The mempool was not loaded yet");
            }
            if (!DumpMempool(mempool)) {
                throw JSONRPCError(RPC_MISC_ERROR, "Unable to dump mempool to disk");
            }
            return NullUniValue;
        }};
}

// ===========================================================================
// Chain management
// ===========================================================================

static RPCHelpMan pruneblockchain()
{
    return RPCHelpMan{
        "pruneblockchain",
        "",
        {
            {"height", RPCArg::Type::NUM, RPCArg::Optional::NO,
             "The block height to prune up to. May be set to a discrete height, or to a " + UNIX_EPOCH_TIME +
                 "\n"
                 "                  to prune blocks whose block time is at least 2 hours older than the provided "
                 "timestamp."},
        },
        RPCResult{RPCResult::Type::NUM, "", "Height of the last block pruned"},
        RPCExamples{HelpExampleCli("pruneblockchain", "1000") + HelpExampleRpc("pruneblockchain", "1000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Tested before the lock and before the argument: a node that is not in prune mode
            // keeps all its blocks whatever the caller passes.
            if (!fPruneMode) {
                throw JSONRPCError(RPC_MISC_ERROR, "Cannot prune blocks because node is not in prune mode.");
            }

            LOCK(cs_main);
            const CChain& active_chain = ::ChainActive();

            // The argument is a height or a time, told apart by size further down. It stays signed
            // until the negative values are refused; only then is it converted to unsigned for the
            // comparisons.
            int heightParam = request.params[0].get_int();
            if (heightParam < 0) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative block height.");
            }

            // Heights this large are timestamps: prune blocks whose time is
            // at least two hours before it.
            if (heightParam > 1000000000) {
                // The search time is set back by the window, two hours, to allow for block clocks
                // that run ahead. For 1600000000 the first block at or after 1599992800 is looked
                // up, and its height replaces the parameter. When the whole chain is older than
                // that there is no such block and the call fails.
                const CBlockIndex* pindex = active_chain.FindEarliestAtLeast(heightParam - TIMESTAMP_WINDOW, 0);
                if (!pindex) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       "Could not find block with at least the specified timestamp.");
                }
                heightParam = pindex->nHeight;
            }

            unsigned int height = static_cast<unsigned int>(heightParam);
            const unsigned int chainHeight = static_cast<unsigned int>(active_chain.Height());
            // This test comes first since the subtraction two branches down is unsigned and would
            // wrap around on a chain shorter than MIN_BLOCKS_TO_KEEP. It relies on the network's
            // PruneAfterHeight being no smaller than that number.
            if (chainHeight < Params().PruneAfterHeight()) {
                throw JSONRPCError(RPC_MISC_ERROR, "Blockchain is too short for pruning.");
            } else if (height > chainHeight) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height.");
            } else if (height > chainHeight - MIN_BLOCKS_TO_KEEP) {
                // A height too near the tip is lowered instead of refused, so that enough recent
                // blocks remain to undo them in a reorganisation. With a chain of 2000 blocks and
                // 288 to keep, a request for 1900 becomes 1712.
                LogPrint(BCLog::RPC,
                         "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
                height = chainHeight - MIN_BLOCKS_TO_KEEP;
            }

            // Files are removed whole, and one file holds many blocks, so what goes may stop short
            // of the height asked for. That is why the result is found by looking at the index
            // afterwards and not taken from `height`.
            PruneBlockFilesManual(static_cast<int>(height));
            const CBlockIndex* block = active_chain.Tip();
            CHECK_NONFATAL(block);
            // The same walk as in getblockchaininfo, made after the pruning and under the same
            // lock. It yields the lowest block of the stored run that ends at the tip.
            while (block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) {
                block = block->pprev;
            }
            return uint64_t(block->nHeight);
        }};
}

static RPCHelpMan verifychain()
{
    return RPCHelpMan{
        "verifychain",
        "\nVerifies blockchain database.\n",
        {
            {"checklevel", RPCArg::Type::NUM, /* default */ strprintf("%d, range=0-4", DEFAULT_CHECKLEVEL),
             strprintf("How thorough the block verification is:\n - %s", Join(CHECKLEVEL_DOC, "\n- "))},
            {"nblocks", RPCArg::Type::NUM, /* default */ strprintf("%d, 0=all", DEFAULT_CHECKBLOCKS),
             "The number of blocks to check."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Verified or not"},
        RPCExamples{HelpExampleCli("verifychain", "") + HelpExampleRpc("verifychain", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Either argument may be left out or null and then takes its default. They are passed
            // on as given; no range is checked here.
            const int check_level(request.params[0].isNull() ? DEFAULT_CHECKLEVEL : request.params[0].get_int());
            const int check_depth{request.params[1].isNull() ? DEFAULT_CHECKBLOCKS : request.params[1].get_int()};

            LOCK(cs_main);
            // Runs with cs_main held from start to end, as it works on the live coin cache and the
            // chain must not move under it. At a high level or depth the node does little else
            // meanwhile. The answer is a plain true or false; details of a failure are not part of
            // the reply.
            return CVerifyDB().VerifyDB(Params(), &::ChainstateActive().CoinsTip(), check_level, check_depth);
        }};
}

namespace {

//! The block index entry of `hash`; RPC_INVALID_ADDRESS_OR_KEY when
//! unknown. Takes cs_main for the lookup.
CBlockIndex* LookupBlockOrThrow(const uint256& hash) LOCKS_EXCLUDED(cs_main)
{
    // The lock is released on return, so the pointer is all the caller gets. That is enough, as
    // entries are not freed while the node runs, but anything read from the entry under the lock's
    // rules needs the lock again. The commands below need it free for the chain functions they
    // call next.
    LOCK(cs_main);
    CBlockIndex* pblockindex = LookupBlockIndex(hash);
    if (!pblockindex) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    }
    return pblockindex;
}

void ThrowIfInvalid(const BlockValidationState& state)
{
    // Turns the state that the chain functions fill into an RPC error. Called last in each
    // command, so an error from any of the steps before it is reported once, with its text.
    if (!state.IsValid()) {
        throw JSONRPCError(RPC_DATABASE_ERROR, state.ToString());
    }
}

}  // namespace

static RPCHelpMan preciousblock()
{
    return RPCHelpMan{
        "preciousblock",
        "\nTreats a block as if it were received before others with the same work.\n"
        "\nA later preciousblock call can override the effect of an earlier one.\n"
        "\nThe effects of preciousblock are not retained across restarts.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hash of the block to mark as precious"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("preciousblock", "\"blockhash\"") + HelpExampleRpc("preciousblock", "\"blockhash\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "blockhash"));
            CBlockIndex* pblockindex = LookupBlockOrThrow(hash);

            // Read before the chain is touched: afterwards the former tip could not be told any
            // more. It goes to MakeChainChoiceDurable, which is run only when PreciousBlock
            // reported success, and with the same state, so a failure to make the choice durable
            // reaches the check below.
            const CBlockIndex* tip_before = WITH_LOCK(cs_main, return ::ChainActive().Tip());
            BlockValidationState state;
            if (PreciousBlock(state, Params(), pblockindex)) MakeChainChoiceDurable(state, tip_before);
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

static RPCHelpMan invalidateblock()
{
    return RPCHelpMan{
        "invalidateblock",
        "\nPermanently marks a block as invalid, as if it violated a consensus rule.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hash of the block to mark as invalid"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("invalidateblock", "\"blockhash\"") +
                    HelpExampleRpc("invalidateblock", "\"blockhash\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "blockhash"));
            CBlockIndex* pblockindex = LookupBlockOrThrow(hash);

            // As in preciousblock, the old tip is noted first. From here on each step depends on
            // the state left by the one before: invalidate, follow the best remaining chain, make
            // it durable. The first error stops the sequence and is thrown at the end.
            const CBlockIndex* tip_before = WITH_LOCK(cs_main, return ::ChainActive().Tip());
            BlockValidationState state;
            InvalidateBlock(state, Params(), pblockindex);
            if (state.IsValid()) {
                // Invalidating takes the chain back to below the marked block and leaves it there.
                // This step moves on to the best chain that does not contain the block, which may
                // be a side branch with less work than the one given up.
                ActivateBestChain(state, Params());
            }
            // Answered, the invalidation holds across a crash.
            if (state.IsValid()) MakeChainChoiceDurable(state, tip_before);
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

static RPCHelpMan reconsiderblock()
{
    return RPCHelpMan{
        "reconsiderblock",
        "\nRemoves invalidity status of a block, its ancestors and its descendants, reconsider them for "
        "activation.\n"
        "This can be used to undo the effects of invalidateblock.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hash of the block to reconsider"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("reconsiderblock", "\"blockhash\"") +
                    HelpExampleRpc("reconsiderblock", "\"blockhash\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash(ParseHashV(request.params[0], "blockhash"));
            const CBlockIndex* tip_before;
            {
                // Look-up, old tip and the clearing of the marks happen under one holding of the
                // lock, so no other thread sees the marks half cleared or moves the tip in
                // between. LookupBlockOrThrow would release the lock too early for that.
                LOCK(cs_main);
                CBlockIndex* pblockindex = LookupBlockIndex(hash);
                if (!pblockindex) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                tip_before = ::ChainActive().Tip();
                ResetBlockFailureFlags(pblockindex);
            }

            BlockValidationState state;
            // Clearing the marks makes blocks eligible again but connects none of them. This call
            // does the connecting and must run after cs_main is released, which is the reason for
            // the inner scope above.
            ActivateBestChain(state, Params());
            // Answered, the cleared marks and the chain they let the node
            // follow hold across a crash.
            if (state.IsValid()) MakeChainChoiceDurable(state, tip_before);
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

// ===========================================================================
// Unspent-output queries
// ===========================================================================

static RPCHelpMan gettxout()
{
    return RPCHelpMan{
        "gettxout",
        "\nReturns details about an unspent transaction output.\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Optional::NO, "The transaction id"},
            {"n", RPCArg::Type::NUM, RPCArg::Optional::NO, "vout number"},
            {"include_mempool", RPCArg::Type::BOOL, /* default */ "true",
             "Whether to include the mempool. Note that an unspent output that is spent in the mempool won't "
             "appear."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
                      {RPCResult::Type::NUM, "confirmations", "The number of confirmations"},
                      {RPCResult::Type::STR_AMOUNT, "value", "The transaction value in " + CURRENCY_UNIT},
                      {RPCResult::Type::OBJ,
                       "scriptPubKey",
                       "",
                       {
                           {RPCResult::Type::STR_HEX, "asm", ""},
                           {RPCResult::Type::STR_HEX, "hex", ""},
                           {RPCResult::Type::NUM, "reqSigs", "Number of required signatures"},
                           {RPCResult::Type::STR_HEX, "type", "The type, eg pubkeyhash"},
                           {RPCResult::Type::ARR,
                            "addresses",
                            "array of quorvalenton addresses",
                            {{RPCResult::Type::STR, "address", "quorvalenton address"}}},
                       }},
                      {RPCResult::Type::BOOL, "coinbase", "Coinbase or not"},
                  }},
        RPCExamples{"\nGet unspent transactions\n" + HelpExampleCli("listunspent", "") + "\nView the details\n" +
                    HelpExampleCli("gettxout", "\"txid\" 1") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("gettxout", "\"txid\", 1")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Covers the whole handler: the coin, the best block of the view and its height have
            // to fit together for the confirmations to be right. The pool's lock is taken inside
            // it, in the order cs_main first.
            LOCK(cs_main);

            UniValue ret(UniValue::VOBJ);

            const uint256 hash(ParseHashV(request.params[0], "txid"));
            // A negative number is not refused but converted, -1 becoming 4294967295. No
            // transaction has that many outputs, so the look-up finds nothing and the answer is
            // null, as for a spent output.
            const int n = request.params[1].get_int();
            const COutPoint out{hash, static_cast<uint32_t>(n)};
            bool fMempool = true;
            if (!request.params[2].isNull()) fMempool = request.params[2].get_bool();

            Coin coin;
            CCoinsViewCache* coins_view = &::ChainstateActive().CoinsTip();

            if (fMempool) {
                const CTxMemPool& mempool = EnsureMemPool(request.context);
                LOCK(mempool.cs);
                // A view over the pool on top of the chain's coins, so outputs created by
                // unconfirmed transactions are found as well. It lives only inside this scope,
                // together with the pool's lock; the coin is copied out and is used after both are
                // gone.
                CCoinsViewMemPool view(coins_view, mempool);
                // The view adds outputs the pool creates but does not hide those the pool spends,
                // which is why the second test is needed. An output that is unknown, spent on the
                // chain or spent in the pool gives the same reply, null, and not an error.
                if (!view.GetCoin(out, coin) || mempool.isSpent(OutputIndex{out})) {
                    return NullUniValue;
                }
            } else {
                if (!coins_view->GetCoin(out, coin)) {
                    return NullUniValue;
                }
            }

            // The chain position belongs to the coin view, so its own best block is used for the
            // hash and the count below, not a separately fetched tip.
            const CBlockIndex* pindex = LookupBlockIndex(coins_view->GetBestBlock());
            ret.pushKV("bestblock", pindex->GetBlockHash().GetHex());
            // MEMPOOL_HEIGHT is a marker the pool view puts in place of a height. Using it in the
            // subtraction below would give nonsense, so unconfirmed outputs are answered with 0
            // here.
            if (coin.nHeight == MEMPOOL_HEIGHT) {
                ret.pushKV("confirmations", 0);
            } else {
                // The block holding the output counts as the first confirmation: with the best
                // block at 100 and the coin at 98 the answer is 3. The coin's height is widened to
                // a signed 64-bit value first, so the arithmetic is not done unsigned.
                ret.pushKV("confirmations", int64_t{pindex->nHeight - static_cast<int64_t>(coin.nHeight) + 1});
            }
            ret.pushKV("value", ValueFromAmount(coin.out.nValue));
            UniValue o(UniValue::VOBJ);
            ScriptPubKeyToUniv(coin.out.scriptPubKey, o, true);
            ret.pushKV("scriptPubKey", o);
            ret.pushKV("coinbase", static_cast<bool>(coin.fCoinBase));
            return ret;
        }};
}

namespace {

// Maps the texts the interface accepts to the enumeration, with null standing for the caller's
// default. An unknown name is refused and quoted back, so a mistyped option never falls back to
// the default unnoticed.
CoinStatsHashType ParseHashType(const UniValue& param, const CoinStatsHashType default_type)
{
    if (param.isNull()) return default_type;
    const std::string& hash_type_input = param.get_str();
    if (hash_type_input == "hash_serialized_2") return CoinStatsHashType::HASH_SERIALIZED;
    if (hash_type_input == "none") return CoinStatsHashType::NONE;
    throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("%s is not a valid hash_type", hash_type_input));
}

}  // namespace

static RPCHelpMan gettxoutsetinfo()
{
    return RPCHelpMan{
        "gettxoutsetinfo",
        "\nReturns statistics about the unspent transaction output set.\n"
        "Note this call may take some time.\n",
        {
            {"hash_type", RPCArg::Type::STR, /* default */ "hash_serialized_2",
             "Which UTXO set hash should be calculated. Options: 'hash_serialized_2' (the legacy algorithm), "
             "'none'."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::NUM, "height", "The current block height (index)"},
                      {RPCResult::Type::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
                      {RPCResult::Type::NUM, "transactions", "The number of transactions with unspent outputs"},
                      {RPCResult::Type::NUM, "txouts", "The number of unspent transaction outputs"},
                      {RPCResult::Type::NUM, "bogosize", "A meaningless metric for UTXO set size"},
                      {RPCResult::Type::STR_HEX, "hash_serialized_2",
                       "The serialized hash (only present if 'hash_serialized_2' hash_type is chosen)"},
                      {RPCResult::Type::NUM, "disk_size", "The estimated size of the chainstate on disk"},
                      {RPCResult::Type::STR_AMOUNT, "total_amount", "The total amount"},
                  }},
        RPCExamples{HelpExampleCli("gettxoutsetinfo", "") + HelpExampleRpc("gettxoutsetinfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            UniValue ret(UniValue::VOBJ);

            // The flush that follows is needed because the figures are taken from the database and
            // not from the cache in memory. Without it, outputs created or spent since the last
            // write would be missing or counted wrongly.
            CCoinsStats stats;
            ::ChainstateActive().ForceFlushStateToDisk();

            const CoinStatsHashType hash_type = ParseHashType(request.params[0], CoinStatsHashType::HASH_SERIALIZED);

            // cs_main is held only to fetch the pointer. The walk over the whole set can take
            // minutes and runs without the lock, so the chain can go on growing meanwhile; height
            // and block hash in the reply come from the statistics and not from the current tip.
            CCoinsView* coins_view = WITH_LOCK(cs_main, return &::ChainstateActive().CoinsDB());
            NodeContext& node = EnsureNodeContext(request.context);
            // The interruption point is handed down so that the long walk can be broken off when
            // the server stops. A false result means the set could not be read, and no partial
            // figures are returned.
            if (!GetUTXOStats(coins_view, stats, hash_type, node.rpc_interruption_point)) {
                throw JSONRPCError(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
            }
            ret.pushKV("height", int64_t{stats.nHeight});
            ret.pushKV("bestblock", stats.hashBlock.GetHex());
            ret.pushKV("transactions", static_cast<int64_t>(stats.nTransactions));
            ret.pushKV("txouts", static_cast<int64_t>(stats.nTransactionOutputs));
            ret.pushKV("bogosize", static_cast<int64_t>(stats.nBogoSize));
            // The hash key is present only when the hash was asked for. With "none" the other
            // figures are the same and the hashing is saved.
            if (hash_type == CoinStatsHashType::HASH_SERIALIZED) {
                ret.pushKV("hash_serialized_2", stats.hashSerialized.GetHex());
            }
            ret.pushKV("disk_size", stats.nDiskSize);
            ret.pushKV("total_amount", ValueFromAmount(stats.nTotalAmount));
            return ret;
        }};
}

// ===========================================================================
// Unspent-output snapshot
// ===========================================================================

namespace {

//! The head of a snapshot file: the block whose coin set follows, the number
//! of coin records and the chain's transaction count up to that block.
struct SnapshotMetadata {
    // Written first and never changed afterwards. Its 32 bytes are what SNAPSHOT_COUNT_OFFSET
    // stands for, so a field placed before the count would have to change that constant too.
    uint256 m_base_blockhash;
    uint64_t m_coins_count{0};
    unsigned int m_nchaintx{0};

    // The order here is the file format: 32 bytes of hash, 8 of count and 4 of transaction total,
    // 44 in all before the first coin. Reordering or resizing a field breaks the count written
    // back later and any reader of the file.
    SERIALIZE_METHODS(SnapshotMetadata, obj) { READWRITE(obj.m_base_blockhash, obj.m_coins_count, obj.m_nchaintx); }
};

//! The byte offset of m_coins_count in the file.
constexpr long SNAPSHOT_COUNT_OFFSET = 32;

//! Removes the snapshot's temporary file on every way out but success.
class TemporaryFile
{
public:
    // Takes charge of a file that already exists, so it should be constructed right after the file
    // was created. Made earlier, it would delete somebody else's file if the creation failed.
    explicit TemporaryFile(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        // An empty path means the file was released and belongs to its final name. Otherwise the
        // file is removed; the error-code form is used because a destructor that may run during an
        // exception must not throw, and a failure is only logged.
        if (m_path.empty()) return;
        boost::system::error_code ec;
        fs::remove(m_path, ec);
        if (ec) LogPrintf("dumptxoutset: unable to remove %s: %s\n", m_path.string(), ec.message());
    }
    // A copy would carry the same path, and the first of the two to be destroyed would delete a
    // file the other still looks after.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    //! The file has been moved into place: nothing to remove.
    void Release() { m_path.clear(); }

private:
    fs::path m_path;
};

// Takes the error number as an argument because the calls made while building a message may change
// errno. Callers with other work to do before throwing save it first. Marked as not returning, so
// the compiler knows that code after a call is not reached.
[[noreturn]] void ThrowFileError(const std::string& what, const fs::path& path, int err)
{
    throw JSONRPCError(RPC_MISC_ERROR, strprintf("%s %s: %s", what, path.string(), std::strerror(err)));
}

// One wording for two places: the test before the long walk and the refusal at the final move,
// when something has appeared at the path in the meantime.
std::string AlreadyExistsText(const fs::path& path)
{
    return path.string() + " already exists. If you are sure this is what you want, move it out of the way first";
}

//! Moves `from` to `to` unless something exists at `to`; errno on failure
//! (EEXIST when `to` exists).
bool RenameNoReplace(const fs::path& from, const fs::path& to)
{
    // The kernel checks for an existing target and renames in one step, so nothing can slip in
    // between. A separate test followed by a plain rename would overwrite a file created in that
    // gap.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two codes say that the file system or the kernel lacks the operation; every other code
    // is a real failure, and errno is left for the caller to read. EEXIST leaves here, without
    // trying the link.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the exclusive rename: a hard link is made only
    // where nothing exists either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    // After the link both names point to the same data, and removing the old one completes the
    // move. The final name is in place at this point, so the result is success whatever the
    // removal did.
    return true;
}

}  // namespace

// Writes all coins of `chainstate` to `path` in these steps: create "path.incomplete", fix the
// database view under cs_main, write head and coins without the lock, put the count into the head,
// commit, and move the file to its name. The temporary file sits beside the target, since a rename
// works only within one file system. Any exception on the way removes it.
UniValue CreateUTXOSnapshot(NodeContext& node, CChainState& chainstate, const fs::path& path)
{
    // Tries and does not wait: a second caller is told at once instead of queueing for minutes.
    // The lock also protects the temporary name, as two writers to the same path would otherwise
    // remove each other's file.
    TRY_LOCK(g_snapshot_mutex, lock_snapshot);
    if (!lock_snapshot) {
        throw JSONRPCError(RPC_MISC_ERROR, "A UTXO snapshot is being written already; try again when it is done");
    }

    boost::system::error_code ec;
    // An early refusal, to avoid a long walk whose result could not be stored. The link itself is
    // examined, so a link pointing nowhere counts as existing. It does not settle the matter,
    // because a file may appear later; RenameNoReplace does that.
    if (fs::symlink_status(path, ec).type() != fs::file_not_found) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, AlreadyExistsText(path));
    }

    // A leftover of an interrupted call is removed (a link itself, never what
    // it points to); the file is then made afresh, never opened through a
    // link or shared with another writer.
    const fs::path temppath = path.string() + ".incomplete";
    // A missing file is the usual case and no error. Anything else stops the command here, where
    // the message names the cause, and not at the exclusive creation below.
    if (::unlink(temppath.c_str()) != 0 && errno != ENOENT) {
        ThrowFileError("Unable to remove", temppath, errno);
    }
    // O_EXCL makes the call fail if the name exists, so the file is certainly a new one, and
    // O_NOFOLLOW refuses a link in its place. O_CLOEXEC keeps the descriptor out of programs the
    // node starts.
    const int fd = ::open(temppath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) ThrowFileError("Unable to create", temppath, errno);
    // Set up as soon as the file exists, so that a failing fdopen removes it too. It is declared
    // before the stream, and since locals are destroyed in reverse order, the stream is closed
    // before the file is deleted.
    TemporaryFile temp_guard(temppath);
    FILE* file = ::fdopen(fd, "wb");
    // On failure the descriptor still belongs to this function and has to be closed by hand. The
    // error number is saved first because close may set its own. After success the stream owns the
    // descriptor, and closing the stream closes both.
    if (!file) {
        const int err = errno;
        ::close(fd);
        ThrowFileError("Unable to open", temppath, err);
    }
    // Takes ownership of the stream and closes it when the function is left by an exception.
    // `file` stays usable beside it for the seek and the commit, up to the explicit close.
    CAutoFile afile(file, SER_DISK, CLIENT_VERSION);

    // The records are those of the database as the cursor sees it; the lock
    // only keeps a flush from running between the flush, the cursor and the
    // lookup of the block the cursor's state belongs to.
    std::unique_ptr<CCoinsViewCursor> pcursor;
    const CBlockIndex* tip;
    {
        LOCK(cs_main);
        // Coins changed since the last write exist only in the cache. Flushing first and opening
        // the cursor under the same lock means the cursor sees the complete set as of one block.
        chainstate.ForceFlushStateToDisk();
        pcursor = chainstate.CoinsDB().Cursor();
        CHECK_NONFATAL(pcursor);
        // The block is taken from the cursor and not from the active chain, so the head names
        // exactly the block whose coins follow. The entry is kept for the reply as well; it
        // remains valid after the lock is released.
        tip = LookupBlockIndex(pcursor->GetBestBlock());
        CHECK_NONFATAL(tip);
    }

    // The count is known only at the end of the walk; it is written into the
    // head once the records are out.
    SnapshotMetadata metadata{tip->GetBlockHash(), 0, tip->nChainTx};
    // The count in this first version of the head is 0 and serves to reserve its eight bytes, so
    // that the coins start at their final position.
    afile << metadata;

    COutPoint key;
    Coin coin;
    uint64_t coins_written = 0;
    unsigned int iter = 0;
    while (pcursor->Valid()) {
        // Gives a stopping server the chance to break in every 5000 coins, beginning with the
        // first. If the function throws, the stream is closed and the unfinished file is removed
        // on the way out.
        if (iter % 5000 == 0) node.rpc_interruption_point();
        ++iter;
        // A record that cannot be read ends the command. Skipping it would produce a file that
        // looks complete but lacks a coin.
        if (!pcursor->GetKey(key) || !pcursor->GetValue(coin)) {
            throw JSONRPCError(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
        }
        // Each record is the outpoint followed by its coin, without separators, in the cursor's
        // order. Only the count in the head tells a reader where the records end. The stream
        // throws when a write fails, so no result needs testing here.
        afile << key;
        afile << coin;
        ++coins_written;
        pcursor->Next();
    }
    // Frees the database view before the slow commit to disk. While it is open the database has to
    // keep the old versions of everything changed since.
    pcursor.reset();

    // Written as raw little-endian bytes, which is how the serializer stores a 64-bit number, so
    // the reader cannot tell the patched count from one written normally. A count of 258 becomes
    // 02 01 followed by six zero bytes.
    unsigned char count_bytes[sizeof(uint64_t)];
    WriteLE64(count_bytes, coins_written);
    // Goes back into the finished file and overwrites bytes 32 to 39, nothing more: the
    // transaction total starts at byte 40. Both the seek and the number of bytes written are
    // tested, since this write bypasses the checks of the stream class.
    if (std::fseek(file, SNAPSHOT_COUNT_OFFSET, SEEK_SET) != 0 ||
        std::fwrite(count_bytes, 1, sizeof(count_bytes), file) != sizeof(count_bytes)) {
        ThrowFileError("Unable to write", temppath, errno);
    }
    // Durable before it carries the name: a crash after the move never
    // leaves a short file under the final name.
    if (!FileCommit(file)) ThrowFileError("Unable to write", temppath, errno);
    // Closed explicitly before the move, so the file is finished when it gets its final name. The
    // stream object then has nothing left to close when it is destroyed.
    afile.fclose();

    // On failure errno still holds the reason, and it is read at once. A target that appeared
    // during the walk gives the same message as the early test; the file just written is then
    // removed by the guard and the walk has to be repeated.
    if (!RenameNoReplace(temppath, path)) {
        if (errno == EEXIST) throw JSONRPCError(RPC_INVALID_PARAMETER, AlreadyExistsText(path));
        ThrowFileError("Unable to move the snapshot to", path, errno);
    }
    // From here on the data carries its final name, and the guard must not try to delete the
    // temporary one. This has to come after the move; before it, a failed move would leave the
    // file behind.
    temp_guard.Release();

    UniValue result(UniValue::VOBJ);
    result.pushKV("coins_written", coins_written);
    result.pushKV("base_hash", tip->GetBlockHash().ToString());
    result.pushKV("base_height", tip->nHeight);
    result.pushKV("path", path.string());
    return result;
}

static RPCHelpMan dumptxoutset()
{
    return RPCHelpMan{
        "dumptxoutset",
        "\nWrite the serialized UTXO set to disk.\n",
        {
            {"path", RPCArg::Type::STR, RPCArg::Optional::NO, /* Description */ "",
             "path to the output file. If relative, will be prefixed by datadir."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::NUM, "coins_written", "the number of coins written in the snapshot"},
                      {RPCResult::Type::STR_HEX, "base_hash", "the hash of the base of the snapshot"},
                      {RPCResult::Type::NUM, "base_height", "the height of the base of the snapshot"},
                      {RPCResult::Type::STR, "path", "the absolute path that the snapshot was written to"},
                  }},
        RPCExamples{HelpExampleCli("dumptxoutset", "utxo.dat")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Writing where the operator says is the command's purpose: an
            // absolute path is taken as given.
            const fs::path path = fs::absolute(request.params[0].get_str(), GetDataDir());
            // The path has been made absolute already, a relative one against the data directory,
            // so the reply shows where the file really is. CreateUTXOSnapshot does the rest and
            // throws on any failure.
            NodeContext& node = EnsureNodeContext(request.context);
            return CreateUTXOSnapshot(node, ::ChainstateActive(), path);
        }};
}

// ===========================================================================
// Unspent-output scan
// ===========================================================================

namespace {

//! Reserves the scan slot for its lifetime when it is free.
class CoinsViewScanReserver
{
private:
    // Whether this object owns the slot, not whether the slot is taken. The destructor depends on
    // the difference: a caller that was turned away must not free the slot of the scan still
    // running.
    bool m_could_reserve{false};

public:
    explicit CoinsViewScanReserver() = default;

    // Sets the flag and learns its former value in one atomic step, so of two threads arriving
    // together just one gets false back and wins. One object reserves at most once; a second call
    // after a success is an error in the program and throws.
    bool reserve()
    {
        CHECK_NONFATAL(!m_could_reserve);
        if (g_scan_in_progress.exchange(true)) return false;
        m_could_reserve = true;
        return true;
    }

    ~CoinsViewScanReserver()
    {
        // Runs on every way out of the handler, including exceptions from parsing or from the
        // interruption point, so a failed scan does not block the next one. Nothing happens when
        // reserve was refused or never called.
        if (m_could_reserve) g_scan_in_progress = false;
    }
};

//! Walks the coins of `cursor`, collecting those whose script is among
//! `needles`; `count` receives the coins read. False when aborted or when a
//! record cannot be read.
bool FindScriptPubKey(std::atomic<int>& scan_progress, const std::atomic<bool>& should_abort, int64_t& count,
                      CCoinsViewCursor* cursor, const std::set<DestinationAddr>& needles,
                      std::map<COutPoint, Coin>& out_results, const std::function<void()>& interruption_point)
{
    // Coins hold scripts only: a stealth-address target never matches. The
    // coin's script is looked up in place, by its bytes: one hash per coin
    // instead of a copy and a walk down a tree.
    std::unordered_set<std::string_view> scripts;
    // Builds a set of views that borrow the scripts' bytes instead of copying them. The needles
    // must therefore stay alive and unchanged until the walk ends, and GetScript has to give a
    // reference to the stored script, not a temporary.
    for (const DestinationAddr& needle : needles) {
        if (needle.IsZODE()) continue;
        const CScript& script = needle.GetScript();
        scripts.emplace(reinterpret_cast<const char*>(script.data()), script.size());
    }
    scan_progress = 0;
    count = 0;
    COutPoint key;
    Coin coin;
    while (cursor->Valid()) {
        // Both parts are read before the coin is counted, so `count` covers only coins that were
        // read in full. On a failure the progress keeps its last value and does not jump to 100.
        if (!cursor->GetKey(key) || !cursor->GetValue(coin)) return false;
        // The counter is raised first, so the flags are looked at for the first time after 8192
        // coins, and an abort can take that long to show. Matches found up to then stay in
        // out_results. The interruption point may throw, in which case nothing is returned.
        if (++count % 8192 == 0) {
            interruption_point();
            if (should_abort) return false;
        }
        if (count % 256 == 0) {
            // The cursor walks the ids in the order of their stored bytes:
            // the first two of them tell the share of the id space done.
            const uint32_t high = 0x100 * *key.hash.begin() + *(key.hash.begin() + 1);
            // Ids are hashes and so spread evenly, which makes their leading bytes a fair measure
            // of the way done. Bytes 80 00 give 32768, and 32768 * 100 / 65536 + 0.5 truncates to
            // 50. The half added turns truncation into rounding, so ff ff already shows 100.
            scan_progress = static_cast<int>(high * 100.0 / 65536.0 + 0.5);
        }
        const CScript& script = coin.out.scriptPubKey;
        // Compares whole scripts byte for byte; the view built for the look-up lives only for this
        // expression. A match is copied into the map, since `key` and `coin` are reused for the
        // next record, and the map returns the finds sorted by outpoint.
        if (scripts.count({reinterpret_cast<const char*>(script.data()), script.size()})) {
            out_results.emplace(key, coin);
        }
        cursor->Next();
    }
    scan_progress = 100;
    return true;
}

}  // namespace

// Expands each scan object, which may stand for a whole range of keys, into scripts, and remembers
// for every script a descriptor to show with its matches. A malformed object throws, and the
// command then ends before any coin is read.
ScanTargets ParseScanObjects(const UniValue& scanobjects)
{
    ScanTargets targets;
    for (const UniValue& scanobject : scanobjects.getValues()) {
        // A fresh provider for each object collects the keys and scripts found while expanding it.
        // InferDescriptor uses it to describe a script by its key; without that knowledge it could
        // give only a less specific form.
        FlatSigningProvider provider;
        const std::vector<DestinationAddr> scripts = EvalDescriptorStringOrObject(scanobject, provider);
        for (const DestinationAddr& script : scripts) {
            const std::string inferred = InferDescriptor(script, provider)->ToString();
            targets.needles.emplace(script);
            // Both containers get the same script, so every needle has a descriptor, which the
            // reply relies on. Two scan objects covering the same script leave one entry, and
            // emplace keeps the descriptor of the first.
            targets.descriptors.emplace(script, inferred);
        }
    }
    return targets;
}

static RPCHelpMan scantxoutset()
{
    return RPCHelpMan{
        "scantxoutset",
        "\nEXPERIMENTAL warning: this call may be removed or changed in future releases.\n"
        "\nScans the unspent transaction output set for entries that match certain output descriptors.\n"
        "Examples of output descriptors:\n"
        "    addr(<address>)                      outputs paying to the address (pay-to-pubkey outputs excluded)\n"
        "    raw(<hex script>)                    outputs whose script is exactly the given one\n"
        "    combo(<pubkey>)                      pay-to-pubkey, -pubkey-hash, -witness-pubkey-hash and\n"
        "                                         P2SH-wrapped witness outputs of the key\n"
        "    pkh(<pubkey>)                        pay-to-pubkey-hash outputs of the key\n"
        "    sh(multi(<n>,<pubkey>,<pubkey>,...)) P2SH multisignature outputs of n of the keys\n"
        "\nA <pubkey> is a public key in hex, or an extended public or private key, optionally followed by\n"
        "derivation steps separated by \"/\" and ending in \"/*\" (unhardened children) or \"/*'\" or \"/*h\"\n"
        "(hardened children). Such a ranged key needs a range below unless 0 to 1000 is meant.\n"
        "For more on output descriptors, see the descriptor documentation.\n",
        {
            {"action", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The action to execute\n"
             "                                      \"start\" for starting a scan\n"
             "                                      \"abort\" for aborting the current scan (returns true when abort "
             "was successful)\n"
             "                                      \"status\" for progress report (in %) of the current scan"},
            {"scanobjects",
             RPCArg::Type::ARR,
             RPCArg::Optional::OMITTED,
             "Array of scan objects. Required for \"start\" action\n"
             "                                  Every scan object is either a string descriptor or an object:",
             {
                 {"descriptor", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "An output descriptor"},
                 {"",
                  RPCArg::Type::OBJ,
                  RPCArg::Optional::OMITTED,
                  "An object with output descriptor and metadata",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Optional::NO, "An output descriptor"},
                      {"range", RPCArg::Type::RANGE, /* default */ "1000",
                       "The range of HD chain indexes to explore (either end or [begin,end])"},
                  }},
             },
             "[scanobjects,...]"},
        },
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::BOOL, "success", "Whether the scan was completed"},
                {RPCResult::Type::NUM, "txouts", "The number of unspent transaction outputs scanned"},
                {RPCResult::Type::NUM, "height", "The current block height (index)"},
                {RPCResult::Type::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
                {RPCResult::Type::ARR,
                 "unspents",
                 "",
                 {
                     {RPCResult::Type::OBJ,
                      "",
                      "",
                      {
                          {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
                          {RPCResult::Type::NUM, "vout", "The vout value"},
                          {RPCResult::Type::STR_HEX, "scriptPubKey", "The script key"},
                          {RPCResult::Type::STR, "desc", "A specialized descriptor for the matched scriptPubKey"},
                          {RPCResult::Type::STR_AMOUNT, "amount",
                           "The total amount in " + CURRENCY_UNIT + " of the unspent output"},
                          {RPCResult::Type::NUM, "height", "Height of the unspent transaction output"},
                      }},
                 }},
                {RPCResult::Type::STR_AMOUNT, "total_amount",
                 "The total amount of all found unspent outputs in " + CURRENCY_UNIT},
            }},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Checks the types given so far: a string, then an array. The array is absent for
            // "status" and "abort", and its presence is tested only in the "start" branch.
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VARR});

            UniValue result(UniValue::VOBJ);
            const std::string& action = request.params[0].get_str();
            if (action == "status") {
                // The reserver is used here as a probe. Success means nobody was scanning, and it
                // frees the slot when the branch returns; failure means a scan runs and its
                // progress can be read. Null therefore says that there is no scan, as opposed to a
                // progress of 0.
                CoinsViewScanReserver reserver;
                // The slot was free: no scan runs, and the holder frees it again.
                if (reserver.reserve()) return NullUniValue;
                result.pushKV("progress", g_scan_progress.load());
                return result;
            } else if (action == "abort") {
                CoinsViewScanReserver reserver;
                // False tells the caller there was nothing to abort. With a scan running the flag
                // is raised and the answer is true right away; the scan ends a little later, and
                // its own caller gets a reply with "success" false.
                if (reserver.reserve()) return false;
                // The running scan looks at the flag every 8192 coins.
                g_should_abort_scan = true;
                return true;
            } else if (action == "start") {
                // Owns the slot until this branch is left, so it also covers the making of the
                // reply. Everything that can throw below, from parsing to the walk, frees it on
                // the way out.
                CoinsViewScanReserver reserver;
                if (!reserver.reserve()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       "Scan already in progress, use action \"abort\" or \"status\"");
                }

                if (request.params.size() < 2) {
                    throw JSONRPCError(RPC_MISC_ERROR, "scanobjects argument is required for the start action");
                }

                // Done before the flush and the cursor, so a bad descriptor costs little. The
                // object is constant and lives to the end of the branch, as FindScriptPubKey keeps
                // views into its scripts.
                const ScanTargets targets = ParseScanObjects(request.params[1]);

                // An earlier abort leaves the flag raised, and without this the new scan would
                // stop at its first check. The reset is made only after the slot is owned, so it
                // cannot cancel an abort meant for another scan.
                g_should_abort_scan = false;
                g_scan_progress = 0;
                int64_t count = 0;
                std::unique_ptr<CCoinsViewCursor> pcursor;
                const CBlockIndex* tip;
                {
                    // The flush brings the database up to date and the cursor then fixes that
                    // state, both under the lock. The tip is read in the same scope, so the height
                    // and hash reported belong to the coins that will be walked. The walk itself
                    // runs unlocked and does not see later blocks.
                    LOCK(cs_main);
                    CChainState& active_chainstate = ::ChainstateActive();
                    active_chainstate.ForceFlushStateToDisk();
                    pcursor = active_chainstate.CoinsDB().Cursor();
                    CHECK_NONFATAL(pcursor);
                    tip = active_chainstate.m_chain.Tip();
                    CHECK_NONFATAL(tip);
                }
                NodeContext& node = EnsureNodeContext(request.context);
                std::map<COutPoint, Coin> coins;
                const bool res = FindScriptPubKey(g_scan_progress, g_should_abort_scan, count, pcursor.get(),
                                                  targets.needles, coins, node.rpc_interruption_point);
                // False after an abort or a read error. The finds and totals so far are reported
                // all the same, so a client has to look at this key before taking the list as
                // complete.
                result.pushKV("success", res);
                result.pushKV("txouts", count);
                result.pushKV("height", tip->nHeight);
                result.pushKV("bestblock", tip->GetBlockHash().GetHex());

                // A wider type than a single amount, so the sum cannot overflow however many coins
                // match. It is converted only for the final key of the reply.
                CAmountSum total_in = 0;
                UniValue unspents(UniValue::VARR);
                for (const auto& it : coins) {
                    const COutPoint& outpoint = it.first;
                    const Coin& coin = it.second;
                    const CTxOut& txo = coin.out;
                    total_in += txo.nValue;

                    UniValue unspent(UniValue::VOBJ);
                    unspent.pushKV("txid", outpoint.hash.GetHex());
                    unspent.pushKV("vout", static_cast<int32_t>(outpoint.n));
                    unspent.pushKV("scriptPubKey", HexStr(txo.scriptPubKey));
                    // The key is made again from the coin's script and looked up in the map filled
                    // by ParseScanObjects. `at` would throw for an unknown script, but a coin gets
                    // here only by matching a needle, and each needle has an entry.
                    unspent.pushKV("desc", targets.descriptors.at(DestinationAddr{txo.scriptPubKey}));
                    unspent.pushKV("amount", ValueFromAmount(txo.nValue));
                    unspent.pushKV("height", static_cast<int32_t>(coin.nHeight));
                    unspents.push_back(unspent);
                }
                result.pushKV("unspents", unspents);
                result.pushKV("total_amount", ValueFromAmount(total_in));
            } else {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid command");
            }
            return result;
        }};
}

// ===========================================================================
// Block statistics
// ===========================================================================

namespace {

// Sorts the caller's vector in place, so its order is lost. An empty one gives 0, which is what
// getblockstats shows for a block holding just the coinbase.
template <typename T>
T CalculateTruncatedMedian(std::vector<T>& scores)
{
    const size_t size = scores.size();
    if (size == 0) return 0;

    std::sort(scores.begin(), scores.end());
    // With an even count the two middle values are averaged in integers and the fraction is
    // dropped: 1, 2, 4, 9 gives (2 + 4) / 2 = 3, and 1, 2 gives 1. With an odd count the middle
    // element is the answer: 1, 2, 5 gives 2.
    if (size % 2 == 0) return (scores[size / 2 - 1] + scores[size / 2]) / 2;
    return scores[size / 2];
}

// Ends the recursion of the overload below: no keys are left, so none was found. It has to be
// declared before that overload, which calls it.
template <typename T>
bool SetHasKeys(const std::set<T>& set)
{
    return false;
}
// True if at least one of the keys is in the set. Each step tests one key and passes the rest on,
// stopping at the first hit. With the set holding "maxfee" and the keys "minfee", "maxfee", the
// first step fails and the second answers.
template <typename T, typename Tk, typename... Args>
bool SetHasKeys(const std::set<T>& set, const Tk& key, const Args&... args)
{
    return (set.count(key) != 0) || SetHasKeys(set, args...);
}

//! Mottlins per virtual byte of a fee in the money range paid for `weight`
//! (0 for none). fee * 4 leaves 64 bits; the quotient fits, as every
//! transaction weighs at least 4.
CAmount PerVirtualByte(CAmount fee, int64_t weight)
{
    // Protects the division: a weight of 0 occurs for a block without paying transactions, and for
    // single transactions when the chosen statistics did not call for weights.
    if (weight <= 0) return 0;
    // Multiplying before dividing keeps precision, and the wider type holds the product. A fee of
    // 1000 for weight 561 gives 4000 / 561 = 7, the fraction being dropped. Going through a
    // rounded virtual size first would add a second rounding.
    return static_cast<CAmount>(CAmountSum{fee} * WITNESS_SCALE_FACTOR / weight);
}

//! Bytes counted for every created or spent output besides its serialized
//! size: the outpoint (36), the height and flags (4) and the coinbase byte.
constexpr int64_t PER_UTXO_OVERHEAD = 41;

}  // namespace

// Fee rates weighted by transaction weight: the 50th percentile is the rate at which half of the
// weight pays that much or less. `scores` holds pairs of rate and weight, which must add up to
// `total_weight`. The vector is sorted in place, and with no scores `result` is left untouched, so
// the caller has to fill it beforehand.
void CalculatePercentilesByWeight(CAmount result[NUM_GETBLOCKSTATS_PERCENTILES],
                                  std::vector<std::pair<CAmount, int64_t>>& scores, int64_t total_weight)
{
    if (scores.empty()) return;

    // Pairs compare by rate first and weight second, so the walk goes from the cheapest weight to
    // the dearest. The order among equal rates makes no difference to the result.
    std::sort(scores.begin(), scores.end());

    // The weight up to which each percentile reaches.
    const double weights[NUM_GETBLOCKSTATS_PERCENTILES] = {total_weight / 10.0, total_weight * 0.25,
                                                           total_weight * 0.5, (total_weight * 3) * 0.25,
                                                           (total_weight * 9) / 10.0};

    int64_t next_percentile_index = 0;
    int64_t cumulative_weight = 0;
    for (const auto& element : scores) {
        cumulative_weight += element.second;
        // A loop and not a single test, as one heavy transaction can cross several thresholds.
        // Rates 1, 2 and 10 with weights 100, 100 and 200 give the thresholds 40, 100, 200, 300
        // and 360; the running sums 100, 200 and 400 yield 1, 1, 2, 10, 10.
        while (next_percentile_index < NUM_GETBLOCKSTATS_PERCENTILES &&
               cumulative_weight >= weights[next_percentile_index]) {
            result[next_percentile_index] = element.first;
            ++next_percentile_index;
        }
    }

    // Thresholds the rounding left unreached belong to the highest rate.
    for (int64_t i = next_percentile_index; i < NUM_GETBLOCKSTATS_PERCENTILES; i++) {
        result[i] = scores.back().first;
    }
}

static RPCHelpMan getblockstats()
{
    return RPCHelpMan{
        "getblockstats",
        "\nCompute per block statistics for a given window. All amounts are in mottlins.\n"
        "It won't work for some heights with pruning.\n",
        {
            {"hash_or_height", RPCArg::Type::NUM, RPCArg::Optional::NO, "The block hash or height of the target block",
             "", {"", "string or numeric"}},
            {"stats",
             RPCArg::Type::ARR,
             /* default */ "all values",
             "Values to plot (see result below)",
             {
                 {"height", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "Selected statistic"},
                 {"time", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "Selected statistic"},
             },
             "stats"},
        },
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::NUM, "avgfee", "Average fee in the block"},
                {RPCResult::Type::NUM, "avgfeerate", "Average feerate (in mottlins per virtual byte)"},
                {RPCResult::Type::NUM, "avgtxsize", "Average transaction size"},
                {RPCResult::Type::STR_HEX, "blockhash", "The block hash (to check for potential reorgs)"},
                {RPCResult::Type::ARR_FIXED,
                 "feerate_percentiles",
                 "Feerates at the 10th, 25th, 50th, 75th, and 90th percentile weight unit (in mottlins per virtual "
                 "byte)",
                 {
                     {RPCResult::Type::NUM, "10th_percentile_feerate", "The 10th percentile feerate"},
                     {RPCResult::Type::NUM, "25th_percentile_feerate", "The 25th percentile feerate"},
                     {RPCResult::Type::NUM, "50th_percentile_feerate", "The 50th percentile feerate"},
                     {RPCResult::Type::NUM, "75th_percentile_feerate", "The 75th percentile feerate"},
                     {RPCResult::Type::NUM, "90th_percentile_feerate", "The 90th percentile feerate"},
                 }},
                {RPCResult::Type::NUM, "height", "The height of the block"},
                {RPCResult::Type::NUM, "ins", "The number of inputs (excluding coinbase)"},
                {RPCResult::Type::NUM, "maxfee", "Maximum fee in the block"},
                {RPCResult::Type::NUM, "maxfeerate", "Maximum feerate (in mottlins per virtual byte)"},
                {RPCResult::Type::NUM, "maxtxsize", "Maximum transaction size"},
                {RPCResult::Type::NUM, "medianfee", "Truncated median fee in the block"},
                {RPCResult::Type::NUM, "mediantime", "The block median time past"},
                {RPCResult::Type::NUM, "mediantxsize", "Truncated median transaction size"},
                {RPCResult::Type::NUM, "minfee", "Minimum fee in the block"},
                {RPCResult::Type::NUM, "minfeerate", "Minimum feerate (in mottlins per virtual byte)"},
                {RPCResult::Type::NUM, "mintxsize", "Minimum transaction size"},
                {RPCResult::Type::NUM, "outs", "The number of outputs"},
                {RPCResult::Type::NUM, "subsidy", "The block subsidy"},
                {RPCResult::Type::NUM, "swtotal_size", "Total size of all segwit transactions"},
                {RPCResult::Type::NUM, "swtotal_weight", "Total weight of all segwit transactions"},
                {RPCResult::Type::NUM, "swtxs", "The number of segwit transactions"},
                {RPCResult::Type::NUM, "time", "The block time"},
                {RPCResult::Type::NUM, "total_out",
                 "Total amount in all outputs (excluding coinbase and thus reward [ie subsidy + totalfee])"},
                {RPCResult::Type::NUM, "total_size", "Total size of all non-coinbase transactions"},
                {RPCResult::Type::NUM, "total_weight", "Total weight of all non-coinbase transactions"},
                {RPCResult::Type::NUM, "totalfee", "The fee total"},
                {RPCResult::Type::NUM, "txs", "The number of transactions (including coinbase)"},
                {RPCResult::Type::NUM, "utxo_increase", "The increase/decrease in the number of unspent outputs"},
                {RPCResult::Type::NUM, "utxo_size_inc",
                 "The increase/decrease in size for the utxo index (not discounting op_return and similar)"},
            }},
        RPCExamples{
            HelpExampleCli("getblockstats",
                           R"('"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09"' '["minfeerate","avgfeerate"]')") +
            HelpExampleCli("getblockstats", R"(1000 '["minfeerate","avgfeerate"]')") +
            HelpExampleRpc("getblockstats",
                           R"("00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09", ["minfeerate","avgfeerate"])") +
            HelpExampleRpc("getblockstats", R"(1000, ["minfeerate","avgfeerate"])")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Held for the whole command, since both disk reads require it and the block has to
            // stay on the chain. The calculation is therefore done under the lock too.
            LOCK(cs_main);
            const CChain& active_chain = ::ChainActive();

            CBlockIndex* pindex;
            // A number is taken as a height and anything else as a hash in hex. A height is
            // resolved on the active chain, so it finds a block of that chain by itself; a hash
            // may name any known block, and one off the chain is refused further down.
            if (request.params[0].isNum()) {
                const int height = request.params[0].get_int();
                const int current_tip = active_chain.Height();
                if (height < 0) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Target block height %d is negative", height));
                }
                if (height > current_tip) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       strprintf("Target block height %d after current tip %d", height, current_tip));
                }
                pindex = active_chain[height];
            } else {
                const uint256 hash(ParseHashV(request.params[0], "hash_or_height"));
                pindex = LookupBlockIndex(hash);
                if (!pindex) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                if (!active_chain.Contains(pindex)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       strprintf("Block is not in chain %s", Params().NetworkIDString()));
                }
            }
            CHECK_NONFATAL(pindex != nullptr);

            // Names are collected in a set, so a repeated one is answered once and the reply lists
            // them in alphabetical order. They are not checked here; an unknown name is found at
            // the end. An empty array counts as no selection.
            std::set<std::string> stats;
            if (!request.params[1].isNull()) {
                const UniValue stats_univalue = request.params[1].get_array();
                for (unsigned int i = 0; i < stats_univalue.size(); i++) {
                    stats.insert(stats_univalue[i].get_str());
                }
            }

            // The block supplies outputs, sizes and weights, the undo data the coins that were
            // spent. Both are read whatever was selected, so a pruned block fails even for a
            // statistic that needs neither.
            const CBlock block = GetBlockChecked(pindex);
            const CBlockUndo blockUndo = GetUndoChecked(pindex);

            // No selection means every statistic; a selection does only the
            // work its statistics need.
            const bool do_all = stats.size() == 0;
            const bool do_mediantxsize = do_all || stats.count("mediantxsize") != 0;
            const bool do_medianfee = do_all || stats.count("medianfee") != 0;
            const bool do_feerate_percentiles = do_all || stats.count("feerate_percentiles") != 0;
            // Every statistic built on fees needs the amounts of the inputs. A name missing from
            // this list would be answered with its starting value, so a new fee statistic has to
            // be added here.
            const bool loop_inputs = do_all || do_medianfee || do_feerate_percentiles ||
                                     SetHasKeys(stats, "utxo_size_inc", "totalfee", "avgfee", "avgfeerate", "minfee",
                                                "maxfee", "minfeerate", "maxfeerate");
            // A fee is the difference of inputs and outputs, so adding up inputs always requires
            // adding up outputs. The reverse does not hold: "total_out" alone leaves the undo data
            // unused.
            const bool loop_outputs = do_all || loop_inputs || stats.count("total_out");
            const bool do_calculate_size =
                do_mediantxsize ||
                SetHasKeys(stats, "total_size", "avgtxsize", "mintxsize", "maxtxsize", "swtotal_size");
            // Fee rates divide by weight, so they need it although their names do not say so.
            // Without the weight PerVirtualByte would answer 0 for each transaction.
            const bool do_calculate_weight =
                do_all || SetHasKeys(stats, "total_weight", "avgfeerate", "swtotal_weight", "avgfeerate",
                                     "feerate_percentiles", "minfeerate", "maxfeerate");
            const bool do_calculate_sw = do_all || SetHasKeys(stats, "swtxs", "swtotal_size", "swtotal_weight");

            CAmount maxfee = 0;
            CAmount maxfeerate = 0;
            // The minimums start at the greatest possible value so that the first transaction
            // replaces it. If none does, the value is still there at the end and is turned into 0
            // for the reply.
            CAmount minfee = MAX_MONEY;
            CAmount minfeerate = MAX_MONEY;
            // The same coin may be paid on from one transaction to the next
            // within a block: the outputs' total can exceed the whole supply,
            // and the 64-bit range with it.
            CAmountSum total_out = 0;
            CAmount totalfee = 0;
            int64_t inputs = 0;
            int64_t maxtxsize = 0;
            int64_t mintxsize = MAX_BLOCK_SERIALIZED_SIZE;
            int64_t outputs = 0;
            int64_t swtotal_size = 0;
            int64_t swtotal_weight = 0;
            int64_t swtxs = 0;
            int64_t total_size = 0;
            int64_t total_weight = 0;
            int64_t utxo_size_inc = 0;
            std::vector<CAmount> fee_array;
            std::vector<std::pair<CAmount, int64_t>> feerate_array;
            std::vector<int64_t> txsize_array;

            for (size_t i = 0; i < block.vtx.size(); ++i) {
                const auto& tx = block.vtx.at(i);
                // Counts the outputs of the coinbase too, because this line stands before the test
                // that skips it; the inputs are counted after it. The difference of the two is
                // thus the real change in the number of coins.
                outputs += tx->vout.size();

                CAmount tx_total_out = 0;
                if (loop_outputs) {
                    for (const CTxOut& out : tx->vout) {
                        tx_total_out += out.nValue;
                        // Adds the coin's serialized output and a fixed overhead: a common
                        // pay-to-pubkey-hash output has 8 + 1 + 25 = 34 bytes and counts as 75.
                        // This too includes the coinbase, since its outputs enter the set of
                        // coins.
                        utxo_size_inc += GetSerializeSize(out, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
                    }
                }

                if (tx->IsCoinBase()) continue;

                // The coinbase's input is no spend and its outputs are the
                // reward, not a transfer: neither counts.
                inputs += tx->vin.size();
                // Added after the coinbase test, which keeps the reward out. The sum of one
                // transaction fits the plain amount type; the wider type is needed for the sum
                // over the block.
                total_out += tx_total_out;

                int64_t tx_size = 0;
                if (do_calculate_size) {
                    // The size feeds five statistics, and the array for the median is filled only
                    // when the median is asked for. Without any of them tx_size stays 0, and so
                    // does the total for segwit transactions, which is then not part of the reply.
                    tx_size = tx->GetTotalSize();
                    if (do_mediantxsize) txsize_array.push_back(tx_size);
                    maxtxsize = std::max(maxtxsize, tx_size);
                    mintxsize = std::min(mintxsize, tx_size);
                    total_size += tx_size;
                }

                int64_t weight = 0;
                if (do_calculate_weight) {
                    weight = GetTransactionWeight(*tx);
                    total_weight += weight;
                }

                // Uses the size and weight found above, so the conditions for those must cover the
                // segwit totals as well. The count of transactions alone needs neither.
                if (do_calculate_sw && tx->HasWitness()) {
                    ++swtxs;
                    swtotal_size += tx_size;
                    swtotal_weight += weight;
                }

                if (loop_inputs) {
                    CAmount tx_total_in = 0;
                    // Undo data has no record for the coinbase, so it is shifted by one:
                    // transaction 1 uses record 0. The coinbase was skipped above, so i is at
                    // least 1 here. `at` throws if the undo data does not fit the block.
                    const auto& txundo = blockUndo.vtxundo.at(i - 1);
                    for (const Coin& coin : txundo.vprevout) {
                        const CTxOut& prevoutput = coin.out;
                        tx_total_in += prevoutput.nValue;
                        // Takes off exactly what was added when the coin was created, with the
                        // same formula. A transaction spending one coin and making one of the same
                        // size leaves the figure unchanged.
                        utxo_size_inc -= GetSerializeSize(prevoutput, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
                    }

                    // Inputs of 10 and outputs of 9 leave a fee of 1. A valid block cannot have a
                    // negative fee, so a value out of range means that block and undo data do not
                    // belong together, and the check ends the command.
                    const CAmount txfee = tx_total_in - tx_total_out;
                    CHECK_NONFATAL(MoneyRange(txfee));
                    if (do_medianfee) fee_array.push_back(txfee);
                    maxfee = std::max(maxfee, txfee);
                    minfee = std::min(minfee, txfee);
                    totalfee += txfee;

                    // Rates are rounded down per transaction before they enter minimum, maximum
                    // and percentiles. The weight is stored beside the rate, because the
                    // percentiles count weight and not transactions.
                    const CAmount feerate = PerVirtualByte(txfee, weight);
                    if (do_feerate_percentiles) feerate_array.emplace_back(feerate, weight);
                    maxfeerate = std::max(maxfeerate, feerate);
                    minfeerate = std::min(minfeerate, feerate);
                }
            }

            // Starts at zero because CalculatePercentilesByWeight writes nothing when there are no
            // rates, which is the case for a block with only a coinbase or when the percentiles
            // were not selected.
            CAmount feerate_percentiles[NUM_GETBLOCKSTATS_PERCENTILES] = {0};
            CalculatePercentilesByWeight(feerate_percentiles, feerate_array, total_weight);

            UniValue feerates_res(UniValue::VARR);
            for (int64_t i = 0; i < NUM_GETBLOCKSTATS_PERCENTILES; i++) {
                feerates_res.push_back(feerate_percentiles[i]);
            }

            const int64_t txs = static_cast<int64_t>(block.vtx.size());
            UniValue ret_all(UniValue::VOBJ);
            // The coinbase pays no fee and is left out of the average: 3 transactions with 500 in
            // fees give 500 / 2 = 250. A block holding nothing else answers 0 instead of dividing
            // by zero. The average size below works the same way.
            ret_all.pushKV("avgfee", (txs > 1) ? totalfee / (txs - 1) : 0);
            // Total fees over total weight, not the mean of the single rates. A fee of 1000 for
            // weight 400 and one of 1200 for weight 4800 have rates of 10 and 1; the answer is
            // 2200 * 4 / 5200 = 1, as the heavy transaction dominates.
            ret_all.pushKV("avgfeerate", PerVirtualByte(totalfee, total_weight));
            ret_all.pushKV("avgtxsize", (txs > 1) ? total_size / (txs - 1) : 0);
            ret_all.pushKV("blockhash", pindex->GetBlockHash().GetHex());
            ret_all.pushKV("feerate_percentiles", feerates_res);
            ret_all.pushKV("height", static_cast<int64_t>(pindex->nHeight));
            ret_all.pushKV("ins", inputs);
            ret_all.pushKV("maxfee", maxfee);
            ret_all.pushKV("maxfeerate", maxfeerate);
            ret_all.pushKV("maxtxsize", maxtxsize);
            ret_all.pushKV("medianfee", CalculateTruncatedMedian(fee_array));
            ret_all.pushKV("mediantime", pindex->GetMedianTimePast());
            ret_all.pushKV("mediantxsize", CalculateTruncatedMedian(txsize_array));
            // A value still at its starting point means that no transaction was examined, and it
            // is shown as 0. The two minimums after it follow the same pattern, each with its own
            // starting value.
            ret_all.pushKV("minfee", (minfee == MAX_MONEY) ? 0 : minfee);
            ret_all.pushKV("minfeerate", (minfeerate == MAX_MONEY) ? 0 : minfeerate);
            ret_all.pushKV("mintxsize", mintxsize == MAX_BLOCK_SERIALIZED_SIZE ? 0 : mintxsize);
            ret_all.pushKV("outs", outputs);
            ret_all.pushKV("subsidy", GetBlockSubsidy(pindex->nHeight, Params().GetConsensus()));
            ret_all.pushKV("swtotal_size", swtotal_size);
            ret_all.pushKV("swtotal_weight", swtotal_weight);
            ret_all.pushKV("swtxs", swtxs);
            ret_all.pushKV("time", pindex->GetBlockTime());
            // Converted by the function that accepts the wide sum type, as this total may not fit
            // the plain amount type that the neighbouring keys use.
            ret_all.pushKV("total_out", ValueFromMottlins(total_out));
            ret_all.pushKV("total_size", total_size);
            ret_all.pushKV("total_weight", total_weight);
            ret_all.pushKV("totalfee", totalfee);
            ret_all.pushKV("txs", txs);
            // Negative when a block spends more coins than it creates. A coinbase with 2 outputs
            // and one transaction with 1 input and 2 outputs give 4 - 1 = 3.
            ret_all.pushKV("utxo_increase", outputs - inputs);
            ret_all.pushKV("utxo_size_inc", utxo_size_inc);

            // Up to here every key was written, computed or not. Keys whose work was skipped hold
            // starting values, so the complete object may be returned only when everything was
            // requested; otherwise the chosen keys are picked from it.
            if (do_all) return ret_all;

            UniValue ret(UniValue::VOBJ);
            for (const std::string& stat : stats) {
                const UniValue& value = ret_all[stat];
                // No key in the complete object is ever null, so null means that the name does not
                // exist. One wrong name refuses the whole request, even if the others are valid.
                if (value.isNull()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid selected statistic %s", stat));
                }
                ret.pushKV(stat, value);
            }
            return ret;
        }};
}

// ===========================================================================
// Block filter query
// ===========================================================================

static RPCHelpMan getblockfilter()
{
    return RPCHelpMan{
        "getblockfilter",
        "\nRetrieve a BIP 157 content filter for a particular block.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hash of the block"},
            {"filtertype", RPCArg::Type::STR, /* default */ "basic", "The type name of the filter"},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "filter", "the hex-encoded filter data"},
                      {RPCResult::Type::STR_HEX, "header", "the hex-encoded filter header"},
                  }},
        RPCExamples{HelpExampleCli("getblockfilter",
                                   "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\" \"basic\"") +
                    HelpExampleRpc("getblockfilter",
                                   "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\", \"basic\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const uint256 block_hash = ParseHashV(request.params[0], "blockhash");
            // "basic" is assumed when the name is missing or null. The name is turned into its
            // enumeration value before anything else, so that a misspelt type and a disabled index
            // get different errors.
            std::string filtertype_name = "basic";
            if (!request.params[1].isNull()) filtertype_name = request.params[1].get_str();

            BlockFilterType filtertype;
            if (!BlockFilterTypeByName(filtertype_name, filtertype)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Unknown filtertype");
            }

            // Each filter type has an index of its own, which exists only if it was switched on.
            // Without it the command gives up, as no filter is calculated on demand.
            BlockFilterIndex* index = GetBlockFilterIndex(filtertype);
            if (!index) {
                throw JSONRPCError(RPC_MISC_ERROR, "Index is not enabled for filtertype " + filtertype_name);
            }

            // Both values are set under cs_main and used after it is released. They describe the
            // block as it was at the look-up; `must_have_filter` later serves only to choose the
            // right error.
            const CBlockIndex* block_index;
            bool must_have_filter;
            {
                LOCK(cs_main);
                block_index = LookupBlockIndex(block_hash);
                if (!block_index) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                // A block off the active chain may have been connected and
                // disconnected again before anyone was told of it, the
                // index included: only a block on the chain must have a
                // filter.
                must_have_filter =
                    block_index->IsValid(BLOCK_VALID_SCRIPTS) && ::ChainActive().Contains(block_index);
            }

            // Waiting for the index may wait for the validation-event queue:
            // never under cs_main.
            const bool index_ready = index->BlockUntilSyncedToCurrentChain();

            // The look-up is tried even when the index has not caught up: it may already be past
            // this block, and an older filter can be returned while newer ones are still being
            // made. `index_ready` matters only if something is missing.
            BlockFilter filter;
            uint256 filter_header;
            if (!index->LookupFilter(block_index, filter) || !index->LookupFilterHeader(block_index, filter_header)) {
                int err_code;
                std::string errmsg = "Filter not found.";

                // Picks the cause in order of likelihood: a block that never had to be indexed, an
                // index still at work, and last an index that claims to be complete yet lacks the
                // entry. Only the last is reported as an internal error, so the order of the tests
                // must be kept.
                if (!must_have_filter) {
                    err_code = RPC_INVALID_ADDRESS_OR_KEY;
                    errmsg += " Block was not connected to active chain.";
                } else if (!index_ready) {
                    err_code = RPC_MISC_ERROR;
                    errmsg += " Block filters are still in the process of being indexed.";
                } else {
                    err_code = RPC_INTERNAL_ERROR;
                    errmsg += " This error is unexpected and indicates index corruption.";
                }

                throw JSONRPCError(err_code, errmsg);
            }

            // Filter and header were both found, so the reply always has both keys. The filter is
            // written as the hex of its encoded bytes and the header in the usual form for hashes.
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("filter", HexStr(filter.GetEncodedFilter()));
            ret.pushKV("header", filter_header.GetHex());
            return ret;
        }};
}

// ===========================================================================
// Registration
// ===========================================================================

void RegisterBlockchainRPCCommands(CRPCTable& t)
{
    // The table keeps pointers to the rows: they live until the process ends.
    static const CRPCCommand commands[] = {
        {"blockchain", "getblockchaininfo", &getblockchaininfo, {}},
        {"blockchain", "getchaintxstats", &getchaintxstats, {"nblocks", "blockhash"}},
        {"blockchain", "getblockstats", &getblockstats, {"hash_or_height", "stats"}},
        {"blockchain", "getbestblockhash", &getbestblockhash, {}},
        {"blockchain", "getblockcount", &getblockcount, {}},
        {"blockchain", "getblock", &getblock, {"blockhash", "verbosity|verbose"}},
        {"blockchain", "getblockhash", &getblockhash, {"height"}},
        {"blockchain", "getblockheader", &getblockheader, {"blockhash", "verbose"}},
        {"blockchain", "getchaintips", &getchaintips, {}},
        {"blockchain", "getdifficulty", &getdifficulty, {}},
        {"blockchain", "getmempoolancestors", &getmempoolancestors, {"txid", "verbose"}},
        {"blockchain", "getmempooldescendants", &getmempooldescendants, {"txid", "verbose"}},
        {"blockchain", "getmempoolentry", &getmempoolentry, {"txid"}},
        {"blockchain", "getmempoolinfo", &getmempoolinfo, {}},
        {"blockchain", "getrawmempool", &getrawmempool, {"verbose", "mempool_sequence"}},
        {"blockchain", "gettxout", &gettxout, {"txid", "n", "include_mempool"}},
        {"blockchain", "gettxoutsetinfo", &gettxoutsetinfo, {"hash_type"}},
        {"blockchain", "pruneblockchain", &pruneblockchain, {"height"}},
        {"blockchain", "savemempool", &savemempool, {}},
        {"blockchain", "verifychain", &verifychain, {"checklevel", "nblocks"}},
        {"blockchain", "preciousblock", &preciousblock, {"blockhash"}},
        {"blockchain", "scantxoutset", &scantxoutset, {"action", "scanobjects"}, RPCSecrets::ARGUMENTS},
        {"blockchain", "getblockfilter", &getblockfilter, {"blockhash", "filtertype"}},
        // Left out of the general help: commands for tests and scripts.
        {"hidden", "invalidateblock", &invalidateblock, {"blockhash"}},
        {"hidden", "reconsiderblock", &reconsiderblock, {"blockhash"}},
        {"hidden", "waitfornewblock", &waitfornewblock, {"timeout"}},
        {"hidden", "waitforblock", &waitforblock, {"blockhash", "timeout"}},
        {"hidden", "waitforblockheight", &waitforblockheight, {"height", "timeout"}},
        {"hidden", "syncwithvalidationinterfacequeue", &syncwithvalidationinterfacequeue, {}},
        {"hidden", "dumptxoutset", &dumptxoutset, {"path"}},
    };
    // Enters each row under its command name. The address of the row is stored and not a copy, so
    // the loop variable has to be a reference to the static array; a copy made per pass would be
    // gone after it. The argument names in a row must match the handler's parameters in order, as
    // named arguments are placed by them.
    for (const CRPCCommand& c : commands) {
        t.appendCommand(c.name, &c);
    }
}
