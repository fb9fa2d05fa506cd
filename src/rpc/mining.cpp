/*
 * Serves the RPC calls for mining: hash rate and status queries, block templates, submission of
 * blocks and headers, blocks mined on the spot, and fee estimates. Each call is a static function
 * that returns an RPCHelpMan, which pairs the help text with the lambda that does the work;
 * RegisterMiningRPCCommands enters these functions in the command table. An external miner takes
 * work from getblocktemplate, whose template is cached under cs_main, and returns the solved block
 * through submitblock, which listens for validation's verdict while ProcessNewBlock runs. The
 * generating calls run that whole cycle in the process: assemble a block, search nonces in
 * GenerateBlock, hand over the solution. BIP22ValidationResult words the verdict for both
 * submitted blocks and proposals.
 */
#include <rpc/mining.h>

#include <amount.h>
#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/params.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <key_io.h>
#include <net.h>
#include <node/context.h>
#include <node/miner.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <rpc/net.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <shutdown.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/check.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// --- Hash rate and mining status ---------------------------------------------------

/** The estimated network hashes per second over the `lookup` blocks that end
 *  at `height` (the tip when `height` is negative or not below it); a
 *  non-positive `lookup` means the blocks since the last retarget. */
static UniValue GetNetworkHashPS(int lookup, int height) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // The estimate is the work added over a window of blocks divided by the time the window spans.
    // pb marks the newest block of the window, and the walk below moves pb0 back to the block just
    // before it.
    const CChain& active_chain = ::ChainActive();
    const CBlockIndex* pb = active_chain.Tip();

    // A height equal to the tip's needs no lookup, since pb already is the tip. A height above it
    // also falls back to the tip instead of raising an error.
    if (height >= 0 && height < active_chain.Height()) {
        pb = active_chain[height];
    }
    // An empty chain has no tip, and the genesis block has no predecessor to measure a time span
    // from; both give 0.
    if (pb == nullptr || !pb->nHeight) return 0;

    // With an interval of 2016 and a block at height 4040, 4040 % 2016 + 1 = 9, so the window is
    // blocks 4032 to 4040: the block that opened the current difficulty period and everything
    // after it.
    if (lookup <= 0) {
        lookup = pb->nHeight % Params().GetConsensus().DifficultyAdjustmentInterval() + 1;
    }
    // Keeps the walk inside the chain: after nHeight steps pb0 is the genesis block, and one step
    // more would follow its null pprev.
    if (lookup > pb->nHeight) lookup = pb->nHeight;

    // The header times of a window need not ascend: take its extremes.
    const CBlockIndex* pb0 = pb;
    // Both extremes start from the newest block, so the window covers lookup + 1 header times,
    // including that of the block before the first one counted.
    int64_t minTime = pb0->GetBlockTime();
    int64_t maxTime = minTime;
    for (int i = 0; i < lookup; i++) {
        pb0 = pb0->pprev;
        const int64_t time = pb0->GetBlockTime();
        minTime = std::min(time, minTime);
        maxTime = std::max(time, maxTime);
    }
    // Guards the division below: a window whose headers all carry the same time has no measurable
    // duration.
    if (minTime == maxTime) return 0;

    // nChainWork is cumulative from genesis, so the difference is the work of exactly the `lookup`
    // blocks after pb0. For example, 120 blocks of 4294967296 expected hashes each over 72000
    // seconds give about 7158279 hashes per second.
    const arith_uint256 workDiff = pb->nChainWork - pb0->nChainWork;
    const int64_t timeDiff = maxTime - minTime;
    // The work is a 256-bit integer, so it is turned into a double before the division; the result
    // is approximate, which is enough for an estimate.
    return workDiff.getdouble() / timeDiff;
}

// Fills in the defaults (120 blocks, ending at the tip) and leaves the calculation to
// GetNetworkHashPS. The block count is passed on as given: zero and negative counts are dealt with
// there, so -1 has no special case here.
static RPCHelpMan getnetworkhashps()
{
    return RPCHelpMan{
        "getnetworkhashps",
        "\nReturns the estimated network hashes per second based on the last n blocks.\n"
        "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
        "Pass in [height] to estimate the network speed at the time when a certain block was found.\n",
        {
            {"nblocks", RPCArg::Type::NUM, /* default */ "120",
             "The number of blocks, or -1 for blocks since last difficulty change."},
            {"height", RPCArg::Type::NUM, /* default */ "-1", "To estimate at the time of the given height."},
        },
        RPCResult{RPCResult::Type::NUM, "", "Hashes per second estimated"},
        RPCExamples{HelpExampleCli("getnetworkhashps", "") + HelpExampleRpc("getnetworkhashps", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // GetNetworkHashPS walks the active chain and requires the caller to hold cs_main for
            // the whole walk.
            LOCK(cs_main);
            const int height = request.params[1].isNull() ? -1 : request.params[1].get_int();
            const int lookup = request.params[0].isNull() ? 120 : request.params[0].get_int();
            return GetNetworkHashPS(lookup, height);
        }};
}

// Collects figures from the chain, the assembler and the pool under one hold of cs_main, so that
// height, difficulty and hash rate describe the same tip. The hash rate comes from the
// getnetworkhashps handler, which is given this call's own request: since this call takes no
// arguments, both parameters are null there and the defaults apply. That handler locks cs_main
// again, so the lock has to stay recursive.
static RPCHelpMan getmininginfo()
{
    return RPCHelpMan{
        "getmininginfo",
        "\nReturns a json object containing mining-related information.",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "blocks", "The current block"},
                      {RPCResult::Type::NUM, "currentblockweight", /* optional */ true,
                       "The block weight of the last assembled block (only present if a block was ever assembled)"},
                      {RPCResult::Type::NUM, "currentblockzodeweight", /* optional */ true,
                       "The extension-block weight of the last assembled block (only present if a block was ever assembled)"},
                      {RPCResult::Type::NUM, "currentblocktx", /* optional */ true,
                       "The number of block transactions of the last assembled block (only present if a block was ever assembled)"},
                      {RPCResult::Type::NUM, "difficulty", "The current difficulty"},
                      {RPCResult::Type::NUM, "networkhashps", "The network hashes per second"},
                      {RPCResult::Type::NUM, "pooledtx", "The size of the mempool"},
                      {RPCResult::Type::STR, "chain", "current network name (main, test, regtest)"},
                      {RPCResult::Type::STR, "warnings", "any network and blockchain warnings"},
                  }},
        RPCExamples{HelpExampleCli("getmininginfo", "") + HelpExampleRpc("getmininginfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            LOCK(cs_main);
            const CTxMemPool& mempool = EnsureMemPool(request.context);

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("blocks", ::ChainActive().Height());
            // Written by block assembly under cs_main; absent until this
            // process assembled a template.
            if (BlockAssembler::m_last_block_weight) {
                obj.pushKV("currentblockweight", *BlockAssembler::m_last_block_weight);
            }
            // The three assembler figures are separate optionals, so each is tested on its own and
            // its key is left out when it has no value.
            if (BlockAssembler::m_last_block_zode_weight) {
                obj.pushKV("currentblockzodeweight", *BlockAssembler::m_last_block_zode_weight);
            }
            if (BlockAssembler::m_last_block_num_txs) {
                obj.pushKV("currentblocktx", *BlockAssembler::m_last_block_num_txs);
            }
            obj.pushKV("difficulty", DifficultyToJSON(::ChainActive().Tip()));
            // The estimate with its defaults, through its own description.
            obj.pushKV("networkhashps", getnetworkhashps().HandleRequest(request));
            // The cast selects one of UniValue's integer overloads; on some platforms size_t is a
            // type distinct from uint64_t, and the call would be ambiguous.
            obj.pushKV("pooledtx", uint64_t(mempool.size()));
            obj.pushKV("chain", Params().NetworkIDString());
            // The untranslated text is used, so that programs reading the answer see the same
            // words whatever the language of the interface.
            obj.pushKV("warnings", GetWarnings(false).original);
            return obj;
        }};
}

// Changes how block assembly ranks a transaction by adding to its fee on paper only. The arguments
// keep an old three-place layout: the middle one is accepted as null or 0, so that older
// positional callers still put the fee in the third place.
static RPCHelpMan prioritisetransaction()
{
    return RPCHelpMan{
        "prioritisetransaction",
        "Accepts the transaction into mined blocks at a higher (or lower) priority\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id."},
            {"dummy", RPCArg::Type::NUM, RPCArg::Optional::OMITTED_NAMED_ARG,
             "API-Compatibility for previous API. Must be zero or null.\n"
             "                  DEPRECATED. For forward compatibility use named arguments and omit this parameter."},
            {"fee_delta", RPCArg::Type::NUM, RPCArg::Optional::NO,
             "The fee value (in mottlins) to add (or subtract, if negative).\n"
             "                  Note, that this value is not a fee rate. It is a value to modify absolute fee of the TX.\n"
             "                  The fee is not actually paid, only the algorithm for selecting transactions into a block\n"
             "                  considers the transaction as it would have paid a higher (or lower) fee."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Returns true"},
        RPCExamples{HelpExampleCli("prioritisetransaction", "\"txid\" 0.0 10000") +
                    HelpExampleRpc("prioritisetransaction", "\"txid\", 0.0, 10000")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            LOCK(cs_main);

            // ParseHashV raises an RPC error naming "txid" when the text is not a hash of 64 hex
            // digits, so nothing below runs with a half-parsed id.
            const uint256 hash(ParseHashV(request.params[0], "txid"));
            // An absolute amount in the smallest unit, not a rate per kilobyte; a negative value
            // lowers the transaction's rank.
            const CAmount nAmount = request.params[2].get_int64();

            // NaN compares unequal to 0 as well, and is refused with it.
            if (!(request.params[1].isNull() || request.params[1].get_real() == 0)) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
            }

            // The limit applies to the transaction's total delta, not just to this argument: a
            // value that fits in 64 bits on its own is refused when the sum with earlier deltas
            // would not.
            if (!EnsureMemPool(request.context).PrioritiseTransaction(hash, nAmount)) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "fee_delta out of range: the transaction's total fee delta would leave the 64-bit range");
            }
            return true;
        }};
}

