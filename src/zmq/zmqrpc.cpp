/*
 * Answers the RPC command getzmqnotifications with one object for each notifier still publishing.
 * Help text, result layout and handler sit together in one RPCHelpMan, which the command table
 * passes to the RPC server at registration. Without a notification interface the answer is an
 * empty array.
 */
#include <zmq/zmqrpc.h>

#include <rpc/server.h>
#include <rpc/util.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqnotificationinterface.h>

#include <univalue.h>

namespace {

RPCHelpMan getzmqnotifications()
{
    return RPCHelpMan{
        "getzmqnotifications",
        "\nReturns information about the active ZeroMQ notifications.\n",
        {},
        RPCResult{
            RPCResult::Type::ARR,
            "",
            "",
            {
                {RPCResult::Type::OBJ,
                 "",
                 "",
                 {
                     {RPCResult::Type::STR, "type", "Type of notification"},
                     {RPCResult::Type::STR, "address", "Address of the publisher"},
                     {RPCResult::Type::NUM, "hwm", "Outbound message high water mark"},
                 }},
            }},
        RPCExamples{HelpExampleCli("getzmqnotifications", "") + HelpExampleRpc("getzmqnotifications", "")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            UniValue result(UniValue::VARR);
            if (g_zmq_notification_interface != nullptr) {
                // Iterates over a snapshot: no lock is held here, and a notifier dropped meanwhile
                // may still be listed.
                for (const auto& n : g_zmq_notification_interface->GetActiveNotifiers()) {
                    UniValue obj(UniValue::VOBJ);
                    obj.pushKV("type", n->GetType());
                    obj.pushKV("address", n->GetAddress());
                    // The mark configured for this notifier; on a shared socket, the opening
                    // publisher's mark is the one in force.
                    obj.pushKV("hwm", n->GetOutboundMessageHighWaterMark());
                    result.push_back(obj);
                }
            }
            return result;
        },
    };
}

const CRPCCommand commands[] = {
    //  category   name                    actor                 argNames
    {"zmq", "getzmqnotifications", &getzmqnotifications, {}},
};

} // namespace

void RegisterZMQRPCCommands(CRPCTable& t)
{
    for (const auto& c : commands) {
        // Passes the address of the table entry, which stays valid because commands has static
        // storage.
        t.appendCommand(c.name, &c);
    }
}
