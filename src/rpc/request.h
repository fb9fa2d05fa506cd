// JSON-RPC messages as client and server exchange them, the request every
// command receives, and the authentication cookie.
//
// The wire format is the JSON-RPC 1.0 style: a request object holds
// "method", "params" and "id"; a reply object "result", "error" and "id"; no
// "jsonrpc" member is read or written. RPC code reports failure by throwing
// the error object of JSONRPCError itself (a UniValue), which the
// dispatcher, the batch runner and the HTTP handler catch by type.
//
// The cookie is a file in the data directory holding "__cookie__:" and 64
// hex digits of fresh randomness; a local client that can read the data
// directory authenticates with its content.
//
// Thread safety: no shared state; any thread may build, parse and reply.
// The cookie functions run on the start-up and shutdown thread (and in
// clients).
#ifndef QRV_RPC_REQUEST_H_
#define QRV_RPC_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include <univalue.h>

namespace util {
class Ref;
}  // namespace util

// {"method": strMethod, "params": params, "id": id}, for clients.
UniValue JSONRPCRequestObj(const std::string& strMethod, const UniValue& params, const UniValue& id);
// {"result": result, "error": error, "id": id}; "result" is null whenever
// "error" is not.
UniValue JSONRPCReplyObj(const UniValue& result, const UniValue& error, const UniValue& id);
// The reply object as compact text followed by "\n".
std::string JSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id);
// The error object {"code": code, "message": message}.
UniValue JSONRPCError(int code, const std::string& message);

// Whether `text` is well-formed UTF-8 (RFC 3629): every character in its
// shortest form, no surrogate halves, nothing above U+10FFFF, no sequence cut
// short.
bool IsValidUTF8(std::string_view text);
// The JSON value of a request body. Throws JSONRPCError(RPC_PARSE_ERROR,
// "Parse error") when the body is not one JSON value or is not valid UTF-8:
// the JSON reader would decode overlong forms to other characters and keep
// code points above U+10FFFF, and every later reply holding such a string
// would not be valid UTF-8 either.
UniValue JSONRPCParseBody(const std::string& body);

// Generates a new cookie and writes it, owner-readable only, through a
// temporary file moved over the cookie file (-rpccookiefile, default
// ".cookie" in the chain data directory). On success stores the cookie text
// in *cookie_out when given. False, with a log line and no file left behind,
// when the file cannot be written completely or moved into place.
bool GenerateAuthCookie(std::string* cookie_out);
// Reads the first line of the cookie file into *cookie_out when given; false
// when the file cannot be opened.
bool GetAuthCookie(std::string* cookie_out);
// Removes the cookie file; a missing file is no error, a failure is logged.
void DeleteAuthCookie();

// The reply objects of a batch reply, each at the position its "id" names
// (clients number their batch members 0, 1, 2, ...). Throws
// std::runtime_error for a reply that is not an array of objects with ids
// below the batch size.
std::vector<UniValue> JSONRPCProcessBatchReply(const UniValue& in);

// One call as the commands see it.
class JSONRPCRequest
{
public:
    UniValue id;                 //!< the caller's "id", echoed in the reply
    std::string strMethod;
    UniValue params;             //!< array (positional) or object (named)
    bool fHelp;                  //!< return the command's help instead of running it
    std::string URI;             //!< request path; "/wallet/<name>" names a wallet
    std::string authUser;        //!< the user the caller authenticated as
    std::string peerAddr;        //!< the caller's address as text
    const util::Ref& context;    //!< the node's (or the wallet's) context

    explicit JSONRPCRequest(const util::Ref& context) : id(NullUniValue), params(NullUniValue), fHelp(false), context(context) {}

    // A copy of `other` that carries `context` instead of other's context:
    // how the wallet hands its commands a request with the wallet's context.
    JSONRPCRequest(const JSONRPCRequest& other, const util::Ref& context)
        : id(other.id), strMethod(other.strMethod), params(other.params), fHelp(other.fHelp),
          URI(other.URI), authUser(other.authUser), peerAddr(other.peerAddr), context(context)
    {
    }

    JSONRPCRequest(const JSONRPCRequest&) = default;
    JSONRPCRequest& operator=(const JSONRPCRequest&) = delete;

    // Fills id, strMethod and params from a request object; the id first, so
    // that every later error reply can carry it. Throws a JSONRPCError
    // object (RPC_INVALID_REQUEST) for a malformed request.
    void parse(const UniValue& valRequest);
};

#endif  // QRV_RPC_REQUEST_H_
