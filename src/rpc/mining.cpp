#include <rpc/mining.h>

#include <amount.h>
#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/params.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/fees.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <warnings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// --- Hash rate and mining status ---------------------------------------------------

/** The estimated network hashes per second over the `lookup` blocks that end
 *  at `height` (the tip when `height` is negative or not below it); a
 *  non-positive `lookup` means the blocks since the last retarget. */
static UniValue GetNetworkHashPS(int lookup, int height) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CChain& active_chain = ::ChainActive();
    const CBlockIndex* pb = active_chain.Tip();

    if (height >= 0 && height < active_chain.Height()) {
        pb = active_chain[height];
    }
    if (pb == nullptr || !pb->nHeight) return 0;

    if (lookup <= 0) {
        lookup = pb->nHeight % Params().GetConsensus().DifficultyAdjustmentInterval() + 1;
    }
    if (lookup > pb->nHeight) lookup = pb->nHeight;

    // The header times of a window need not ascend: take its extremes.
    const CBlockIndex* pb0 = pb;
    int64_t minTime = pb0->GetBlockTime();
    int64_t maxTime = minTime;
    for (int i = 0; i < lookup; i++) {
        pb0 = pb0->pprev;
        const int64_t time = pb0->GetBlockTime();
        minTime = std::min(time, minTime);
        maxTime = std::max(time, maxTime);
    }
    if (minTime == maxTime) return 0;

    const arith_uint256 workDiff = pb->nChainWork - pb0->nChainWork;
    const int64_t timeDiff = maxTime - minTime;
    return workDiff.getdouble() / timeDiff;
}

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
            LOCK(cs_main);
            const int height = request.params[1].isNull() ? -1 : request.params[1].get_int();
            const int lookup = request.params[0].isNull() ? 120 : request.params[0].get_int();
            return GetNetworkHashPS(lookup, height);
        }};
}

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
            // The statistics of the last assembled template join here once
            // block assembly keeps them; until a template was assembled they
            // are absent by definition.
            obj.pushKV("difficulty", GetDifficulty(::ChainActive().Tip()));
            // The estimate with its defaults, through its own description.
            obj.pushKV("networkhashps", getnetworkhashps().HandleRequest(request));
            obj.pushKV("pooledtx", uint64_t(mempool.size()));
            obj.pushKV("chain", Params().NetworkIDString());
            obj.pushKV("warnings", GetWarnings(false).original);
            return obj;
        }};
}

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

            const uint256 hash(ParseHashV(request.params[0], "txid"));
            const CAmount nAmount = request.params[2].get_int64();

            // NaN compares unequal to 0 as well, and is refused with it.
            if (!(request.params[1].isNull() || request.params[1].get_real() == 0)) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
            }

            EnsureMemPool(request.context).PrioritiseTransaction(hash, nAmount);
            return true;
        }};
}

// --- Block submission -----------------------------------------------------------------

