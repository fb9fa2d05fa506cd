/*
 * Holds the table of RPC commands, runs calls against it and keeps the server's running, warm-up
 * and timer state. A call enters through CRPCTable::execute, directly or as a batch member by way
 * of JSONRPCExecOne, passes the warm-up check, and is offered to the entries registered under its
 * name until one accepts it. ExecuteCommand lists the call for "getrpcinfo" while it runs and
 * turns named parameters into positional ones. Commands are registered before StartRPC, because
 * the table is read without a lock afterwards. Shutdown calls InterruptRPC first and StopRPC
 * second; StopRPC asserts that order.
 */
#include <rpc/server.h>

#include <logging.h>
#include <primitives/transaction.h>
#include <shutdown.h>
#include <support/wipefreed.h>
#include <sync.h>
#include <util/check.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/signals2/signal.hpp>

namespace {

std::atomic<bool> g_rpc_running{false};
//! Set for good by the first interrupt. A stop asked for while the node is
//! still starting (the graphical program's splash closed) interrupts the
//! server before it started; the start that follows must not run it again,
//! or the shutdown's stop would find it running.
std::atomic<bool> g_rpc_interrupted{false};

Mutex g_rpc_warmup_mutex;
// True from process start and cleared once, by SetRPCWarmupFinished. While it is set, execute
// refuses each call with rpcWarmupStatus as the message, so flag and text share one mutex.
bool fRPCInWarmup GUARDED_BY(g_rpc_warmup_mutex) = true;
std::string rpcWarmupStatus GUARDED_BY(g_rpc_warmup_mutex) = "RPC server started";

// The installed timer factory (not owned) and the timers armed through it.
std::atomic<RPCTimerInterface*> timerInterface{nullptr};
Mutex g_deadline_timers_mutex;
// Keyed by the name given to RPCRunLater, at most one timer per name. The map owns the timers, so
// erasing an entry destroys its timer.
std::map<std::string, std::unique_ptr<RPCTimerBase>> deadlineTimers GUARDED_BY(g_deadline_timers_mutex);

// The longest wait "stop" honours: the reply is held on a worker that the
// shutdown joins, so a longer wait would only delay the exit.
constexpr int MAX_STOP_WAIT_MS = 10000;

struct RPCCommandExecutionInfo {
    std::string method;
    int64_t start; //!< microseconds since the epoch
};

struct RPCServerInfo {
    Mutex mutex;
    // A list, because each RPCCommandExecution keeps an iterator to its own element, and that
    // iterator must stay valid while other threads add and remove theirs.
    std::list<RPCCommandExecutionInfo> active_commands GUARDED_BY(mutex);
};

RPCServerInfo g_rpc_server_info;

// Lists one call in "getrpcinfo" for as long as it lives.
class RPCCommandExecution
{
public:
    explicit RPCCommandExecution(const std::string& method)
    {
        LOCK(g_rpc_server_info.mutex);
        // Appends at the end, so "getrpcinfo" reports calls in the order they began. The mutex is
        // held for the insertion only, not while the command runs.
        it = g_rpc_server_info.active_commands.insert(g_rpc_server_info.active_commands.end(),
                                                      {method, GetTimeMicros()});
    }
    // Runs on a normal return and when the command throws, so a failed call does not stay listed.
    ~RPCCommandExecution()
    {
        LOCK(g_rpc_server_info.mutex);
        g_rpc_server_info.active_commands.erase(it);
    }
    // A copy would hold the same iterator, and the second destructor would erase an element that
    // is already gone.
    RPCCommandExecution(const RPCCommandExecution&) = delete;
    RPCCommandExecution& operator=(const RPCCommandExecution&) = delete;

private:
    std::list<RPCCommandExecutionInfo>::iterator it;
};

// Slots are connected through RPCServer::OnStarted and OnStopped. StartRPC fires Started unless an
// interrupt came first; StopRPC fires Stopped once.
struct CRPCSignals {
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void()> Stopped;
};

CRPCSignals g_rpcSignals;

}  // namespace

// --- The built-in commands -------------------------------------------------------

