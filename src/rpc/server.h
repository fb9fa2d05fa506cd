// The RPC command table and the process-wide state of the RPC server.
//
// Every call, whether it arrives over HTTP, from the graphical console or as
// one member of a batch, ends in CRPCTable::execute on tableRPC: warm-up
// refusal, lookup, named arguments moved to their positions, then the entries
// registered under the name run in order until one handles the call.
// Failures leave as JSONRPCError objects.
//
// Also here: the running flag and warm-up state with their start, interrupt
// and stop; the calls in progress that "getrpcinfo" lists; the built-in
// commands "getrpcinfo", "help", "stop" and "uptime"; and the RPC timers,
// which run a function once after a delay through the timer factory of the
// HTTP server or the console.
//
// Thread safety: execute runs concurrently on every HTTP worker and on the
// console's thread and reads the table without a lock, so the table is filled
// before the server starts (appendCommand refuses afterwards) and
// removeCommand is used only while no call is dispatched. The warm-up state,
// the list of calls in progress and the timers each have their own lock;
// none of them is held while a command runs.
#ifndef QRV_RPC_SERVER_H_
#define QRV_RPC_SERVER_H_

#include <rpc/request.h>
#include <rpc/util.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <univalue.h>

// Default of -rpcserialversion: transactions and blocks with witness and
// extension-block data.
static constexpr int DEFAULT_RPC_SERIALIZE_VERSION = 2;

namespace RPCServer {
// Connects `slot` to the start or the stop of the RPC server, for the
// lifetime of the process.
void OnStarted(std::function<void()> slot);
void OnStopped(std::function<void()> slot);
}  // namespace RPCServer

// Whether the server accepts work: set by StartRPC, cleared by InterruptRPC.
// Long waits of commands poll it to end early.
bool IsRPCRunning();

// Throws JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down") once the
// server is interrupted; the hook long computations call between steps.
void RpcInterruptionPoint();

// The text that calls refused during warm-up carry.
void SetRPCWarmupStatus(const std::string& newStatus);
// Ends warm-up: calls are served from now on. REQUIRES: still in warm-up.
void SetRPCWarmupFinished();
// Whether warm-up lasts; stores its text in *outStatus when given.
bool RPCIsInWarmup(std::string* outStatus);

// A pending one-shot timer: destroying it cancels it if it has not fired.
class RPCTimerBase
{
public:
    virtual ~RPCTimerBase() = default;
};

// A timer factory: the HTTP server's ("HTTP") or the console's ("Qt").
class RPCTimerInterface
{
public:
    virtual ~RPCTimerInterface() = default;
    // The factory's name, for the log.
    virtual const char* Name() = 0;
    // A new timer, owned by the caller, that runs `func` once after `millis`
    // milliseconds unless destroyed first.
    virtual RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) = 0;
};

// Installs `iface`, replacing any other factory.
void RPCSetTimerInterface(RPCTimerInterface* iface);
// Installs `iface` only when no factory is installed.
void RPCSetTimerInterfaceIfUnset(RPCTimerInterface* iface);
// Uninstalls `iface` if it is the installed factory.
void RPCUnsetTimerInterface(RPCTimerInterface* iface);

// Runs `func` once in `nSeconds` seconds, replacing (and so cancelling) the
// timer armed earlier under `name`. Throws JSONRPCError(RPC_INTERNAL_ERROR)
// when no factory is installed.
void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds);

// A function that returns a command's description.
typedef RPCHelpMan (*RpcMethodFnType)();

// What the calls of a command may carry that must not outlive them, from
// least to most: each kind asks for what the kinds before it ask for. One
// property of the command, read by whoever handles its calls: the table's
// dispatch wipes, a console masks and wipes.
enum class RPCSecrets : uint8_t {
    //! Nothing secret.
    NONE,
    //! The call may work with private keys, passphrases or seeds that it
    //! holds itself (every wallet command): every block it frees is wiped
    //! (WipeFreedBlocks).
    HANDLED,
    //! Its reply may hold a private key (dumpprivkey): the stack the call
    //! used is wiped too, and a console wipes the reply once shown.
    REPLY,
    //! Its arguments may hold a passphrase, a private key or a seed, also
    //! inside a descriptor: a console also masks the line while it is typed,
    //! echoes the command word alone and keeps the line out of its history.
    ARGUMENTS,
};

