/*
 * Builds the JSON-RPC commands that look up, create, decode, combine, sign, test and broadcast raw
 * transactions, work on PSBTs, and make and check Merkle proofs of inclusion. Each command is a
 * function returning an RPCHelpMan, which joins the help text, the argument and result
 * descriptions and the lambda that does the work; RegisterRawTransactionRPCCommands puts their
 * addresses into the RPC table. The lambdas decode their arguments first, throw a JSONRPCError on
 * bad input, and then consult the chain or the mempool. No mutable state is kept here between
 * calls: what is shared is the node's chain state under cs_main, the mempool under its own lock,
 * and the optional transaction index. cs_main must be free while a call waits for that index or
 * broadcasts, so the locks are held in short scopes.
 */
#include <rpc/rawtransaction.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <index/txindex.h>
#include <key_io.h>
#include <merkleblock.h>
#include <node/blockstorage.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/psbt.h>
#include <node/transaction.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <rpc/blockchain.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/bip32.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <numeric>
#include <set>

#include <univalue.h>

// Turns a fee rate into an absolute cap for one transaction, from its virtual size and its
// extension-block weight. A result of 0 means "no cap", not "no fee allowed", and
// testmempoolaccept skips its comparison on 0. With a rate of 0 the function returns before the
// weight is looked at, so a transaction with a large zode_weight is uncapped as well.
CAmount MaxRawTransactionFee(const CFeeRate& max_rate, int64_t vsize, uint64_t zode_weight)
{
    // "Set to 0 to accept any fee rate": a zero rate must not turn the
    // extension-block allowance into a cap of its own.
    if (max_rate == CFeeRate(0)) return 0;
    // The cast turns a signed size into an unsigned one, so vsize must not be negative: -1 would
    // become the largest size_t and give a meaningless cap. FeeLimit passes the result of
    // GetVirtualTransactionSize.
    return max_rate.GetTotalFee(static_cast<size_t>(vsize), zode_weight);
}

namespace {

/** The Base64 text of a PSBT, as every PSBT command answers it. */
std::string EncodePSBT(const PartiallySignedTransaction& psbtx)
{
    // The stream type and version decide the bytes that are written. finalizepsbt uses the same
    // pair for the extracted transaction, so both forms are in the network serialization.
    CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
    ssTx << psbtx;
    return EncodeBase64(MakeUCharSpan(ssTx));
}

// Reads the Base64 argument of a PSBT command, or throws RPC_DESERIALIZATION_ERROR with the
// decoder's own reason appended. Callers go on to dereference psbtx.tx without testing it, so a
// successful decode has to mean that the transaction is set.
PartiallySignedTransaction DecodePSBTArg(const std::string& base64)
{
    PartiallySignedTransaction psbtx;
    std::string error;
    if (!DecodeBase64PSBT(psbtx, base64, error)) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, strprintf("TX decode failed %s", error));
    }
    return psbtx;
}

/** A new PSBT over `tx` with one empty map per input and output. */
PartiallySignedTransaction MakeEmptyPSBT(const CMutableTransaction& tx)
{
    // The maps are matched to the transaction by index, so both vectors must have the lengths of
    // vin and vout: 2 inputs and 3 outputs give 2 input maps and 3 output maps. decodepsbt and
    // utxoupdatepsbt walk the two sides with one index and depend on this. The caller must have
    // removed signatures from `tx` beforehand, since it is stored as given.
    PartiallySignedTransaction psbtx;
    psbtx.tx = tx;
    psbtx.inputs.resize(tx.vin.size());
    psbtx.outputs.resize(tx.vout.size());
    return psbtx;
}

/** The extended reading only, as the sending and signing commands take it. */
CMutableTransaction DecodeSubmittedTx(const std::string& hex)
{
    // In the extended format a zero byte where the input count would stand marks witness data. A
    // transaction without inputs, written the old way, starts its input list with that same zero
    // and is therefore misread here, which is why the error text asks for at least one input.
    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, hex, /*try_no_witness=*/false, /*try_witness=*/true)) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
    }
    return mtx;
}

// Reads the optional "maxfeerate" argument. Leaving it out and sending 0 are different: null gives
// DEFAULT_MAX_RAW_TX_FEE_RATE, while 0 gives CFeeRate(0), which MaxRawTransactionFee turns into
// "no limit". Text or numbers that are not amounts are left to AmountFromValue to refuse.
CFeeRate MaxFeeRateArg(const UniValue& value)
{
    return value.isNull() ? DEFAULT_MAX_RAW_TX_FEE_RATE : CFeeRate(AmountFromValue(value));
}

/** The limit a submitted transaction's fee is held to; 0 for none. */
CAmount FeeLimit(const CTransaction& tx, const CFeeRate& max_rate)
{
    // The size comes from the same call, with the same zeros, that testmempoolaccept uses for the
    // "vsize" it reports, so the cap and the reported size rest on one number. Changing the
    // arguments in one place only would make the two disagree.
    return MaxRawTransactionFee(max_rate, GetVirtualTransactionSize(tx, 0, 0), tx.zode_tx.GetZODEWeight());
}

// Writes a transaction and, if hashBlock is set, its place in the chain. There are four outcomes:
// a null hash adds nothing; an unknown block adds "blockhash" alone; a known block off the active
// chain adds "confirmations" 0 without times; a block on the active chain adds the confirmations
// and both times. The function takes cs_main itself.
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry)
{
    // Call into TxToUniv() in core_io to write the transaction itself; the
    // block context needs the chain, which core_io does not see.
    TxToUniv(tx, uint256(), entry, true, RPCSerializationFlags());

    // getrawtransaction hands in whatever GetTransaction left in its hash_block, so a null hash
    // stands for a transaction that was found outside a block, such as one in the mempool.
    if (!hashBlock.IsNull()) {
        LOCK(cs_main);

        entry.pushKV("blockhash", hashBlock.GetHex());
        const CBlockIndex* pindex = LookupBlockIndex(hashBlock);
        if (pindex) {
            if (::ChainActive().Contains(pindex)) {
                // The block itself counts as the first confirmation. With the tip at height 100, a
                // block at height 100 gives 1 + 100 - 100 = 1 and a block at height 95 gives 6.
                // The Contains test above is what keeps the result at 1 or more; for a stale block
                // the same sum would suggest confirmations it does not have.
                entry.pushKV("confirmations", 1 + ::ChainActive().Height() - pindex->nHeight);
                entry.pushKV("time", pindex->GetBlockTime());
                // The same value under a second key: the help text describes "time" as the same as
                // "blocktime", so the two must stay equal.
                entry.pushKV("blocktime", pindex->GetBlockTime());
            } else {
                // The block is known but lies on another branch. Zero lets a caller tell this
                // apart from an unknown block, for which the key is left out.
                entry.pushKV("confirmations", 0);
            }
        }
    }
}