static RPCHelpMan help()
{
    return RPCHelpMan{
        "help",
        "\nList all commands, or get help for a specified command.\n",
        {
            {"command", RPCArg::Type::STR, /* default */ "all commands", "The command to get help on"},
        },
        RPCResult{RPCResult::Type::STR, "", "The help text"},
        RPCExamples{""},
        [](const RPCHelpMan& self, const JSONRPCRequest& jsonRequest) -> UniValue {
            std::string strCommand;
            if (jsonRequest.params.size() > 0) {
                strCommand = jsonRequest.params[0].get_str();
            }
            // Without a parameter strCommand is empty, which CRPCTable::help takes as a request
            // for the whole list. The request goes along because help needs its context to call
            // the commands.
            return tableRPC.help(strCommand, jsonRequest);
        },
    };
}

static RPCHelpMan stop()
{
    // Static, so that the lambda below can use it without capturing it. A capture would keep the
    // lambda from being a plain stateless one.
    static const std::string RESULT{"Quorvalenton Core stopping"};
    return RPCHelpMan{
        "stop",
        "\nRequest a graceful shutdown of Quorvalenton Core.",
        {
            {"wait", RPCArg::Type::NUM, RPCArg::Optional::OMITTED_NAMED_ARG, "how long to wait in ms", "", {},
             /* hidden */ true},
        },
        RPCResult{RPCResult::Type::STR, "", "A string with the content '" + RESULT + "'"},
        RPCExamples{""},
        [](const RPCHelpMan& self, const JSONRPCRequest& jsonRequest) -> UniValue {
            // The HTTP server finishes the calls in hand before the event
            // loop ends, so this reply still reaches the caller.
            StartShutdown();
            if (jsonRequest.params[0].isNum()) {
                // Caps the wait from above: 60000 becomes 10000, while 500 stays 500. The shutdown
                // has already been requested at this point, so the wait holds back only the reply.
                const int wait = std::min(jsonRequest.params[0].get_int(), MAX_STOP_WAIT_MS);
                UninterruptibleSleep(std::chrono::milliseconds{wait});
            }
            return RESULT;
        },
    };
}

static RPCHelpMan uptime()
{
    return RPCHelpMan{
        "uptime",
        "\nReturns the total uptime of the server.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The number of seconds that the server has been running"},
        RPCExamples{HelpExampleCli("uptime", "") + HelpExampleRpc("uptime", "")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            return GetTime() - GetStartupTime();
        },
    };
}

static RPCHelpMan getrpcinfo()
{
    return RPCHelpMan{
        "getrpcinfo",
        "\nReturns details of the RPC server.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ,
            "",
            "",
            {
                {RPCResult::Type::ARR,
                 "active_commands",
                 "All active commands",
                 {
                     {RPCResult::Type::OBJ,
                      "",
                      "Information about an active command",
                      {
                          {RPCResult::Type::STR, "method", "The name of the RPC command"},
                          {RPCResult::Type::NUM, "duration", "The running time in microseconds"},
                      }},
                 }},
                {RPCResult::Type::STR, "logpath", "The complete file path to the debug log"},
            }},
        RPCExamples{HelpExampleCli("getrpcinfo", "") + HelpExampleRpc("getrpcinfo", "")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The call to "getrpcinfo" finds itself in the list, because ExecuteCommand registers
            // it before this code runs. All durations are taken under one lock, so no entry can
            // vanish during the loop.
            LOCK(g_rpc_server_info.mutex);
            UniValue active_commands(UniValue::VARR);
            for (const RPCCommandExecutionInfo& info : g_rpc_server_info.active_commands) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("method", info.method);
                entry.pushKV("duration", GetTimeMicros() - info.start);
                active_commands.push_back(entry);
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("active_commands", active_commands);
            result.pushKV("logpath", LogInstance().m_file_path.string());
            return result;
        },
    };
}

// clang-format off
static const CRPCCommand vRPCCommands[] =
{ //  category              name                      actor (function)         argNames
  //  --------------------- ------------------------  -----------------------  ----------
    { "control",            "getrpcinfo",             &getrpcinfo,             {}  },
    { "control",            "help",                   &help,                   {"command"}  },
    { "control",            "stop",                   &stop,                   {"wait"}  },
    { "control",            "uptime",                 &uptime,                 {}  },
};
// clang-format on

// --- The table ---------------------------------------------------------------------

