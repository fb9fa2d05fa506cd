// quorvalenton-cli: sends one JSON-RPC call to a running node and prints the
// answer.
//
//   quorvalenton-cli [options] <command> [params]
//   quorvalenton-cli [options] -named <command> [name=value]...
//   quorvalenton-cli [options] -generate [nblocks] [maxtries]
//
// The arguments are converted as the graphical console converts them: the
// parameters the conversion table lists are parsed as JSON, all others are
// sent as strings. A string result is printed bare, any other result as
// indented JSON. An error's code and message go to standard error and the
// exit status is non-zero.
//
// Credentials: -rpcuser and -rpcpassword, or, without a password, the
// authentication cookie the node writes into its data directory.
//
// The client waits -rpcclienttimeout seconds for the reply (900 by default,
// 0 for as long as the call takes); when that time passes it says so, which
// is not a failure to connect: the node may still be working on the call.
//
// -rpcwallet=<name> sends the call to "/wallet/<name>", the name
// percent-encoded, so that wallet commands reach that wallet when the node
// has several loaded. -generate mines to a new address of the wallet:
// getnewaddress, then generatetoaddress.
#include <chainparamsbase.h>
#include <clientversion.h>
#include <rpc/client.h>
#include <rpc/mining.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <univalue.h>

namespace {

const std::string DEFAULT_RPCCONNECT = "127.0.0.1";
const int DEFAULT_NBLOCKS = 1;
// How long the client waits for a reply, in seconds: calls that mine or
// rescan run for minutes.
const int DEFAULT_HTTP_CLIENT_TIMEOUT = 900;

void SetupCliArgs(ArgsManager& argsman)
{
    SetupHelpOptions(argsman);
    argsman.AddArg("-conf=<file>", strprintf("Specify configuration file. Relative paths will be prefixed by datadir location. (default: %s)", VALTRIN_CONF_FILENAME), ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-datadir=<dir>", "Specify data directory", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-generate",
                   strprintf("Generate blocks to a new address of the wallet: RPC getnewaddress, then RPC "
                             "generatetoaddress. Takes the positional arguments nblocks, the number of blocks to "
                             "generate (default: %d), and maxtries, the most iterations to try (default: %d), as "
                             "generatetoaddress does, and prints the address and the block hashes as JSON. With "
                             "several wallets loaded, name one with -rpcwallet",
                             DEFAULT_NBLOCKS, DEFAULT_MAX_TRIES),
                   ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    // Read from the configuration file as the node reads it, so that the
    // client finds the port and the credentials wherever the node does.
    argsman.AddArg("-includeconf=<file>",
                   "Specify additional configuration file, relative to the -datadir path (only useable from "
                   "configuration file, not command line)",
                   ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-named", "Pass named instead of positional arguments", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcclienttimeout=<n>",
                   strprintf("How long to wait for the node's reply, in seconds; 0 waits as long as the call takes "
                             "(default: %d)",
                             DEFAULT_HTTP_CLIENT_TIMEOUT),
                   ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcconnect=<ip>", strprintf("Send commands to node running on <ip> (default: %s)", DEFAULT_RPCCONNECT), ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpccookiefile=<loc>", "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir location. (default: data dir)", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", ArgsManager::ALLOW_ANY | ArgsManager::SENSITIVE, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcport=<port>", strprintf("Connect to JSON-RPC on <port> (default: %u, testnet: %u, signet: %u, regtest: %u)",
                                                CreateBaseChainParams(CBaseChainParams::MAIN)->RPCPort(),
                                                CreateBaseChainParams(CBaseChainParams::TESTNET)->RPCPort(),
                                                CreateBaseChainParams(CBaseChainParams::SIGNET)->RPCPort(),
                                                CreateBaseChainParams(CBaseChainParams::REGTEST)->RPCPort()),
                   ArgsManager::ALLOW_ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", ArgsManager::ALLOW_ANY | ArgsManager::SENSITIVE, OptionsCategory::OPTIONS);
    argsman.AddArg("-rpcwallet=<walletname>",
                   "Send the call to the wallet <walletname> of the node, its name exactly as loaded (the request goes "
                   "to \"/wallet/<walletname>\", the name URL-encoded). Wallet commands need it when the node has "
                   "more than one wallet loaded",
                   ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-stdin", "Read extra arguments from standard input, one per line until EOF", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    SetupChainParamsBaseOptions(argsman);
}

// A failure the user is told about on standard error; the exit status is 1.
class CliError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the HTTP exchange brought back.
struct HTTPReply {
    int status = 0;      //!< 0 when no reply arrived
    int error = -1;      //!< libevent's request error, -1 when none
    bool sent = false;   //!< the connection was made and the request handed to it
    std::string body;
};

const char* RequestErrorText(int code)
{
    switch (code) {
    case EVREQ_HTTP_TIMEOUT:
        return "timeout reached";
    case EVREQ_HTTP_EOF:
        return "EOF reached";
    case EVREQ_HTTP_INVALID_HEADER:
        return "error while reading header, or invalid header";
    case EVREQ_HTTP_BUFFER_ERROR:
        return "error encountered while reading or writing";
    case EVREQ_HTTP_REQUEST_CANCEL:
        return "request was canceled";
    case EVREQ_HTTP_DATA_TOO_LONG:
        return "response body is larger than allowed";
    default:
        return "unknown";
    }
}

void HTTPReplyDone(struct evhttp_request* req, void* ctx)
{
    HTTPReply* reply = static_cast<HTTPReply*>(ctx);
    if (req == nullptr) return; // the error callback has said why
    reply->status = evhttp_request_get_response_code(req);
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (buf) {
        const size_t size = evbuffer_get_length(buf);
        const char* data = reinterpret_cast<const char*>(evbuffer_pullup(buf, size));
        if (data) reply->body = std::string(data, size);
        evbuffer_drain(buf, size);
    }
}

void HTTPReplyError(enum evhttp_request_error err, void* ctx)
{
    static_cast<HTTPReply*>(ctx)->error = static_cast<int>(err);
}

// evhttp moves the request's body out of its buffer once the connection is
// made: from then on, a failure is no failure to connect.
void HTTPRequestSent(struct evbuffer*, const struct evbuffer_cb_info* info, void* ctx)
{
    if (info->n_deleted > 0) static_cast<HTTPReply*>(ctx)->sent = true;
}

// Posts `body` to `path` on host:port with Basic credentials `userpass`,
// waiting at most `timeout` seconds (0: with no limit) for the connection and
// then for the reply.
HTTPReply PostJSON(const std::string& host, int port, const std::string& path, const std::string& userpass,
                   const std::string& body, int timeout)
{
    const std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
    if (!base) throw CliError("cannot create event_base");
    const std::unique_ptr<evhttp_connection, decltype(&evhttp_connection_free)> conn(
        evhttp_connection_base_new(base.get(), nullptr, host.c_str(), static_cast<uint16_t>(port)),
        &evhttp_connection_free);
    if (!conn) throw CliError("create connection failed");
    // evhttp has no "no limit" (-1 restores its default of 50 s); 2^31 - 1
    // seconds is as good as none.
    evhttp_connection_set_timeout(conn.get(), timeout > 0 ? timeout : std::numeric_limits<int>::max());

    HTTPReply reply;
    // The connection owns the request once it is made.
    struct evhttp_request* req = evhttp_request_new(HTTPReplyDone, &reply);
    if (!req) throw CliError("create http request failed");
    evhttp_request_set_error_cb(req, HTTPReplyError);

    struct evkeyvalq* output_headers = evhttp_request_get_output_headers(req);
    evhttp_add_header(output_headers, "Host", host.c_str());
    evhttp_add_header(output_headers, "Connection", "close");
    evhttp_add_header(output_headers, "Content-Type", "application/json");
    evhttp_add_header(output_headers, "Authorization", (std::string("Basic ") + EncodeBase64(userpass)).c_str());
    struct evbuffer* output = evhttp_request_get_output_buffer(req);
    evbuffer_add(output, body.data(), body.size());
    if (!evbuffer_add_cb(output, HTTPRequestSent, &reply)) {
        evhttp_request_free(req); // not the connection's yet
        throw CliError("create http request failed");
    }

    if (evhttp_make_request(conn.get(), req, EVHTTP_REQ_POST, path.c_str()) != 0) {
        // libevent has freed the request.
        throw CliError("send http request failed");
    }
    event_base_dispatch(base.get());
    return reply;
}

// Why `host` does not resolve to an address, in the resolver's words; empty
// when it does.
std::string ResolveProblem(const std::string& host)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc == 0) {
        freeaddrinfo(result);
        return "";
    }
    return rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
}

// The arguments after the options: the command and its parameters, then,
// with -stdin, one more argument per line of standard input.
std::vector<std::string> CommandArguments(int argc, char* argv[])
{
    int first = 1;
    while (first < argc && argv[first][0] == '-' && std::string(argv[first]) != "-") ++first;
    if (first < argc && std::string(argv[first]) == "-") ++first;
    std::vector<std::string> args(&argv[first], &argv[argc]);
    if (gArgs.GetBoolArg("-stdin", false)) {
        std::string line;
        while (std::getline(std::cin, line)) {
            args.push_back(line);
        }
    }
    return args;
}

// Whether `word`, an option of the command line, is a credential written
// with "=" and nothing after it ("-rpcpassword=", "--rpcuser="). Printing it
// shows no secret.
bool IsEmptyCredential(const std::string& word)
{
    const std::string::size_type name = word.find_first_not_of('-');
    const std::string::size_type eq = word.find('=');
    if (name == std::string::npos || eq == std::string::npos || eq < name || eq + 1 != word.size()) return false;
    std::string key = word.substr(name, eq - name);
    if (key.compare(0, 2, "no") == 0 && !gArgs.GetArgFlags("-" + key)) key.erase(0, 2);
    const std::optional<unsigned int> flags = gArgs.GetArgFlags("-" + key);
    return flags && (*flags & ArgsManager::SENSITIVE);
}

// Reads the options and the configuration file and selects the chain.
// Returns an exit status when the program is done (help shown, or an error),
// else -1.
int ReadArguments(int argc, char* argv[])
{
    SetupCliArgs(gArgs);
    std::string error;
    if (!gArgs.ParseParameters(argc, argv, error)) {
        tfm::format(std::cerr, "Error parsing command line arguments: %s\n", error);
        return EXIT_FAILURE;
    }
    // The first word that is no option is the command. After a credential
    // written with "=" and no value ("-rpcpassword= hunter2", or with other
    // options between: "-rpcuser= -regtest hunter2") that word may well be
    // the credential cut off by a space: sent as the method, it would reach
    // the node's answer and log. Refused, masked, before anything is sent.
    // A credential with a value is one, whatever its last character (base64
    // ends in "=").
    std::string empty_credential;
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-" || word.empty() || word[0] != '-') {
            if (!empty_credential.empty()) {
                tfm::format(std::cerr,
                            "Error parsing command line arguments: Command line contains unexpected token '****' "
                            "after %s, see quorvalenton-cli -h for a list of options.\n",
                            empty_credential);
                return EXIT_FAILURE;
            }
            break;
        }
        if (empty_credential.empty() && IsEmptyCredential(word)) empty_credential = word;
    }
    if (argc < 2 || HelpRequested(gArgs)) {
        std::cout << "Quorvalenton Core RPC client version " << FormatFullVersion() << "\n\n"
                  << "Usage:  quorvalenton-cli [options] <command> [params]  Send command to Quorvalenton Core\n"
                  << "or:     quorvalenton-cli [options] -named <command> [name=value]...  Send command to Quorvalenton Core (with named arguments)\n"
                  << "or:     quorvalenton-cli [options] -generate [nblocks] [maxtries]  Mine blocks to a new address of the wallet\n"
                  << "or:     quorvalenton-cli [options] help                List commands\n"
                  << "or:     quorvalenton-cli [options] help <command>      Get help for a command\n\n"
                  << gArgs.GetHelpMessage();
        return argc < 2 ? EXIT_FAILURE : EXIT_SUCCESS;
    }
    if (!CheckDataDirOption()) {
        tfm::format(std::cerr, "Error: %s\n", DataDirOptionErrorText());
        return EXIT_FAILURE;
    }
    // The file may choose the chain: a choice it or the command line makes
    // wrongly ("-regtest=yes") throws from either step.
    try {
        if (!gArgs.ReadConfigFiles(error, true)) {
            tfm::format(std::cerr, "Error reading configuration file: %s\n", error);
            return EXIT_FAILURE;
        }
        SelectBaseParams(gArgs.GetChainName());
    } catch (const std::exception& e) {
        tfm::format(std::cerr, "Error: %s\n", e.what());
        return EXIT_FAILURE;
    }
    return -1;
}