/** The arguments `createrawtransaction` and `createpsbt` share. */
std::vector<RPCArg> CreateTxDoc(const std::string& inputs_description, const std::string& replaceable_first_line)
{
    // The order of these entries is the positional order that ConstructFromParams reads: inputs 0,
    // outputs 1, locktime 2, replaceable 3. The argument names are repeated in the command table
    // at the end of the file, so a change here has to be made in all three places. The two
    // parameters cover the only wording in which the commands' help differs.
    return {
        {"inputs", RPCArg::Type::ARR, RPCArg::Optional::NO, inputs_description,
         {
             {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
              {
                  {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                  {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                  {"sequence", RPCArg::Type::NUM, "depends on the value of the 'replaceable' and 'locktime' arguments",
                   "The sequence number"},
              }},
         }},
        {"outputs", RPCArg::Type::ARR, RPCArg::Optional::NO,
         "The outputs (key-value pairs), where none of the keys are duplicated.\n"
         "That is, each address can only appear once and there can only be one 'data' object.\n"
         "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
         "                             accepted as second parameter.",
         {
             {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
              {
                  {"address", RPCArg::Type::AMOUNT, RPCArg::Optional::NO,
                   "A key-value pair. The key (string) is the quorvalenton address, the value (float or string) is the "
                   "amount in " +
                       CURRENCY_UNIT},
              }},
             {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
              {
                  {"data", RPCArg::Type::STR_HEX, RPCArg::Optional::NO,
                   "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
              }},
         }},
        {"locktime", RPCArg::Type::NUM, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
        {"replaceable", RPCArg::Type::BOOL, "false",
         replaceable_first_line +
             "\n"
             "                             Allows this transaction to be replaced by a transaction with higher fees. "
             "If provided, it is an error if explicit sequence numbers are incompatible."},
    };
}

/** The transaction `createrawtransaction` and `createpsbt` describe. */
CMutableTransaction ConstructFromParams(const JSONRPCRequest& request)
{
    // The empty UniValueType() lets "outputs" through with any JSON type, because it may be an
    // array of pairs or a single dictionary; ConstructTransaction has to sort that out. The final
    // `true` admits null, so that a caller can skip "locktime" and still give "replaceable".
    RPCTypeCheck(request.params, {UniValue::VARR, UniValueType(), UniValue::VNUM, UniValue::VBOOL}, true);
    // A missing or null flag counts as false. The value is resolved to a plain bool here, so
    // ConstructTransaction does not learn whether the caller said false or said nothing.
    const bool rbf = !request.params[3].isNull() && request.params[3].isTrue();
    return ConstructTransaction(request.params[0], request.params[1], request.params[2], rbf);
}

// One description of the inputs for the help of both getrawtransaction and decoderawtransaction,
// whose JSON is written by the same TxToUniv. If TxToUniv gains or loses an input field, this text
// has to follow.
const RPCResult DECODED_TX_RESULT_VIN{
    RPCResult::Type::ARR, "vin", "",
    {
        {RPCResult::Type::OBJ, "", "",
         {
             {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
             {RPCResult::Type::NUM, "vout", "The output number"},
             {RPCResult::Type::OBJ, "scriptSig", "The script",
              {
                  {RPCResult::Type::STR, "asm", "asm"},
                  {RPCResult::Type::STR_HEX, "hex", "hex"},
              }},
             {RPCResult::Type::NUM, "sequence", "The script sequence number"},
             {RPCResult::Type::ARR, "txinwitness", "",
              {
                  {RPCResult::Type::STR_HEX, "hex", "hex-encoded witness data (if any)"},
              }},
         }},
    }};

// The counterpart for outputs, also used in the help of those two commands. It describes what
// TxToUniv writes and does not influence it.
const RPCResult DECODED_TX_RESULT_VOUT{
    RPCResult::Type::ARR, "vout", "",
    {
        {RPCResult::Type::OBJ, "", "",
         {
             {RPCResult::Type::NUM, "value", "The value in " + CURRENCY_UNIT},
             {RPCResult::Type::NUM, "n", "index"},
             {RPCResult::Type::OBJ, "scriptPubKey", "",
              {
                  {RPCResult::Type::STR, "asm", "the asm"},
                  {RPCResult::Type::STR_HEX, "hex", "the hex"},
                  {RPCResult::Type::NUM, "reqSigs", "The required sigs"},
                  {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                  {RPCResult::Type::ARR, "addresses", "",
                   {
                       {RPCResult::Type::STR, "address", "quorvalenton address"},
                   }},
              }},
         }},
    }};

// The first step of the examples that sendrawtransaction and testmempoolaccept show in their help;
// both continue with signing the result.
const std::string EXAMPLE_CREATE_TX =
    HelpExampleCli("createrawtransaction", "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" "
                                           "\"{\\\"myaddress\\\":0.01}\"");

}  // namespace

// ---------------------------------------------------------------------------
// Lookup

static RPCHelpMan getrawtransaction()
{
    // The lookup runs in a fixed order: parse the txid, resolve the optional block, wait for the
    // transaction index if it will be needed, then ask GetTransaction. With a block hash the
    // search is confined to that block; without one it covers the mempool and, if enabled, the
    // index. A miss is explained according to which of these sources was available, and a hit is
    // returned as hex or, in verbose mode, as an object.
    return RPCHelpMan{
        "getrawtransaction",
        "\nReturn the raw transaction data.\n"

        "\nBy default this function only works for mempool transactions. When called with a blockhash\n"
        "argument, getrawtransaction will return the transaction if the specified block is available and\n"
        "the transaction is found in that block. When called without a blockhash argument, getrawtransaction\n"
        "will return the transaction if it is in the mempool, or if -txindex is enabled and the transaction\n"
        "is in a block in the blockchain.\n"

        "\nHint: Use gettransaction for wallet transactions.\n"

        "\nIf verbose is 'true', returns an Object with information about 'txid'.\n"
        "If verbose is 'false' or omitted, returns a string that is serialized, hex-encoded data for 'txid'.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
            {"verbose", RPCArg::Type::BOOL, "false", "If false, return a string, otherwise return a json object"},
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED_NAMED_ARG,
             "The block in which to look for the transaction"},
        },
        {
            RPCResult{"if verbose is not set or set to false", RPCResult::Type::STR, "data",
                      "The serialized, hex-encoded data for 'txid'"},
            RPCResult{
                "if verbose is set to true",
                RPCResult::Type::OBJ,
                "",
                "",
                {
                    {RPCResult::Type::BOOL, "in_active_chain",
                     "Whether specified block is in the active chain or not (only present with explicit \"blockhash\" "
                     "argument)"},
                    {RPCResult::Type::STR_HEX, "hex", "The serialized, hex-encoded data for 'txid'"},
                    {RPCResult::Type::STR_HEX, "txid", "The transaction id (same as provided)"},
                    {RPCResult::Type::STR_HEX, "hash", "The transaction hash (differs from txid for witness transactions)"},
                    {RPCResult::Type::NUM, "size", "The serialized transaction size"},
                    {RPCResult::Type::NUM, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
                    {RPCResult::Type::NUM, "weight", "The transaction's weight (between vsize*4-3 and vsize*4)"},
                    {RPCResult::Type::NUM, "version", "The version"},
                    {RPCResult::Type::NUM_TIME, "locktime", "The lock time"},
                    DECODED_TX_RESULT_VIN,
                    DECODED_TX_RESULT_VOUT,
                    {RPCResult::Type::STR_HEX, "blockhash", "the block hash"},
                    {RPCResult::Type::NUM, "confirmations", "The confirmations"},
                    {RPCResult::Type::NUM_TIME, "blocktime", "The block time expressed in " + UNIX_EPOCH_TIME},
                    {RPCResult::Type::NUM, "time", "Same as \"blocktime\""},
                }},
        },
        RPCExamples{HelpExampleCli("getrawtransaction", "\"mytxid\"") +
                    HelpExampleCli("getrawtransaction", "\"mytxid\" true") +
                    HelpExampleRpc("getrawtransaction", "\"mytxid\", true") +
                    HelpExampleCli("getrawtransaction", "\"mytxid\" false \"myblockhash\"") +
                    HelpExampleCli("getrawtransaction", "\"mytxid\" true \"myblockhash\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Only the node context is demanded here, not a mempool. The pool's raw pointer is
            // handed on to GetTransaction, whereas the commands that cannot do without a pool go
            // through EnsureMemPool.
            const NodeContext& node = EnsureNodeContext(request.context);

            const uint256 hash = ParseHashV(request.params[0], "parameter 1");
            // A block holding a single transaction has that transaction's id as its Merkle root,
            // so the genesis root serves as the id of the genesis coinbase. The test comes before
            // the lookup, so the caller gets a specific explanation instead of a plain "not
            // found".
            if (hash == Params().GenesisBlock().hashMerkleRoot) {
                // The genesis coinbase is not in the coin set nor the index.
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                   "The genesis block coinbase is not considered an ordinary transaction and cannot be "
                                   "retrieved");
            }

            // Numbers are accepted too, for callers that send 0 and 1.
            bool fVerbose = false;
            // Null gives the hex form. A number counts as true unless it is 0, so 1 and 2 both
            // select the object. A value that is neither a number nor a boolean fails in get_bool.
            if (!request.params[1].isNull()) {
                fVerbose = request.params[1].isNum() ? (request.params[1].get_int() != 0)
                                                     : request.params[1].get_bool();
            }

            // A null blockindex means from here on that the caller named no block. It steers the
            // index wait, the search, the wording of the errors and whether "in_active_chain" is
            // reported.
            const CBlockIndex* blockindex = nullptr;
            // The initial value is never shown: the flag is written to the result only if a block
            // was given, and in that case it has been set from the chain below.
            bool in_active_chain = true;
            if (!request.params[2].isNull()) {
                // The lock ends with this block on purpose. The index wait further down must run
                // without cs_main, because the index may need that lock to catch up.
                LOCK(cs_main);

                const uint256 blockhash = ParseHashV(request.params[2], "parameter 3");
                blockindex = LookupBlockIndex(blockhash);
                if (!blockindex) {
                    // An unknown hash is refused at once. Falling through with a null blockindex
                    // would silently widen the search to the mempool and the index, and the caller
                    // would take the answer for one about the named block.
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block hash not found");
                }
                // A block off the active chain is still accepted and searched; the caller learns
                // of it from this flag.
                in_active_chain = ::ChainActive().Contains(blockindex);
            }

            // The wait happens only if the index exists and no block was named, since a named
            // block is read directly. The outcome does not stop the lookup: the transaction may be
            // in the mempool even if the index lags. It only selects the error text if nothing is
            // found.
            bool f_txindex_ready = false;
            if (g_txindex && !blockindex) {
                f_txindex_ready = g_txindex->BlockUntilSyncedToCurrentChain();
            }

            // An output of the GetTransaction call below. It remains null if the transaction was
            // not found in a block, and TxToJSON then leaves out the block fields.
            uint256 hash_block;
            const CTransactionRef tx =
                GetTransaction(blockindex, node.mempool.get(), hash, Params().GetConsensus(), hash_block);
            if (!tx) {
                // The message follows the sources that were searched. With a block given, missing
                // block data and a missing transaction are told apart. Without one, the cases are
                // no index, an index that is still catching up, and a complete search that found
                // nothing. The order matters, since f_txindex_ready is also false when there is no
                // index at all.
                std::string errmsg;
                if (blockindex) {
                    bool have_data;
                    {
                        // nStatus belongs to the block index, which cs_main protects. The lock
                        // covers just this read, and the flag is copied out so that the error can
                        // be built without it.
                        LOCK(cs_main);
                        have_data = blockindex->nStatus & BLOCK_HAVE_DATA;
                    }
                    if (!have_data) {
                        // The block is known but its data is not stored, so nothing can be said
                        // about the transaction. This is RPC_MISC_ERROR and not
                        // RPC_INVALID_ADDRESS_OR_KEY, because the txid may well be right.
                        throw JSONRPCError(RPC_MISC_ERROR, "Block not available");
                    }
                    errmsg = "No such transaction found in the provided block";
                } else if (!g_txindex) {
                    errmsg = "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain "
                             "transaction queries";
                } else if (!f_txindex_ready) {
                    errmsg = "No such mempool transaction. Blockchain transactions are still in the process of being "
                             "indexed";
                } else {
                    errmsg = "No such mempool or blockchain transaction";
                }
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                   errmsg + ". Use gettransaction for wallet transactions.");
            }

            if (!fVerbose) {
                // TxToJSON passes the same RPCSerializationFlags() when it writes the transaction,
                // so the hex in the short and in the verbose answer is made under the same
                // setting.
                return EncodeHexTx(*tx, RPCSerializationFlags());
            }

            UniValue result(UniValue::VOBJ);
            // Pushed before TxToJSON runs, so the key comes first in the object. Without an
            // explicit block the key is absent rather than true, as the help text promises.
            if (blockindex) result.pushKV("in_active_chain", in_active_chain);
            TxToJSON(*tx, hash_block, result);
            return result;
        },
    };
}

// ---------------------------------------------------------------------------
// Creation

static RPCHelpMan createrawtransaction()
{
    // Takes neither a node context nor a lock: the result comes from the arguments alone, so the
    // command itself does not look up whether the inputs exist. It shares its argument list and
    // its parsing with createpsbt; the two differ in how the finished transaction is encoded.
    return RPCHelpMan{
        "createrawtransaction",
        "\nCreate a transaction spending the given inputs and creating new outputs.\n"
        "Outputs can be addresses or data.\n"
        "Returns hex-encoded raw transaction.\n"
        "Note that the transaction's inputs are not signed, and\n"
        "it is not stored in the wallet or transmitted to the network.\n",
        CreateTxDoc("The inputs", "Marks this transaction as BIP125-replaceable."),
        RPCResult{RPCResult::Type::STR_HEX, "transaction", "hex string of the transaction"},
        RPCExamples{
            HelpExampleCli("createrawtransaction",
                           "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"address\\\":0.01}]\"") +
            HelpExampleCli("createrawtransaction",
                           "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
            HelpExampleRpc("createrawtransaction",
                           "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\", \"[{\\\"address\\\":0.01}]\"") +
            HelpExampleRpc("createrawtransaction",
                           "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\", \"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const CMutableTransaction rawTx = ConstructFromParams(request);
            // Encoded with the default flags of EncodeHexTx, not with the RPCSerializationFlags()
            // that getrawtransaction applies.
            return EncodeHexTx(CTransaction(rawTx));
        },
    };
}

static RPCHelpMan createpsbt()
{
    // Builds the same transaction as createrawtransaction for the same arguments, then wraps it in
    // a PSBT. The input and output maps are empty at this stage; utxoupdatepsbt can fill in UTXOs
    // and scripts later.
    return RPCHelpMan{
        "createpsbt",
        "\nCreates a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator role.\n",
        CreateTxDoc("The json objects", "Marks this transaction as BIP125 replaceable."),
        RPCResult{RPCResult::Type::STR, "", "The resulting raw transaction (base64-encoded string)"},
        RPCExamples{HelpExampleCli("createpsbt", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" "
                                                 "\"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const CMutableTransaction rawTx = ConstructFromParams(request);
            return EncodePSBT(MakeEmptyPSBT(rawTx));
        },
    };
}

static RPCHelpMan converttopsbt()
{
    // Decodes a raw transaction, refuses what a PSBT cannot hold, strips signatures and wraps the
    // rest. The decoding is more lenient than DecodeSubmittedTx, because a fresh transaction from
    // createrawtransaction may have no inputs yet, and that can only be read without the witness
    // format.
    return RPCHelpMan{
        "converttopsbt",
        "\nConverts a network serialized transaction to a PSBT. This should be used only with createrawtransaction "
        "and fundrawtransaction\n"
        "createpsbt and walletcreatefundedpsbt should be used for new applications.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hex string of a raw transaction"},
            {"permitsigdata", RPCArg::Type::BOOL, "false",
             "If true, any signatures in the input will be discarded and conversion\n"
             "                              will continue. If false, RPC will fail if any signatures are present."},
            {"iswitness", RPCArg::Type::BOOL, "depends on heuristic tests",
             "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{RPCResult::Type::STR, "", "The resulting raw transaction (base64-encoded string)"},
        RPCExamples{"\nCreate a transaction\n" +
                    HelpExampleCli("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" "
                                                           "\"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
                    "\nConvert the transaction to a PSBT\n" +
                    HelpExampleCli("converttopsbt", "\"rawtransaction\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VBOOL, UniValue::VBOOL}, true);

            const bool permitsigdata = request.params[1].isNull() ? false : request.params[1].get_bool();
            // Whether "iswitness" was given matters as much as its value: an explicit false rules
            // out the witness reading, while leaving it out allows both.
            const bool witness_specified = !request.params[2].isNull();
            const bool iswitness = witness_specified ? request.params[2].get_bool() : false;
            // Left out, both readings are tried; true gives witness only; false gives non-witness
            // only. At least one of the two flags is therefore set whatever the caller sends, so
            // the decoder has something to try.
            const bool try_witness = witness_specified ? iswitness : true;
            const bool try_no_witness = witness_specified ? !iswitness : true;

            CMutableTransaction tx;
            if (!DecodeHexTx(tx, request.params[0].get_str(), try_no_witness, try_witness)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }
            // A PSBT cannot carry the extension-block part: dropping it would
            // describe another transaction than the one given.
            if (tx.HasZODETx() || tx.m_hogEx) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR,
                                   "Transaction has extension-block data, which a PSBT cannot carry");
            }

            // The unsigned transaction inside a PSBT must have empty scriptSigs and no witnesses;
            // signatures belong in the input maps. The first signed input stops the command unless
            // permitsigdata is true, in which case the data is thrown away and not carried over
            // into the PSBT. Example: with input 0 unsigned, input 1 signed and the flag false,
            // input 0 passes and input 1 raises the error.
            for (CTxIn& input : tx.vin) {
                if ((!input.scriptSig.empty() || !input.scriptWitness.IsNull()) && !permitsigdata) {
                    throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Inputs must not have scriptSigs and scriptWitnesses");
                }
                // Clearing an input that was already empty changes nothing, so both statements run
                // for each input that gets this far. The loop has to finish before MakeEmptyPSBT
                // copies the transaction.
                input.scriptSig.clear();
                input.scriptWitness.SetNull();
            }

            return EncodePSBT(MakeEmptyPSBT(tx));
        },
    };
}

// ---------------------------------------------------------------------------
// Decoding

static RPCHelpMan decoderawtransaction()
{
    // Works on the hex alone, with no chain or mempool access, so it also decodes transactions
    // that spend unknown outputs or that would be refused. For the same reason the result has no
    // block fields.
    return RPCHelpMan{
        "decoderawtransaction",
        "\nReturn a JSON object representing the serialized, hex-encoded transaction.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction hex string"},
            {"iswitness", RPCArg::Type::BOOL, "depends on heuristic tests",
             "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
                      {RPCResult::Type::STR_HEX, "hash", "The transaction hash (differs from txid for witness transactions)"},
                      {RPCResult::Type::NUM, "size", "The transaction size"},
                      {RPCResult::Type::NUM, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
                      {RPCResult::Type::NUM, "weight", "The transaction's weight (between vsize*4 - 3 and vsize*4)"},
                      {RPCResult::Type::NUM, "version", "The version"},
                      {RPCResult::Type::NUM_TIME, "locktime", "The lock time"},
                      DECODED_TX_RESULT_VIN,
                      DECODED_TX_RESULT_VOUT,
                  }},
        RPCExamples{HelpExampleCli("decoderawtransaction", "\"hexstring\"") +
                    HelpExampleRpc("decoderawtransaction", "\"hexstring\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VBOOL});

            // The two flags are opposites when "iswitness" is given and both true when it is not,
            // the same rule as in converttopsbt. An ambiguous transaction can be forced into one
            // reading this way.
            const bool try_witness = request.params[1].isNull() ? true : request.params[1].get_bool();
            const bool try_no_witness = request.params[1].isNull() ? true : !request.params[1].get_bool();

            CMutableTransaction mtx;
            if (!DecodeHexTx(mtx, request.params[0].get_str(), try_no_witness, try_witness)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }

            UniValue result(UniValue::VOBJ);
            // The null hash stands for "no block", and `false` leaves out the "hex" field, as the
            // caller already has that text. mtx is moved from and must not be used after this
            // line.
            TxToUniv(CTransaction(std::move(mtx)), uint256(), result, false);
            return result;
        },
    };
}

// Builds the list of output type names for the help of decodescript, so that the text follows the
// enum instead of being kept by hand. The loop relies on TxoutType having consecutive values with
// NONSTANDARD first and WITNESS_UNKNOWN last: a type added after WITNESS_UNKNOWN would be missing
// from the help, and a gap in the values would be cast to a type that does not exist.
static std::string TxoutTypeList()
{
    std::string list;
    for (int t = static_cast<int>(TxoutType::NONSTANDARD); t <= static_cast<int>(TxoutType::WITNESS_UNKNOWN); ++t) {
        // The separator goes in front of each name but the first, so the list has no trailing
        // comma.
        if (!list.empty()) list += ", ";
        list += GetTxnOutputType(static_cast<TxoutType>(t));
    }
    return list;
}

static RPCHelpMan decodescript()
{
    // Describes a script and then derives the addresses that would wrap it. The result grows in
    // steps and is returned as soon as a further wrapping does not apply: first the script itself,
    // then its P2SH address, then its segwit form with the P2SH address around that. A missing
    // "p2sh" or "segwit" key is therefore an answer, not an error.
    return RPCHelpMan{
        "decodescript",
        "\nDecode a hex-encoded script.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "the hex-encoded script"},
        },
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::STR, "asm", "Script public key"},
                {RPCResult::Type::STR, "type", "The output type (e.g. " + TxoutTypeList() + ")"},
                {RPCResult::Type::NUM, "reqSigs", "The required signatures"},
                {RPCResult::Type::ARR, "addresses", "",
                 {
                     {RPCResult::Type::STR, "address", "quorvalenton address"},
                 }},
                {RPCResult::Type::STR, "p2sh",
                 "address of P2SH script wrapping this redeem script (not returned if the script is already a P2SH)"},
                {RPCResult::Type::OBJ, "segwit",
                 "Result of a witness script public key wrapping this redeem script (not returned if the script is a "
                 "P2SH or witness)",
                 {
                     {RPCResult::Type::STR, "asm", "String representation of the script public key"},
                     {RPCResult::Type::STR_HEX, "hex", "Hex string of the script public key"},
                     {RPCResult::Type::STR, "type",
                      "The type of the script public key (e.g. witness_v0_keyhash or witness_v0_scripthash)"},
                     {RPCResult::Type::NUM, "reqSigs", "The required signatures (always 1)"},
                     {RPCResult::Type::ARR, "addresses", "(always length 1)",
                      {
                          {RPCResult::Type::STR, "address", "segwit address"},
                      }},
                     {RPCResult::Type::STR, "p2sh-segwit", "address of the P2SH script wrapping this witness redeem script"},
                 }},
            }},
        RPCExamples{HelpExampleCli("decodescript", "\"hexstring\"") + HelpExampleRpc("decodescript", "\"hexstring\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR});

            UniValue r(UniValue::VOBJ);
            CScript script;
            // An empty argument is a valid request for the empty script. It bypasses ParseHexV and
            // leaves `script` as constructed.
            if (request.params[0].get_str().size() > 0) {
                const std::vector<unsigned char> scriptData(ParseHexV(request.params[0], "argument"));
                script = CScript(scriptData.begin(), scriptData.end());
            }
            // The hex is left out because the caller has just sent it. The segwit script further
            // down is new to the caller, so there it is included.
            ScriptPubKeyToUniv(script, r, /*fIncludeHex=*/false);

            // The copy is deliberate. `r` receives more keys below, which may move its stored
            // values; a reference obtained from find_value could dangle by then, and type_str
            // refers to this copy after the first of those pushes.
            const UniValue type = find_value(r, "type");
            // The type is read back from the JSON that ScriptPubKeyToUniv wrote, so the comparison
            // depends on the exact name "scripthash". Without a type string, or for a script that
            // is already P2SH, neither wrapping is offered.
            if (!type.isStr() || type.get_str() == "scripthash") return r;

            // A P2SH can wrap anything but a P2SH.
            r.pushKV("p2sh", EncodeDestination(ScriptHash(script)));

            // Only what a version 0 witness program may hold gets the segwit
            // form: keys, key hashes, multisig and other plain scripts.
            const std::string& type_str = type.get_str();
            // Types outside these four, such as scripts that are witness programs already, keep
            // their "p2sh" address but get no "segwit" object. "nonstandard" is in the list
            // because an arbitrary script can still be wrapped by its hash.
            if (type_str != "pubkey" && type_str != "pubkeyhash" && type_str != "multisig" &&
                type_str != "nonstandard") {
                return r;
            }

            // Solver classifies the script again, since the JSON gave only a type name and the
            // keys or hashes themselves are needed now. For a pay-to-pubkey script, entry 0 is the
            // key; for pay-to-pubkey-hash it is the 20-byte hash.
            std::vector<std::vector<unsigned char>> solutions_data;
            const TxoutType which_type = Solver(script, solutions_data);
            // Uncompressed keys are not standard inside a witness program.
            if (which_type == TxoutType::PUBKEY || which_type == TxoutType::MULTISIG) {
                for (const auto& solution : solutions_data) {
                    // For a multisig script the solutions also hold the required and the total
                    // count, each in one byte, and the size test skips those. A 2-of-3 script
                    // gives sizes 1, 33, 33, 33, 1. If one of the keys were uncompressed, at 65
                    // bytes, the result would be returned without "segwit".
                    if (solution.size() != 1 && !CPubKey(solution).IsCompressed()) return r;
                }
            }

            CScript segwitScr;
            if (which_type == TxoutType::PUBKEY) {
                // The script holds the full key, while a version 0 key-hash program holds its
                // Hash160, so the key is hashed here.
                segwitScr = GetScriptForDestination(WitnessV0KeyHash(Hash160(solutions_data[0])));
            } else if (which_type == TxoutType::PUBKEYHASH) {
                // The script already contains the key's hash. Hashing it once more would give an
                // address that nobody's key matches.
                segwitScr = GetScriptForDestination(WitnessV0KeyHash(uint160{solutions_data[0]}));
            } else {
                // Multisig and nonstandard scripts are wrapped whole: the program commits to the
                // hash of the script, which the spender later has to reveal.
                segwitScr = GetScriptForDestination(WitnessV0ScriptHash(script));
            }

            UniValue sr(UniValue::VOBJ);
            ScriptPubKeyToUniv(segwitScr, sr, /*fIncludeHex=*/true);
            // This address wraps segwitScr, the witness program, whereas the outer "p2sh" key
            // wraps the original script. The two addresses differ and are spent in different ways,
            // so they must not be exchanged.
            sr.pushKV("p2sh-segwit", EncodeDestination(ScriptHash(segwitScr)));
            r.pushKV("segwit", sr);
            return r;
        },
    };
}

// ---------------------------------------------------------------------------
// Signing and combining

static RPCHelpMan combinerawtransaction()
{
    // Merges the signatures of several copies of one transaction. All copies are decoded first,
    // then the coins spent by the first copy are fetched under the locks, then each input's
    // signatures are collected from the copies and assembled. No private key is involved, so the
    // result can only contain signatures that some copy already had.
    return RPCHelpMan{
        "combinerawtransaction",
        "\nCombine multiple partially signed transactions into one transaction.\n"
        "The combined transaction may be another partially signed transaction or a \n"
        "fully signed transaction.",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Optional::NO, "The hex strings of partially signed transactions",
             {
                 {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, "A hex-encoded raw transaction"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The hex-encoded raw transaction with signature(s)"},
        RPCExamples{HelpExampleCli("combinerawtransaction", "'[\"myhex1\", \"myhex2\", \"myhex3\"]'")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txs = request.params[0].get_array();
            // Sized in advance so that each decoded transaction lands at the index of its
            // argument, which is also the zero-based number the error message gives.
            std::vector<CMutableTransaction> txVariants(txs.size());

            for (unsigned int idx = 0; idx < txs.size(); idx++) {
                if (!DecodeHexTx(txVariants[idx], txs[idx].get_str(), /*try_no_witness=*/false, /*try_witness=*/true)) {
                    throw JSONRPCError(RPC_DESERIALIZATION_ERROR,
                                       strprintf("TX decode failed for tx %d. Make sure the tx has at least one input.", idx));
                }
            }

            // This has to precede the use of txVariants[0] below, which would be out of range for
            // an empty array. The decoding loop above simply does not run in that case.
            if (txVariants.empty()) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Missing transactions");
            }

            // The result starts as the first transaction; the others only
            // contribute signatures, input by input.
            CMutableTransaction mergedTx(txVariants[0]);

            // Fetch previous transactions (inputs).
            CCoinsView viewDummy;
            // The cache starts on an empty backend, is connected to the chain and mempool for the
            // length of the locked block, and keeps the coins it has looked up after being
            // disconnected. The slow signature work can then go on without the locks.
            CCoinsViewCache view(&viewDummy);
            {
                const CTxMemPool& mempool = EnsureMemPool(request.context);
                LOCK(cs_main);
                // cs_main is taken before mempool.cs, the same order as the LOCK2 in
                // utxoupdatepsbt. Taking the two in different orders in different places could
                // deadlock.
                LOCK(mempool.cs);
                CCoinsViewCache& viewChain = ::ChainstateActive().CoinsTip();
                CCoinsViewMemPool viewMempool(&viewChain, mempool);
                view.SetBackend(viewMempool); // temporarily switch cache backend to db+mempool view

                // Only the inputs of the first transaction are loaded, as it alone determines what
                // the merged result spends. A coin that cannot be found is no error yet; the
                // signing loop below detects it.
                for (const CTxIn& txin : mergedTx.vin) {
                    view.AccessCoin(txin.prevout); // Load entries from viewChain into view; can fail.
                }

                // viewMempool is a local object of this block, so the cache must not be left
                // pointing at it once the block ends. Lookups after this line find what was loaded
                // above, or nothing.
                view.SetBackend(viewDummy); // switch back to avoid locking mempool for too long
            }

            // Signing runs without locks: only the coins copied above are read.
            const CTransaction txConst(mergedTx);
            // Each input is completed on its own. Writing a finished input into mergedTx does not
            // disturb the later ones, because a signature does not cover the scriptSigs or
            // witnesses of other inputs.
            for (unsigned int i = 0; i < mergedTx.vin.size(); i++) {
                CTxIn& txin = mergedTx.vin[i];
                const Coin& coin = view.AccessCoin(txin.prevout);
                // AccessCoin returns an empty coin, which counts as spent, if it finds none. One
                // test therefore covers an unknown output and a spent one, which is why the
                // message names both. A single such input fails the whole command.
                if (coin.IsSpent()) {
                    throw JSONRPCError(RPC_VERIFY_ERROR, "Input not found or already spent");
                }
                SignatureData sigdata;

                // The copies are matched by input position. A copy with 2 inputs adds nothing for
                // i = 2 and is passed over, so that txv.vin is not read past its end. The first
                // transaction is among the copies, so its own signatures take part as well.
                for (const CMutableTransaction& txv : txVariants) {
                    if (txv.vin.size() > i) {
                        sigdata.MergeSignatureData(DataFromTransaction(txv, i, coin.out));
                    }
                }
                // The dummy provider knows no keys, so this step arranges the collected signatures
                // in the form the output script demands and creates none. Its return value is not
                // examined: an input that still lacks signatures is a permitted result, to be
                // completed by a later call.
                ProduceSignature(DUMMY_SIGNING_PROVIDER,
                                 MutableTransactionSignatureCreator(&mergedTx, i, coin.out.nValue, 1),
                                 coin.out.scriptPubKey, sigdata);

                UpdateInput(txin, sigdata);
            }

            return EncodeHexTx(CTransaction(mergedTx));
        },
    };
}

RPCHelpMan signrawtransactionwithkey()
{
    // Signs with just the keys in the request and does not touch a wallet. Keys go into a
    // temporary keystore, the spent outputs come from the chain, the mempool and the optional
    // "prevtxs", and SignTransaction fills the result. Unlike the other command builders in this
    // file it is not static, so code outside can refer to it.
    return RPCHelpMan{
        "signrawtransactionwithkey",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second argument is an array of base58-encoded private\n"
        "keys that will be the only keys used to sign the transaction.\n"
        "The third optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain.\n",
        {
            {"hexstring", RPCArg::Type::STR, RPCArg::Optional::NO, "The transaction hex string"},
            {"privkeys", RPCArg::Type::ARR, RPCArg::Optional::NO, "The base58-encoded private keys for signing",
             {
                 {"privatekey", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, "private key in base58-encoding"},
             }},
            {"prevtxs", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG, "The previous dependent transaction outputs",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                      {"scriptPubKey", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "script key"},
                      {"redeemScript", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, "(required for P2SH) redeem script"},
                      {"witnessScript", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED,
                       "(required for P2WSH or P2SH-P2WSH) witness script"},
                      {"amount", RPCArg::Type::AMOUNT, RPCArg::Optional::OMITTED, "(required for Segwit inputs) the amount spent"},
                  }},
             }},
            {"sighashtype", RPCArg::Type::STR, "ALL",
             "The signature hash type. Must be one of:\n"
             "       \"ALL\"\n"
             "       \"NONE\"\n"
             "       \"SINGLE\"\n"
             "       \"ALL|ANYONECANPAY\"\n"
             "       \"NONE|ANYONECANPAY\"\n"
             "       \"SINGLE|ANYONECANPAY\"\n"},
        },
        SignTransactionResultDescription(),
        RPCExamples{HelpExampleCli("signrawtransactionwithkey", "\"myhex\" \"[\\\"key1\\\",\\\"key2\\\"]\"") +
                    HelpExampleRpc("signrawtransactionwithkey", "\"myhex\", \"[\\\"key1\\\",\\\"key2\\\"]\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Null is allowed in each position here, so that "sighashtype" can be given without
            // "prevtxs". The required arguments are still enforced, because get_str and get_array
            // below fail on null.
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VARR, UniValue::VARR, UniValue::VSTR}, true);

            CMutableTransaction mtx = DecodeSubmittedTx(request.params[0].get_str());

            // The keystore is local to the call, so the keys are not kept by this command once it
            // returns.
            FillableSigningProvider keystore;
            const UniValue& keys = request.params[1].get_array();
            // One unreadable key stops the command before anything is signed. The error text is
            // fixed and does not repeat the argument; a message that quoted it could carry key
            // material into replies and logs.
            for (unsigned int idx = 0; idx < keys.size(); ++idx) {
                const UniValue& k = keys[idx];
                const CKey key = DecodeSecret(k.get_str());
                if (!key.IsValid()) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
                }
                keystore.AddKey(key);
            }

            // The chain and the pool first; "prevtxs" may then override them.
            std::map<COutPoint, Coin> coins;
            for (const CTxIn& txin : mtx.vin) {
                // The subscript creates an empty Coin for the outpoint, and the keys of the map
                // thereby tell FindCoins which outputs are wanted. Two inputs naming the same
                // outpoint share one entry.
                coins[txin.prevout];
            }
            const NodeContext& node = EnsureNodeContext(request.context);
            FindCoins(node, coins);

            // Receives the keystore as well as the coins, because an entry may bring a redeem or
            // witness script along with the output it describes. It has to run before signing,
            // since P2SH and P2WSH inputs cannot be signed without those scripts.
            ParsePrevouts(request.params[2], &keystore, coins);

            UniValue result(UniValue::VOBJ);
            // mtx is signed in place and the outcome is written into `result`, in the layout that
            // SignTransactionResultDescription documents. A null sighashtype is passed on as it
            // is.
            SignTransaction(mtx, &keystore, coins, request.params[3], result);
            return result;
        },
    };
}