CRPCCommand::CRPCCommand(std::string category, std::string name_in, RpcMethodFnType fn, std::vector<std::string> args_in,
                         RPCSecrets secrets_in)
    : category(std::move(category)),
      actor([fn](const JSONRPCRequest& request, UniValue& result, bool) {
          // Builds the RPCHelpMan afresh for each call. The actor then returns true, so an entry
          // made this way ends the loop in execute, and entries registered after it under the same
          // name are not tried.
          result = fn().HandleRequest(request);
          return true;
      }),
      unique_id(reinterpret_cast<intptr_t>(fn)),
      secrets(secrets_in)
{
    // A table row whose name or argument names differ from the command's own description fails
    // here, on construction. transformNamedArguments depends on this match, since it places values
    // by argNames. Both checks must precede the moves below, which empty the parameters.
    CHECK_NONFATAL(fn().m_name == name_in);
    CHECK_NONFATAL(fn().GetArgNames() == args_in);
    name = std::move(name_in);
    argNames = std::move(args_in);
}

CRPCTable::CRPCTable()
{
    for (const CRPCCommand& command : vRPCCommands) {
        appendCommand(command.name, &command);
    }
}

// Stores the pointer, not a copy, so the command must outlive its entry in the table. Several
// entries may share a name: execute tries them in the order they were appended, and help describes
// the first.
void CRPCTable::appendCommand(const std::string& name, const CRPCCommand* pcmd)
{
    // The table is read without a lock while the server runs.
    CHECK_NONFATAL(!IsRPCRunning());
    mapCommands[name].push_back(pcmd);
}

bool CRPCTable::removeCommand(const std::string& name, const CRPCCommand* pcmd)
{
    auto it = mapCommands.find(name);
    if (it == mapCommands.end()) return false;
    std::vector<const CRPCCommand*>& commands = it->second;
    // std::remove moves the entries to keep to the front and returns the new end; false is
    // returned when pcmd was not among them. The name itself stays in the map, possibly with an
    // empty list, which help, Secrets and execute each allow for.
    const auto new_end = std::remove(commands.begin(), commands.end(), pcmd);
    const bool removed = new_end != commands.end();
    commands.erase(new_end, commands.end());
    return removed;
}

std::vector<std::string> CRPCTable::listCommands() const
{
    std::vector<std::string> commandList;
    commandList.reserve(mapCommands.size());
    for (const auto& entry : mapCommands) {
        commandList.push_back(entry.first);
    }
    return commandList;
}

