// A node facade for the graphical classes' unit tests: every query answers
// from a public field the test sets, every subscription is kept so that the
// test can raise the signal from any thread, and every call that changes the
// node is counted. Nothing here starts a node.
#ifndef QRV_TEST_QT_FAKE_NODE_H_
#define QRV_TEST_QT_FAKE_NODE_H_

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <rpc/server.h>
#include <util/translation.h>
#include <validation.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qt_test {

//! The callbacks of one kind of subscription. Raising calls every callback
//! still subscribed, on the raising thread; a handler's disconnect or
//! destruction removes its callback (also while another thread raises).
template <typename Fn>
class FakeSignal
{
public:
    // The list owns the slot and the handler holds only a weak pointer to it, so a handler whose
    // slot is already gone does nothing. The handler also keeps a plain pointer to this signal, so
    // the signal, and with it the FakeNode that holds it, must outlive the handlers it gives out.
    std::unique_ptr<interfaces::Handler> Add(Fn fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto slot = std::make_shared<Slot>(std::move(fn));
        m_slots.push_back(slot);
        std::weak_ptr<Slot> weak = slot;
        return interfaces::MakeHandler([this, weak] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (auto s = weak.lock()) {
                // Cleared as well as removed, because a raise in progress walks its own copy of
                // the list: removal alone would not keep that loop from calling this slot when its
                // turn comes.
                s->connected = false;
                m_slots.remove(s);
            }
        });
    }

    // Takes a copy of the list under the lock and calls the callbacks after releasing it. The
    // mutex is not recursive, so a callback that subscribes, disconnects or asks for the count
    // would block forever if the lock were still held.
    template <typename... Args>
    void Raise(Args&&... args)
    {
        // The copy shares ownership, so a callback and what it captured stay alive through the
        // loop even if its handler goes away meanwhile. A callback added during the loop is not in
        // the copy and first hears the next raise.
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slots.assign(m_slots.begin(), m_slots.end());
        }
        for (const auto& slot : slots) {
            // The arguments are passed as lvalues, not forwarded: a forwarded temporary could be
            // moved into the first callback and reach the second one empty.
            if (slot->connected) slot->fn(args...);
        }
    }

    //! Raises a signal that answers (message boxes, questions): the answer
    //! of the last callback still subscribed, false when there is none.
    template <typename... Args>
    bool RaiseForAnswer(Args&&... args)
    {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slots.assign(m_slots.begin(), m_slots.end());
        }
        bool answer = false;
        for (const auto& slot : slots) {
            // Each connected callback runs and overwrites the answer, with no early exit:
            // callbacks answering true and then false give false.
            if (slot->connected) answer = slot->fn(args...);
        }
        return answer;
    }

    // Drops as soon as a handler disconnects, so a test can check that the object under test has
    // subscribed, or has let go of its subscriptions.
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots.size();
    }

private:
    // One subscription. The callback is not changed after construction, which lets a raise read it
    // without the lock.
    struct Slot {
        explicit Slot(Fn f) : fn(std::move(f)) {}
        Fn fn;
        // Atomic because the handler writes it under the mutex while a raising thread reads it
        // without.
        std::atomic<bool> connected{true};
    };
    mutable std::mutex m_mutex;
    // Kept in the order of subscription, which is also the order of the calls and decides whose
    // answer is the last.
    std::list<std::shared_ptr<Slot>> m_slots;
};

// Simple values are atomics, so a test may change them while another thread queries; larger ones
// share one mutex and are copied out under it. Setting a field raises nothing: a test that wants
// the code under test to notice a new value sets the field first and then raises the matching
// signal. Only ban, unban and setNetworkActive raise a signal by themselves. The two queries that
// have counters are counted too, so a test can tell how often they are asked.
class FakeNode : public interfaces::Node
{
public:
    // Answers of the queries; set them before the code under test reads.
    std::atomic<int> num_blocks{0};
    std::atomic<int64_t> last_block_time{0};
    std::atomic<double> verification_progress{0.0};
    // While this is false, getHeaderTip fails whatever the header height and time below hold;
    // appInitMain reports those two without looking at it.
    std::atomic<bool> have_header_tip{false};
    std::atomic<int> header_height{0};
    std::atomic<int64_t> header_time{0};
    std::atomic<bool> initial_block_download{false};
    std::atomic<bool> zode_active{false};
    std::atomic<bool> reindex{false};
    std::atomic<bool> importing{false};
    std::atomic<bool> network_active{true};
    // Set by the test or by startShutdown; no method here clears it again.
    std::atomic<bool> shutdown_requested{false};
    std::atomic<bool> shutdown_fatal{false};
    std::atomic<size_t> connections_in{0};
    std::atomic<size_t> connections_out{0};
    std::atomic<int64_t> bytes_recv{0};
    std::atomic<int64_t> bytes_sent{0};
    std::atomic<size_t> mempool_size{0};
    std::atomic<size_t> mempool_usage{0};
    std::atomic<bool> init_result{true};
    std::atomic<bool> app_init_result{true};