// ---------------------------------------------------------------------------
// Broadcasting and acceptance tests

static RPCHelpMan sendrawtransaction()
{
    // Decodes the transaction, works out the absolute fee cap and hands both to
    // BroadcastTransaction, which checks, stores and announces the transaction. Parameter errors
    // surface before the mempool is requested, and a refusal by the node is turned into the
    // matching RPC error.
    return RPCHelpMan{
        "sendrawtransaction",
        "\nSubmit a raw transaction (serialized, hex-encoded) to local node and network.\n"
        "\nNote that the transaction will be sent unconditionally to all peers, so using this\n"
        "for manual rebroadcast may degrade privacy by leaking the transaction's origin, as\n"
        "nodes will normally not rebroadcast non-wallet transactions already in their mempool.\n"
        "\nAlso see createrawtransaction and signrawtransactionwithkey calls.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hex string of the raw transaction"},
            {"maxfeerate", RPCArg::Type::AMOUNT, FormatMoney(DEFAULT_MAX_RAW_TX_FEE_RATE.GetFeePerK()),
             "Reject transactions whose fee rate is higher than the specified value, expressed in " + CURRENCY_UNIT +
                 "/kB.\nSet to 0 to accept any fee rate.\n"},
        },
        RPCResult{RPCResult::Type::STR_HEX, "", "The transaction hash in hex"},
        RPCExamples{"\nCreate a transaction\n" + EXAMPLE_CREATE_TX +
                    "Sign the transaction, and get back the hex\n" +
                    HelpExampleCli("signrawtransactionwithwallet", "\"myhex\"") +
                    "\nSend the transaction (signed hex)\n" + HelpExampleCli("sendrawtransaction", "\"signedhex\"") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("sendrawtransaction", "\"signedhex\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // "maxfeerate" is not tied to one JSON type, as an amount may arrive as a number or as
            // a string; AmountFromValue makes the decision later.
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValueType()});

            const CTransactionRef tx = MakeTransactionRef(DecodeSubmittedTx(request.params[0].get_str()));
            // The cap is an absolute amount computed from this transaction's size, not a rate. 0
            // means that no cap applies.
            const CAmount max_raw_tx_fee = FeeLimit(*tx, MaxFeeRateArg(request.params[1]));

            const NodeContext& node = EnsureNodeContext(request.context);
            CTxMemPool& mempool = EnsureMemPool(request.context);
            std::string err_string;
            // The broadcast is asked to wait for a callback. If this thread held cs_main during
            // that wait, the thread that has to run the callback could be blocked on the same
            // lock, and neither would move on.
            AssertLockNotHeld(cs_main);
            const TransactionError err = BroadcastTransaction(mempool, RelayFunction(node), tx, err_string,
                                                              max_raw_tx_fee, /*relay=*/true, /*wait_callback=*/true);
            // err_string holds the details of a refusal and goes to the caller together with the
            // code. The txid below is reached only after a successful broadcast.
            if (err != TransactionError::OK) {
                throw JSONRPCTransactionError(err, err_string);
            }

            // This is the txid, which does not cover witness data. It is the value that
            // getrawtransaction expects for its first parameter.
            return tx->GetHash().GetHex();
        },
    };
}