std::string CRPCTable::help(const std::string& strCommand, const JSONRPCRequest& helpreq) const
{
    // The first entry of every name, ordered by category, then name.
    std::vector<std::pair<std::string, const CRPCCommand*>> vCommands;
    for (const auto& entry : mapCommands) {
        if (entry.second.empty()) continue; // a name whose entries were all removed
        // The sort key is category and name run together, such as "controlhelp" and "controlstop",
        // which brings a category's commands together for the headings below.
        vCommands.emplace_back(entry.second.front()->category + entry.first, entry.second.front());
    }
    std::stable_sort(vCommands.begin(), vCommands.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // One request is reused for every command asked. Its parameters are cleared, since those of
    // helpreq belong to the "help" call and not to the command being described.
    JSONRPCRequest jreq = helpreq;
    jreq.fHelp = true;
    jreq.params = UniValue();

    std::string strRet;
    std::string category;
    std::set<intptr_t> setDone;
    for (const auto& command : vCommands) {
        const CRPCCommand* pcmd = command.second;
        const std::string& strMethod = pcmd->name;
        // With no name given, everything but the "hidden" category passes. With a name given, only
        // that command passes, hidden or not.
        if ((!strCommand.empty() || pcmd->category == "hidden") && strMethod != strCommand) continue;
        jreq.strMethod = strMethod;
        try {
            UniValue unused_result;
            // Entries built from the same function share a unique_id, so a command registered
            // under two names is described once in the full list.
            if (setDone.insert(pcmd->unique_id).second) {
                pcmd->actor(jreq, unused_result, /*last_handler=*/true);
            }
        } catch (const std::exception& e) {
            // In help mode a command throws its help text.
            std::string strHelp = e.what();
            if (strCommand.empty()) {
                // The full list keeps only the first line of each help text; a request for one
                // command keeps the whole text and gets no heading.
                const size_t line_end = strHelp.find('\n');
                if (line_end != std::string::npos) strHelp = strHelp.substr(0, line_end);
                // A heading is written when the category changes, for example "== Control ==",
                // with a blank line before each one but the first.
                if (category != pcmd->category) {
                    if (!category.empty()) strRet += "\n";
                    category = pcmd->category;
                    strRet += "== " + Capitalize(category) + " ==\n";
                }
            }
            strRet += strHelp + "\n";
        }
    }
    if (strRet.empty()) {
        strRet = strprintf("help: unknown command: %s\n", strCommand);
    }
    // Each piece appended above, the unknown-command message included, ends in a newline. The
    // string is therefore not empty here, and exactly the final newline is dropped.
    strRet.pop_back();
    return strRet;
}

namespace {

// A copy of `in` whose named parameters stand at the positions `argNames`
// gives them, with nulls in the holes between two given parameters.
JSONRPCRequest transformNamedArguments(const JSONRPCRequest& in, const std::vector<std::string>& argNames)
{
    JSONRPCRequest out = in;
    out.params = UniValue(UniValue::VARR);
    // Later duplicates replace earlier ones; what is left over at the end
    // names no parameter.
    const std::vector<std::string>& keys = in.params.getKeys();
    const std::vector<UniValue>& values = in.params.getValues();
    // Points into in.params rather than copying the values; `in` outlives the map. Assigning
    // through operator[] is what lets a later duplicate key win.
    std::map<std::string, const UniValue*> argsIn;
    for (size_t i = 0; i < keys.size(); ++i) {
        argsIn[keys[i]] = &values[i];
    }
    int hole = 0;
    for (const std::string& argNamePattern : argNames) {
        std::vector<std::string> vargNames;
        // A pattern may list alternative names separated by "|", and the first one present in the
        // request is used. If the caller gives two alternatives of one parameter, the second stays
        // in argsIn and is reported as unknown.
        boost::split(vargNames, argNamePattern, boost::is_any_of("|"));
        auto fr = argsIn.end();
        for (const std::string& argName : vargNames) {
            fr = argsIn.find(argName);
            if (fr != argsIn.end()) break;
        }
        if (fr != argsIn.end()) {
            // Nulls are written only once a later parameter turns up. With argNames "a", "b", "c"
            // and only c=5 given, hole reaches 2 and the result is [null, null, 5]; with only a=5
            // it is [5], so the command sees the omitted trailing parameters as absent.
            for (int i = 0; i < hole; ++i) {
                out.params.push_back(UniValue());
            }
            hole = 0;
            out.params.push_back(*fr->second);
            // Removing each placed parameter leaves only unrecognised names in the map for the
            // check after the loop.
            argsIn.erase(fr);
        } else {
            hole += 1;
        }
    }
    if (!argsIn.empty()) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Unknown named parameter " + argsIn.begin()->first);
    }
    return out;
}

// Runs one entry; a standard exception becomes RPC_MISC_ERROR, an error
// object passes through and ends the call.
bool ExecuteCommand(const CRPCCommand& command, const JSONRPCRequest& request, UniValue& result, bool last_handler)
{
    try {
        // Constructed before the parameters are transformed, and destroyed when the try block is
        // left by return or exception.
        RPCCommandExecution execution(request.strMethod);
        if (request.params.isObject()) {
            return command.actor(transformNamedArguments(request, command.argNames), result, last_handler);
        }
        return command.actor(request, result, last_handler);
    } catch (const std::exception& e) {
        // A UniValue error object is not a std::exception, so errors thrown by JSONRPCError,
        // including those of transformNamedArguments, bypass this handler and keep their own code.
        throw JSONRPCError(RPC_MISC_ERROR, e.what());
    }
}

}  // namespace

std::optional<RPCSecrets> CRPCTable::Secrets(const std::string& method) const
{
    const auto it = mapCommands.find(method);
    if (it == mapCommands.end() || it->second.empty()) return std::nullopt;
    // Takes the highest level among all entries of the name, since any of them may end up handling
    // the call. This relies on the enumerators being ordered from least to most secret.
    RPCSecrets most = RPCSecrets::NONE;
    for (const CRPCCommand* command : it->second) most = std::max(most, command->secrets);
    return most;
}

bool CRPCTable::CarriesSecrets(const std::string& method) const
{
    // An unknown name counts as HANDLED, so the answer for it is true.
    return Secrets(method).value_or(RPCSecrets::HANDLED) >= RPCSecrets::HANDLED;
}

bool CRPCTable::RequestCarriesSecrets(const UniValue& request) const
{
    // A batch carries secrets if one member does; an empty array does not. Anything that is not an
    // object, or whose method is not a string, cannot be looked up and is treated as carrying
    // them.
    if (request.isArray()) {
        for (size_t i = 0; i < request.size(); ++i) {
            if (RequestCarriesSecrets(request[i])) return true;
        }
        return false;
    }
    if (!request.isObject()) return true;
    const UniValue& method = find_value(request.get_obj(), "method");
    return !method.isStr() || CarriesSecrets(method.get_str());
}