    // Guarded by `mutex`.
    mutable std::mutex mutex;
    uint256 best_block_hash;
    bilingual_str warnings;
    // Empty means that no proxy is set for that network, and getProxy returns false.
    std::optional<proxyType> proxy_ipv4, proxy_ipv6;
    NodesStats nodes_stats;
    banmap_t banned;
    CFeeRate dust_relay_fee{3000};
    CFeeRate smart_fee{0};
    // Handed back as the target of an estimate, whatever target the caller asked for.
    int smart_fee_target{0};
    //! The console's commands: name -> result (or throws the UniValue
    //! error object it returns when `throws` is set).
    std::function<UniValue(const std::string& command, const UniValue& params, const std::string& uri)> rpc_handler;
    //! What the calls of each command carry; a name not listed is one the
    //! node's table does not hold.
    std::map<std::string, RPCSecrets> rpc_secrets;

    // Counters of the calls that change the node.
    std::atomic<int> header_tip_queries{0};
    std::atomic<int> best_block_hash_queries{0};
    std::atomic<int> start_shutdown_calls{0};
    std::atomic<int> app_shutdown_calls{0};
    std::atomic<int> set_network_active_calls{0};
    // Borrowed, not owned: the pointer is only stored and compared here, never called or deleted.
    RPCTimerInterface* timer_interface{nullptr};

    // Subscriptions; raise them with e.g. block_tip.Raise(state, tip, progress).
    FakeSignal<InitMessageFn> init_message;
    FakeSignal<MessageBoxFn> message_box;
    FakeSignal<QuestionFn> question;
    FakeSignal<ShowProgressFn> show_progress;
    FakeSignal<NotifyNumConnectionsChangedFn> num_connections_changed;
    FakeSignal<NotifyNetworkActiveChangedFn> network_active_changed;
    FakeSignal<NotifyAlertChangedFn> alert_changed;
    FakeSignal<BannedListChangedFn> banned_list_changed;
    FakeSignal<NotifyBlockTipFn> block_tip;
    FakeSignal<NotifyHeaderTipFn> header_tip;