// --- Block submission -----------------------------------------------------------------

UniValue BIP22ValidationResult(const BlockValidationState& state)
{
    // Three outcomes take three forms. A valid state becomes JSON null, which BIP 22 defines as
    // acceptance; a rejection is returned as a string; an internal error is thrown, because it
    // says nothing about the block itself and must not look like a verdict on it.
    if (state.IsValid()) return NullUniValue;

    if (state.IsError()) throw JSONRPCError(RPC_VERIFY_ERROR, state.ToString());
    if (state.IsInvalid()) {
        const std::string reason = state.GetRejectReason();
        // An empty string would tell the miner nothing, so a rejection without a reason gets the
        // general word that BIP 22 provides.
        if (reason.empty()) return "rejected";
        return reason;
    }
    // Should be impossible.
    return "valid?";
}

/** Listens, while one submitted block is processed, for validation's
 *  verdict on it. */
class submitblock_StateCatcher final : public CValidationInterface
{
public:
    // The header hash of the submitted block, used to pick its verdict out of all those reported
    // while the listener is registered.
    uint256 hash;
    // Stays false when validation never reported on the block. The default-constructed state alone
    // could not show this, because it reads as valid.
    bool found{false};
    // Meaningful only once `found` is true.
    BlockValidationState state;

    explicit submitblock_StateCatcher(const uint256& hashIn) : hash(hashIn) {}

protected:
    // Takes over the verdict when validation reports on the awaited block. submitblock reads
    // `found` and `state` straight after ProcessNewBlock returns, so it depends on this callback
    // having run by then.
    void BlockChecked(const CBlock& block, const BlockValidationState& stateIn) override
    {
        // Other blocks can be checked while the listener is registered, for instance one arriving
        // from a peer or a stored one being connected; their verdicts must not be taken for this
        // one.
        if (block.GetHash() != hash) return;
        found = true;
        // Copied, since the reference belongs to validation and is only good for the duration of
        // the callback.
        state = stateIn;
    }
};

// Takes a solved block through decoding, a duplicate check, completion of its coinbase and full
// processing, then answers in the terms of BIP 22. Undecodable input is thrown as an RPC error,
// while a judgement on a decoded block is normally returned as null or a string, so a miner has to
// look at both.
static RPCHelpMan submitblock()
{
    // The parameter names follow BIP 22, whose "dummy" is ignored.
    return RPCHelpMan{
        "submitblock",
        "\nAttempts to submit new block to network.\n"
        "The answers follow BIP 22.\n",
        {
            {"hexdata", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hex-encoded block data to submit"},
            {"dummy", RPCArg::Type::STR, /* default */ "ignored",
             "dummy value, for compatibility with BIP22. This value is ignored."},
        },
        RPCResult{RPCResult::Type::NONE, "", "Returns JSON Null when valid, a string according to BIP22 otherwise"},
        RPCExamples{HelpExampleCli("submitblock", "\"mydata\"") + HelpExampleRpc("submitblock", "\"mydata\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // ProcessNewBlock takes the block as a shared pointer, so it is allocated that way
            // from the start. The reference below allows it to be edited until it is handed over.
            std::shared_ptr<CBlock> blockptr = std::make_shared<CBlock>();
            CBlock& block = *blockptr;
            if (!DecodeHexBlk(block, request.params[0].get_str())) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
            }

            // The emptiness test comes first so that vtx[0] is never read from a block without
            // transactions. The steps that follow work on the coinbase and rely on it being there.
            if (block.vtx.empty() || !block.vtx[0]->IsCoinBase()) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block does not start with a coinbase");
            }

            const uint256 hash = block.GetHash();
            {
                // cs_main guards the block index. It is held only for the two lookups and released
                // before ProcessNewBlock, which does its own locking.
                LOCK(cs_main);
                const CBlockIndex* pindex = LookupBlockIndex(hash);
                // An index entry alone does not settle the matter. If only the header is known,
                // for example after submitheader, neither test below matches and the block goes on
                // to be processed with its transactions.
                if (pindex) {
                    // The failure bits are tested before the validity level, so a block already
                    // found bad, or built on a bad one, is reported as invalid and not as a plain
                    // duplicate.
                    if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
                    if (pindex->IsValid(BLOCK_VALID_SCRIPTS)) return "duplicate";
                }
            }

            {
                LOCK(cs_main);
                const CBlockIndex* pindex = LookupBlockIndex(block.hashPrevBlock);
                // Supplies the coinbase witness value that a miner may have left out, which
                // depends on the rules in force after the parent. With an unknown parent the block
                // is left as it is, and ProcessNewBlock deals with it. The header is not touched,
                // so the hash used for the duplicate check above still holds.
                if (pindex) {
                    UpdateUncommittedBlockStructures(block, pindex, Params().GetConsensus());
                }
            }

            // Looked up first: a call that fails here must not leave the
            // listener registered.
            ChainstateManager& chainman = EnsureChainman(request.context);
            bool new_block;
            // Shared ownership keeps the listener alive for as long as the validation interface
            // may still refer to it, even after it is unregistered.
            auto sc = std::make_shared<submitblock_StateCatcher>(block.GetHash());
            RegisterSharedValidationInterface(sc);
            const bool accepted =
                chainman.ProcessNewBlock(Params(), blockptr, /* fForceProcessing */ true, /* fNewBlock */ &new_block);
            // Unregistered before any of the returns below, so that no path out of a finished
            // submission leaves the listener behind.
            UnregisterSharedValidationInterface(sc);
            // Accepted but not new means that the node already had this block's data, including
            // the case where it arrived from elsewhere after the duplicate check above.
            if (!new_block && accepted) return "duplicate";
            // No verdict was reported. This happens, for example, when the block is stored on a
            // branch with less work than the active chain and so is never connected; its
            // transactions were then not fully checked.
            if (!sc->found) return "inconclusive";
            return BIP22ValidationResult(sc->state);
        }};
}