static RPCHelpMan testmempoolaccept()
{
    // Runs the mempool's acceptance check without inserting the transaction and then applies the
    // caller's fee cap. A refusal is a normal result with "allowed" false and a reason; errors are
    // thrown only for bad parameters, undecodable hex or a missing mempool.
    return RPCHelpMan{
        "testmempoolaccept",
        "\nReturns result of mempool acceptance tests indicating if raw transaction (serialized, hex-encoded) would "
        "be accepted by mempool.\n"
        "\nThis checks if the transaction violates the consensus or policy rules.\n"
        "\nSee sendrawtransaction call.\n",
        {
            {"rawtxs", RPCArg::Type::ARR, RPCArg::Optional::NO,
             "An array of hex strings of raw transactions.\n"
             "                                        Length must be one for now.",
             {
                 {"rawtx", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, ""},
             }},
            {"maxfeerate", RPCArg::Type::AMOUNT, FormatMoney(DEFAULT_MAX_RAW_TX_FEE_RATE.GetFeePerK()),
             "Reject transactions whose fee rate is higher than the specified value, expressed in " + CURRENCY_UNIT +
                 "/kB\n"},
        },
        RPCResult{RPCResult::Type::ARR,
                  "",
                  "The result of the mempool acceptance test for each raw transaction in the input array.\n"
                  "Length is exactly one for now.",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR_HEX, "txid", "The transaction hash in hex"},
                           {RPCResult::Type::BOOL, "allowed", "If the mempool allows this tx to be inserted"},
                           {RPCResult::Type::NUM, "vsize",
                            "Virtual transaction size as defined in BIP 141. This is different from actual serialized "
                            "size for witness transactions as witness data is discounted (only present when 'allowed' "
                            "is true)"},
                           {RPCResult::Type::OBJ, "fees", "Transaction fees (only present if 'allowed' is true)",
                            {
                                {RPCResult::Type::STR_AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
                            }},
                           {RPCResult::Type::STR, "reject-reason", "Rejection string (only present when 'allowed' is false)"},
                       }},
                  }},
        RPCExamples{"\nCreate a transaction\n" + EXAMPLE_CREATE_TX +
                    "Sign the transaction, and get back the hex\n" +
                    HelpExampleCli("signrawtransactionwithwallet", "\"myhex\"") +
                    "\nTest acceptance of the transaction (signed hex)\n" +
                    HelpExampleCli("testmempoolaccept", "'[\"signedhex\"]'") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("testmempoolaccept", "[\"signedhex\"]")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VARR, UniValueType()});

            // The array form is part of the interface although just one element is accepted: zero
            // and two transactions are both refused. The check also makes the [0] below valid.
            if (request.params[0].get_array().size() != 1) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Array must contain exactly one raw transaction for now");
            }

            const CTransactionRef tx =
                MakeTransactionRef(DecodeSubmittedTx(request.params[0].get_array()[0].get_str()));
            const CFeeRate max_raw_tx_fee_rate = MaxFeeRateArg(request.params[1]);

            CTxMemPool& mempool = EnsureMemPool(request.context);
            // Measured before the test runs, but reported only if the transaction is accepted.
            const int64_t virtual_size = GetVirtualTransactionSize(*tx, 0, 0);
            const CAmount max_raw_tx_fee = FeeLimit(*tx, max_raw_tx_fee_rate);

            UniValue result(UniValue::VARR);
            UniValue result_0(UniValue::VOBJ);
            // Set ahead of the test, so that the txid is present in each of the three outcomes.
            result_0.pushKV("txid", tx->GetHash().GetHex());

            TxValidationState state;
            bool test_accept_res;
            // Filled in by AcceptToMemoryPool. The value is read only when the test succeeded, so
            // the initial 0 never appears as a fee.
            CAmount fee{0};
            {
                LOCK(cs_main);
                // With test_accept set to true the checks run but the mempool is left as it was.
                // The size limits are not bypassed, so the answer reflects what a real submission
                // would meet. The lock is released before the result is built.
                test_accept_res = AcceptToMemoryPool(mempool, state, tx, nullptr /* plTxnReplaced */,
                                                     false /* bypass_limits */, /* test_accept */ true, &fee);
            }
            // The acceptance call is not given the caller's cap, so it is applied afterwards. With
            // a cap of 1000, a fee of 1000 passes and 1001 is refused; with a cap of 0 the
            // comparison is skipped. For a transaction that failed the test itself, the original
            // reason is kept.
            if (test_accept_res && max_raw_tx_fee && fee > max_raw_tx_fee) {
                result_0.pushKV("allowed", false);
                result_0.pushKV("reject-reason", "max-fee-exceeded");
                result.push_back(std::move(result_0));
                // This early answer leaves out "vsize" and "fees", which are documented as present
                // only when "allowed" is true.
                return result;
            }
            result_0.pushKV("allowed", test_accept_res);

            if (test_accept_res) {
                result_0.pushKV("vsize", virtual_size);
                UniValue fees(UniValue::VOBJ);
                fees.pushKV("base", ValueFromAmount(fee));
                result_0.pushKV("fees", fees);
            } else if (state.IsInvalid() && state.GetResult() == TxValidationResult::TX_MISSING_INPUTS) {
                // Missing inputs get a fixed text of their own, separate from the reject reason in
                // the state, so that a caller can recognise a transaction whose parents are
                // unknown here or already spent.
                result_0.pushKV("reject-reason", "missing-inputs");
            } else {
                result_0.pushKV("reject-reason", state.GetRejectReason());
            }

            result.push_back(std::move(result_0));
            return result;
        },
    };
}

