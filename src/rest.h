// The REST interface (-rest): unauthenticated, read-only HTTP access to
// chain and memory-pool data under "/rest/".
//
// Every endpoint is a prefix handler of the HTTP server and answers in the
// format the path's extension names: ".bin" (serialized bytes), ".hex" (the
// same bytes as hexadecimal text) or ".json". Errors are plain text with a
// status code; no request changes anything in the node.
//
// Also here, for tests and fuzzing, the parsers of what a caller controls:
// the format suffix and the outpoints of a "/rest/getutxos" request.
//
// Thread safety: StartREST and StopREST run on the start-up and shutdown
// thread while the HTTP server does not serve; endpoints run concurrently
// on the HTTP worker threads and take cs_main only for look-ups. The parsers
// are pure functions.
#ifndef QRV_REST_H_
#define QRV_REST_H_

#include <primitives/transaction.h>

#include <optional>
#include <string>
#include <vector>

namespace util {
class Ref;
}

/** The most outpoints one "/rest/getutxos" request may name. */
static constexpr unsigned int MAX_GETUTXOS_OUTPOINTS = 15;
/** The most headers one "/rest/headers/" request returns. */
static constexpr long MAX_REST_HEADERS_RESULTS = 2000;

/** Registers the endpoints. `context` (the node's) must outlive StopREST. */
void StartREST(const util::Ref& context);
/** Nothing to do: requests stop with the HTTP server. */
void InterruptREST();
/** Unregisters the endpoints. */
void StopREST();

enum class RetFormat {
    UNDEF,
    BINARY,
    HEX,
    JSON,
};

/** Splits the URI part at its last ".": `param` gets the text before it
 *  and the result names the suffix's format. An unlisted suffix leaves the
 *  whole part in `param` with UNDEF; no point, or nothing after it, gives
 *  UNDEF too. */
RetFormat ParseDataFormat(std::string& param, const std::string& strReq);

/** ".bin, .hex, .json". */
std::string AvailableDataFormatsString();

/** A refused request: status code and text. */
struct RESTError {
    int status;
    std::string message;
};

/** What a "/rest/getutxos" request asks. */
struct GetUtxosRequest {
    bool check_mempool{false};
    std::vector<COutPoint> outpoints;
};

/**
 * Reads a "/rest/getutxos" request: `param` is the URI part after the prefix
 * with the format suffix removed (ParseDataFormat), `body` the request body.
 * Outpoints come from the path ("/checkmempool/<txid>-<n>/...") or, for
 * .bin and .hex, from the body (a check-mempool byte, a CompactSize count,
 * then 36-byte outpoints); never from both. Returns the error reply for a
 * request that is empty, malformed, of an unlisted format or too large.
 */
std::optional<RESTError> ParseGetUtxosRequest(const std::string& param, RetFormat format, const std::string& body,
                                              GetUtxosRequest& request);

#endif  // QRV_REST_H_