// Adds a bare header to the block index without any transactions. Unlike submitblock, it throws
// for a rejected header instead of returning the reason as a string, so a null result always means
// acceptance.
static RPCHelpMan submitheader()
{
    return RPCHelpMan{
        "submitheader",
        "\nDecode the given hexdata as a header and submit it as a candidate chain tip if valid."
        "\nThrows when the header is invalid.\n",
        {
            {"hexdata", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hex-encoded block header data"},
        },
        RPCResult{RPCResult::Type::NONE, "", "None"},
        RPCExamples{HelpExampleCli("submitheader", "\"aabbcc\"") + HelpExampleRpc("submitheader", "\"aabbcc\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CBlockHeader h;
            if (!DecodeHexBlockHeader(h, request.params[0].get_str())) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block header decode failed");
            }
            {
                LOCK(cs_main);
                // A header can only be judged on top of its parent. Testing for the parent first
                // gives the caller an error that names the hash to submit beforehand.
                if (!LookupBlockIndex(h.hashPrevBlock)) {
                    throw JSONRPCError(RPC_VERIFY_ERROR,
                                       "Must submit previous header (" + h.hashPrevBlock.GetHex() + ") first");
                }
            }

            BlockValidationState state;
            // The function takes a list of headers; the braces make a list of one. It runs outside
            // the scope above, after cs_main was released.
            EnsureChainman(request.context).ProcessNewBlockHeaders({h}, state, Params());
            if (state.IsValid()) return NullUniValue;
            // An internal error is reported with the full state text; a rejection, below, only
            // with its reason code. Both use the same RPC error code.
            if (state.IsError()) {
                throw JSONRPCError(RPC_VERIFY_ERROR, state.ToString());
            }
            throw JSONRPCError(RPC_VERIFY_ERROR, state.GetRejectReason());
        }};
}

// --- Block template -----------------------------------------------------------------------

/** A deployment's name in the template's rule lists, with "!" in front when
 *  a client may not ignore the rule. */
static std::string gbt_vb_name(const Consensus::DeploymentPos pos)
{
    // The deployment table is indexed by the position in the enumeration, so its entries must stay
    // in the same order as Consensus::DeploymentPos.
    const VBDeploymentInfo& vbinfo = VersionBitsDeploymentInfo[pos];
    std::string s = vbinfo.name;
    // gbt_force marks a rule that a client may leave unsupported. A deployment named "foo" without
    // that mark is announced as "!foo"; with it, as "foo".
    if (!vbinfo.gbt_force) s.insert(s.begin(), '!');
    return s;
}

namespace {
/** The one template shared by every caller, and what it was built from.
 *  While a rebuild runs (or after it failed) `pindexPrev` is null, so the
 *  next call rebuilds whatever the time. */
struct TemplateCache {
    // The tip the template was built on. It is compared with the current tip by pointer, which
    // works because each block has a single index entry.
    const CBlockIndex* pindexPrev{nullptr};
    // Time of the last rebuild, in seconds; it limits how often changes in the pool alone cause
    // another one.
    int64_t nStart{0};
    // Owned by the cache and modified by each answer: time, nonce and version are written into
    // this block before they are reported. Hence cs_main must be held while it is used, not just
    // while it is replaced.
    std::unique_ptr<CBlockTemplate> pblocktemplate;
    // The pool's change counter as read just before the template was assembled. It also forms the
    // tail of the long poll id given to clients.
    unsigned int nTransactionsUpdatedLast{0};
};
TemplateCache g_template_cache GUARDED_BY(cs_main);
}  // namespace

namespace {
/** The element `parent` (an array or an object) holds last, writable. The
 *  installed UniValue reaches elements only through const accessors, but an
 *  element is not a const object: writing through the reference is sound. */
UniValue& LastElement(UniValue& parent)
{
    // For an empty parent, size() - 1 wraps to the largest index, for which UniValue's operator[]
    // returns the shared NullUniValue.
    const UniValue& last = parent[parent.size() - 1];
    // Compares addresses, not values: a freshly appended null is a valid element, but the shared
    // NullUniValue must never be written through, since the whole program reads it.
    assert(&last != &NullUniValue);
    return const_cast<UniValue&>(last);
}

// The installed UniValue copies whatever push_back and pushKV are given,
// children and all; a template of thousands of transactions would be built
// and then copied twice over. These append a null and move the value into
// its place instead: the same JSON, no copy.

/** Appends `value` to the array `array`; returns the element. */
UniValue& PushBackMoved(UniValue& array, UniValue&& value)
{
    // The reference returned below is good only until the next append to the same array, which may
    // move the elements to new storage. Callers finish filling one element before they add
    // another.
    assert(array.isArray());
    array.push_back(NullUniValue);
    UniValue& slot = LastElement(array);
    slot = std::move(value);
    return slot;
}

/** Appends the member `key`, which `object` does not hold yet, with `value`;
 *  returns the member's value. */
UniValue& PushKVMoved(UniValue& object, const std::string& key, UniValue&& value)
{
    assert(object.isObject());
    // __pushKV appends without looking for the key, which saves a search through the members for
    // every insertion. A key that is already present would therefore appear twice in the output.
    object.__pushKV(key, NullUniValue);
    UniValue& slot = LastElement(object);
    slot = std::move(value);
    return slot;
}

/** A JSON integer, written as UniValue writes it, without the stream that
 *  UniValue's own conversion builds for every number. */
UniValue JSONInteger(int64_t n) { return UniValue(UniValue::VNUM, std::to_string(n)); }

/** The two hex digits of every byte value: a template's answer holds
 *  hundreds of kilobytes of hex, written with one lookup per byte rather
 *  than one per digit. */
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = [] {
    // The table is computed at compile time. Byte 0xab, for example, gives 0xab >> 4 = 10, the
    // digit 'a', and 0xab & 15 = 11, the digit 'b', so its entry is "ab".
    constexpr char DIGITS[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t byte = 0; byte < pairs.size(); ++byte) {
        pairs[byte][0] = DIGITS[byte >> 4];
        pairs[byte][1] = DIGITS[byte & 15];
    }
    return pairs;
}();

/** A JSON string of the hex digits of `bytes`, last byte first when
 *  `reversed` (as hashes are shown). The digits are written into the value's
 *  own string, which, as with an element, is not a const object: a string
 *  handed to UniValue would be copied. */
UniValue JSONHex(Span<const unsigned char> bytes, bool reversed = false)
{
    // The value must be of string type from the start: only its text is filled in below, and the
    // type decides that it is written in quotes.
    UniValue value(UniValue::VSTR);
    std::string& text = const_cast<std::string&>(value.getValStr());
    // Sized once, two digits per byte, so the loops can write through a raw pointer. Both loops
    // advance it by exactly two for each byte and so end at the end of the text.
    text.resize(bytes.size() * 2);
    char* out = text.data();
    if (reversed) {
        // Counts i from size down to 1 and reads index i - 1, because an unsigned counter could
        // not go below 0 to end the loop. The bytes 01 ab come out as "ab01"; in the forward
        // branch they come out as "01ab".
        for (size_t i = bytes.size(); i > 0; --i, out += 2) std::memcpy(out, HEX_PAIRS[bytes[i - 1]].data(), 2);
    } else {
        for (const unsigned char byte : bytes) {
            std::memcpy(out, HEX_PAIRS[byte].data(), 2);
            out += 2;
        }
    }
    return value;
}

/** The places of a block's transactions, found by id: one array sorted by
 *  id, then place. A hash map would allocate a node and hash an id for each
 *  of the thousands of transactions of every template answer. */
class PlacesById
{
public:
    // Stores pointers to the ids inside the transactions rather than copies, so the transactions
    // must outlive this object and must not be replaced while it is in use.
    explicit PlacesById(const std::vector<CTransactionRef>& vtx)
    {
        m_places.reserve(vtx.size());
        for (size_t i = 0; i < vtx.size(); ++i) m_places.emplace_back(&vtx[i]->GetHash(), static_cast<int64_t>(i));
        // Compares the ids behind the pointers, not the pointers. Equal ids are ordered by place,
        // which lets Before stop at the first place that is too late.
        std::sort(m_places.begin(), m_places.end(), [](const Place& a, const Place& b) {
            return *a.first < *b.first || (*a.first == *b.first && a.second < b.second);
        });
    }

    /** The last place before `before` of a transaction with id `id`, or -1:
     *  a parent always comes before its children. */
    int64_t Before(const uint256& id, int64_t before) const
    {
        // Binary search for the first entry with this id. The search uses the same order of ids as
        // the sort in the constructor; if one changes, the other has to follow.
        auto it = std::lower_bound(m_places.begin(), m_places.end(), id,
                                   [](const Place& p, const uint256& key) { return *p.first < key; });
        int64_t found = -1;
        // Walks the entries with equal id in rising order of place and keeps the last that
        // qualifies. With the id at places 2 and 5, `before` = 6 gives 5, `before` = 4 gives 2,
        // and `before` = 2 gives -1.
        for (; it != m_places.end() && *it->first == id && it->second < before; ++it) found = it->second;
        return found;
    }

private:
    using Place = std::pair<const uint256*, int64_t>;
    // Pairs of id and place, sorted once in the constructor and only read afterwards.
    std::vector<Place> m_places;
};

/** The template's "transactions": every transaction but the coinbase, with
 *  its bytes, ids, the 1-based places of the parents it spends from in the
 *  block, and its fee, sigop cost and weight. */
UniValue TemplateTransactions(const CBlockTemplate& tmpl, bool pre_segwit)
{
    // The fee and sigop vectors of the template run parallel to vtx, so one index i serves all
    // three.
    const std::vector<CTransactionRef>& vtx = tmpl.block.vtx;
    const PlacesById places(vtx);

    UniValue transactions(UniValue::VARR);
    // Room for all entries up front, so the growing list does not have to move its elements again
    // and again.
    transactions.reserve(vtx.size());
    // One buffer serializes every transaction in turn.
    CDataStream bytes(SER_NETWORK, PROTOCOL_VERSION);
    for (size_t i = 0; i < vtx.size(); ++i) {
        const CTransaction& tx = *vtx[i];
        // The coinbase stands at place 0 and is left out of the list, so a transaction's place in
        // vtx equals its 1-based position in the answer. The "depends" numbers below can therefore
        // be used without conversion.
        if (tx.IsCoinBase()) continue;

        // `entry` refers into the list and is used only until the next round appends to it.
        UniValue& entry = PushBackMoved(transactions, UniValue(UniValue::VOBJ));
        entry.reserve(7);

        // Empties the buffer but keeps its storage, so after the first few transactions the
        // serialization rarely has to allocate.
        bytes.clear();
        // Serialized with witness data, which BIP 145 expects in "data"; the miner can copy these
        // bytes into the block as they are.
        bytes << tx;
        PushKVMoved(entry, "data", JSONHex(MakeUCharSpan(bytes)));
        PushKVMoved(entry, "txid", JSONHex(tx.GetHash(), /*reversed=*/true));
        // Covers the witness as well; for a transaction without witness data it is equal to the
        // txid.
        PushKVMoved(entry, "hash", JSONHex(tx.GetWitnessHash(), /*reversed=*/true));

        UniValue& deps = PushKVMoved(entry, "depends", UniValue(UniValue::VARR));
        // Each input is looked up on its own. An input whose parent is not in the block adds
        // nothing, and two inputs that spend from the same parent list its number twice. In a
        // block of coinbase, A and B where B spends A, the lookup for B returns 1, and A is entry
        // 1 of the answer.
        for (const CTxIn& in : tx.vin) {
            const int64_t parent = places.Before(in.prevout.hash, static_cast<int64_t>(i));
            if (parent >= 0) PushBackMoved(deps, JSONInteger(parent));
        }

        PushKVMoved(entry, "fee", JSONInteger(tmpl.vTxFees[i]));
        int64_t sigops = tmpl.vTxSigOpsCost[i];
        // Before segwit, clients expect plain sigop counts, whereas the assembler records costs
        // scaled by WITNESS_SCALE_FACTOR. With a factor of 4, a cost of 8 is reported as 2. A
        // remainder would mean that witness sigops were counted too early, and the check turns
        // that into an RPC error.
        if (pre_segwit) {
            CHECK_NONFATAL(sigops % WITNESS_SCALE_FACTOR == 0);
            sigops /= WITNESS_SCALE_FACTOR;
        }
        PushKVMoved(entry, "sigops", JSONInteger(sigops));
        PushKVMoved(entry, "weight", JSONInteger(GetTransactionWeight(tx)));
    }
    return transactions;
}
}  // namespace

/** Checks a miner's finished candidate against the tip without storing it:
 *  the BIP 23 proposal mode. */
static UniValue CheckBlockProposal(const UniValue& oparam) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // find_value returns a null value when the key is absent, so the string test catches a missing
    // key and a wrong type alike.
    const UniValue& dataval = find_value(oparam, "data");
    if (!dataval.isStr()) throw JSONRPCError(RPC_TYPE_ERROR, "Missing data String key for proposal");

    CBlock block;
    if (!DecodeHexBlk(block, dataval.get_str())) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
    }

    const CBlockIndex* pindex = LookupBlockIndex(block.GetHash());
    // Any index entry ends the call here, even one for which only the header is known. submitblock
    // would go on in that case, but a proposal is only a question about a block the node has not
    // yet heard of.
    if (pindex) {
        if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
        if (pindex->IsValid(BLOCK_VALID_SCRIPTS)) return "duplicate";
        return "duplicate-inconclusive";
    }

    CBlockIndex* const pindexPrev = ::ChainActive().Tip();
    // The validity test only runs on top of the tip.
    if (block.hashPrevBlock != pindexPrev->GetBlockHash()) return "inconclusive-not-best-prevblk";
    BlockValidationState state;
    // Proof of work is left unchecked, because a proposal is sent before it is solved; the merkle
    // root has to be right already. The result is read from `state`, so the returned flag is not
    // needed.
    TestBlockValidity(state, Params(), block, pindexPrev, /* fCheckPOW */ false, /* fCheckMerkleRoot */ true);
    return BIP22ValidationResult(state);
}