// ---------------------------------------------------------------------------
// PSBT

static RPCHelpMan decodepsbt()
{
    // Prints the contents of a PSBT without consulting the chain. Three small lambdas convert the
    // structures that occur in several places, then inputs and outputs are listed in order while
    // their amounts are added up. The fee is reported only if each amount could be established, so
    // its absence is informative. Optional fields that are empty are mostly left out rather than
    // printed empty.
    return RPCHelpMan{
        "decodepsbt",
        "\nReturn a JSON object representing the serialized, base64-encoded partially signed Quorvalenton "
        "transaction.\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "The PSBT base64 string"},
        },
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::OBJ, "tx", "The decoded network-serialized unsigned transaction.",
                 {
                     {RPCResult::Type::ELISION, "", "The layout is the same as the output of decoderawtransaction."},
                 }},
                {RPCResult::Type::OBJ_DYN, "unknown", "The unknown global fields",
                 {
                     {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                 }},
                {RPCResult::Type::ARR, "inputs", "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::OBJ, "non_witness_utxo", /*optional=*/true,
                           "Decoded network transaction for non-witness UTXOs",
                           {
                               {RPCResult::Type::ELISION, "", ""},
                           }},
                          {RPCResult::Type::OBJ, "witness_utxo", /*optional=*/true, "Transaction output for witness UTXOs",
                           {
                               {RPCResult::Type::NUM, "amount", "The value in " + CURRENCY_UNIT},
                               {RPCResult::Type::OBJ, "scriptPubKey", "",
                                {
                                    {RPCResult::Type::STR, "asm", "The asm"},
                                    {RPCResult::Type::STR_HEX, "hex", "The hex"},
                                    {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                                    {RPCResult::Type::STR, "address", " Quorvalenton address if there is one"},
                                }},
                           }},
                          {RPCResult::Type::OBJ_DYN, "partial_signatures", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "pubkey", "The public key and signature that corresponds to it."},
                           }},
                          {RPCResult::Type::STR, "sighash", /*optional=*/true, "The sighash type to be used"},
                          {RPCResult::Type::OBJ, "redeem_script", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "asm", "The asm"},
                               {RPCResult::Type::STR_HEX, "hex", "The hex"},
                               {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                           }},
                          {RPCResult::Type::OBJ, "witness_script", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "asm", "The asm"},
                               {RPCResult::Type::STR_HEX, "hex", "The hex"},
                               {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                           }},
                          {RPCResult::Type::ARR, "bip32_derivs", /*optional=*/true, "",
                           {
                               {RPCResult::Type::OBJ, "pubkey", /*optional=*/true,
                                "The public key with the derivation path as the value.",
                                {
                                    {RPCResult::Type::STR, "master_fingerprint", "The fingerprint of the master key"},
                                    {RPCResult::Type::STR, "path", "The path"},
                                }},
                           }},
                          {RPCResult::Type::OBJ, "final_scriptsig", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "asm", "The asm"},
                               {RPCResult::Type::STR, "hex", "The hex"},
                           }},
                          {RPCResult::Type::ARR, "final_scriptwitness", "",
                           {
                               {RPCResult::Type::STR_HEX, "", "hex-encoded witness data (if any)"},
                           }},
                          {RPCResult::Type::OBJ_DYN, "unknown", "The unknown global fields",
                           {
                               {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                           }},
                      }},
                 }},
                {RPCResult::Type::ARR, "outputs", "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::OBJ, "redeem_script", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "asm", "The asm"},
                               {RPCResult::Type::STR_HEX, "hex", "The hex"},
                               {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                           }},
                          {RPCResult::Type::OBJ, "witness_script", /*optional=*/true, "",
                           {
                               {RPCResult::Type::STR, "asm", "The asm"},
                               {RPCResult::Type::STR_HEX, "hex", "The hex"},
                               {RPCResult::Type::STR, "type", "The type, eg 'pubkeyhash'"},
                           }},
                          {RPCResult::Type::ARR, "bip32_derivs", /*optional=*/true, "",
                           {
                               {RPCResult::Type::OBJ, "", "",
                                {
                                    {RPCResult::Type::STR, "pubkey", "The public key this path corresponds to"},
                                    {RPCResult::Type::STR, "master_fingerprint", "The fingerprint of the master key"},
                                    {RPCResult::Type::STR, "path", "The path"},
                                }},
                           }},
                          {RPCResult::Type::OBJ_DYN, "unknown", "The unknown global fields",
                           {
                               {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                           }},
                      }},
                 }},
                {RPCResult::Type::STR_AMOUNT, "fee", /*optional=*/true,
                 "The transaction fee paid if all UTXOs slots in the PSBT have been filled."},
            }},
        RPCExamples{HelpExampleCli("decodepsbt", "\"psbt\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR});

            const PartiallySignedTransaction psbtx = DecodePSBTArg(request.params[0].get_str());

            UniValue result(UniValue::VOBJ);

            UniValue tx_univ(UniValue::VOBJ);
            // The null block hash and `false` match the call in decoderawtransaction, whose layout
            // the help text refers to for this field.
            TxToUniv(CTransaction(*psbtx.tx), uint256(), tx_univ, false);
            result.pushKV("tx", tx_univ);

            // Keys and values are arbitrary bytes that this code does not interpret, hence hex for
            // both. The map's keys are unique, so no JSON key occurs twice.
            const auto unknown_to_json = [](const std::map<std::vector<unsigned char>, std::vector<unsigned char>>& m) {
                UniValue unknowns(UniValue::VOBJ);
                for (const auto& [key, value] : m) unknowns.pushKV(HexStr(key), HexStr(value));
                return unknowns;
            };
            // An array of objects with the public key inside each, not an object keyed by public
            // key. Inputs and outputs both use it, so a change to the layout affects both.
            const auto keypaths_to_json = [](const std::map<CPubKey, KeyOriginInfo>& m) {
                UniValue keypaths(UniValue::VARR);
                for (const auto& [pubkey, origin] : m) {
                    UniValue keypath(UniValue::VOBJ);
                    keypath.pushKV("pubkey", HexStr(pubkey));
                    // The fingerprint is four bytes and is read as a big-endian number, so the
                    // printed text keeps the byte order: bytes 01 02 03 04 give "01020304". The
                    // width of 8 preserves leading zeros; without it this example would lose its
                    // first digit.
                    keypath.pushKV("master_fingerprint", strprintf("%08x", ReadBE32(origin.fingerprint)));
                    keypath.pushKV("path", WriteHDKeypath(origin.path));
                    keypaths.push_back(keypath);
                }
                return keypaths;
            };
            // Redeem and witness scripts are the inner scripts, not outputs, so no address is
            // printed for them. The scriptPubKey of a witness UTXO is converted separately with
            // include_address set to true.
            const auto script_to_json = [](const CScript& script) {
                UniValue r(UniValue::VOBJ);
                ScriptToUniv(script, r, /*include_address=*/false);
                return r;
            };

            // The global field is written even if it is empty, while the "unknown" field of an
            // input or output appears only if it has entries.
            result.pushKV("unknown", unknown_to_json(psbtx.unknown));

            // The fee needs every input's amount, each and their sums in range.
            CAmount total_in = 0;
            // Starts as true and is cleared by the first amount that is missing or out of range,
            // on the input or on the output side. It is not set back, so one bad entry is enough
            // to suppress the fee.
            bool have_all_utxos = true;
            UniValue inputs(UniValue::VARR);
            // The index also selects psbtx.tx->vin[i] below, so the PSBT must have one map for
            // each transaction input.
            for (unsigned int i = 0; i < psbtx.inputs.size(); ++i) {
                const PSBTInput& input = psbtx.inputs[i];
                UniValue in(UniValue::VOBJ);
                // Declared inside the loop so that each input starts without an amount. Otherwise
                // an input lacking a UTXO would be counted with the amount of the one before it.
                std::optional<CAmount> amount;

                if (!input.witness_utxo.IsNull()) {
                    const CTxOut& txout = input.witness_utxo;
                    UniValue out(UniValue::VOBJ);
                    out.pushKV("amount", ValueFromAmount(txout.nValue));
                    UniValue o(UniValue::VOBJ);
                    ScriptToUniv(txout.scriptPubKey, o, /*include_address=*/true);
                    out.pushKV("scriptPubKey", o);
                    in.pushKV("witness_utxo", out);
                    // Provisional: if the input also carries the full previous transaction, the
                    // block below replaces this amount with the one found there, or removes it.
                    amount = txout.nValue;
                }
                // Both kinds of UTXO can be present in one input, and then both are printed. This
                // is why it is not an else branch.
                if (input.non_witness_utxo) {
                    UniValue non_wit(UniValue::VOBJ);
                    TxToUniv(*input.non_witness_utxo, uint256(), non_wit, false);
                    in.pushKV("non_witness_utxo", non_wit);
                    // The named output counts, not the witness UTXO; a number
                    // past the outputs leaves the input without an amount.
                    const uint32_t n = psbtx.tx->vin[i].prevout.n;
                    if (n < input.non_witness_utxo->vout.size()) {
                        amount = input.non_witness_utxo->vout[n].nValue;
                    } else {
                        amount.reset();
                    }
                }
                // Tested before adding: two amounts near MAX_MONEY overflow.
                if (amount && MoneyRange(*amount) && *amount <= MAX_MONEY - total_in) {
                    // total_in starts at 0 and remains between 0 and MAX_MONEY because of the test
                    // above. If it stands at MAX_MONEY - 5, an amount of 5 is still added, while 6
                    // is refused and the fee is dropped.
                    total_in += *amount;
                } else {
                    // Reached if the input has no UTXO, if its amount is out of range, or if the
                    // sum would exceed MAX_MONEY. The input is still listed with its other fields;
                    // only the fee is affected.
                    have_all_utxos = false;
                }

                if (!input.partial_sigs.empty()) {
                    UniValue partial_sigs(UniValue::VOBJ);
                    // Each map value is a pair of the public key and the signature. The JSON uses
                    // the full public key as its key, not the map's own key.
                    for (const auto& sig : input.partial_sigs) {
                        partial_sigs.pushKV(HexStr(sig.second.first), HexStr(sig.second.second));
                    }
                    in.pushKV("partial_signatures", partial_sigs);
                }
                // Zero means that no sighash type was set, in which case the field is omitted
                // rather than shown with a default.
                if (input.sighash_type > 0) {
                    in.pushKV("sighash", SighashToStr(static_cast<unsigned char>(input.sighash_type)));
                }
                if (!input.redeem_script.empty()) in.pushKV("redeem_script", script_to_json(input.redeem_script));
                if (!input.witness_script.empty()) in.pushKV("witness_script", script_to_json(input.witness_script));
                if (!input.hd_keypaths.empty()) in.pushKV("bip32_derivs", keypaths_to_json(input.hd_keypaths));
                if (!input.final_script_sig.empty()) {
                    UniValue scriptsig(UniValue::VOBJ);
                    scriptsig.pushKV("asm", ScriptToAsmStr(input.final_script_sig, true));
                    scriptsig.pushKV("hex", HexStr(input.final_script_sig));
                    in.pushKV("final_scriptSig", scriptsig);
                }
                if (!input.final_script_witness.IsNull()) {
                    UniValue txinwitness(UniValue::VARR);
                    // One string for each stack item, in stack order. The order is significant
                    // when the witness is evaluated, so it must be kept.
                    for (const auto& item : input.final_script_witness.stack) {
                        txinwitness.push_back(HexStr(item));
                    }
                    in.pushKV("final_scriptwitness", txinwitness);
                }
                if (!input.unknown.empty()) in.pushKV("unknown", unknown_to_json(input.unknown));

                inputs.push_back(in);
            }
            result.pushKV("inputs", inputs);

            // The outputs get the same bounded sum as the inputs and stay between 0 and MAX_MONEY
            // for the same reason.
            CAmount output_value = 0;
            UniValue outputs(UniValue::VARR);
            for (unsigned int i = 0; i < psbtx.outputs.size(); ++i) {
                const PSBTOutput& output = psbtx.outputs[i];
                UniValue out(UniValue::VOBJ);
                if (!output.redeem_script.empty()) out.pushKV("redeem_script", script_to_json(output.redeem_script));
                if (!output.witness_script.empty()) out.pushKV("witness_script", script_to_json(output.witness_script));
                if (!output.hd_keypaths.empty()) out.pushKV("bip32_derivs", keypaths_to_json(output.hd_keypaths));
                if (!output.unknown.empty()) out.pushKV("unknown", unknown_to_json(output.unknown));
                outputs.push_back(out);

                // The output maps hold no amounts, so the value comes from the transaction output
                // with the same index. This needs one map for each output, as on the input side.
                const CAmount value = psbtx.tx->vout[i].nValue;
                if (MoneyRange(value) && value <= MAX_MONEY - output_value) {
                    output_value += value;
                } else {
                    // The flag's name speaks of UTXOs, but it is also cleared for an output value
                    // that cannot be summed: a fee computed from part of the outputs would be too
                    // high.
                    have_all_utxos = false;
                }
            }
            result.pushKV("outputs", outputs);
            // Both sums lie between 0 and MAX_MONEY, so the subtraction cannot overflow. Inputs of
            // 100000 and outputs of 90000 give a fee of 10000. The difference is printed as it is,
            // so a PSBT whose outputs exceed its inputs shows a negative fee.
            if (have_all_utxos) {
                result.pushKV("fee", ValueFromAmount(total_in - output_value));
            }

            return result;
        },
    };
}