UniValue BIP22ValidationResult(const BlockValidationState& state)
{
    if (state.IsValid()) return NullUniValue;

    if (state.IsError()) throw JSONRPCError(RPC_VERIFY_ERROR, state.ToString());
    if (state.IsInvalid()) {
        const std::string reason = state.GetRejectReason();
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
    uint256 hash;
    bool found{false};
    BlockValidationState state;

    explicit submitblock_StateCatcher(const uint256& hashIn) : hash(hashIn) {}

protected:
    void BlockChecked(const CBlock& block, const BlockValidationState& stateIn) override
    {
        if (block.GetHash() != hash) return;
        found = true;
        state = stateIn;
    }
};

static RPCHelpMan submitblock()
{
    // The parameter names follow BIP 22, whose "dummy" is ignored.
    return RPCHelpMan{
        "submitblock",
        "\nAttempts to submit new block to network.\n"
        "See https://en.bitcoin.it/wiki/BIP_0022 for full specification.\n",
        {
            {"hexdata", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hex-encoded block data to submit"},
            {"dummy", RPCArg::Type::STR, /* default */ "ignored",
             "dummy value, for compatibility with BIP22. This value is ignored."},
        },
        RPCResult{RPCResult::Type::NONE, "", "Returns JSON Null when valid, a string according to BIP22 otherwise"},
        RPCExamples{HelpExampleCli("submitblock", "\"mydata\"") + HelpExampleRpc("submitblock", "\"mydata\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CBlock> blockptr = std::make_shared<CBlock>();
            CBlock& block = *blockptr;
            if (!DecodeHexBlk(block, request.params[0].get_str())) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
            }

            if (block.vtx.empty() || !block.vtx[0]->IsCoinBase()) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block does not start with a coinbase");
            }

            const uint256 hash = block.GetHash();
            {
                LOCK(cs_main);
                const CBlockIndex* pindex = LookupBlockIndex(hash);
                if (pindex) {
                    if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
                    if (pindex->IsValid(BLOCK_VALID_SCRIPTS)) return "duplicate";
                }
            }

            {
                LOCK(cs_main);
                const CBlockIndex* pindex = LookupBlockIndex(block.hashPrevBlock);
                if (pindex) {
                    UpdateUncommittedBlockStructures(block, pindex, Params().GetConsensus());
                }
            }

            // Looked up first: a call that fails here must not leave the
            // listener registered.
            ChainstateManager& chainman = EnsureChainman(request.context);
            bool new_block;
            auto sc = std::make_shared<submitblock_StateCatcher>(block.GetHash());
            RegisterSharedValidationInterface(sc);
            const bool accepted =
                chainman.ProcessNewBlock(Params(), blockptr, /* fForceProcessing */ true, /* fNewBlock */ &new_block);
            UnregisterSharedValidationInterface(sc);
            if (!new_block && accepted) return "duplicate";
            if (!sc->found) return "inconclusive";
            return BIP22ValidationResult(sc->state);
        }};
}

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
                if (!LookupBlockIndex(h.hashPrevBlock)) {
                    throw JSONRPCError(RPC_VERIFY_ERROR,
                                       "Must submit previous header (" + h.hashPrevBlock.GetHex() + ") first");
                }
            }

            BlockValidationState state;
            EnsureChainman(request.context).ProcessNewBlockHeaders({h}, state, Params());
            if (state.IsValid()) return NullUniValue;
            if (state.IsError()) {
                throw JSONRPCError(RPC_VERIFY_ERROR, state.ToString());
            }
            throw JSONRPCError(RPC_VERIFY_ERROR, state.GetRejectReason());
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
            const unsigned int max_target = ::feeEstimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
            const unsigned int conf_target = ParseConfirmTarget(request.params[0], max_target);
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
            if (feeRate != CFeeRate(0)) {
                result.pushKV("feerate", ValueFromAmount(feeRate.GetFeePerK()));
            } else {
                errors.push_back("Insufficient data or no feerate found");
                result.pushKV("errors", errors);
            }
            result.pushKV("blocks", feeCalc.returnedTarget);
            return result;
        }};
}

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
            RPCTypeCheck(request.params, {UniValue::VNUM, UniValue::VNUM}, /* fAllowNull */ true);
            RPCTypeCheckArgument(request.params[0], UniValue::VNUM);
            const unsigned int max_target = ::feeEstimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
            const unsigned int conf_target = ParseConfirmTarget(request.params[0], max_target);
            double threshold = 0.95;
            if (!request.params[1].isNull()) {
                threshold = request.params[1].get_real();
            }
            if (threshold < 0 || threshold > 1) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid threshold");
            }

            // Counts are decayed sums: two decimals say all they know.
            const auto bucket_json = [](const EstimatorBucket& bucket) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("startrange", std::round(bucket.start));
                obj.pushKV("endrange", std::round(bucket.end));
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

                EstimationResult buckets;
                const CFeeRate feeRate = ::feeEstimator.estimateRawFee(conf_target, threshold, horizon, &buckets);
                UniValue horizon_result(UniValue::VOBJ);
                UniValue errors(UniValue::VARR);

                // CFeeRate(0) is used to indicate error as a return value from estimateRawFee
                if (feeRate != CFeeRate(0)) {
                    horizon_result.pushKV("feerate", ValueFromAmount(feeRate.GetFeePerK()));
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", int(buckets.scale));
                    horizon_result.pushKV("pass", bucket_json(buckets.pass));
                    // buckets.fail.start == -1 indicates that all buckets passed, there is no fail bucket to output
                    if (buckets.fail.start != -1) horizon_result.pushKV("fail", bucket_json(buckets.fail));
                } else {
                    // Output only information that is still meaningful in the event of error
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", int(buckets.scale));
                    horizon_result.pushKV("fail", bucket_json(buckets.fail));
                    errors.push_back("Insufficient data or no feerate found which meets threshold");
                    horizon_result.pushKV("errors", errors);
                }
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

void RegisterMiningRPCCommands(CRPCTable& t)
{
    // The table keeps pointers to the rows: they live until the process ends.
    static const CRPCCommand commands[] = {
        {"mining", "getnetworkhashps", &getnetworkhashps, {"nblocks", "height"}},
        {"mining", "getmininginfo", &getmininginfo, {}},
        {"mining", "prioritisetransaction", &prioritisetransaction, {"txid", "dummy", "fee_delta"}},
        {"mining", "submitblock", &submitblock, {"hexdata", "dummy"}},
        {"mining", "submitheader", &submitheader, {"hexdata"}},
        {"util", "estimatesmartfee", &estimatesmartfee, {"conf_target", "estimate_mode"}},
        // Left out of the general help.
        {"hidden", "estimaterawfee", &estimaterawfee, {"conf_target", "threshold"}},
        {"hidden", "generate", &generate, {}},
    };
    for (const CRPCCommand& c : commands) {
        t.appendCommand(c.name, &c);
    }
}