// Answers either a proposal, which CheckBlockProposal settles at once, or a template request. For
// a template the steps are: read the request, check that the node can serve, wait if this is a
// long poll, rebuild the shared template if it is stale, adapt its header to the client's rules,
// and write the answer. cs_main is held throughout except during the long poll's wait, so tip,
// cache and answer agree with each other.
static RPCHelpMan getblocktemplate()
{
    return RPCHelpMan{
        "getblocktemplate",
        "\nIf the request parameters include a 'mode' key, that is used to explicitly select between the default "
        "'template' request or a 'proposal'.\n"
        "It returns data needed to construct a block to work on.\n"
        "The template follows BIPs 22, 23, 9 and 145.\n",
        {
            {"template_request", RPCArg::Type::OBJ, "{}", "Format of the template",
             {
                 {"mode", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG,
                  "This must be set to \"template\", \"proposal\" (see BIP 23), or omitted"},
                 {"capabilities", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG,
                  "A list of strings",
                  {
                      {"str", RPCArg::Type::STR, RPCArg::Optional::OMITTED,
                       "client side supported feature, 'longpoll', 'coinbasevalue', 'proposal', 'serverlist', 'workid'"},
                  }},
                 {"rules", RPCArg::Type::ARR, RPCArg::Optional::NO, "A list of strings",
                  {
                      {"segwit", RPCArg::Type::STR, RPCArg::Optional::NO, "(literal) indicates client side segwit support"},
                      {"zode", RPCArg::Type::STR, RPCArg::Optional::NO, "(literal) indicates client side ZODE support"},
                      {"str", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "other client side supported softfork deployment"},
                  }},
             },
             "\"template_request\""},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::NUM, "version", "The preferred block version"},
                {RPCResult::Type::ARR, "rules", "specific block rules that are to be enforced",
                 {
                     {RPCResult::Type::STR, "", "name of a rule the client must understand to some extent; see BIP 9 for format"},
                 }},
                {RPCResult::Type::OBJ_DYN, "vbavailable", "set of pending, supported versionbit (BIP 9) softfork deployments",
                 {
                     {RPCResult::Type::NUM, "rulename", "identifies the bit number as indicating acceptance and readiness for the named softfork rule"},
                 }},
                {RPCResult::Type::NUM, "vbrequired", "bit mask of versionbits the server requires set in submissions"},
                {RPCResult::Type::STR, "previousblockhash", "The hash of current highest block"},
                {RPCResult::Type::ARR, "transactions", "contents of non-coinbase transactions that should be included in the next block",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "data", "transaction data encoded in hexadecimal (byte-for-byte)"},
                          {RPCResult::Type::STR_HEX, "txid", "transaction id encoded in little-endian hexadecimal"},
                          {RPCResult::Type::STR_HEX, "hash", "hash encoded in little-endian hexadecimal (including witness data)"},
                          {RPCResult::Type::ARR, "depends", "array of numbers",
                           {
                               {RPCResult::Type::NUM, "", "transactions before this one (by 1-based index in 'transactions' list) that must be present in the final block if this one is"},
                           }},
                          {RPCResult::Type::NUM, "fee", "difference in value between transaction inputs and outputs (in mottlins); for coinbase transactions, this is a negative Number of the total collected block fees (ie, not including the block subsidy); if key is not present, fee is unknown and clients MUST NOT assume there isn't one"},
                          {RPCResult::Type::NUM, "sigops", "total SigOps cost, as counted for purposes of block limits; if key is not present, sigop cost is unknown and clients MUST NOT assume it is zero"},
                          {RPCResult::Type::NUM, "weight", "total transaction weight, as counted for purposes of block limits"},
                      }},
                 }},
                {RPCResult::Type::OBJ_DYN, "coinbaseaux", "data that should be included in the coinbase's scriptSig content",
                 {
                     {RPCResult::Type::STR_HEX, "key", "values must be in the coinbase (keys may be ignored)"},
                 }},
                {RPCResult::Type::NUM, "coinbasevalue", "maximum allowable input to coinbase transaction, including the generation award and transaction fees (in mottlins)"},
                {RPCResult::Type::STR, "longpollid", "an id to include with a request to longpoll on an update to this template"},
                {RPCResult::Type::STR, "target", "The hash target"},
                {RPCResult::Type::NUM_TIME, "mintime", "The minimum timestamp appropriate for the next block time, expressed in " + UNIX_EPOCH_TIME},
                {RPCResult::Type::ARR, "mutable", "list of ways the block template may be changed",
                 {
                     {RPCResult::Type::STR, "value", "A way the block template may be changed, e.g. 'time', 'transactions', 'prevblock'"},
                 }},
                {RPCResult::Type::STR_HEX, "noncerange", "A range of valid nonces"},
                {RPCResult::Type::NUM, "sigoplimit", "limit of sigops in blocks"},
                {RPCResult::Type::NUM, "sizelimit", "limit of block size"},
                {RPCResult::Type::NUM, "weightlimit", "limit of block weight"},
                {RPCResult::Type::NUM_TIME, "curtime", "current timestamp in " + UNIX_EPOCH_TIME},
                {RPCResult::Type::STR, "bits", "compressed target of next block"},
                {RPCResult::Type::NUM, "height", "The height of the next block"},
                {RPCResult::Type::STR, "default_witness_commitment", /* optional */ true, "a valid witness commitment for the unmodified block template"},
                {RPCResult::Type::STR, "zode", /* optional */ true, "the ZODE block serialized as hex"},
            }},
        RPCExamples{HelpExampleCli("getblocktemplate", "'{\"rules\": [\"zode\", \"segwit\"]}'") +
                    HelpExampleRpc("getblocktemplate", "{\"rules\": [\"zode\", \"segwit\"]}")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // A named lock object is used because the long poll below has to release this lock and
            // take it back.
            WAIT_LOCK(cs_main, main_lock);

            std::string strMode = "template";
            // A null here means an ordinary request that is answered at once; any other value
            // makes the call a long poll.
            UniValue lpval = NullUniValue;
            std::set<std::string> setClientRules;
            if (!request.params[0].isNull()) {
                const UniValue& oparam = request.params[0].get_obj();
                const UniValue& modeval = find_value(oparam, "mode");
                // An absent or null mode keeps "template". A value of another type is refused
                // instead of being silently treated as the default.
                if (modeval.isStr()) {
                    strMode = modeval.get_str();
                } else if (!modeval.isNull()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid mode");
                }
                lpval = find_value(oparam, "longpollid");

                // A proposal needs no rules, peers or finished sync.
                if (strMode == "proposal") return CheckBlockProposal(oparam);

                // The rules are collected as plain names. If the array is absent the set stays
                // empty, which the check for mandatory rules further down refuses.
                const UniValue& aClientRules = find_value(oparam, "rules");
                if (aClientRules.isArray()) {
                    for (size_t i = 0; i < aClientRules.size(); ++i) {
                        setClientRules.insert(aClientRules[i].get_str());
                    }
                }
            }

            // Catches strings other than the two known modes; "proposal" has already returned
            // above.
            if (strMode != "template") throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid mode");

            // A block found without peers could not be passed on, and during the initial download
            // the tip lies behind the network's, so work on it would be wasted. Both cases are
            // refused before any template is built.
            CConnman& connman = EnsureConnman(request.context);
            if (connman.GetNodeCount(CConnman::CONNECTIONS_ALL) == 0) {
                throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Quorvalenton Core is not connected!");
            }
            if (::ChainstateActive().IsInitialBlockDownload()) {
                throw JSONRPCError(RPC_CLIENT_IN_INITIAL_DOWNLOAD,
                                   "Quorvalenton Core is in initial sync and waiting for blocks...");
            }
            CTxMemPool& mempool = EnsureMemPool(request.context);
            TemplateCache& cache = g_template_cache;

            if (!lpval.isNull()) {
                // Long poll: wait for a new tip, or for pool changes once the
                // first minute is over.
                uint256 hashWatchedChain;
                unsigned int nTransactionsUpdatedLastLP;
                if (lpval.isStr()) {
                    // The hash of the tip the client saw, then the pool's
                    // change counter of its template.
                    const std::string lpstr = lpval.get_str();
                    // The id is the one written to "longpollid" below: 64 hex digits of the tip's
                    // hash followed by a decimal counter. For an id ending in "57" after the hash,
                    // the counter is 57. ParseHashV refuses fewer than 64 digits, so substr(64) is
                    // reached only when the text is long enough; with exactly 64 characters the
                    // counter reads as 0.
                    hashWatchedChain = ParseHashV(lpstr.substr(0, 64), "longpollid");
                    nTransactionsUpdatedLastLP = static_cast<unsigned int>(atoi64(lpstr.substr(64)));
                } else {
                    // Not what the protocol asks for, but a usable request.
                    hashWatchedChain = ::ChainActive().Tip()->GetBlockHash();
                    nTransactionsUpdatedLastLP = cache.nTransactionsUpdatedLast;
                }

                {
                    // Releases cs_main for the length of this scope. Validation needs that lock to
                    // connect a block, so holding on to it would block the very event being waited
                    // for. It is taken again before the code after the scope runs.
                    REVERSE_LOCK(main_lock);
                    auto checktxtime = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                    WAIT_LOCK(g_best_block_mutex, lock);
                    // The tip's hash is read under its own mutex, which the wait releases while
                    // sleeping. The condition is tested again after every wakeup, so a spurious
                    // one merely continues the wait, and the end of RPC service ends it.
                    while (g_best_block == hashWatchedChain && IsRPCRunning()) {
                        // Only a timeout leads to a look at the pool. With an unchanged tip, pool
                        // changes are noticed at 60 seconds at the earliest, then at 70, 80 and so
                        // on; a new tip ends the wait straight away. The deadline is absolute, so
                        // wakeups in between do not postpone it.
                        if (g_best_block_cv.wait_until(lock, checktxtime) == std::cv_status::timeout) {
                            if (mempool.GetTransactionsUpdated() != nTransactionsUpdatedLastLP) break;
                            checktxtime += std::chrono::seconds(10);
                        }
                    }
                }

                // The loop also ends when the server stops, and no template should be built at
                // that point.
                if (!IsRPCRunning()) throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
            }

            // Both names are demanded of every client, whether or not the rules are active yet, so
            // a client cannot start on templates it would be unable to complete later.
            if (setClientRules.find("segwit") == setClientRules.end() ||
                setClientRules.find("zode") == setClientRules.end()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "getblocktemplate must be called with the segwit & zode rule sets (call with "
                                   "{\"rules\": [\"zode\", \"segwit\"]})");
            }

            // A new tip rebuilds at once; pool changes at most every five
            // seconds.
            const CBlockIndex* const tip = ::ChainActive().Tip();
            // The tip is read after the long poll, because it may have changed during the wait.
            // For pool changes the age has to exceed five seconds: a template built at second 100
            // is still served at 105 and replaced at 106 if the counter has moved.
            if (cache.pindexPrev != tip ||
                (mempool.GetTransactionsUpdated() != cache.nTransactionsUpdatedLast && GetTime() - cache.nStart > 5)) {
                // Cleared before the build, because CreateNewBlock may throw. The cache then
                // matches no tip, and an older template cannot be served as if it were current.
                cache.pindexPrev = nullptr;
                // Read before the assembly starts: a pool change that comes in afterwards leaves
                // the counter different from this value and so leads to a later rebuild.
                cache.nTransactionsUpdatedLast = mempool.GetTransactionsUpdated();
                cache.nStart = GetTime();

                // Throws, among others, when the next block is the first with
                // an extension block and the pool holds no peg-in.
                cache.pblocktemplate = BlockAssembler(mempool, Params()).CreateNewBlock(CScript() << OP_TRUE);
                if (!cache.pblocktemplate) throw JSONRPCError(RPC_OUT_OF_MEMORY, "Out of memory");
                // Set only once the template exists; this is what marks the cache as usable again.
                cache.pindexPrev = tip;
            }
            CHECK_NONFATAL(cache.pindexPrev);
            const CBlockIndex* const pindexPrev = cache.pindexPrev;
            const CBlockTemplate& tmpl = *cache.pblocktemplate;
            CBlock* const pblock = &cache.pblocktemplate->block;
            const Consensus::Params& consensusParams = Params().GetConsensus();

            // The template may have been built a while ago, so its time is brought up to date for
            // every answer. On networks whose difficulty rule depends on the block time this can
            // change nBits too, so "target" and "bits" have to be read after this call.
            UpdateTime(pblock, consensusParams, pindexPrev);
            pblock->nNonce = 0;

            // The rules are those of the block to be mined, one above the tip. With SegwitHeight
            // 100, a tip at 98 yields a template for block 99 under the old rules, and a tip at 99
            // yields one for block 100 with segwit.
            const bool fPreSegWit = pindexPrev->nHeight + 1 < consensusParams.SegwitHeight;

            UniValue transactions = TemplateTransactions(tmpl, fPreSegWit);

            // Two rules are listed by hand because they do not come from the deployment loop
            // below. The "!" tells the client that it cannot ignore segwit.
            UniValue aRules(UniValue::VARR);
            aRules.push_back("csv");
            if (!fPreSegWit) aRules.push_back("!segwit");
            UniValue vbavailable(UniValue::VOBJ);
            // Sorts each deployment by its state after the tip: not mentioned, available for
            // signalling, or in force. The header's version bits are adjusted on the way, so
            // "version" must be written after this loop.
            for (int j = 0; j < static_cast<int>(Consensus::MAX_VERSION_BITS_DEPLOYMENTS); ++j) {
                const Consensus::DeploymentPos pos = Consensus::DeploymentPos(j);
                const VBDeploymentInfo& vbinfo = VersionBitsDeploymentInfo[pos];
                // Clients send bare names, without the "!" that gbt_vb_name may put in front, so
                // the comparison uses the name from the table.
                const bool client_knows = setClientRules.count(vbinfo.name) != 0;
                switch (VersionBitsState(pindexPrev, consensusParams, pos, versionbitscache)) {
                // Signalling has not begun or is over without success: there is nothing for a
                // miner to do, and the deployment does not appear in the answer.
                case ThresholdState::DEFINED:
                case ThresholdState::FAILED:
                    break;
                case ThresholdState::LOCKED_IN:
                    // Signal until activation, whatever the client supports.
                    pblock->nVersion |= VersionBitsMask(consensusParams, pos);
                    // A locked-in deployment is listed as available too, so the client learns
                    // which bit belongs to it.
                    [[fallthrough]];
                case ThresholdState::STARTED:
                    // The value is the number of the bit, not a mask: a deployment on bit 4 is
                    // reported as 4, while its mask in the version is 16.
                    vbavailable.pushKV(gbt_vb_name(pos), consensusParams.vDeployments[pos].bit);
                    if (!client_knows && !vbinfo.gbt_force) {
                        pblock->nVersion &= ~VersionBitsMask(consensusParams, pos);
                    }
                    break;
                case ThresholdState::ACTIVE:
                    aRules.push_back(gbt_vb_name(pos));
                    // A client that did not name a mandatory active rule could turn the template
                    // into an invalid block, so it gets an error instead of work. Where gbt_force
                    // is set the rule is only listed, and the request goes on.
                    if (!client_knows && !vbinfo.gbt_force) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER,
                                           strprintf("Support for '%s' rule requires explicit client support", vbinfo.name));
                    }
                    break;
                }
            }

            UniValue aCaps(UniValue::VARR);
            aCaps.push_back("proposal");
            // The three things a miner may alter without asking again: the time, the choice of
            // transactions and the previous block.
            UniValue aMutable(UniValue::VARR);
            aMutable.push_back("time");
            aMutable.push_back("transactions");
            aMutable.push_back("prevblock");

            int64_t nSigOpLimit = MAX_BLOCK_SIGOPS_COST;
            int64_t nSizeLimit = MAX_BLOCK_SERIALIZED_SIZE;
            // Before segwit both limits are given in unscaled units, matching the sigop counts
            // that TemplateTransactions divides by the same factor. With a factor of 4, a cost
            // limit of 80000 would be reported as 20000.
            if (fPreSegWit) {
                nSigOpLimit /= WITNESS_SCALE_FACTOR;
                nSizeLimit /= WITNESS_SCALE_FACTOR;
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("capabilities", aCaps);
            result.pushKV("version", pblock->nVersion);
            result.pushKV("rules", aRules);
            result.pushKV("vbavailable", vbavailable);
            // No version bit is demanded of the miner; signalling is left to it.
            result.pushKV("vbrequired", 0);
            result.pushKV("previousblockhash", pblock->hashPrevBlock.GetHex());
            // By far the largest part of the answer, so it is moved in; the small members around
            // it go through the ordinary copying call.
            PushKVMoved(result, "transactions", std::move(transactions));
            result.pushKV("coinbaseaux", UniValue(UniValue::VOBJ));
            // Taken from the first output of the template's own coinbase. That coinbase is not
            // among "transactions", since the miner builds its own and needs to know only how much
            // it may claim.
            result.pushKV("coinbasevalue", pblock->vtx[0]->vout[0].nValue);
            // Written in the form the long poll branch takes apart: 64 hex digits, then the
            // counter. cs_main has been held since the cache was compared with the tip, so this
            // hash is also that of the block the template builds on.
            result.pushKV("longpollid",
                          ::ChainActive().Tip()->GetBlockHash().GetHex() + ToString(cache.nTransactionsUpdatedLast));
            // Expands the compact form into the full 256-bit number. Bits of 1d00ffff, for
            // instance, mean 0xffff shifted left by 8 * (0x1d - 3) = 208 bits, which prints as
            // eight zeros, ffff and 52 more zeros.
            result.pushKV("target", arith_uint256().SetCompact(pblock->nBits).GetHex());
            // A block's time must be greater than the median time of the blocks before it, so the
            // smallest allowed value is one second more.
            result.pushKV("mintime", pindexPrev->GetMedianTimePast() + 1);
            result.pushKV("mutable", aMutable);
            // Two 32-bit bounds written one after the other: the lowest nonce, 00000000, and the
            // highest, ffffffff.
            result.pushKV("noncerange", "00000000ffffffff");
            result.pushKV("sigoplimit", nSigOpLimit);
            result.pushKV("sizelimit", nSizeLimit);
            // Weight has no meaning for clients before segwit, so the key is left out; the size
            // limit above applies to them.
            if (!fPreSegWit) result.pushKV("weightlimit", static_cast<int64_t>(MAX_BLOCK_WEIGHT));
            result.pushKV("curtime", pblock->GetBlockTime());
            // Padded to eight digits, so that a leading zero in the compact form is not lost.
            result.pushKV("bits", strprintf("%08x", pblock->nBits));
            result.pushKV("height", static_cast<int64_t>(pindexPrev->nHeight) + 1);
            // The commitment matches the transaction list exactly as given. A miner that changes
            // the list has to compute its own.
            if (!tmpl.vchCoinbaseCommitment.empty()) {
                result.pushKV("default_witness_commitment", HexStr(tmpl.vchCoinbaseCommitment));
            }
            // The extension block is present only when the assembler produced one; otherwise the
            // key is absent.
            if (!pblock->zode_block.IsNull()) {
                // Without the presence byte: the miner writes it before these
                // bytes at the end of the block.
                CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
                ss << *pblock->zode_block.m_block;
                result.pushKV("zode", HexStr(MakeUCharSpan(ss)));
            }
            return result;
        }};
}