static RPCHelpMan combinepsbt()
{
    // Merges PSBTs that describe the same transaction but were worked on by different signers. For
    // PSBTs of different transactions the command is joinpsbts. Decoding and encoding are done
    // here, and the merging itself by CombinePSBTs.
    return RPCHelpMan{
        "combinepsbt",
        "\nCombine multiple partially signed Quorvalenton transactions into one transaction.\n"
        "Implements the Combiner role.\n",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Optional::NO, "The base64 strings of partially signed transactions",
             {
                 {"psbt", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "A base64 string of a PSBT"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction"},
        RPCExamples{HelpExampleCli("combinepsbt", "'[\"mybase64_1\", \"mybase64_2\", \"mybase64_3\"]'")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VARR}, true);

            std::vector<PartiallySignedTransaction> psbtxs;
            const UniValue& txs = request.params[0].get_array();
            // An empty list has no transaction to start the merge from, so it is refused here and
            // CombinePSBTs gets at least one PSBT. A single PSBT is allowed.
            if (txs.empty()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Parameter 'txs' cannot be empty");
            }
            for (unsigned int i = 0; i < txs.size(); ++i) {
                // A PSBT that does not decode ends the whole command; it is not skipped, so a
                // result never lacks one of the given contributions unnoticed.
                psbtxs.push_back(DecodePSBTArg(txs[i].get_str()));
            }

            PartiallySignedTransaction merged_psbt;
            // merged_psbt is meaningful only if this returns OK, so the error test has to come
            // before it is encoded.
            const TransactionError error = CombinePSBTs(merged_psbt, psbtxs);
            if (error != TransactionError::OK) {
                throw JSONRPCTransactionError(error);
            }
            return EncodePSBT(merged_psbt);
        },
    };
}

static RPCHelpMan finalizepsbt()
{
    // Completes the inputs that have enough signatures and then answers with the network
    // transaction or with the updated PSBT. An incomplete PSBT is not an error: it comes back with
    // "complete" false, ready for further signatures.
    return RPCHelpMan{
        "finalizepsbt",
        "Finalize the inputs of a PSBT. If the transaction is fully signed, it will produce a\n"
        "network serialized transaction which can be broadcast with sendrawtransaction. Otherwise a PSBT will be\n"
        "created which has the final_scriptSig and final_scriptWitness fields filled for inputs that are complete.\n"
        "Implements the Finalizer and Extractor roles.\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "A base64 string of a PSBT"},
            {"extract", RPCArg::Type::BOOL, "true",
             "If true and the transaction is complete,\n"
             "                             extract and return the complete transaction in normal network "
             "serialization instead of the PSBT."},
        },
        RPCResult{RPCResult::Type::OBJ,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR, "psbt", "The base64-encoded partially signed transaction if not extracted"},
                      {RPCResult::Type::STR_HEX, "hex", "The hex-encoded network transaction if extracted"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                  }},
        RPCExamples{HelpExampleCli("finalizepsbt", "\"psbt\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VBOOL}, true);

            PartiallySignedTransaction psbtx = DecodePSBTArg(request.params[0].get_str());

            // Extraction is the default, so null has to give true. The order of the two operands
            // also keeps get_bool away from a null value, on which it would fail.
            const bool extract = request.params[1].isNull() || request.params[1].get_bool();

            CMutableTransaction mtx;
            // Changes psbtx as well as filling mtx, which is why psbtx is not const: the inputs
            // that could be finalized are finalized even if others are not. mtx may be used only
            // if the result is true.
            const bool complete = FinalizeAndExtractPSBT(psbtx, mtx);

            UniValue result(UniValue::VOBJ);
            // Complete with extract true gives "hex". The other three combinations give "psbt",
            // among them a complete PSBT that the caller asked to keep. "complete" is reported
            // apart from this, so the caller does not have to infer it from the key that is
            // present.
            if (complete && extract) {
                CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
                ssTx << mtx;
                result.pushKV("hex", HexStr(MakeUCharSpan(ssTx)));
            } else {
                result.pushKV("psbt", EncodePSBT(psbtx));
            }
            result.pushKV("complete", complete);

            return result;
        },
    };
}

static RPCHelpMan utxoupdatepsbt()
{
    // Adds what a signer needs to know without signing anything. Descriptors are expanded into a
    // provider, the spent coins are fetched from the chain and mempool, and each input that has no
    // UTXO yet is filled in; the outputs then get their scripts and key origins. Inputs for which
    // nothing is found are left without a UTXO and do not cause an error.
    return RPCHelpMan{
        "utxoupdatepsbt",
        "\nUpdates all segwit inputs and outputs in a PSBT with data from output descriptors, the UTXO set or the "
        "mempool.\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "A base64 string of a PSBT"},
            {"descriptors", RPCArg::Type::ARR, RPCArg::Optional::OMITTED_NAMED_ARG, "An array of either strings or objects",
             {
                 {"", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "An output descriptor"},
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "An object with an output descriptor and extra information",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Optional::NO, "An output descriptor"},
                      {"range", RPCArg::Type::RANGE, "1000",
                       "Up to what index HD chains should be explored (either end or [begin,end])"},
                  }},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction with inputs updated"},
        RPCExamples{HelpExampleCli("utxoupdatepsbt", "\"psbt\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VARR}, true);

            PartiallySignedTransaction psbtx = DecodePSBTArg(request.params[0].get_str());

            // Descriptors supply scripts and key origins, never private keys.
            FlatSigningProvider provider;
            if (!request.params[1].isNull()) {
                const UniValue& descs = request.params[1].get_array();
                for (size_t i = 0; i < descs.size(); ++i) {
                    // Called for its effect on `provider`, which collects the scripts, keys and
                    // origins of all the descriptors. The scripts it returns are not needed here.
                    EvalDescriptorStringOrObject(descs[i], provider);
                }
            }
            // Hiding the secrets keeps the SignPSBTInput call below from making signatures even if
            // a descriptor contained private keys, while the key origins stay visible so that
            // derivation paths can be filled in. The wrapper refers to `provider`, which must
            // therefore outlive it.
            const HidingSigningProvider public_provider(&provider, /*hide_secret=*/true, /*hide_origin=*/false);

            // Fetch previous transactions (inputs):
            CCoinsView viewDummy;
            // The same technique as in combinerawtransaction: the coins are copied into this cache
            // while both locks are held, and the rest of the work reads only the cache.
            CCoinsViewCache view(&viewDummy);
            {
                const CTxMemPool& mempool = EnsureMemPool(request.context);
                LOCK2(cs_main, mempool.cs);
                CCoinsViewCache& viewChain = ::ChainstateActive().CoinsTip();
                CCoinsViewMemPool viewMempool(&viewChain, mempool);
                view.SetBackend(viewMempool); // temporarily switch cache backend to db+mempool view

                for (const CTxIn& txin : psbtx.tx->vin) {
                    view.AccessCoin(txin.prevout); // Load entries from viewChain into view; can fail.
                }

                view.SetBackend(viewDummy); // switch back to avoid locking mempool for too long
            }

            // Fill the inputs
            for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
                // `at` checks the index, so a PSBT with fewer input maps than transaction inputs
                // would end in an exception and not in a stray memory access.
                PSBTInput& input = psbtx.inputs.at(i);

                // A UTXO already in the PSBT is kept, never replaced by what this node knows. Such
                // an input is skipped altogether, so it gets no descriptor data from this command
                // either.
                if (input.non_witness_utxo || !input.witness_utxo.IsNull()) {
                    continue;
                }

                // If the coin was not found this is an empty coin with an empty script. That does
                // not count as a segwit output, so no UTXO is stored for the input.
                const Coin& coin = view.AccessCoin(psbtx.tx->vin[i].prevout);

                // The provider is needed because a P2SH output does not reveal whether it wraps a
                // witness program; that can be told only from the redeem script. Only segwit
                // inputs get a UTXO here: for others the PSBT needs the whole previous
                // transaction, which the coin does not contain.
                if (IsSegWitOutput(provider, coin.out.scriptPubKey)) {
                    input.witness_utxo = coin.out;
                }

                // Update script/keypath information using descriptor data.
                // Note that SignPSBTInput does a lot more than just
                // constructing ECDSA signatures; we don't actually care about
                // those here, in fact.
                SignPSBTInput(public_provider, psbtx, i, /*sighash=*/1);
            }

            // Update script/keypath information using descriptor data.
            for (unsigned int i = 0; i < psbtx.tx->vout.size(); ++i) {
                // Gives the outputs the same scripts and key origins as the inputs, so that a
                // signer can recognise change that returns to its own keys. It uses the provider
                // that hides secrets too.
                UpdatePSBTOutput(public_provider, psbtx, i);
            }

            return EncodePSBT(psbtx);
        },
    };
}