    void initLogging() override {}
    void initParameterInteraction() override {}
    bilingual_str getWarnings() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return warnings;
    }
    uint32_t getLogCategories() override { return 0; }
    bool baseInitialize() override { return init_result; }
    // The tip is filled in before the result is returned, so a test that sets app_init_result to
    // false still gets the heights and times. With num_blocks 100 and header_height 120, the
    // caller sees a chain 20 blocks behind its headers. A null tip_info is skipped.
    bool appInitMain(interfaces::BlockAndHeaderTipInfo* tip_info) override
    {
        if (tip_info) {
            tip_info->block_height = num_blocks;
            tip_info->block_time = last_block_time;
            tip_info->header_height = header_height;
            tip_info->header_time = header_time;
            tip_info->verification_progress = verification_progress;
        }
        return app_init_result;
    }
    void appShutdown() override { ++app_shutdown_calls; }
    // Records the request and returns; no signal is raised and appShutdown is not called. Two
    // calls leave the counter at 2 and the flag true.
    void startShutdown() override
    {
        ++start_shutdown_calls;
        shutdown_requested = true;
    }
    bool shutdownRequested() override { return shutdown_requested; }
    bool shutdownIsFatal() override { return shutdown_fatal; }
    void mapPort(bool use_upnp) override {}
    bool getProxy(Network net, proxyType& proxy_info) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The nullopt branch makes the whole expression a temporary copy, and binding it to a
        // const reference keeps that copy alive to the end of the function. Networks other than
        // IPv4 and IPv6 end up empty, so they return false and leave proxy_info untouched.
        const std::optional<proxyType>& proxy = net == NET_IPV4 ? proxy_ipv4 : net == NET_IPV6 ? proxy_ipv6 : std::nullopt;
        if (!proxy) return false;
        proxy_info = *proxy;
        return true;
    }
    size_t getNodeCount(int flags) override
    {
        size_t count = 0;
        // Bit 1 selects inbound and bit 2 outbound connections. With 8 in and 2 out, flags 3 gives
        // 10, flags 2 gives 2 and flags 0 gives 0.
        if (flags & 1) count += connections_in;
        if (flags & 2) count += connections_out;
        return count;
    }
    bool getNodesStats(NodesStats& stats) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        stats = nodes_stats;
        return true;
    }
    bool getBanned(banmap_t& banmap) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        banmap = banned;
        return true;
    }
    // Banning the same address again replaces its entry, since the map is keyed by subnet.
    bool ban(const CNetAddr& net_addr, int64_t ban_time_offset) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            CBanEntry entry;
            entry.nCreateTime = 0;
            // The offset is stored as given, with no clock time added: a ban of 86400 reads back
            // as nBanUntil 86400, so a test can compare exact values.
            entry.nBanUntil = ban_time_offset;
            banned[CSubNet(net_addr)] = entry;
        }
        // Raised after the inner scope has released the mutex, because a subscriber may answer by
        // calling getBanned on this thread, which takes the same mutex.
        banned_list_changed.Raise();
        return true;
    }
    // Erasing a subnet that is not in the map does nothing, yet the signal is still raised and the
    // result is still true.
    bool unban(const CSubNet& ip) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            banned.erase(ip);
        }
        banned_list_changed.Raise();
        return true;
    }
    bool disconnectByAddress(const CNetAddr& net_addr) override { return false; }
    bool disconnectById(int64_t id) override { return false; }
    int64_t getTotalBytesRecv() override { return bytes_recv; }
    int64_t getTotalBytesSent() override { return bytes_sent; }
    size_t getMempoolSize() override { return mempool_size; }
    size_t getMempoolDynamicUsage() override { return mempool_usage; }
    bool getHeaderTip(int& height, int64_t& block_time) override
    {
        // Counted before the check, so queries that find no header tip count too. Those leave
        // height and block_time as the caller had them.
        ++header_tip_queries;
        if (!have_header_tip) return false;
        height = header_height;
        block_time = header_time;
        return true;
    }
    int getNumBlocks() override { return num_blocks; }
    uint256 getBestBlockHash() override
    {
        ++best_block_hash_queries;
        std::lock_guard<std::mutex> lock(mutex);
        return best_block_hash;
    }
    int64_t getLastBlockTime() override { return last_block_time; }
    double getVerificationProgress() override { return verification_progress; }
    bool isInitialBlockDownload() override { return initial_block_download; }
    bool isZODEActive() override { return zode_active; }
    bool getReindex() override { return reindex; }
    bool getImporting() override { return importing; }
    void setNetworkActive(bool active) override
    {
        ++set_network_active_calls;
        // Stored before the signal, so that a subscriber calling getNetworkActive sees the new
        // value. Setting the value it already has counts and raises again.
        network_active = active;
        network_active_changed.Raise(active);
    }
    bool getNetworkActive() override { return network_active; }
    // The parameter num_blocks hides the field of the same name and is not used: the answer
    // depends only on smart_fee and smart_fee_target.
    CFeeRate estimateSmartFee(int num_blocks, bool conservative, int* returned_target) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (returned_target) *returned_target = smart_fee_target;
        return smart_fee;
    }
    CFeeRate getDustRelayFee() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return dust_relay_fee;
    }
    UniValue executeRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        std::function<UniValue(const std::string&, const UniValue&, const std::string&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied so that the command runs without the mutex: the handler may then query this
            // node, and a test may replace rpc_handler while a command is still running. What the
            // handler throws reaches the caller unchanged.
            handler = rpc_handler;
        }
        if (!handler) throw std::runtime_error("no RPC handler in the fake node");
        return handler(command, params, uri);
    }
    // The names come out sorted, as the map keeps its keys in order.
    std::vector<std::string> listRpcCommands() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const auto& entry : rpc_secrets) names.push_back(entry.first);
        return names;
    }
    std::optional<RPCSecrets> rpcSecrets(const std::string& command) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = rpc_secrets.find(command);
        if (it == rpc_secrets.end()) return std::nullopt;
        return it->second;
    }
    // The first interface stays. After A and then B are set, A is kept; unsetting B changes
    // nothing, and only unsetting A makes room for another.
    void rpcSetTimerInterfaceIfUnset(RPCTimerInterface* iface) override
    {
        if (!timer_interface) timer_interface = iface;
    }
    void rpcUnsetTimerInterface(RPCTimerInterface* iface) override
    {
        if (timer_interface == iface) timer_interface = nullptr;
    }
    bool getUnspentOutput(const OutputIndex& index, CTxOutput& output) override { return false; }
    // Throwing makes a test that reaches for a wallet through this node fail at that call, as
    // there is no object a reference could be returned to.
    interfaces::WalletClient& walletClient() override { throw std::logic_error("the fake node has no wallet client"); }

    // The handle methods from here on share one pattern: the callback moves into its signal, and
    // the returned handler stands for the subscription. A caller that drops the handler is
    // unsubscribed at once, so it has to keep it for as long as it wants to be called.
    std::unique_ptr<interfaces::Handler> handleInitMessage(InitMessageFn fn) override { return init_message.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleMessageBox(MessageBoxFn fn) override { return message_box.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleQuestion(QuestionFn fn) override { return question.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn fn) override { return show_progress.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) override
    {
        return num_connections_changed.Add(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) override
    {
        return network_active_changed.Add(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) override { return alert_changed.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleBannedListChanged(BannedListChangedFn fn) override
    {
        return banned_list_changed.Add(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) override { return block_tip.Add(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) override { return header_tip.Add(std::move(fn)); }
};

} // namespace qt_test

#endif // QRV_TEST_QT_FAKE_NODE_H_
