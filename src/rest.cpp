/*
 * Answers HTTP requests for headers, blocks, transactions, memory pool data, unspent outputs and
 * chain state. StartREST registers each prefix of a table with a wrapper that passes the handler
 * the rest of the URI. A handler first checks for warm-up, then splits off the format suffix,
 * validates the parameter, gathers the data and replies as binary, hex or JSON. Handlers that take
 * cs_main collect what they need under it and build the successful reply after releasing it. The
 * returned boolean tells success from failure; on false from a handler's own checks, the error
 * reply has already been written. StopREST removes the same prefixes again.
 */
#include <rest.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <core_io.h>
#include <httpserver.h>
#include <index/txindex.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <univalue.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <ios>
#include <utility>

namespace {

// ParseDataFormat searches this table by suffix and AvailableDataFormatsString lists it in this
// order, so a new format needs an entry here and a case in each handler's switch.
const struct {
    RetFormat rf;
    const char* name;
} rf_names[] = {
    {RetFormat::UNDEF, ""},
    {RetFormat::BINARY, "bin"},
    {RetFormat::HEX, "hex"},
    {RetFormat::JSON, "json"},
};

// One found output of a getutxos reply. The leading zero is a transaction
// version field that callers of this format expect.
struct CCoin {
    uint32_t nHeight{0};
    CTxOut out;

    CCoin() = default;
    CCoin(uint32_t height, CTxOut txout) : nHeight(height), out(std::move(txout)) {}