static RPCHelpMan joinpsbts()
{
    // Joins PSBTs of different transactions into one larger transaction. It decodes them while
    // choosing a common version and lock time, adds all inputs and outputs to one PSBT, and then
    // rebuilds that PSBT in random order. An outpoint that occurs twice stops the command.
    return RPCHelpMan{
        "joinpsbts",
        "\nJoins multiple distinct PSBTs with different inputs and outputs into one PSBT with inputs and outputs "
        "from all of the PSBTs\n"
        "No input in any of the PSBTs can be in more than one of the PSBTs.\n",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Optional::NO, "The base64 strings of partially signed transactions",
             {
                 {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "A base64 string of a PSBT"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction"},
        RPCExamples{HelpExampleCli("joinpsbts", "\"psbt\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VARR}, true);

            std::vector<PartiallySignedTransaction> psbtxs;
            const UniValue& txs = request.params[0].get_array();

            // One PSBT leaves nothing to join, so both 0 and 1 are refused.
            if (txs.size() <= 1) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "At least two PSBTs are required to join PSBTs.");
            }

            // A floor for the result: versions 1 and 2 give 2, and two transactions of version 0
            // give 1. The comparison is unsigned, so a negative nVersion such as -1 counts as
            // 0xffffffff and wins over the others.
            uint32_t best_version = 1;
            // Starts at the largest 32-bit value, so the first transaction always replaces or
            // equals it. Lock times of 500 and 300 give 300; one transaction with lock time 0
            // makes the result 0.
            uint32_t best_locktime = 0xffffffff;
            for (unsigned int i = 0; i < txs.size(); ++i) {
                PartiallySignedTransaction psbtx = DecodePSBTArg(txs[i].get_str());
                // Choose the highest version number
                if (static_cast<uint32_t>(psbtx.tx->nVersion) > best_version) {
                    best_version = static_cast<uint32_t>(psbtx.tx->nVersion);
                }
                // Choose the lowest lock time
                if (psbtx.tx->nLockTime < best_locktime) {
                    best_locktime = psbtx.tx->nLockTime;
                }
                // Moved only after the version and the lock time have been read, since psbtx must
                // not be read afterwards.
                psbtxs.push_back(std::move(psbtx));
            }

            // Create a blank psbt where everything will be added
            PartiallySignedTransaction merged_psbt;
            // The transaction inside a PSBT is optional and empty in a new object, so it has to be
            // created before the fields below can be set and before AddInput and AddOutput can
            // extend it.
            merged_psbt.tx = CMutableTransaction();
            merged_psbt.tx->nVersion = static_cast<int32_t>(best_version);
            merged_psbt.tx->nLockTime = best_locktime;

            // Two inputs spending one outpoint can never both be valid, whatever
            // their sequence numbers: refuse every second spend.
            std::set<COutPoint> spent;
            for (auto& psbt : psbtxs) {
                for (unsigned int i = 0; i < psbt.tx->vin.size(); ++i) {
                    const COutPoint& prevout = psbt.tx->vin[i].prevout;
                    // The set is tried first, and AddInput does not run if the outpoint is already
                    // there. The set spans the whole outer loop, so a repetition inside one PSBT
                    // is refused just like one between two PSBTs. If AddInput itself declines the
                    // input, the caller gets the same error.
                    if (!spent.insert(prevout).second || !merged_psbt.AddInput(psbt.tx->vin[i], psbt.inputs[i])) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER,
                                           strprintf("Input %s:%d exists in multiple PSBTs", prevout.hash.ToString(),
                                                     prevout.n));
                    }
                }
                for (unsigned int i = 0; i < psbt.tx->vout.size(); ++i) {
                    // Outputs are added without a test for repetition: two equal outputs are two
                    // separate payments, and both must remain.
                    merged_psbt.AddOutput(psbt.tx->vout[i], psbt.outputs[i]);
                }
                // insert does not overwrite. If two PSBTs have the same unknown global key, the
                // value from the one given earlier is kept.
                merged_psbt.unknown.insert(psbt.unknown.begin(), psbt.unknown.end());
            }

            // Generate list of shuffled indices for shuffling inputs and outputs of the merged PSBT
            std::vector<int> input_indices(merged_psbt.inputs.size());
            std::iota(input_indices.begin(), input_indices.end(), 0);
            std::vector<int> output_indices(merged_psbt.outputs.size());
            std::iota(output_indices.begin(), output_indices.end(), 0);

            // Shuffle input and output indices lists
            Shuffle(input_indices.begin(), input_indices.end(), FastRandomContext());
            // Inputs and outputs get separate shuffles. Left in the order of joining, or moved by
            // one common pattern, they would show which inputs and outputs came from the same
            // PSBT.
            Shuffle(output_indices.begin(), output_indices.end(), FastRandomContext());

            // Built from scratch in the new order. Version, lock time and unknown fields have to
            // be copied by hand, as AddInput and AddOutput carry only their own entries over.
            PartiallySignedTransaction shuffled_psbt;
            shuffled_psbt.tx = CMutableTransaction();
            shuffled_psbt.tx->nVersion = merged_psbt.tx->nVersion;
            shuffled_psbt.tx->nLockTime = merged_psbt.tx->nLockTime;
            for (int i : input_indices) {
                // The result of AddInput is not tested this time: these inputs have already been
                // proven distinct by the loop above.
                shuffled_psbt.AddInput(merged_psbt.tx->vin[i], merged_psbt.inputs[i]);
            }
            for (int i : output_indices) {
                shuffled_psbt.AddOutput(merged_psbt.tx->vout[i], merged_psbt.outputs[i]);
            }
            shuffled_psbt.unknown.insert(merged_psbt.unknown.begin(), merged_psbt.unknown.end());

            return EncodePSBT(shuffled_psbt);
        },
    };
}

static RPCHelpMan analyzepsbt()
{
    // Translates the result of AnalyzePSBT into JSON and adds no judgement of its own. A key that
    // is absent from the answer means that the analysis had nothing to report for it.
    return RPCHelpMan{
        "analyzepsbt",
        "\nAnalyzes and provides information about the current status of a PSBT and its inputs\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Optional::NO, "A base64 string of a PSBT"},
        },
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::ARR, "inputs", "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::BOOL, "has_utxo", "Whether a UTXO is provided"},
                          {RPCResult::Type::BOOL, "is_final", "Whether the input is finalized"},
                          {RPCResult::Type::OBJ, "missing", /*optional=*/true,
                           "Things that are missing that are required to complete this input",
                           {
                               {RPCResult::Type::ARR, "pubkeys", /*optional=*/true, "",
                                {
                                    {RPCResult::Type::STR_HEX, "keyid",
                                     "Public key ID, hash160 of the public key, of a public key whose BIP 32 derivation "
                                     "path is missing"},
                                }},
                               {RPCResult::Type::ARR, "signatures", /*optional=*/true, "",
                                {
                                    {RPCResult::Type::STR_HEX, "keyid",
                                     "Public key ID, hash160 of the public key, of a public key whose signature is "
                                     "missing"},
                                }},
                               {RPCResult::Type::STR_HEX, "redeemscript", /*optional=*/true,
                                "Hash160 of the redeemScript that is missing"},
                               {RPCResult::Type::STR_HEX, "witnessscript", /*optional=*/true,
                                "SHA256 of the witnessScript that is missing"},
                           }},
                          {RPCResult::Type::STR, "next", /*optional=*/true,
                           "Role of the next person that this input needs to go to"},
                      }},
                 }},
                {RPCResult::Type::NUM, "estimated_vsize", /*optional=*/true,
                 "Estimated vsize of the final signed transaction"},
                {RPCResult::Type::STR_AMOUNT, "estimated_feerate", /*optional=*/true,
                 "Estimated feerate of the final signed transaction in " + CURRENCY_UNIT +
                     "/kB. Shown only if all UTXO slots in the PSBT have been filled"},
                {RPCResult::Type::STR_AMOUNT, "fee", /*optional=*/true,
                 "The transaction fee paid. Shown only if all UTXO slots in the PSBT have been filled"},
                {RPCResult::Type::STR, "next", "Role of the next person that this psbt needs to go to"},
                {RPCResult::Type::STR, "error", /*optional=*/true, "Error message (if there is one)"},
            }},
        RPCExamples{HelpExampleCli("analyzepsbt", "\"psbt\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            RPCTypeCheck(request.params, {UniValue::VSTR});

            const PartiallySignedTransaction psbtx = DecodePSBTArg(request.params[0].get_str());
            const PSBTAnalysis psbta = AnalyzePSBT(psbtx);

            UniValue result(UniValue::VOBJ);
            UniValue inputs_result(UniValue::VARR);
            for (const auto& input : psbta.inputs) {
                UniValue input_univ(UniValue::VOBJ);
                // Collected apart from the input's object, so that "missing" can be left out
                // entirely if none of its four possible entries turns up.
                UniValue missing(UniValue::VOBJ);

                input_univ.pushKV("has_utxo", input.has_utxo);
                input_univ.pushKV("is_final", input.is_final);
                input_univ.pushKV("next", PSBTRoleName(input.next));

                if (!input.missing_pubkeys.empty()) {
                    UniValue missing_pubkeys_univ(UniValue::VARR);
                    for (const CKeyID& pubkey : input.missing_pubkeys) {
                        // HexStr prints the bytes in the order they are stored, so the text can be
                        // compared directly with the hash160 of a public key. GetHex would print
                        // them reversed, as is usual for txids.
                        missing_pubkeys_univ.push_back(HexStr(pubkey));
                    }
                    missing.pushKV("pubkeys", missing_pubkeys_univ);
                }
                // A null hash is the sign that no redeem script is missing; the witness script
                // below follows the same rule. Printing it without the test would report a hash of
                // zeros as missing.
                if (!input.missing_redeem_script.IsNull()) {
                    missing.pushKV("redeemscript", HexStr(input.missing_redeem_script));
                }
                if (!input.missing_witness_script.IsNull()) {
                    missing.pushKV("witnessscript", HexStr(input.missing_witness_script));
                }
                if (!input.missing_sigs.empty()) {
                    UniValue missing_sigs_univ(UniValue::VARR);
                    for (const CKeyID& pubkey : input.missing_sigs) {
                        missing_sigs_univ.push_back(HexStr(pubkey));
                    }
                    missing.pushKV("signatures", missing_sigs_univ);
                }
                if (!missing.getKeys().empty()) {
                    input_univ.pushKV("missing", missing);
                }
                inputs_result.push_back(input_univ);
            }
            // Left out if the analysis returned no inputs, so a caller must not rely on the key
            // being present.
            if (!inputs_result.empty()) result.pushKV("inputs", inputs_result);

            // This value and the two after it are optional in the analysis. Testing them against
            // boost::none before dereferencing is required, and it also keeps an unknown estimate
            // from being shown as 0.
            if (psbta.estimated_vsize != boost::none) {
                result.pushKV("estimated_vsize", static_cast<int>(*psbta.estimated_vsize));
            }
            if (psbta.estimated_feerate != boost::none) {
                result.pushKV("estimated_feerate", ValueFromAmount(psbta.estimated_feerate->GetFeePerK()));
            }
            if (psbta.fee != boost::none) {
                result.pushKV("fee", ValueFromAmount(*psbta.fee));
            }
            // Unlike the optional fields around it, the next role is written for each PSBT,
            // including one for which an error is reported.
            result.pushKV("next", PSBTRoleName(psbta.next));
            if (!psbta.error.empty()) {
                result.pushKV("error", psbta.error);
            }

            return result;
        },
    };
}