// --- Block generation ----------------------------------------------------------------------

/** The coinbase script of a descriptor: false with the parser's `error` when
 *  the text is no descriptor; throws for a descriptor that cannot serve. */
static bool getScriptFromDescriptor(const std::string& descriptor, CScript& script, std::string& error)
{
    // Receives the keys found in the descriptor's text, which the expansion below may need to
    // derive the scripts.
    FlatSigningProvider key_provider;
    // The checksum is optional here. A null result leaves the reason in `error`, and the caller
    // decides what that means: generatetodescriptor reports it, generateblock goes on to try the
    // text as an address.
    const auto desc = Parse(descriptor, key_provider, error, /* require_checksum */ false);
    if (!desc) return false;
    // A ranged descriptor stands for many scripts, one per index, and nothing here says which one
    // should be paid.
    if (desc->IsRange()) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?");
    }

    FlatSigningProvider provider;
    std::vector<DestinationAddr> scripts;
    // Index 0 is arbitrary, since a descriptor without a range gives the same scripts at every
    // position. The expansion fails when the derivation needs a private key that the text does not
    // contain, as with hardened steps below a public extended key.
    if (!desc->Expand(0, key_provider, scripts, provider)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys");
    }

    // Only combo descriptors give more than one script, at most four.
    CHECK_NONFATAL(scripts.size() > 0 && scripts.size() <= 4);
    // A stealth address has no output script for a coinbase to pay.
    for (const DestinationAddr& dest : scripts) {
        if (dest.IsZODE()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Cannot mine to a stealth address");
    }

    // A combo expands in a fixed order: pay-to-pubkey, P2PKH and, for compressed keys, P2WPKH and
    // P2SH-wrapped P2WPKH. The indexes below rest on that order.
    if (scripts.size() == 1) {
        script = scripts.at(0).GetScript();
    } else if (scripts.size() == 4) {
        // A combo of a compressed key: its P2WPKH script.
        script = scripts.at(2).GetScript();
    } else {
        // A combo of an uncompressed key: its P2PKH script.
        script = scripts.at(1).GetScript();
    }
    return true;
}