UniValue CRPCTable::execute(const JSONRPCRequest& request) const
{
    // Whoever calls (HTTP, the console, a batch member), the wallet's
    // commands handle passphrases, private keys and seeds, and the node's
    // that take private keys are given them: every block such a call frees
    // is wiped. A call handed a secret, or handing one back, also has the
    // stack it used wiped (and so does one of a name the table does not
    // know, which may be a misspelt one given a passphrase). The others (a
    // block explorer's large replies) are spared the cost.
    std::optional<WipeFreedBlocks> wipe;
    // The guard is declared ahead of everything else in the call, so it is destroyed last and also
    // covers the result's own clean-up and the exits by exception.
    if (CarriesSecrets(request.strMethod)) {
        const std::optional<RPCSecrets> secrets = Secrets(request.strMethod);
        wipe.emplace(!secrets || *secrets >= RPCSecrets::REPLY ? WipeFreedBlocks::Stack::WIPE
                                                               : WipeFreedBlocks::Stack::KEEP);
    }
    {
        // The inner scope releases the mutex before the command runs. Otherwise a long command
        // would block other calls and status updates.
        LOCK(g_rpc_warmup_mutex);
        if (fRPCInWarmup) throw JSONRPCError(RPC_IN_WARMUP, rpcWarmupStatus);
    }

    const auto it = mapCommands.find(request.strMethod);
    if (it != mapCommands.end()) {
        UniValue result;
        const std::vector<const CRPCCommand*>& commands = it->second;
        for (size_t i = 0; i < commands.size(); ++i) {
            // An actor that returns false passes the call on to the next entry; last_handler tells
            // the final one that nobody follows. If all decline, the caller gets the same "Method
            // not found" as for an unknown name.
            if (ExecuteCommand(*commands[i], request, result, i + 1 == commands.size())) {
                return result;
            }
        }
    }
    throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found");
}

// Defined after vRPCCommands on purpose: objects within one source file are initialised in order
// of definition, and this constructor reads that array.
CRPCTable tableRPC;

// --- Server state ----------------------------------------------------------------------

void RPCServer::OnStarted(std::function<void()> slot)
{
    g_rpcSignals.Started.connect(std::move(slot));
}

void RPCServer::OnStopped(std::function<void()> slot)
{
    g_rpcSignals.Stopped.connect(std::move(slot));
}

void StartRPC()
{
    LogPrint(BCLog::RPC, "Starting RPC\n");
    g_rpc_running = true;
    // Checked after the store: an interrupt racing with this start either
    // is seen here or clears the flag itself afterwards.
    if (g_rpc_interrupted) {
        g_rpc_running = false;
        return;
    }
    // The slots run on the calling thread with the running flag already set, so a slot that calls
    // appendCommand fails its check.
    g_rpcSignals.Started();
}

void InterruptRPC()
{
    static std::once_flag g_rpc_interrupt_flag;
    std::call_once(g_rpc_interrupt_flag, []() {
        LogPrint(BCLog::RPC, "Interrupting RPC\n");
        // Must be set before the running flag is cleared. In the reverse order a StartRPC between
        // the two stores would set the running flag, see no interrupt and leave the server
        // running.
        g_rpc_interrupted = true;
        g_rpc_running = false;
    });
}

void StopRPC()
{
    static std::once_flag g_rpc_stop_flag;
    // Callers interrupt first, so no command waits on a running flag here.
    assert(!g_rpc_running);
    // Later calls do nothing beyond the assertion above. Pending timers are destroyed before the
    // Stopped slots run.
    std::call_once(g_rpc_stop_flag, []() {
        LogPrint(BCLog::RPC, "Stopping RPC\n");
        WITH_LOCK(g_deadline_timers_mutex, deadlineTimers.clear());
        DeleteAuthCookie();
        g_rpcSignals.Stopped();
    });
}

bool IsRPCRunning()
{
    return g_rpc_running;
}

void RpcInterruptionPoint()
{
    // Lets a long-running command end early on shutdown. What it throws is an error object, so
    // ExecuteCommand passes it through with this code intact.
    if (!IsRPCRunning()) throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
}

void SetRPCWarmupStatus(const std::string& newStatus)
{
    LOCK(g_rpc_warmup_mutex);
    rpcWarmupStatus = newStatus;
}

void SetRPCWarmupFinished()
{
    LOCK(g_rpc_warmup_mutex);
    // Warm-up ends once; a second call fails the assertion.
    assert(fRPCInWarmup);
    fRPCInWarmup = false;
}