// The request path: "/", or "/wallet/" and the -rpcwallet name with every
// byte outside the unreserved characters (letters, digits, "-._~")
// percent-encoded, so that "/", "%", spaces and any other byte arrive as
// part of the name.
std::string RequestPath()
{
    if (!gArgs.IsArgSet("-rpcwallet")) return "/";
    const std::string name = gArgs.GetArg("-rpcwallet", "");
    const std::unique_ptr<char, decltype(&free)> encoded(evhttp_uriencode(name.data(), name.size(), /*space_as_plus=*/0),
                                                         &free);
    if (!encoded) throw CliError("cannot encode the wallet name");
    return "/wallet/" + std::string(encoded.get());
}

// -rpcclienttimeout: whole seconds, 0 for no limit.
int ClientTimeout()
{
    const std::string text = gArgs.GetArg("-rpcclienttimeout", strprintf("%d", DEFAULT_HTTP_CLIENT_TIMEOUT));
    int32_t timeout;
    if (!ParseInt32(text, &timeout) || timeout < 0) {
        throw CliError(strprintf("Invalid -rpcclienttimeout: %s (whole seconds, 0 for no limit)", text));
    }
    return timeout;
}

// One call to the node: its reply object, with "result" and "error".
// Failures to reach the node or to be let in throw CliError.
UniValue CallRPC(const std::string& method, const UniValue& params)
{
    int port = BaseParams().RPCPort();
    std::string host;
    SplitHostPort(gArgs.GetArg("-rpcconnect", DEFAULT_RPCCONNECT), port, host);
    if (gArgs.IsArgSet("-rpcport")) {
        const std::string port_text = gArgs.GetArg("-rpcport", "");
        int32_t rpcport;
        if (!ParseInt32(port_text, &rpcport) || rpcport < 1 || rpcport > 65535) {
            throw CliError(strprintf("Invalid port provided in -rpcport: %s", port_text));
        }
        port = rpcport;
    }

    std::string userpass;
    if (gArgs.GetArg("-rpcpassword", "").empty()) {
        if (!GetAuthCookie(&userpass)) {
            throw CliError(strprintf("Could not locate RPC credentials. No authentication cookie could be found, "
                                     "and RPC password is not set. Configuration file: (%s)",
                                     GetConfigFile(gArgs.GetArg("-conf", VALTRIN_CONF_FILENAME)).string()));
        }
    } else {
        userpass = gArgs.GetArg("-rpcuser", "") + ":" + gArgs.GetArg("-rpcpassword", "");
    }

    const int timeout = ClientTimeout();
    const HTTPReply reply =
        PostJSON(host, port, RequestPath(), userpass, JSONRPCRequestObj(method, params, 1).write() + "\n", timeout);
    if (reply.status == 0 && reply.sent && reply.error == EVREQ_HTTP_TIMEOUT) {
        throw CliError(strprintf("The server %s:%d sent no reply within %d s (-rpcclienttimeout); the call may still "
                                 "be running on the node.",
                                 host, port, timeout));
    }
    if (reply.status == 0 && !reply.sent) {
        // A name that does not resolve is no server that is down.
        const std::string problem = ResolveProblem(host);
        if (!problem.empty()) {
            throw CliError(strprintf("Could not connect to the server %s:%d: cannot resolve the address %s (%s)",
                                     host, port, host, problem));
        }
    }
    if (reply.status == 0) {
        std::string reason = reply.error == -1 ? "" : strprintf(" (error code %d - \"%s\")", reply.error, RequestErrorText(reply.error));
        throw CliError(strprintf("Could not connect to the server %s:%d%s\n\nMake sure the node is running with "
                                 "-server and that you are connecting to the correct RPC port.",
                                 host, port, reason));
    }
    if (reply.status == HTTP_UNAUTHORIZED) {
        throw CliError("Authorization failed: Incorrect rpcuser or rpcpassword");
    }
    if (reply.status >= 400 && reply.status != HTTP_BAD_REQUEST && reply.status != HTTP_NOT_FOUND &&
        reply.status != HTTP_INTERNAL_SERVER_ERROR) {
        throw CliError(strprintf("server returned HTTP error %d", reply.status));
    }
    if (reply.body.empty()) throw CliError("no response from server");

    UniValue value;
    if (!value.read(reply.body) || !value.isObject()) throw CliError("couldn't parse reply from server");
    return value;
}