    SERIALIZE_METHODS(CCoin, obj)
    {
        uint32_t nTxVerDummy = 0;
        READWRITE(nTxVerDummy, obj.nHeight, obj.out);
    }
};

// `str` split at every `sep`; empty pieces are kept.
std::vector<std::string> Split(const std::string& str, char sep)
{
    // The result has at least one piece: "5/ab" gives "5" and "ab", "5/" gives "5" and an empty
    // piece, and an empty string gives one empty piece.
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    while (true) {
        const std::string::size_type end = str.find(sep, begin);
        // When no separator is left, end is npos and the length is huge; substr cuts it to what
        // remains of the string.
        parts.push_back(str.substr(begin, end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// Returns false so that a handler can write the error and leave in one statement: return
// RESTERR(...). Nothing more may be written to the request afterwards.
bool RESTERR(HTTPRequest* req, HTTPStatusCode status, const std::string& message)
{
    req->WriteHeader("Content-Type", "text/plain");
    req->WriteReply(status, message + "\r\n");
    return false;
}

// The counterpart of RESTERR: sends status 200 and returns true, which the handlers pass on as
// their own result.
bool Reply(HTTPRequest* req, const char* content_type, const std::string& body)
{
    req->WriteHeader("Content-Type", content_type);
    req->WriteReply(HTTP_OK, body);
    return true;
}

bool ReplyBinary(HTTPRequest* req, const CDataStream& ss)
{
    return Reply(req, "application/octet-stream", ss.str());
}

bool ReplyHex(HTTPRequest* req, const CDataStream& ss)
{
    return Reply(req, "text/plain", HexStr(MakeUCharSpan(ss)) + "\n");
}

bool ReplyJson(HTTPRequest* req, const UniValue& value)
{
    return Reply(req, "application/json", value.write() + "\n");
}

// Handlers that reach this from the default case of their switch have already done the lookup, so
// an unknown block is reported before an unknown format.
bool FormatNotFound(HTTPRequest* req)
{
    return RESTERR(req, HTTP_NOT_FOUND, "output format not found (available: " + AvailableDataFormatsString() + ")");
}

bool JsonOnlyFormatNotFound(HTTPRequest* req)
{
    return RESTERR(req, HTTP_NOT_FOUND, "output format not found (available: json)");
}

// The stream version of transactions and blocks: -rpcserialversion decides
// whether witness and extension-block data are included.
int TxBlockStreamVersion() { return PROTOCOL_VERSION | RPCSerializationFlags(); }

// The node context, or null after a 500 reply (REST started without one,
// an internal fault).
NodeContext* GetNodeContext(const util::Ref& context, HTTPRequest* req)
{
    // Checked first because Get is only meaningful when the reference holds a NodeContext.
    if (!context.Has<NodeContext>()) {
        RESTERR(req, HTTP_INTERNAL_SERVER_ERROR,
                strprintf("%s:%d (%s)\nInternal bug detected: Node context not found!\n"
                          "You may report this issue here: %s\n",
                          __FILE__, __LINE__, __func__, ISSUE_TRACKER_URL));
        return nullptr;
    }
    return &context.Get<NodeContext>();
}

// The node's memory pool, or null after a 404 reply.
CTxMemPool* GetMemPool(const util::Ref& context, HTTPRequest* req)
{
    // Does not go through GetNodeContext, so a missing context is answered here with the same 404
    // as a missing pool, not with a 500.
    NodeContext* node = context.Has<NodeContext>() ? &context.Get<NodeContext>() : nullptr;
    if (!node || !node->mempool) {
        RESTERR(req, HTTP_NOT_FOUND, "Mempool disabled or instance not found");
        return nullptr;
    }
    // The node keeps ownership; callers must not delete the pool.
    return node->mempool.get();
}

// False after a 503 reply while the RPC server warms up.
bool CheckWarmup(HTTPRequest* req)
{
    std::string statusmessage;
    // The status message is filled in by the call and tells the client what the node is still
    // doing.
    if (RPCIsInWarmup(&statusmessage)) {
        return RESTERR(req, HTTP_SERVICE_UNAVAILABLE, "Service temporarily unavailable: " + statusmessage);
    }
    return true;
}

// Returns up to count consecutive headers of the active chain, starting at the given hash. A hash
// that is unknown or off the active chain is not an error: the reply is successful with an empty
// list.
bool rest_headers(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    std::string param;
    const RetFormat rf = ParseDataFormat(param, strURIPart);
    const std::vector<std::string> path = Split(param, '/');

    // Exactly two pieces are needed; a trailing slash as in "5/<hash>/" makes three and is
    // refused.
    if (path.size() != 2) {
        return RESTERR(req, HTTP_BAD_REQUEST, "No header count specified. Use /rest/headers/<count>/<hash>.<ext>.");
    }
    // Read as strtol reads it: "5abc" is 5, "abc" is 0.
    const long count = std::strtol(path[0].c_str(), nullptr, 10);
    // Also catches text without a number, which reads as 0, and overflowing numbers, which strtol
    // pins to the limits of long. The upper bound keeps the reserve call below small.
    if (count < 1 || count > MAX_REST_HEADERS_RESULTS) {
        return RESTERR(req, HTTP_BAD_REQUEST, "Header count out of range: " + path[0]);
    }
    const std::string& hashStr = path[1];
    uint256 hash;
    if (!ParseHashStr(hashStr, hash)) return RESTERR(req, HTTP_BAD_REQUEST, "Invalid hash: " + hashStr);

    const CBlockIndex* tip = nullptr;
    std::vector<const CBlockIndex*> headers;
    headers.reserve(count);
    {
        // The tip and the headers are taken under one lock so that they describe the same state of
        // the chain; the JSON form relates each header to this tip.
        LOCK(cs_main);
        const CChain& active_chain = ChainActive();
        tip = active_chain.Tip();
        const CBlockIndex* pindex = LookupBlockIndex(hash);
        // Contains rejects a starting block on a stale branch. From there Next follows the active
        // chain and gives null after the tip, so fewer than count headers may be returned.
        while (pindex != nullptr && active_chain.Contains(pindex)) {
            headers.push_back(pindex);
            if (headers.size() == static_cast<size_t>(count)) break;
            pindex = active_chain.Next(pindex);
        }
    }

    switch (rf) {
    case RetFormat::BINARY:
    case RetFormat::HEX: {
        CDataStream ssHeader(SER_NETWORK, PROTOCOL_VERSION);
        // The headers are written back to back without a leading count; a client finds their
        // number from the total length.
        for (const CBlockIndex* pindex : headers) ssHeader << pindex->GetBlockHeader();
        return rf == RetFormat::BINARY ? ReplyBinary(req, ssHeader) : ReplyHex(req, ssHeader);
    }
    case RetFormat::JSON: {
        UniValue jsonHeaders(UniValue::VARR);
        for (const CBlockIndex* pindex : headers) jsonHeaders.push_back(blockheaderToJSON(tip, pindex));
        return ReplyJson(req, jsonHeaders);
    }
    default:
        return FormatNotFound(req);
    }
}

// Shared by both block endpoints. showTxDetails affects only the JSON form; binary and hex carry
// the whole block either way.
bool rest_block(HTTPRequest* req, const std::string& strURIPart, bool showTxDetails)
{
    if (!CheckWarmup(req)) return false;
    std::string hashStr;
    const RetFormat rf = ParseDataFormat(hashStr, strURIPart);

    uint256 hash;
    if (!ParseHashStr(hashStr, hash)) return RESTERR(req, HTTP_BAD_REQUEST, "Invalid hash: " + hashStr);

    CBlock block;
    const CBlockIndex* pblockindex = nullptr;
    const CBlockIndex* tip = nullptr;
    {
        // Held across the index lookup and the read from disk, so the block's status flags cannot
        // change between the check and the read. The early returns release it.
        LOCK(cs_main);
        tip = ChainActive().Tip();
        pblockindex = LookupBlockIndex(hash);
        if (!pblockindex) return RESTERR(req, HTTP_NOT_FOUND, hashStr + " not found");
        // A nonzero nTx means the block's transactions were once received, so missing data is put
        // down to pruning. A block known only by its header has nTx 0 and goes on to the read.
        if (fHavePruned && !(pblockindex->nStatus & BLOCK_HAVE_DATA) && pblockindex->nTx > 0) {
            return RESTERR(req, HTTP_NOT_FOUND, hashStr + " not available (pruned data)");
        }
        bool corrupted;
        if (!ReadBlockForServing(block, pblockindex, Params().GetConsensus(), &corrupted)) {
            // Damaged data is answered with 500 so that the client can tell it from a block the
            // node does not have.
            if (corrupted) {
                return RESTERR(req, HTTP_INTERNAL_SERVER_ERROR,
                               hashStr + " is corrupted in the block files; restart with -reindex");
            }
            return RESTERR(req, HTTP_NOT_FOUND, hashStr + " not found");
        }
    }

    switch (rf) {
    case RetFormat::BINARY:
    case RetFormat::HEX: {
        // Uses the flags of -rpcserialversion, unlike the header and getutxos streams, which use
        // the plain protocol version.
        CDataStream ssBlock(SER_NETWORK, TxBlockStreamVersion());
        ssBlock << block;
        return rf == RetFormat::BINARY ? ReplyBinary(req, ssBlock) : ReplyHex(req, ssBlock);
    }
    case RetFormat::JSON:
        return ReplyJson(req, blockToJSON(block, tip, pblockindex, showTxDetails));
    default:
        return FormatNotFound(req);
    }
}

bool rest_block_extended(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    return rest_block(req, strURIPart, true);
}

bool rest_block_notxdetails(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    return rest_block(req, strURIPart, false);
}

bool rest_chaininfo(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    std::string param;
    // The registered prefix has no trailing slash, so the part parsed here is normally just
    // ".json".
    if (ParseDataFormat(param, strURIPart) != RetFormat::JSON) return JsonOnlyFormatNotFound(req);

    // Runs the RPC method itself with an empty parameter list, which keeps the REST answer the
    // same as that of getblockchaininfo.
    JSONRPCRequest jsonRequest(context);
    jsonRequest.params = UniValue(UniValue::VARR);
    return ReplyJson(req, getblockchaininfo().HandleRequest(jsonRequest));
}

bool rest_mempool_info(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    // Fetched before the format is looked at, so without a pool the client gets the pool's 404
    // whatever suffix was asked for.
    const CTxMemPool* mempool = GetMemPool(context, req);
    if (!mempool) return false;
    std::string param;
    if (ParseDataFormat(param, strURIPart) != RetFormat::JSON) return JsonOnlyFormatNotFound(req);
    return ReplyJson(req, MempoolInfoToJSON(*mempool));
}

bool rest_mempool_contents(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    const CTxMemPool* mempool = GetMemPool(context, req);
    if (!mempool) return false;
    std::string param;
    if (ParseDataFormat(param, strURIPart) != RetFormat::JSON) return JsonOnlyFormatNotFound(req);
    // The verbose form describes each pool transaction, where the info endpoint gives only figures
    // for the pool as a whole.
    return ReplyJson(req, MempoolToJSON(*mempool, /*verbose=*/true, /*include_mempool_sequence=*/false));
}

bool rest_tx(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    std::string hashStr;
    const RetFormat rf = ParseDataFormat(hashStr, strURIPart);

    uint256 hash;
    if (!ParseHashStr(hashStr, hash)) return RESTERR(req, HTTP_BAD_REQUEST, "Invalid hash: " + hashStr);

    // The index is optional and is filled in the background. Waiting lets it catch up with the
    // chain, so that a recently confirmed transaction is not missed.
    if (g_txindex) g_txindex->BlockUntilSyncedToCurrentChain();

    const NodeContext* node = GetNodeContext(context, req);
    if (!node) return false;
    uint256 hashBlock;
    // Without a block index the search is not tied to one block. The pool pointer may be null
    // here, as it is passed on without the check GetMemPool makes. hashBlock is an output that the
    // JSON form uses.
    const CTransactionRef tx =
        GetTransaction(/*block_index=*/nullptr, node->mempool.get(), hash, Params().GetConsensus(), hashBlock);
    if (!tx) return RESTERR(req, HTTP_NOT_FOUND, hashStr + " not found");

    switch (rf) {
    case RetFormat::BINARY:
    case RetFormat::HEX: {
        CDataStream ssTx(SER_NETWORK, TxBlockStreamVersion());
        ssTx << tx;
        return rf == RetFormat::BINARY ? ReplyBinary(req, ssTx) : ReplyHex(req, ssTx);
    }
    case RetFormat::JSON: {
        UniValue objTx(UniValue::VOBJ);
        TxToUniv(*tx, hashBlock, objTx, /*include_hex=*/true, /*serialize_flags=*/0);
        return ReplyJson(req, objTx);
    }
    default:
        return FormatNotFound(req);
    }
}

// Reports which of the requested outputs are unspent and returns those found. ParseGetUtxosRequest
// does the validation without touching chain state, so no lock is taken for a malformed request.
bool rest_getutxos(const util::Ref& context, HTTPRequest* req, const std::string& strURIPart)
{
    if (!CheckWarmup(req)) return false;
    std::string param;
    const RetFormat rf = ParseDataFormat(param, strURIPart);

    GetUtxosRequest request;
    if (const std::optional<RESTError> error = ParseGetUtxosRequest(param, rf, req->ReadBody(), request)) {
        return RESTERR(req, static_cast<HTTPStatusCode>(error->status), error->message);
    }

    std::vector<bool> hits;
    hits.reserve(request.outpoints.size());
    std::vector<CCoin> outs;
    int chain_height = 0;
    uint256 chain_tip;
    // Found: not spent by a pool transaction (when `pool` is given) and
    // unspent in `view`.
    const auto look_up = [&](const CCoinsView& view, const CTxMemPool* pool) {
        for (const COutPoint& outpoint : request.outpoints) {
            Coin coin;
            // The pool test comes first, so an output already spent there is not looked up in the
            // view at all.
            const bool hit = (!pool || !pool->isSpent(OutputIndex(outpoint))) && view.GetCoin(outpoint, coin);
            // hits gets one entry per requested outpoint, in request order, while outs holds only
            // the found ones. The client pairs them by counting: the second set bit belongs to the
            // second output.
            hits.push_back(hit);
            if (hit) outs.emplace_back(static_cast<uint32_t>(coin.nHeight), coin.out);
        }
    };
    if (request.check_mempool) {
        const CTxMemPool* mempool = GetMemPool(context, req);
        if (!mempool) return false;
        // Outputs created by pool transactions are found, outputs they spend
        // are not.
        LOCK2(cs_main, mempool->cs);
        CCoinsViewCache& tip_view = ChainstateActive().CoinsTip();
        // Layers the pool's outputs over the coins of the tip. Both are used only while the two
        // locks are held.
        const CCoinsViewMemPool view(&tip_view, *mempool);
        look_up(view, mempool);
        // Read under the same lock as the lookups, so that the reported height and hash name the
        // very state the hits were taken from.
        chain_height = ChainActive().Height();
        chain_tip = ChainActive().Tip()->GetBlockHash();
    } else {
        LOCK(cs_main);
        look_up(ChainstateActive().CoinsTip(), nullptr);
        chain_height = ChainActive().Height();
        chain_tip = ChainActive().Tip()->GetBlockHash();
    }

    // Rounds up to whole bytes: 8 hits need 1 byte, 9 need 2, and none need 0.
    std::vector<unsigned char> bitmap((hits.size() + 7) / 8);
    std::string bitmapStringRepresentation;
    bitmapStringRepresentation.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        bitmapStringRepresentation.push_back(hits[i] ? '1' : '0');
        // The first outpoint is the lowest bit of the first byte but the leftmost character of the
        // text. Hits of yes, no, yes give the byte 0x05 and the text "101"; a hit at i = 9 sets
        // bit 1 of the second byte.
        bitmap[i / 8] |= static_cast<unsigned char>(hits[i]) << (i % 8);
    }

    switch (rf) {
    case RetFormat::BINARY:
    case RetFormat::HEX: {
        CDataStream ssGetUTXOResponse(SER_NETWORK, PROTOCOL_VERSION);
        // The field order is the wire format that clients parse: height, tip hash, bitmap,
        // outputs.
        ssGetUTXOResponse << chain_height << chain_tip << bitmap << outs;
        return rf == RetFormat::BINARY ? ReplyBinary(req, ssGetUTXOResponse) : ReplyHex(req, ssGetUTXOResponse);
    }
    case RetFormat::JSON: {
        UniValue objGetUTXOResponse(UniValue::VOBJ);
        objGetUTXOResponse.pushKV("chainHeight", chain_height);
        objGetUTXOResponse.pushKV("chaintipHash", chain_tip.GetHex());
        objGetUTXOResponse.pushKV("bitmap", bitmapStringRepresentation);
        UniValue utxos(UniValue::VARR);
        for (const CCoin& coin : outs) {
            UniValue utxo(UniValue::VOBJ);
            utxo.pushKV("height", static_cast<int32_t>(coin.nHeight));
            utxo.pushKV("value", ValueFromAmount(coin.out.nValue));
            UniValue o(UniValue::VOBJ);
            ScriptPubKeyToUniv(coin.out.scriptPubKey, o, /*fIncludeHex=*/true);
            utxo.pushKV("scriptPubKey", o);
            utxos.push_back(utxo);
        }
        objGetUTXOResponse.pushKV("utxos", utxos);
        return ReplyJson(req, objGetUTXOResponse);
    }
    default:
        // ParseGetUtxosRequest refuses every other format.
        return FormatNotFound(req);
    }
}

bool rest_blockhash_by_height(const util::Ref& context, HTTPRequest* req, const std::string& str_uri_part)
{
    if (!CheckWarmup(req)) return false;
    std::string height_str;
    const RetFormat rf = ParseDataFormat(height_str, str_uri_part);

    int32_t blockheight = -1;
    // Both unparsable text and negative numbers are refused here, so the height used as an index
    // below is at least 0.
    if (!ParseInt32(height_str, &blockheight) || blockheight < 0) {
        return RESTERR(req, HTTP_BAD_REQUEST, "Invalid height: " + SanitizeString(height_str));
    }

    uint256 hash;
    {
        LOCK(cs_main);
        const CChain& active_chain = ChainActive();
        // Checked under the same lock as the indexing on the next line. Past the tip the chain has
        // no entry, and the dereference would fail.
        if (blockheight > active_chain.Height()) return RESTERR(req, HTTP_NOT_FOUND, "Block height out of range");
        hash = active_chain[blockheight]->GetBlockHash();
    }
    switch (rf) {
    case RetFormat::BINARY: {
        CDataStream ss_blockhash(SER_NETWORK, PROTOCOL_VERSION);
        ss_blockhash << hash;
        return ReplyBinary(req, ss_blockhash);
    }
    case RetFormat::HEX:
        // GetHex prints the bytes in the usual reversed display order, so this text is not the
        // plain hexadecimal form of the binary reply.
        return Reply(req, "text/plain", hash.GetHex() + "\n");
    case RetFormat::JSON: {
        UniValue resp(UniValue::VOBJ);
        resp.pushKV("blockhash", hash.GetHex());
        return ReplyJson(req, resp);
    }
    default:
        return FormatNotFound(req);
    }
}

using Endpoint = bool (*)(const util::Ref& context, HTTPRequest* req, const std::string& strReq);

// Registered in this order, and the HTTP server takes the first prefix that
// matches: "/rest/block/notxdetails/" must come before "/rest/block/".
const struct {
    // What follows the prefix is handed to the handler. Prefixes without a trailing slash leave it
    // in place, which is why the getutxos parameter begins with "/".
    const char* prefix;
    Endpoint handler;
} uri_prefixes[] = {
    {"/rest/tx/", rest_tx},
    {"/rest/block/notxdetails/", rest_block_notxdetails},
    {"/rest/block/", rest_block_extended},
    {"/rest/chaininfo", rest_chaininfo},
    {"/rest/mempool/info", rest_mempool_info},
    {"/rest/mempool/contents", rest_mempool_contents},
    {"/rest/headers/", rest_headers},
    {"/rest/getutxos", rest_getutxos},
    {"/rest/blockhashbyheight/", rest_blockhash_by_height},
};

} // namespace

// Splits "5/ab.hex" into the parameter "5/ab" and HEX. Only the last dot counts, so "a.b.json"
// gives "a.b" and JSON.
RetFormat ParseDataFormat(std::string& param, const std::string& strReq)
{
    const std::string::size_type pos = strReq.rfind('.');
    if (pos == std::string::npos) {
        param = strReq;
        return RetFormat::UNDEF;
    }

    // param must not be the same string as strReq, because the suffix is read from strReq after
    // this assignment.
    param = strReq.substr(0, pos);
    const std::string suffix(strReq, pos + 1);
    for (const auto& rf_name : rf_names) {
        if (suffix == rf_name.name) return rf_name.rf;
    }

    // An unlisted suffix stays part of the parameter.
    param = strReq;
    return RetFormat::UNDEF;
}

std::string AvailableDataFormatsString()
{
    std::string formats;
    for (const auto& rf_name : rf_names) {
        if (rf_name.name[0] != '\0') {
            formats.append(".");
            formats.append(rf_name.name);
            formats.append(", ");
        }
    }
    // Drops the separator left by the last entry: ".hex, .json, " becomes ".hex, .json".
    if (formats.length() > 0) return formats.substr(0, formats.length() - 2);
    return formats;
}

// Takes the outpoints from the path or from a binary or hex body, but not from both. Returns
// nothing on success; on an error, request may be partly filled and must not be used.
std::optional<RESTError> ParseGetUtxosRequest(const std::string& param, RetFormat format, const std::string& body,
                                              GetUtxosRequest& request)
{
    request = GetUtxosRequest{};

    // The parameter begins with the "/" after the prefix.
    std::vector<std::string> uriParts;
    // An empty parameter or a lone "/" counts as no path input, which leaves the body as the only
    // source.
    if (param.length() > 1) uriParts = Split(param.substr(1), '/');

    if (body.empty() && uriParts.empty()) return RESTError{HTTP_BAD_REQUEST, "Error: empty request"};

    const auto too_many = [](uint64_t count) {
        return RESTError{HTTP_BAD_REQUEST, strprintf("Error: max outpoints exceeded (max: %d, tried: %d)",
                                                     MAX_GETUTXOS_OUTPOINTS, count)};
    };

    // The path is short (the server reads at most 8 KiB of headers): its
    // outpoints are all parsed and counted at the end.
    bool fInputParsed = false;
    if (!uriParts.empty()) {
        // Only the first piece can be the flag: "/checkmempool/<txid>-0" sets it and leaves one
        // outpoint. For a body, the flag is its first byte instead.
        request.check_mempool = uriParts[0] == "checkmempool";
        for (size_t i = request.check_mempool ? 1 : 0; i < uriParts.size(); ++i) {
            // "<txid>-<n>"; a part without "-" serves as both texts.
            const std::string& part = uriParts[i];
            const std::string::size_type dash = part.find('-');
            const std::string strTxid = part.substr(0, dash);
            const std::string strOutput = dash == std::string::npos ? part : part.substr(dash + 1);
            int32_t nOutput = 0;
            if (!ParseInt32(strOutput, &nOutput) || !IsHex(strTxid)) {
                return RESTError{HTTP_BAD_REQUEST, "Parse error"};
            }
            uint256 txid;
            txid.SetHex(strTxid);
            request.outpoints.emplace_back(txid, static_cast<uint32_t>(nOutput));
        }
        // Reached when the path holds nothing but "checkmempool". It is refused even if a body
        // follows.
        if (request.outpoints.empty()) return RESTError{HTTP_BAD_REQUEST, "Error: empty request"};
        fInputParsed = true;
    }

    switch (format) {
    case RetFormat::HEX:
    case RetFormat::BINARY: {
        // A .hex body is the same bytes as hexadecimal text; text that is
        // not hexadecimal decodes to nothing.
        const std::vector<unsigned char> raw =
            format == RetFormat::HEX ? ParseHex(body) : std::vector<unsigned char>(body.begin(), body.end());
        // With no body bytes, whatever the path supplied stands as parsed.
        if (raw.empty()) break;
        if (fInputParsed) {
            return RESTError{HTTP_BAD_REQUEST, "Combination of URI scheme inputs and raw post data is not allowed"};
        }
        try {
            // The layout is a flag byte, a compact-size count and 36 bytes per outpoint (32 for
            // the hash, 4 for the index), so two outpoints take 1 + 1 + 72 = 74 bytes. A body that
            // ends too early throws and becomes "Parse error".
            CDataStream oss(raw, SER_NETWORK, PROTOCOL_VERSION);
            uint8_t check_mempool = 0;
            oss >> check_mempool;
            // A body may be 32 MiB: too many outpoints are refused before
            // one is read.
            const uint64_t count = ReadCompactSize(oss);
            // Must come before the resize, or a few bytes claiming a huge count could force a
            // large allocation.
            if (count > MAX_GETUTXOS_OUTPOINTS) return too_many(count);
            request.outpoints.resize(count);
            for (COutPoint& outpoint : request.outpoints) oss >> outpoint;  // bytes after them are ignored
            request.check_mempool = check_mempool != 0;
        } catch (const std::ios_base::failure&) {
            return RESTError{HTTP_BAD_REQUEST, "Parse error"};
        }
        break;
    }
    case RetFormat::JSON:
        // JSON requests take their outpoints from the path alone; a body sent along with them is
        // ignored.
        if (!fInputParsed) return RESTError{HTTP_BAD_REQUEST, "Error: empty request"};
        break;
    default:
        return RESTError{HTTP_NOT_FOUND,
                         "output format not found (available: " + AvailableDataFormatsString() + ")"};
    }

    // This is the limit for outpoints from the path; those from a body were already checked
    // against it.
    if (request.outpoints.size() > MAX_GETUTXOS_OUTPOINTS) return too_many(request.outpoints.size());
    return std::nullopt;
}

void StartREST(const util::Ref& context)
{
    for (const auto& up : uri_prefixes) {
        const Endpoint endpoint = up.handler;
        // The lambda keeps a reference to context, so the context must outlive the registration,
        // that is, until StopREST has run. The endpoint is copied into the lambda.
        RegisterHTTPHandler(up.prefix, false, [&context, endpoint](HTTPRequest* req, const std::string& prefix) {
            // An exception must not leave the worker thread (that would end
            // the process); the request's destructor then answers 500.
            try {
                return endpoint(context, req, prefix);
            } catch (const std::exception& e) {
                LogPrintf("REST: internal error: %s\n", SanitizeString(e.what()));
            } catch (const UniValue& error) {
                // RPC code reports errors by throwing UniValue objects, which do not derive from
                // std::exception and so need their own handler.
                LogPrintf("REST: internal error: %s\n", SanitizeString(error.write()));
            }
            return false;
        });
    }
}

void InterruptREST()
{
}

void StopREST()
{
    for (const auto& up : uri_prefixes) {
        // The prefix and the flag must equal those given at registration for the entry to be
        // found.
        UnregisterHTTPHandler(up.prefix, false);
    }
}