bool RPCIsInWarmup(std::string* outStatus)
{
    LOCK(g_rpc_warmup_mutex);
    // Text and flag are read under one lock and so belong together. After warm-up the text is
    // still filled in, with the last status set.
    if (outStatus) *outStatus = rpcWarmupStatus;
    return fRPCInWarmup;
}

bool IsDeprecatedRPCEnabled(const std::string& method)
{
    const std::vector<std::string> enabled_methods = gArgs.GetArgs("-deprecatedrpc");
    // Matches whole names only: each command to enable must be given as its own -deprecatedrpc
    // value.
    return std::find(enabled_methods.begin(), enabled_methods.end(), method) != enabled_methods.end();
}

int RPCSerializationFlags()
{
    const int serial_version = static_cast<int>(gArgs.GetArg("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION));
    // Version 0 sets both flags, version 1 only SERIALIZE_NO_ZODE, and any other value none.
    switch (serial_version) {
    case 0:
        return SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE;
    case 1:
        return SERIALIZE_NO_ZODE;
    default:
        return 0;
    }
}

// --- Batches -----------------------------------------------------------------------------

static UniValue JSONRPCExecOne(JSONRPCRequest jreq, const UniValue& req)
{
    try {
        // jreq is a copy made for this member, so its id and parameters do not leak into the next
        // one. parse stores the id before its other checks, which is why the handlers below can
        // answer with jreq.id.
        jreq.parse(req);
        const UniValue result = tableRPC.execute(jreq);
        return JSONRPCReplyObj(result, NullUniValue, jreq.id);
    } catch (const UniValue& objError) {
        return JSONRPCReplyObj(NullUniValue, objError, jreq.id);
    } catch (const std::exception& e) {
        // Exceptions thrown inside a command have already become RPC_MISC_ERROR in ExecuteCommand;
        // this handler takes standard exceptions raised outside it.
        return JSONRPCReplyObj(NullUniValue, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

std::string JSONRPCExecBatch(const JSONRPCRequest& jreq, const UniValue& vReq)
{
    // The members' replies hold what their calls returned.
    std::optional<WipeFreedBlocks> wipe;
    // Covers the whole batch, including the collected replies and the text written from them,
    // which outlive the guard each execute call sets up for itself.
    if (tableRPC.RequestCarriesSecrets(vReq)) wipe.emplace();
    UniValue ret(UniValue::VARR);
    for (size_t reqIdx = 0; reqIdx < vReq.size(); reqIdx++) {
        // A failing member yields an error reply instead of an exception, so the rest still run.
        // They run one after another, and the replies keep the request order.
        ret.push_back(JSONRPCExecOne(jreq, vReq[reqIdx]));
    }
    return ret.write() + "\n";
}

// --- Timers ---------------------------------------------------------------------------------

void RPCSetTimerInterface(RPCTimerInterface* iface)
{
    timerInterface = iface;
}

void RPCSetTimerInterfaceIfUnset(RPCTimerInterface* iface)
{
    RPCTimerInterface* expected = nullptr;
    // Installs iface only when none is set, in one atomic step, so two callers cannot both
    // succeed.
    timerInterface.compare_exchange_strong(expected, iface);
}

void RPCUnsetTimerInterface(RPCTimerInterface* iface)
{
    RPCTimerInterface* expected = iface;
    // Clears the pointer only if iface is the one installed, so a factory being taken down does
    // not remove another that replaced it. The exchange overwrites its first argument on failure,
    // hence the local copy.
    timerInterface.compare_exchange_strong(expected, nullptr);
}

void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds)
{
    // Read once, so the null check and the uses below see the same pointer even if another thread
    // changes it.
    RPCTimerInterface* const iface = timerInterface;
    if (!iface) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "No timer handler registered for RPC");
    }
    LOCK(g_deadline_timers_mutex);
    // Destroys an earlier timer of this name, so a repeated call restarts the wait. Without the
    // erase, emplace would find the key taken and keep the old timer.
    deadlineTimers.erase(name);
    LogPrint(BCLog::RPC, "queue run of timer %s in %i seconds (using %s)\n", SanitizeString(name), nSeconds,
             iface->Name());
    // NewTimer takes milliseconds, so 60 seconds are passed as 60000. The map takes ownership of
    // the timer it returns.
    deadlineTimers.emplace(name, std::unique_ptr<RPCTimerBase>(iface->NewTimer(func, nSeconds * 1000)));
}