// Prints an error reply's code and message on standard error; false when
// the reply carries no error.
bool PrintError(const UniValue& reply)
{
    const UniValue& error = find_value(reply, "error");
    if (error.isNull()) return false;
    const UniValue& code = find_value(error, "code");
    const UniValue& message = find_value(error, "message");
    if (error.isObject() && code.isNum()) {
        tfm::format(std::cerr, "error code: %s\n", code.getValStr());
        if (message.isStr()) tfm::format(std::cerr, "error message:\n%s\n", message.get_str());
    } else {
        tfm::format(std::cerr, "error: %s\n", error.write());
    }
    return true;
}

// Prints a result: a string bare, anything else as indented JSON.
void PrintResult(const UniValue& result)
{
    if (result.isStr()) {
        std::cout << result.get_str() << "\n";
    } else {
        std::cout << result.write(2) << "\n";
    }
}

// Sends the call and prints its answer; the exit status.
int CommandRPC(const std::vector<std::string>& args)
{
    if (args.empty()) throw CliError("too few parameters (need at least command)");
    const std::string& method = args[0];
    const std::vector<std::string> method_args(args.begin() + 1, args.end());
    const UniValue params = gArgs.GetBoolArg("-named", false) ? RPCConvertNamedValues(method, method_args)
                                                                : RPCConvertValues(method, method_args);
    const UniValue reply = CallRPC(method, params);
    if (PrintError(reply)) return EXIT_FAILURE;
    PrintResult(find_value(reply, "result"));
    return EXIT_SUCCESS;
}