/** Searches nonces for `block` within the budget and hands a solution to the
 *  node. False when the budget ran out or a shutdown was asked for; true with
 *  `block_hash` set, or null when the nonce space ran out first. */
static bool GenerateBlock(ChainstateManager& chainman, CBlock& block, uint64_t& max_tries, unsigned int& extra_nonce,
                          uint256& block_hash)
{
    // Null is also the answer for an exhausted nonce space, so the hash is cleared first and set
    // only after the node has accepted the block.
    block_hash.SetNull();

    {
        LOCK(cs_main);
        // The height comes from the block's own parent: the tip may have
        // moved on since the block was assembled.
        const CBlockIndex* const parent = LookupBlockIndex(block.hashPrevBlock);
        // The block was assembled on a block of this node's chain, so the parent must be in the
        // index; if not, the check raises an error before the pointer is used.
        CHECK_NONFATAL(parent != nullptr);
        // Changes the coinbase and recomputes the merkle root, so every call searches a different
        // header even though the nonces start over. This must come before the search: any later
        // change to the coinbase would invalidate the solution.
        IncrementExtraNonce(&block, parent, extra_nonce);
    }

    const Consensus::Params& consensus = Params().GetConsensus();
    // An empty budget has to be caught before the loop, because decrementing an unsigned 0 would
    // wrap to an almost endless budget.
    if (max_tries == 0) return false;
    // Tests the current nonce, then moves on and charges one try per failure. With a budget of 3
    // and a start at 0, nonces 0, 1 and 2 are tested and the third failure returns false. The
    // successful test is not charged. The largest nonce is not tested; reaching it marks the space
    // as used up.
    while (block.nNonce < std::numeric_limits<uint32_t>::max() &&
           !CheckProofOfWork(block.GetPoWHash(), block.nBits, consensus) && !ShutdownRequested()) {
        ++block.nNonce;
        --max_tries;
        if (max_tries == 0) return false;
    }
    // The loop also stops on a shutdown request, and a block solved at that very moment is then
    // dropped.
    if (max_tries == 0 || ShutdownRequested()) return false;
    // Returns true with a null hash: the budget is not spent yet, so the caller may go on with a
    // fresh block and the next extra nonce.
    if (block.nNonce == std::numeric_limits<uint32_t>::max()) return true;

    // The node gets its own immutable copy, because it may keep the block beyond this call while
    // the caller's object can still change.
    std::shared_ptr<const CBlock> shared_pblock = std::make_shared<const CBlock>(block);
    // False means that the block could not be processed. Since the node assembled it itself, this
    // is raised as an internal error rather than reported as an unlucky search.
    if (!chainman.ProcessNewBlock(Params(), shared_pblock, /* fForceProcessing */ true, nullptr)) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "ProcessNewBlock, block not accepted");
    }

    block_hash = block.GetHash();
    return true;
}

/** Mines up to `nGenerate` blocks from the pool's templates, all on one try
 *  budget; the hashes of the blocks found, oldest first. Throws when a
 *  shutdown stopped it before any block was found. */
static UniValue generateBlocks(ChainstateManager& chainman, CTxMemPool& mempool, const CScript& coinbase_script,
                               int nGenerate, uint64_t nMaxTries)
{
    // nHeight serves as a counter: it starts from the tip's height and rises by one for each block
    // found here. It is not read from the chain again, so blocks arriving from peers meanwhile do
    // not shorten the run.
    int nHeight;
    int nHeightEnd;
    {
        LOCK(cs_main);
        nHeight = ::ChainActive().Height();
        nHeightEnd = nHeight + nGenerate;
    }
    // Carried from one block to the next by reference, like nMaxTries, which is this function's
    // own copy of the budget and shrinks over all blocks together.
    unsigned int nExtraNonce = 0;
    UniValue blockHashes(UniValue::VARR);
    // For a count of zero or less the loop does not run, and the result is an empty list.
    while (nHeight < nHeightEnd && !ShutdownRequested()) {
        // The assembler's refusals (a first extension block without a peg-in
        // among them) reach the caller as they are; blocks found before stay.
        std::unique_ptr<CBlockTemplate> pblocktemplate =
            BlockAssembler(mempool, Params()).CreateNewBlock(coinbase_script);
        // A new template is made for every round, so each block builds on the one just found and
        // takes the pool as it then stands.
        if (!pblocktemplate) throw JSONRPCError(RPC_INTERNAL_ERROR, "Couldn't create new block");

        uint256 block_hash;
        // Budget spent or shutdown requested: the blocks found so far are kept and returned, so a
        // caller may get fewer hashes than it asked for.
        if (!GenerateBlock(chainman, pblocktemplate->block, nMaxTries, nExtraNonce, block_hash)) break;
        // A null hash means that the nonce space ran out. The height then stays the same, and the
        // next round tries again with a new template.
        if (!block_hash.IsNull()) {
            ++nHeight;
            blockHashes.push_back(block_hash.GetHex());
        }
    }
    // A shutdown ends the run with what was found; before the first block,
    // an empty list would read as success.
    if (blockHashes.empty() && nHeight < nHeightEnd && ShutdownRequested()) {
        throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down: no block was mined");
    }
    return blockHashes;
}

/** The try budget of a call: a 32-bit count (negative ones wrap to a
 *  practically unlimited budget), DEFAULT_MAX_TRIES when absent. */
static uint64_t MaxTries(const UniValue& value)
{
    // Widening to a signed 64-bit value first preserves the sign, so -1 becomes
    // 18446744073709551615. A value of 0 is kept as it is and lets no block be found.
    return value.isNull() ? DEFAULT_MAX_TRIES : static_cast<uint64_t>(static_cast<int64_t>(value.get_int()));
}

// The description of the result list, shared by the help of the two calls that return block
// hashes.
static const std::vector<RPCResult> GENERATED_HASHES{
    {RPCResult::Type::STR_HEX, "", "blockhash"},
};