// ---------------------------------------------------------------------------
// Merkle proofs

static RPCHelpMan gettxoutproof()
{
    // Finds the block that holds the transactions, checks that it holds all of them, and
    // serializes a partial Merkle tree for them. The block comes from one of three sources, in
    // this order: the hash given by the caller, an unspent output of one of the transactions, or
    // the transaction index. All requested transactions must be in the same block, because a proof
    // covers one block.
    return RPCHelpMan{
        "gettxoutproof",
        "\nReturns a hex-encoded proof that \"txid\" was included in a block.\n"
        "\nNOTE: By default this function only works sometimes. This is when there is an\n"
        "unspent output in the utxo for this transaction. To make it always work,\n"
        "you need to maintain a transaction index, using the -txindex command line option or\n"
        "specify the block in which the transaction is included manually (by blockhash).\n",
        {
            {"txids", RPCArg::Type::ARR, RPCArg::Optional::NO, "The txids to filter",
             {
                 {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED, "A transaction hash"},
             }},
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Optional::OMITTED_NAMED_ARG,
             "If specified, looks for txid in the block with this hash"},
        },
        RPCResult{RPCResult::Type::STR, "data", "A string that is a serialized, hex-encoded data for the proof."},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // A set, because CMerkleBlock takes one and because its size is later compared with
            // the number of transactions found in the block.
            std::set<uint256> setTxids;
            uint256 oneTxid;
            const UniValue txids = request.params[0].get_array();
            for (unsigned int idx = 0; idx < txids.size(); idx++) {
                const UniValue& txid = txids[idx];
                const uint256 hash(ParseHashV(txid, "txid"));
                // The set would absorb a repeated txid without notice, so it is tested for
                // explicitly and reported as a mistake of the caller.
                if (setTxids.count(hash)) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER,
                                       std::string("Invalid parameter, duplicated txid: ") + txid.get_str());
                }
                setTxids.insert(hash);
                // Holds the last txid of the list when the loop ends. It is used only for the
                // index lookup, where one is enough: if the others are not in the same block, the
                // count below refuses the request.
                oneTxid = hash;
            }

            // Still null after the two branches below if the caller gave no block and no unspent
            // output was found. That is the condition for falling back to the index.
            const CBlockIndex* pblockindex = nullptr;
            uint256 hashBlock;
            if (!request.params[1].isNull()) {
                LOCK(cs_main);
                hashBlock = ParseHashV(request.params[1], "blockhash");
                pblockindex = LookupBlockIndex(hashBlock);
                if (!pblockindex) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
            } else {
                // Separate locks in the two branches, both released before the index wait. One
                // lock around the whole function would be held during that wait.
                LOCK(cs_main);

                // Loop through txids and try to find which block they're in.
                // Exit loop once a block is found.
                for (const auto& tx : setTxids) {
                    // Searches the coin set for an output of this transaction that is still
                    // unspent. If all of them have been spent nothing is found here, although the
                    // transaction is in the chain; this is the limit that the help text describes.
                    const Coin& coin = AccessByTxid(::ChainstateActive().CoinsTip(), tx);
                    if (!coin.IsSpent()) {
                        // The coin set describes the active chain, so the height stored in the
                        // coin is enough to identify the block. cs_main keeps the chain from
                        // changing between the two lookups.
                        pblockindex = ::ChainActive()[coin.nHeight];
                        break;
                    }
                }
            }

            // Allow txindex to catch up if we need to query it and before we
            // acquire cs_main.
            if (g_txindex && !pblockindex) {
                g_txindex->BlockUntilSyncedToCurrentChain();
            }

            // Taken again after the wait and held to the end of the call, so the lookups of the
            // block index and the reading of the block see one consistent chain state.
            LOCK(cs_main);

            if (pblockindex == nullptr) {
                // No mempool is passed: a transaction that is waiting there is in no block, so no
                // proof could be made for it.
                const CTransactionRef tx = GetTransaction(/*block_index=*/nullptr, /*mempool=*/nullptr, oneTxid,
                                                          Params().GetConsensus(), hashBlock);
                // Both conditions mean that no containing block is known. hashBlock is an output
                // of the call above and is needed for the next lookup.
                if (!tx || hashBlock.IsNull()) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not yet in block");
                }
                pblockindex = LookupBlockIndex(hashBlock);
                if (!pblockindex) {
                    // The index named a block that the block index does not know. The caller
                    // cannot cause that with a wrong argument, hence RPC_INTERNAL_ERROR.
                    throw JSONRPCError(RPC_INTERNAL_ERROR, "Transaction index corrupt");
                }
            }

            CBlock block;
            // The proof needs the ids of all transactions in the block, not just the requested
            // ones, so the whole block has to be on disk. If it cannot be read, the command fails
            // here.
            if (!ReadBlockFromDisk(block, pblockindex, Params().GetConsensus())) {
                throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
            }

            unsigned int ntxFound = 0;
            for (const auto& tx : block.vtx) {
                if (setTxids.count(tx->GetHash())) {
                    ntxFound++;
                }
            }
            // Counts requested transactions among those of the block. With three requested and two
            // in the block, 2 differs from 3 and the call fails; a proof that silently covered
            // only two would mislead the caller.
            if (ntxFound != setTxids.size()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                   "Not all transactions found in specified or retrieved block");
            }

            // The version flags leave out witness and extension-block data. verifytxoutproof
            // builds its stream with the same flags, and the two have to match or the proof could
            // not be read back.
            CDataStream ssMB(SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
            const CMerkleBlock mb(block, setTxids);
            ssMB << mb;
            return HexStr(MakeUCharSpan(ssMB));
        },
    };
}

static RPCHelpMan verifytxoutproof()
{
    // Reads a proof and returns the txids it commits to. Two kinds of failure are kept apart: a
    // proof that does not fit its own header or the size of the block gives an empty array, while
    // a block that is not in the active chain raises an error. A caller must therefore check for
    // an empty result as well.
    return RPCHelpMan{
        "verifytxoutproof",
        "\nVerifies that a proof points to a transaction in a block, returning the transaction it commits to\n"
        "and throwing an RPC error if the block is not in our best chain\n",
        {
            {"proof", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hex-encoded proof generated by gettxoutproof"},
        },
        RPCResult{RPCResult::Type::ARR,
                  "",
                  "",
                  {
                      {RPCResult::Type::STR_HEX, "txid",
                       "The txid(s) which the proof commits to, or empty array if the proof can not be validated."},
                  }},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CDataStream ssMB(ParseHexV(request.params[0], "proof"), SER_NETWORK,
                             PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
            CMerkleBlock merkleBlock;
            // Throws if the data is too short or malformed, so what follows works on a completely
            // read object. Having been read does not make the proof valid; that is tested next.
            ssMB >> merkleBlock;

            UniValue res(UniValue::VARR);

            // Both vectors are filled by ExtractMatches: the matched txids and their positions in
            // the block. Only the txids go into the answer.
            std::vector<uint256> vMatch;
            std::vector<unsigned int> vIndex;
            // Recomputes the Merkle root from the hashes in the proof and compares it with the
            // root in the header that came along. The matches may be used only if the two agree.
            // This shows that the proof is consistent in itself; whether the header belongs to the
            // chain is tested below.
            if (merkleBlock.txn.ExtractMatches(vMatch, vIndex) != merkleBlock.header.hashMerkleRoot) return res;

            LOCK(cs_main);

            const CBlockIndex* pindex = LookupBlockIndex(merkleBlock.header.GetHash());
            // An nTx of 0 means that the number of transactions in this block is not known, so the
            // comparison below would have nothing to go by. A stale block is refused like an
            // unknown one.
            if (!pindex || !::ChainActive().Contains(pindex) || pindex->nTx == 0) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
            }

            // Check if proof is valid, only add results if so
            if (pindex->nTx == merkleBlock.txn.GetNumTransactions()) {
                // The number of transactions fixes the shape of the Merkle tree, and the proof
                // states that number itself. Its matches count only if the number equals the one
                // recorded for the block. If they differ, for instance 4 in the proof and 7 in the
                // block, the array stays empty.
                for (const uint256& hash : vMatch) {
                    res.push_back(hash.GetHex());
                }
            }

            return res;
        },
    };
}

// Adds the 18 commands of this file to the table. Each row gives the category, the name, the
// function that builds the command and the argument names in positional order; these have to agree
// with the RPCArg lists above. RPCSecrets::ARGUMENTS is set for signrawtransactionwithkey, which
// takes private keys, and for utxoupdatepsbt, whose descriptors may contain them.
void RegisterRawTransactionRPCCommands(CRPCTable& t)
{
    // The table keeps pointers to the rows: they live until the process ends.
    static const CRPCCommand commands[] = {
        {"rawtransactions", "getrawtransaction", &getrawtransaction, {"txid", "verbose", "blockhash"}},
        {"rawtransactions", "createrawtransaction", &createrawtransaction, {"inputs", "outputs", "locktime", "replaceable"}},
        {"rawtransactions", "decoderawtransaction", &decoderawtransaction, {"hexstring", "iswitness"}},
        {"rawtransactions", "decodescript", &decodescript, {"hexstring"}},
        {"rawtransactions", "sendrawtransaction", &sendrawtransaction, {"hexstring", "maxfeerate"}},
        {"rawtransactions", "combinerawtransaction", &combinerawtransaction, {"txs"}},
        {"rawtransactions", "signrawtransactionwithkey", &signrawtransactionwithkey,
         {"hexstring", "privkeys", "prevtxs", "sighashtype"}, RPCSecrets::ARGUMENTS},
        {"rawtransactions", "testmempoolaccept", &testmempoolaccept, {"rawtxs", "maxfeerate"}},
        {"rawtransactions", "decodepsbt", &decodepsbt, {"psbt"}},
        {"rawtransactions", "combinepsbt", &combinepsbt, {"txs"}},
        {"rawtransactions", "finalizepsbt", &finalizepsbt, {"psbt", "extract"}},
        {"rawtransactions", "createpsbt", &createpsbt, {"inputs", "outputs", "locktime", "replaceable"}},
        {"rawtransactions", "converttopsbt", &converttopsbt, {"hexstring", "permitsigdata", "iswitness"}},
        {"rawtransactions", "utxoupdatepsbt", &utxoupdatepsbt, {"psbt", "descriptors"}, RPCSecrets::ARGUMENTS},
        {"rawtransactions", "joinpsbts", &joinpsbts, {"txs"}},
        {"rawtransactions", "analyzepsbt", &analyzepsbt, {"psbt"}},
        {"blockchain", "gettxoutproof", &gettxoutproof, {"txids", "blockhash"}},
        {"blockchain", "verifytxoutproof", &verifytxoutproof, {"proof"}},
    };
    // The loop variable must be a reference: the address taken in the body has to be that of the
    // static row. With a copy, the table would be left holding a pointer to a loop variable that
    // no longer exists.
    for (const auto& c : commands) {
        t.appendCommand(c.name, &c);
    }
}