// A positive count of -generate (at most what a 32-bit signed integer holds,
// the range generatetoaddress takes).
int32_t GenerateCount(const std::string& name, const std::string& text)
{
    int32_t value;
    if (!ParseInt32(text, &value) || value < 1) {
        throw CliError(strprintf("-generate: %s must be a whole number from 1 to 2147483647, got '%s'", name, text));
    }
    return value;
}

// -generate [nblocks] [maxtries]: a new address of the wallet, then blocks
// mined to it; prints {"address": ..., "blocks": [...]}. The exit status.
int CommandGenerate(const std::vector<std::string>& args)
{
    if (args.size() > 2) {
        throw CliError(strprintf("-generate takes at most two arguments, nblocks and maxtries; got %u", args.size()));
    }
    // Both checked before the wallet hands out an address.
    const int32_t nblocks = args.empty() ? DEFAULT_NBLOCKS : GenerateCount("nblocks", args[0]);
    const int32_t maxtries = args.size() > 1 ? GenerateCount("maxtries", args[1]) : 0;

    const UniValue address_reply = CallRPC("getnewaddress", UniValue(UniValue::VARR));
    if (PrintError(address_reply)) return EXIT_FAILURE;
    const UniValue& address = find_value(address_reply, "result");
    if (!address.isStr()) throw CliError("getnewaddress returned no address");
    UniValue params(UniValue::VARR);
    params.push_back(nblocks);
    params.push_back(address);
    // Without maxtries the node's own default applies.
    if (args.size() > 1) params.push_back(maxtries);

    const UniValue blocks_reply = CallRPC("generatetoaddress", params);
    if (PrintError(blocks_reply)) return EXIT_FAILURE;
    UniValue result(UniValue::VOBJ);
    result.pushKV("address", address);
    result.pushKV("blocks", find_value(blocks_reply, "result"));
    PrintResult(result);
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        const int status = ReadArguments(argc, argv);
        if (status != -1) return status;
        const std::vector<std::string> args = CommandArguments(argc, argv);
        return gArgs.GetBoolArg("-generate", false) ? CommandGenerate(args) : CommandRPC(args);
    } catch (const std::exception& e) {
        tfm::format(std::cerr, "error: %s\n", e.what());
    } catch (...) {
        std::cerr << "error: unknown exception\n";
    }
    return EXIT_FAILURE;
}