// Turns the descriptor into one coinbase script and mines to it with generateBlocks. The script is
// settled before the pool and the chain state are asked for, so a bad descriptor fails before any
// work is done.
static RPCHelpMan generatetodescriptor()
{
    return RPCHelpMan{
        "generatetodescriptor",
        "\nMine blocks immediately to a specified descriptor (before the RPC call returns)\n",
        {
            {"num_blocks", RPCArg::Type::NUM, RPCArg::Optional::NO, "How many blocks are generated immediately."},
            {"descriptor", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The descriptor to send the newly generated quorvalenton to."},
            {"maxtries", RPCArg::Type::NUM, ToString(DEFAULT_MAX_TRIES), "How many iterations to try."},
        },
        RPCResult{RPCResult::Type::ARR, "", "hashes of blocks generated", GENERATED_HASHES},
        RPCExamples{"\nGenerate 11 blocks to mydesc\n" + HelpExampleCli("generatetodescriptor", "11 \"mydesc\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const int num_blocks = request.params[0].get_int();
            const uint64_t max_tries = MaxTries(request.params[2]);

            CScript coinbase_script;
            std::string error;
            // False means that the text did not parse, and the parser's own message is passed on.
            // A descriptor that parses but cannot serve has already thrown its own error.
            if (!getScriptFromDescriptor(request.params[1].get_str(), coinbase_script, error)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);
            }

            CTxMemPool& mempool = EnsureMemPool(request.context);
            ChainstateManager& chainman = EnsureChainman(request.context);
            return generateBlocks(chainman, mempool, coinbase_script, num_blocks, max_tries);
        }};
}

// Same as generatetodescriptor, but the coinbase script comes from an address.
static RPCHelpMan generatetoaddress()
{
    return RPCHelpMan{
        "generatetoaddress",
        "\nMine blocks immediately to a specified address (before the RPC call returns)\n",
        {
            {"nblocks", RPCArg::Type::NUM, RPCArg::Optional::NO, "How many blocks are generated immediately."},
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The address to send the newly generated quorvalenton to."},
            {"maxtries", RPCArg::Type::NUM, ToString(DEFAULT_MAX_TRIES), "How many iterations to try."},
        },
        RPCResult{RPCResult::Type::ARR, "", "hashes of blocks generated", GENERATED_HASHES},
        RPCExamples{"\nGenerate 11 blocks to myaddress\n" + HelpExampleCli("generatetoaddress", "11 \"myaddress\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const int num_blocks = request.params[0].get_int();
            const uint64_t max_tries = MaxTries(request.params[2]);

            const CTxDestination destination = DecodeDestination(request.params[1].get_str());
            // A stealth address has no output script for a coinbase to pay.
            if (!IsValidDestination(destination) || DestinationAddr(destination).IsZODE()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address");
            }

            CTxMemPool& mempool = EnsureMemPool(request.context);
            ChainstateManager& chainman = EnsureChainman(request.context);
            const CScript coinbase_script = GetScriptForDestination(destination);
            return generateBlocks(chainman, mempool, coinbase_script, num_blocks, max_tries);
        }};
}

// Mines a single block with exactly the given transactions in the given order, instead of letting
// the assembler choose from the pool. An otherwise empty template supplies header and coinbase,
// the transactions are appended, and the whole is tested before any nonce is tried.
static RPCHelpMan generateblock()
{
    return RPCHelpMan{
        "generateblock",
        "\nMine a block with a set of ordered transactions immediately to a specified address or descriptor (before "
        "the RPC call returns)\n",
        {
            {"output", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The address or descriptor to send the newly generated quorvalenton to."},
            {"transactions", RPCArg::Type::ARR, RPCArg::Optional::NO,
             "An array of hex strings which are either txids or raw transactions.\n"
             "Txids must reference transactions currently in the mempool.\n"
             "All transactions must be valid and in valid order, otherwise the block will be rejected.",
             {
                 {"rawtx/txid", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, ""},
             }},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hash", "hash of generated block"},
                  }},
        RPCExamples{"\nGenerate a block to myaddress, with txs rawtx and mempool_txid\n" +
                    HelpExampleCli("generateblock", R"("myaddress" '["rawtx", "mempool_txid"]')")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::string& output = request.params[0].get_str();
            CScript coinbase_script;
            std::string error;
            // The text is tried as a descriptor first and as an address only if it does not parse.
            // A text that parses but cannot serve, such as a ranged descriptor, throws from the
            // helper and does not reach the address attempt.
            if (!getScriptFromDescriptor(output, coinbase_script, error)) {
                const CTxDestination destination = DecodeDestination(output);
                if (!IsValidDestination(destination) || DestinationAddr(destination).IsZODE()) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address or descriptor");
                }
                coinbase_script = GetScriptForDestination(destination);
            }

            const CTxMemPool& mempool = EnsureMemPool(request.context);

            std::vector<CTransactionRef> txs;
            const UniValue& raw_txs_or_txids = request.params[1].get_array();
            for (size_t i = 0; i < raw_txs_or_txids.size(); ++i) {
                const std::string& str = raw_txs_or_txids[i].get_str();
                uint256 hash;
                CMutableTransaction mtx;
                // The form decides the meaning: 64 hex digits are taken as a txid, anything else
                // as a raw transaction. A serialized transaction is longer than 32 bytes in
                // practice, so the two do not collide.
                if (ParseHashStr(str, hash)) {
                    // Returns a shared reference, so the transaction stays alive here even if it
                    // leaves the pool before the block is built.
                    const CTransactionRef tx = mempool.get(hash);
                    if (!tx) {
                        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Transaction %s not in mempool.", str));
                    }
                    txs.push_back(tx);
                } else if (DecodeHexTx(mtx, str, /* try_no_witness */ false, /* try_witness */ true)) {
                    // Raw transactions need not be in the pool. They are not checked here; the
                    // validity test on the finished block judges them along with the rest.
                    txs.push_back(MakeTransactionRef(std::move(mtx)));
                } else {
                    throw JSONRPCError(
                        RPC_DESERIALIZATION_ERROR,
                        strprintf("Transaction decode failed for %s. Make sure the tx has at least one input.", str));
                }
            }

            CBlock block;
            {
                // Held from assembly to the validity test, so that the test
                // runs on the parent the block was built on while it is the
                // tip.
                LOCK(cs_main);
                const CChainParams& chainparams = Params();
                if (IsZODEEnabled(::ChainActive().Tip(), chainparams.GetConsensus())) {
                    // Its extension block would have to be rebuilt around the
                    // caller's transactions.
                    throw JSONRPCError(RPC_MISC_ERROR,
                                       "generateblock cannot build blocks that carry an extension block; use "
                                       "generatetoaddress");
                }

                // An assembler working on an empty pool finds nothing to add, so the template
                // holds only a coinbase on top of the current tip. The node's own pool is used
                // only to look up txids.
                CTxMemPool empty_mempool;
                std::unique_ptr<CBlockTemplate> blocktemplate =
                    BlockAssembler(empty_mempool, chainparams).CreateNewBlock(coinbase_script);
                if (!blocktemplate) throw JSONRPCError(RPC_INTERNAL_ERROR, "Couldn't create new block");
                block = blocktemplate->block;

                // The caller's transactions are expected to follow the coinbase directly; a
                // template with anything else in it would break that order.
                CHECK_NONFATAL(block.vtx.size() == 1);
                // Appended in the caller's order. A transaction that spends from another one in
                // the list must come after it, otherwise the test below refuses the block.
                block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
                // The template's witness commitment and merkle root covered the coinbase alone and
                // no longer fit after the insertion.
                RegenerateCommitments(block);

                BlockValidationState state;
                // Proof of work does not exist yet, and the merkle root is computed afresh in
                // GenerateBlock when the extra nonce changes the coinbase, so both checks are
                // switched off. Testing now reports a bad transaction with its reason instead of
                // failing after the search.
                if (!TestBlockValidity(state, chainparams, block, LookupBlockIndex(block.hashPrevBlock),
                                       /* fCheckPOW */ false, /* fCheckMerkleRoot */ false)) {
                    throw JSONRPCError(RPC_VERIFY_ERROR, strprintf("TestBlockValidity failed: %s", state.ToString()));
                }
            }

            uint256 block_hash;
            uint64_t max_tries{DEFAULT_MAX_TRIES};
            unsigned int extra_nonce{0};
            // Only one attempt is made: an exhausted nonce space, returned as true with a null
            // hash, is treated here as a failure, whereas generateBlocks would try again.
            if (!GenerateBlock(EnsureChainman(request.context), block, max_tries, extra_nonce, block_hash) ||
                block_hash.IsNull()) {
                throw JSONRPCError(RPC_MISC_ERROR, "Failed to make block.");
            }

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("hash", block_hash.GetHex());
            return obj;
        }};
}

// --- Fee estimates -----------------------------------------------------------------------

static RPCHelpMan estimatesmartfee()
{
    return RPCHelpMan{
        "estimatesmartfee",
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible and return the number of blocks\n"
        "for which the estimate is valid. Uses virtual transaction size as defined\n"
        "in BIP 141 (witness data is discounted).\n",
        {
            {"conf_target", RPCArg::Type::NUM, RPCArg::Optional::NO, "Confirmation target in blocks (1 - 1008)"},
            {"estimate_mode", RPCArg::Type::STR, /* default */ "CONSERVATIVE",
             "The fee estimate mode.\n"
             "                   Whether to return a more conservative estimate which also satisfies\n"
             "                   a longer history. A conservative estimate potentially returns a\n"
             "                   higher feerate and is more likely to be sufficient for the desired\n"
             "                   target, but is not as responsive to short term drops in the\n"
             "                   prevailing fee market.  Must be one of:\n"
             "       \"UNSET\"\n"
             "       \"ECONOMICAL\"\n"
             "       \"CONSERVATIVE\""},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "feerate", /* optional */ true,
                       "estimate fee rate in " + CURRENCY_UNIT + "/kB (only present if no errors were encountered)"},
                      {RPCResult::Type::ARR, "errors", /* optional */ true,
                       "Errors encountered during processing (if there are any)",
                       {
                           {RPCResult::Type::STR, "", "error"},
                       }},
                      {RPCResult::Type::NUM, "blocks",
                       "block number where estimate was found\n"
                       "The request target will be clamped between 2 and the highest target\n"
                       "fee estimation is able to return based on how long it has been running.\n"
                       "An error is returned if not enough transactions and blocks\n"
                       "have been observed to make an estimate for any number of blocks."},
                  }},
        RPCExamples{HelpExampleCli("estimatesmartfee", "6")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VNUM, UniValue::VSTR});
            RPCTypeCheckArgument(request.params[0], UniValue::VNUM);
            // The long horizon tracks the furthest targets, so its limit is the largest target
            // that can be asked for.
            const unsigned int max_target = ::feeEstimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
            const unsigned int conf_target = ParseConfirmTarget(request.params[0], max_target);
            // Conservative unless told otherwise: an omitted mode and "UNSET" both leave this
            // true, and only "ECONOMICAL" clears it.
            bool conservative = true;
            if (!request.params[1].isNull()) {
                FeeEstimateMode fee_mode;
                if (!FeeModeFromString(request.params[1].get_str(), fee_mode)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, InvalidEstimateModeErrorMessage());
                }
                if (fee_mode == FeeEstimateMode::ECONOMICAL) conservative = false;
            }

            UniValue result(UniValue::VOBJ);
            UniValue errors(UniValue::VARR);
            FeeCalculation feeCalc;
            const CFeeRate feeRate = ::feeEstimator.estimateSmartFee(conf_target, &feeCalc, conservative);
            // A zero rate is the estimator's way of saying that it has no answer, so it is never
            // shown to the caller as a fee.
            if (feeRate != CFeeRate(0)) {
                result.pushKV("feerate", ValueFromAmount(feeRate.GetFeePerK()));
            } else {
                errors.push_back("Insufficient data or no feerate found");
                result.pushKV("errors", errors);
            }
            // Reported in both cases. It is the target the estimator actually used, which may
            // differ from the one requested.
            result.pushKV("blocks", feeCalc.returnedTarget);
            return result;
        }};
}