// One registered command.
class CRPCCommand
{
public:
    // Handles the call and fills `result` (true), or lets the next entry
    // under the same name try (false). `last_handler` tells the entry that
    // no other entry follows.
    using Actor = std::function<bool(const JSONRPCRequest& request, UniValue& result, bool last_handler)>;

    // An entry made of its parts, stored unchanged. Such entries are the
    // wallet's, which the chain interface adds: their calls handle secrets
    // unless told otherwise.
    CRPCCommand(std::string category, std::string name, Actor actor, std::vector<std::string> args,
                intptr_t unique_id, RPCSecrets secrets = RPCSecrets::HANDLED)
        : category(std::move(category)), name(std::move(name)), actor(std::move(actor)), argNames(std::move(args)),
          unique_id(unique_id), secrets(secrets)
    {
    }

    // An entry that builds a fresh description with `fn` for every call and
    // runs its HandleRequest. The description must carry the name `name_in`
    // and the argument names `args_in` (NonFatalCheckError otherwise).
    // `secrets` says what its calls carry; the command sets mark the
    // commands that take private keys (in keys, descriptors or messages to
    // sign) or passphrases, and those whose reply holds a key.
    CRPCCommand(std::string category, std::string name_in, RpcMethodFnType fn, std::vector<std::string> args_in,
                RPCSecrets secrets = RPCSecrets::NONE);

    std::string category;              //!< help category; "hidden" is left out of the listing
    std::string name;
    Actor actor;
    std::vector<std::string> argNames; //!< positional names; "a|b" lists alternatives
    intptr_t unique_id;                //!< equal for entries of one implementation
    RPCSecrets secrets;                //!< what its calls may carry
};

// The map from method name to the entries registered under it, in
// registration order. It owns no entry: whoever appends one keeps it alive
// until it removes it or the process ends.
class CRPCTable
{
public:
    CRPCTable();

    // The help of `name`, or the listing of every command not hidden when
    // `name` is empty.
    std::string help(const std::string& name, const JSONRPCRequest& helpreq) const;

    // Runs one call; failures are thrown as JSONRPCError objects. A call
    // that carries secrets runs inside WipeFreedBlocks; its result, which
    // the caller frees, is the caller's to wipe (the HTTP handler and the
    // console do).
    UniValue execute(const JSONRPCRequest& request) const;

    // What the calls of `method` may carry: the most that any of its
    // entries says; nothing when the table has no entry under the name.
    std::optional<RPCSecrets> Secrets(const std::string& method) const;
    // Whether a call of `method` runs inside WipeFreedBlocks: unless the
    // method names entries and none of them handles secrets. A misspelt
    // method may still have been given a passphrase.
    bool CarriesSecrets(const std::string& method) const;
    // The same for a request as it was parsed (a call, or a batch of calls):
    // true when any call does, or when a call's method cannot be read.
    bool RequestCarriesSecrets(const UniValue& request) const;

    // Every name of the table in order, hidden ones and those left without
    // entries included.
    std::vector<std::string> listCommands() const;

    // Appends `pcmd` under `name`. REQUIRES (NonFatalCheckError): the server
    // is not running.
    void appendCommand(const std::string& name, const CRPCCommand* pcmd);
    // Removes every occurrence of `pcmd` under `name`; whether any was there.
    // The name stays, possibly without entries.
    bool removeCommand(const std::string& name, const CRPCCommand* pcmd);

private:
    std::map<std::string, std::vector<const CRPCCommand*>> mapCommands;
};

// Whether `method` is listed in -deprecatedrpc.
bool IsDeprecatedRPCEnabled(const std::string& method);

extern CRPCTable tableRPC;

void StartRPC();
// Clears the running flag; runs once per process.
void InterruptRPC();
// Cancels the pending timers, removes the cookie and raises the stop signal;
// runs once per process. REQUIRES: InterruptRPC has run.
void StopRPC();

// Runs every member of the batch `vReq` with the transport's request `jreq`
// as template; the batch reply text. A batch in which any call carries
// secrets runs inside WipeFreedBlocks; its reply is the caller's to wipe.
std::string JSONRPCExecBatch(const JSONRPCRequest& jreq, const UniValue& vReq);

// The stream version flags for raw transactions and blocks that RPC, REST
// and notifications write, chosen by -rpcserialversion.
int RPCSerializationFlags();

#endif  // QRV_RPC_SERVER_H_