// Exposes what lies beneath estimatesmartfee: one result for each time horizon, with the feerate
// ranges that passed and failed the threshold. The two local helpers only build the help text, in
// which the same keys appear for every horizon and for both kinds of range.
static RPCHelpMan estimaterawfee()
{
    const std::vector<RPCResult> bucket_keys{
        {RPCResult::Type::NUM, "startrange", "start of feerate range"},
        {RPCResult::Type::NUM, "endrange", "end of feerate range"},
        {RPCResult::Type::NUM, "withintarget",
         "number of txs over history horizon in the feerate range that were confirmed within target"},
        {RPCResult::Type::NUM, "totalconfirmed",
         "number of txs over history horizon in the feerate range that were confirmed at any point"},
        {RPCResult::Type::NUM, "inmempool",
         "current number of txs in mempool in the feerate range unconfirmed for at least target blocks"},
        {RPCResult::Type::NUM, "leftmempool",
         "number of txs over history horizon in the feerate range that left mempool unconfirmed after target"},
    };
    // Captures bucket_keys by reference, which is fine because it is called only while the help
    // object is being built in this function.
    const auto horizon_result = [&bucket_keys](const std::string& key, const std::string& description) {
        return RPCResult{
            RPCResult::Type::OBJ, key, /* optional */ true, description,
            {
                {RPCResult::Type::NUM, "feerate", /* optional */ true, "estimate fee rate in " + CURRENCY_UNIT + "/kB"},
                {RPCResult::Type::NUM, "decay", "exponential decay (per block) for historical moving average of confirmation data"},
                {RPCResult::Type::NUM, "scale", "The resolution of confirmation targets at this time horizon"},
                {RPCResult::Type::OBJ, "pass", /* optional */ true,
                 "information about the lowest range of feerates to succeed in meeting the threshold", bucket_keys},
                {RPCResult::Type::OBJ, "fail", /* optional */ true,
                 "information about the highest range of feerates to fail to meet the threshold", bucket_keys},
                {RPCResult::Type::ARR, "errors", /* optional */ true, "Errors encountered during processing (if there are any)",
                 {
                     {RPCResult::Type::STR, "error", ""},
                 }},
            }};
    };
    return RPCHelpMan{
        "estimaterawfee",
        "\nWARNING: This interface is unstable and may disappear or change!\n"
        "\nWARNING: This is an advanced API call that is tightly coupled to the specific\n"
        "         implementation of fee estimation. The parameters it can be called with\n"
        "         and the results it returns will change if the internal implementation changes.\n"
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible. Uses virtual transaction size as\n"
        "defined in BIP 141 (witness data is discounted).\n",
        {
            {"conf_target", RPCArg::Type::NUM, RPCArg::Optional::NO, "Confirmation target in blocks (1 - 1008)"},
            {"threshold", RPCArg::Type::NUM, /* default */ "0.95",
             "The proportion of transactions in a given feerate range that must have been\n"
             "               confirmed within conf_target in order to consider those feerates as high enough and proceed to check\n"
             "               lower buckets."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "Results are returned for any horizon which tracks blocks up to the confirmation target",
                  {
                      horizon_result("short", "estimate for short time horizon"),
                      horizon_result("medium", "estimate for medium time horizon"),
                      horizon_result("long", "estimate for long time horizon"),
                  }},
        RPCExamples{HelpExampleCli("estimaterawfee", "6 0.9")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Nulls are allowed here, so a caller can pass null for the threshold and get the
            // default. The separate check below still insists on a number for the target.
            RPCTypeCheck(request.params, {UniValue::VNUM, UniValue::VNUM}, /* fAllowNull */ true);
            RPCTypeCheckArgument(request.params[0], UniValue::VNUM);
            const unsigned int max_target = ::feeEstimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
            const unsigned int conf_target = ParseConfirmTarget(request.params[0], max_target);
            double threshold = 0.95;
            if (!request.params[1].isNull()) {
                threshold = request.params[1].get_real();
            }
            // The threshold is a proportion, so both ends are allowed: 0 and 1 pass.
            if (threshold < 0 || threshold > 1) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid threshold");
            }

            // Counts are decayed sums: two decimals say all they know.
            const auto bucket_json = [](const EstimatorBucket& bucket) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("startrange", std::round(bucket.start));
                obj.pushKV("endrange", std::round(bucket.end));
                // Scaling by 100 before rounding keeps two decimals: 12.3456 becomes 1234.56, then
                // 1235, then 12.35. The range limits above are rounded to whole numbers.
                obj.pushKV("withintarget", std::round(bucket.withinTarget * 100.0) / 100.0);
                obj.pushKV("totalconfirmed", std::round(bucket.totalConfirmed * 100.0) / 100.0);
                obj.pushKV("inmempool", std::round(bucket.inMempool * 100.0) / 100.0);
                obj.pushKV("leftmempool", std::round(bucket.leftMempool * 100.0) / 100.0);
                return obj;
            };

            UniValue result(UniValue::VOBJ);
            for (const FeeEstimateHorizon horizon :
                 {FeeEstimateHorizon::SHORT_HALFLIFE, FeeEstimateHorizon::MED_HALFLIFE, FeeEstimateHorizon::LONG_HALFLIFE}) {
                // Only output results for horizons which track the target
                if (conf_target > ::feeEstimator.HighestTargetTracked(horizon)) continue;

                // Filled in by the estimator next to its return value; decay, scale and both
                // ranges are read from it afterwards.
                EstimationResult buckets;
                const CFeeRate feeRate = ::feeEstimator.estimateRawFee(conf_target, threshold, horizon, &buckets);
                // A JSON object for this horizon; it hides the help builder of the same name,
                // which plays no part in this lambda.
                UniValue horizon_result(UniValue::VOBJ);
                UniValue errors(UniValue::VARR);

                // CFeeRate(0) is used to indicate error as a return value from estimateRawFee
                if (feeRate != CFeeRate(0)) {
                    horizon_result.pushKV("feerate", ValueFromAmount(feeRate.GetFeePerK()));
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", int(buckets.scale));
                    // On success the passing range is always given, while the failing one depends
                    // on the test below.
                    horizon_result.pushKV("pass", bucket_json(buckets.pass));
                    // buckets.fail.start == -1 indicates that all buckets passed, there is no fail bucket to output
                    if (buckets.fail.start != -1) horizon_result.pushKV("fail", bucket_json(buckets.fail));
                } else {
                    // Output only information that is still meaningful in the event of error
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", int(buckets.scale));
                    // On failure no range met the threshold, so there is no "pass" member, and the
                    // failing range is written without the test used above.
                    horizon_result.pushKV("fail", bucket_json(buckets.fail));
                    errors.push_back("Insufficient data or no feerate found which meets threshold");
                    horizon_result.pushKV("errors", errors);
                }
                // Horizons that do not reach the target were skipped, so their keys are absent. If
                // the short one tracked 12 blocks, for example, a target of 20 would be answered
                // by the longer horizons only.
                result.pushKV(StringForFeeEstimateHorizon(horizon), horizon_result);
            }
            return result;
        }};
}

// --- Retired -----------------------------------------------------------------------------

static RPCHelpMan generate()
{
    return RPCHelpMan{"generate", "has been replaced by the -generate cli option. Refer to -help for more information.",
                      {}, {}, RPCExamples{""},
                      [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
                          throw JSONRPCError(RPC_METHOD_NOT_FOUND, self.ToString());
                      }};
}

// Enters every call of this unit in the table. The names at the end of each row stand in the order
// in which the handler reads its parameters, and named arguments are matched to positions through
// them, so a parameter added to a handler has to be added here at the same place. The ARGUMENTS
// flag stands on the two calls that accept a descriptor, because a descriptor can contain private
// keys.
void RegisterMiningRPCCommands(CRPCTable& t)
{
    // The table keeps pointers to the rows: they live until the process ends.
    static const CRPCCommand commands[] = {
        {"mining", "getnetworkhashps", &getnetworkhashps, {"nblocks", "height"}},
        {"mining", "getmininginfo", &getmininginfo, {}},
        {"mining", "prioritisetransaction", &prioritisetransaction, {"txid", "dummy", "fee_delta"}},
        {"mining", "getblocktemplate", &getblocktemplate, {"template_request"}},
        {"mining", "submitblock", &submitblock, {"hexdata", "dummy"}},
        {"mining", "submitheader", &submitheader, {"hexdata"}},
        {"generating", "generatetoaddress", &generatetoaddress, {"nblocks", "address", "maxtries"}},
        {"generating", "generatetodescriptor", &generatetodescriptor, {"num_blocks", "descriptor", "maxtries"},
         RPCSecrets::ARGUMENTS},
        {"generating", "generateblock", &generateblock, {"output", "transactions"}, RPCSecrets::ARGUMENTS},
        {"util", "estimatesmartfee", &estimatesmartfee, {"conf_target", "estimate_mode"}},
        // Left out of the general help.
        {"hidden", "estimaterawfee", &estimaterawfee, {"conf_target", "threshold"}},
        {"hidden", "generate", &generate, {}},
    };
    // The loop variable has to be a reference: &c is then the address of the static row itself,
    // whereas a copy would be gone after its round and leave the table with a dangling pointer.
    for (const CRPCCommand& c : commands) {
        t.appendCommand(c.name, &c);
    }
}
