/*
 * Puts two facades, NodeImpl and ChainImpl, in front of the node's globals and its NodeContext;
 * MakeNode and MakeChain hand them out. Calls go down to validation, the pool, the network and the
 * RPC table, while events come back through Handler objects that connect a listener and later
 * disconnect it. The pool, ban manager and connection manager may be absent, and the methods here
 * that use them mostly answer with false, zero or another neutral value then. Chain queries take
 * cs_main for each call, so two calls in a row may see different tips.
 */
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>

#include <banman.h>
#include <chain.h>
#include <chainparams.h>
#include <init.h>
#include <net.h>
#include <net_processing.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/blockstorage.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/transaction.h>
#include <node/ui_interface.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <policy/settings.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <shutdown.h>
#include <sync.h>
#include <timedata.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/check.h>
#include <util/error.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <warnings.h>

#include <univalue.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <utility>

namespace interfaces {
namespace {

// The facade for a user interface that starts, watches and stops the node. Apart from the context
// pointer and its Ref, its own state is the count of running console commands, which ties
// executeRpc to appShutdown: the first raises the count, the second waits for it to reach zero.
class NodeImpl : public Node
{
public:
    // Goes through setContext so that the pointer and the Ref are set together.
    explicit NodeImpl(NodeContext* context) { setContext(context); }

    void initLogging() override { InitLogging(Args()); }
    void initParameterInteraction() override { InitParameterInteraction(Args()); }
    bilingual_str getWarnings() override { return GetWarnings(true); }
    uint32_t getLogCategories() override { return LogInstance().GetCategoryMask(); }
    bool baseInitialize() override
    {
        // The steps run in this order and the first failure skips the rest, so a later step can
        // count on the earlier ones. These steps read gArgs directly, unlike the two methods
        // above, which take the option store from the context.
        return AppInitBasicSetup(gArgs) && AppInitParameterInteraction(gArgs) && AppInitSanityChecks() &&
               AppInitLockDataDirectory() && AppInitInterfaces(*m_context);
    }
    bool appInitMain(interfaces::BlockAndHeaderTipInfo* tip_info) override
    {
        // The Ref goes along with the context because RPC requests find the node through it.
        return AppInitMain(m_context_ref, *m_context, tip_info);
    }
    void appShutdown() override
    {
        Interrupt(*m_context);
        // A command of the window's console holds the node's parts as a
        // server thread does (a rescan holds its wallet), and the shutdown
        // takes them apart only once the server threads are gone: it waits
        // for the command, which the interruption ends soon.
        {
            WAIT_LOCK(m_console_calls_mutex, lock);
            // The wait gives up the mutex while it sleeps, so that a finishing ConsoleCall can
            // lower the count, and returns at once when the count is already zero. Calling
            // appShutdown from within a console command would wait for that very command and not
            // return.
            m_console_calls_done.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_console_calls_mutex) {
                return m_console_calls == 0;
            });
        }
        Shutdown(*m_context);
    }
    void startShutdown() override
    {
        // Only asks for the shutdown; taking the node apart is left to appShutdown.
        StartShutdown();
        // Stop RPC for clean shutdown if any of waitfor* commands is executed.
        if (gArgs.GetBoolArg("-server", false)) {
            InterruptRPC();
            StopRPC();
        }
    }
    bool shutdownRequested() override { return ShutdownRequested(); }
    bool shutdownIsFatal() override { return ShutdownIsFatal(); }
    void mapPort(bool use_upnp) override
    {
        if (use_upnp) {
            StartMapPort();
        } else {
            // Interrupted first, then stopped, in the same order as the RPC server in
            // startShutdown.
            InterruptMapPort();
            StopMapPort();
        }
    }
    bool getProxy(Network net, proxyType& proxy_info) override { return GetProxy(net, proxy_info); }
    size_t getNodeCount(int flags) override
    {
        return m_context->connman ? m_context->connman->GetNodeCount(CConnman::NumConnections(flags)) : 0;
    }
    bool getNodesStats(NodesStats& stats) override
    {
        // Cleared before the check, so a false return leaves an empty list and not the figures of
        // an earlier call.
        stats.clear();
        if (!m_context->connman) return false;
        std::vector<CNodeStats> stats_temp;
        m_context->connman->GetNodeStats(stats_temp);
        stats.reserve(stats_temp.size());
        for (auto& node_stats_temp : stats_temp) {
            // The flag starts false beside an empty state record. It turns true only where the
            // lock below is obtained and the peer's state is found, so readers must test it before
            // they use the third element.
            stats.emplace_back(std::move(node_stats_temp), false, CNodeStateStats());
        }
        // The chain-sync part is left out rather than waited for.
        TRY_LOCK(::cs_main, lockMain);
        if (lockMain) {
            for (auto& node_stats : stats) {
                std::get<1>(node_stats) = GetNodeStateStats(std::get<0>(node_stats).nodeid, std::get<2>(node_stats));
            }
        }
        return true;
    }
    bool getBanned(banmap_t& banmap) override
    {
        // False here, and in ban and unban below, means that there is no ban manager. True says
        // that the request was passed on, not that it changed an entry.
        if (m_context->banman) {
            m_context->banman->GetBanned(banmap);
            return true;
        }
        return false;
    }
    bool ban(const CNetAddr& net_addr, int64_t ban_time_offset) override
    {
        if (m_context->banman) {
            m_context->banman->Ban(net_addr, ban_time_offset);
            return true;
        }
        return false;
    }
    bool unban(const CSubNet& ip) override
    {
        if (m_context->banman) {
            m_context->banman->Unban(ip);
            return true;
        }
        return false;
    }
    bool disconnectByAddress(const CNetAddr& net_addr) override
    {
        return m_context->connman && m_context->connman->DisconnectNode(net_addr);
    }
    bool disconnectById(int64_t id) override { return m_context->connman && m_context->connman->DisconnectNode(id); }
    int64_t getTotalBytesRecv() override
    {
        return m_context->connman ? m_context->connman->GetTotalBytesRecv() : 0;
    }
    int64_t getTotalBytesSent() override
    {
        return m_context->connman ? m_context->connman->GetTotalBytesSent() : 0;
    }
    // Zero stands for an empty pool and for no pool alike.
    size_t getMempoolSize() override { return m_context->mempool ? m_context->mempool->size() : 0; }
    size_t getMempoolDynamicUsage() override
    {
        return m_context->mempool ? m_context->mempool->DynamicMemoryUsage() : 0;
    }
    bool getHeaderTip(int& height, int64_t& block_time) override
    {
        LOCK(::cs_main);
        // Without a best header both outputs keep the values the caller gave them.
        if (::pindexBestHeader) {
            height = ::pindexBestHeader->nHeight;
            block_time = ::pindexBestHeader->GetBlockTime();
            return true;
        }
        return false;
    }
    int getNumBlocks() override
    {
        LOCK(::cs_main);
        // An empty chain gives -1, not 0, which is the height of the genesis block.
        return ::ChainActive().Height();
    }
    uint256 getBestBlockHash() override
    {
        // The lock covers only the read of the tip pointer. The hash can be read after it, because
        // block index entries stay in place when the tip moves on. An empty chain answers with the
        // genesis hash, so this result alone does not prove that a block is connected.
        const CBlockIndex* tip = WITH_LOCK(::cs_main, return ::ChainActive().Tip());
        return tip ? tip->GetBlockHash() : Params().GenesisBlock().GetHash();
    }
    int64_t getLastBlockTime() override
    {
        LOCK(::cs_main);
        if (::ChainActive().Tip()) {
            return ::ChainActive().Tip()->GetBlockTime();
        }
        return Params().GenesisBlock().GetBlockTime(); // Genesis block's time of current network
    }
    double getVerificationProgress() override
    {
        const CBlockIndex* tip;
        {
            // Held just to fetch the tip; the estimate below runs without cs_main. On an empty
            // chain the pointer handed on is null.
            LOCK(::cs_main);
            tip = ::ChainActive().Tip();
        }
        return GuessVerificationProgress(Params().TxData(), tip);
    }
    bool isInitialBlockDownload() override { return ::ChainstateActive().IsInitialBlockDownload(); }
    bool isZODEActive() override
    {
        LOCK(::cs_main);
        return ::ChainstateActive().IsZODEActive();
    }
    bool getReindex() override { return ::fReindex; }
    bool getImporting() override { return ::fImporting; }
    void setNetworkActive(bool active) override
    {
        if (m_context->connman) m_context->connman->SetNetworkActive(active);
    }
    bool getNetworkActive() override { return m_context->connman && m_context->connman->GetNetworkActive(); }
    CFeeRate estimateSmartFee(int num_blocks, bool conservative, int* returned_target = nullptr) override
    {
        // A local record, since the estimator reports the target it really used there; a caller
        // that passes no returned_target loses nothing but that number.
        FeeCalculation fee_calc;
        CFeeRate result = ::feeEstimator.estimateSmartFee(num_blocks, &fee_calc, conservative);
        if (returned_target) {
            *returned_target = fee_calc.returnedTarget;
        }
        return result;
    }
    CFeeRate getDustRelayFee() override { return ::dustRelayFee; }
    UniValue executeRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        JSONRPCRequest req(m_context_ref);
        req.params = params;
        req.strMethod = command;
        req.URI = uri;
        // Must be a named object: a temporary would end with this statement and the command would
        // run uncounted. Its destructor lowers the count also when execute throws, so a failing
        // command cannot leave appShutdown waiting.
        const ConsoleCall running(*this);
        return ::tableRPC.execute(req);
    }
    std::vector<std::string> listRpcCommands() override { return ::tableRPC.listCommands(); }
    std::optional<RPCSecrets> rpcSecrets(const std::string& command) override { return ::tableRPC.Secrets(command); }
    void rpcSetTimerInterfaceIfUnset(RPCTimerInterface* iface) override { RPCSetTimerInterfaceIfUnset(iface); }
    void rpcUnsetTimerInterface(RPCTimerInterface* iface) override { RPCUnsetTimerInterface(iface); }
    bool getUnspentOutput(const OutputIndex& index, CTxOutput& output) override
    {
        LOCK(::cs_main);
        // Looks at the chain tip only, so an output still in the pool is not found, and one that a
        // pool transaction spends still is. `output` is written only on success.
        CCoinsViewCache& view = ::ChainstateActive().CoinsTip();
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            Coin coin;
            if (!view.GetCoin(*outpoint, coin)) return false;
            output = CTxOutput(index, coin.out);
            return true;
        }
        // The index holds either an outpoint or an output id. For an id only its presence is
        // checked, and the output returned is built from the id alone, with no amount or script
        // taken from the view.
        const mw::Hash& output_id = std::get<mw::Hash>(index);
        if (!view.HaveCoin(index)) return false;
        output = CTxOutput(output_id);
        return true;
    }
    WalletClient& walletClient() override
    {
        // Callers must wait until start-up has set the wallet client. The reference points into
        // chain_clients and is good only while that list keeps the client.
        assert(m_context->wallet_client);
        return *m_context->wallet_client;
    }
    std::unique_ptr<Handler> handleInitMessage(InitMessageFn fn) override
    {
        // This and the handlers below connect the callback to a signal of uiInterface and wrap the
        // connection in a Handler, through which the caller can end it.
        return MakeHandler(::uiInterface.InitMessage_connect(fn));
    }
    std::unique_ptr<Handler> handleMessageBox(MessageBoxFn fn) override
    {
        return MakeHandler(::uiInterface.ThreadSafeMessageBox_connect(fn));
    }
    std::unique_ptr<Handler> handleQuestion(QuestionFn fn) override
    {
        return MakeHandler(::uiInterface.ThreadSafeQuestion_connect(fn));
    }
    std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) override
    {
        return MakeHandler(::uiInterface.ShowProgress_connect(fn));
    }
    std::unique_ptr<Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) override
    {
        return MakeHandler(::uiInterface.NotifyNumConnectionsChanged_connect(fn));
    }
    std::unique_ptr<Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) override
    {
        return MakeHandler(::uiInterface.NotifyNetworkActiveChanged_connect(fn));
    }
    std::unique_ptr<Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) override
    {
        return MakeHandler(::uiInterface.NotifyAlertChanged_connect(fn));
    }
    std::unique_ptr<Handler> handleBannedListChanged(BannedListChangedFn fn) override
    {
        return MakeHandler(::uiInterface.BannedListChanged_connect(fn));
    }
    std::unique_ptr<Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) override
    {
        return MakeHandler(::uiInterface.NotifyBlockTip_connect([fn](SynchronizationState sync_state,
                                                                      const CBlockIndex* block) {
            // Only the genesis block taken out of the chain comes without a
            // tip; there is nothing to show then.
            if (!block) return;
            // Listeners get a copy of the values and not the index entry, so they need no lock to
            // read them.
            BlockTip tip{block->nHeight, block->GetBlockTime(), block->GetBlockHash()};
            // Validation raises the tip holding its lock: then the state
            // comes with it, and listeners need not ask (and wait) again.
            TRY_LOCK(::cs_main, locked);
            // cs_main is recursive, so the attempt succeeds when this thread already holds it, and
            // also when nobody does. Otherwise zode_active keeps its initial value. The lock lasts
            // to the end of the callback, so `fn` may run under cs_main and must not wait for a
            // thread that needs it.
            if (locked) tip.zode_active = IsZODEEnabled(block, Params().GetConsensus()) ? 1 : 0;
            fn(sync_state, tip, GuessVerificationProgress(Params().TxData(), block));
        }));
    }
    std::unique_ptr<Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) override
    {
        return MakeHandler(::uiInterface.NotifyHeaderTip_connect([fn](SynchronizationState sync_state,
                                                                       const CBlockIndex* block) {
            // No lock is tried here, so zode_active stays at its initial value for header tips.
            if (!block) return;
            fn(sync_state, BlockTip{block->nHeight, block->GetBlockTime(), block->GetBlockHash()},
               /* verification progress is unused when a header was received */ 0);
        }));
    }
    NodeContext* context() override { return m_context; }
    void setContext(NodeContext* context) override
    {
        // The pointer and the Ref must change together: the methods here use the first, RPC
        // requests the second. Null clears both, after which most other methods must not be
        // called, since they follow the pointer unchecked.
        m_context = context;
        if (context) {
            m_context_ref.Set(*context);
        } else {
            m_context_ref.Clear();
        }
    }

    ArgsManager& Args()
    {
        // Fails at once if the option registration has not stored its ArgsManager in the context
        // yet.
        assert(m_context && m_context->args);
        return *m_context->args;
    }

    // Not owned; the context must outlive its use here.
    NodeContext* m_context{nullptr};
    util::Ref m_context_ref;
    //! Counts a console command while it runs.
    class ConsoleCall
    {
    public:
        // Construct it without holding m_console_calls_mutex, which it takes itself.
        explicit ConsoleCall(NodeImpl& node) : m_node(node)
        {
            WITH_LOCK(m_node.m_console_calls_mutex, ++m_node.m_console_calls);
        }
        ~ConsoleCall()
        {
            // Lowered before the notification, so that a waiter that wakes up finds the new count.
            WITH_LOCK(m_node.m_console_calls_mutex, --m_node.m_console_calls);
            m_node.m_console_calls_done.notify_all();
        }
        // A copy would lower the count a second time without ever having raised it.
        ConsoleCall(const ConsoleCall&) = delete;
        ConsoleCall& operator=(const ConsoleCall&) = delete;

    private:
        NodeImpl& m_node;
    };
    //! The console's commands running now, which the shutdown waits for.
    Mutex m_console_calls_mutex;
    // Used with m_console_calls_mutex; signalled each time a command ends, and the waiter checks
    // for zero itself.
    std::condition_variable m_console_calls_done;
    int m_console_calls GUARDED_BY(m_console_calls_mutex){0};
};

// ============================================================================
// Chain facade
// ============================================================================

bool FillBlock(const CBlockIndex* index, const FoundBlock& block, UniqueLock<RecursiveMutex>& lock)
{
    // The common last step of the find methods in ChainImpl. A null index gives false and leaves
    // all outputs as they were; otherwise only the fields that the caller supplied a pointer for
    // are written. `lock` must hold cs_main on entry and holds it again on return.
    if (!index) return false;
    if (block.m_hash) *block.m_hash = index->GetBlockHash();
    if (block.m_height) *block.m_height = index->nHeight;
    if (block.m_time) *block.m_time = index->GetBlockTime();
    if (block.m_max_time) *block.m_max_time = index->GetBlockTimeMax();
    if (block.m_mtp_time) *block.m_mtp_time = index->GetMedianTimePast();
    // Comes last because it gives up the lock: the values above are all taken before that. After
    // this call the active chain may have moved, so a caller must not rely on chain positions it
    // looked up earlier.
    if (block.m_data) {
        // Keeps the slow disk read from blocking validation. It undoes only this one hold of the
        // recursive mutex, so if the caller's caller has cs_main too, it stays locked during the
        // read.
        REVERSE_LOCK(lock);
        // A failed read, for example of a pruned block, still counts as found: the function
        // returns true and the caller must test the block for null.
        if (!ReadBlockFromDisk(*block.m_data, index, Params().GetConsensus())) block.m_data->SetNull();
    }
    return true;
}

// Translates validation events into Chain::Notifications calls. Index entries are reduced to
// heights and shared blocks to references, so listeners on the wallet side do not handle
// chain-state pointers. A listener that wants to keep a block must copy it.
class NotificationsProxy : public CValidationInterface
{
public:
    explicit NotificationsProxy(std::shared_ptr<Chain::Notifications> notifications)
        : m_notifications(std::move(notifications))
    {
    }
    virtual ~NotificationsProxy() = default;
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override
    {
        m_notifications->transactionAddedToMempool(tx, mempool_sequence);
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t mempool_sequence) override
    {
        m_notifications->transactionRemovedFromMempool(tx, reason, mempool_sequence);
    }
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockConnected(*block, index->nHeight);
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockDisconnected(*block, index->nHeight);
    }
    void UpdatedBlockTip(const CBlockIndex* index, const CBlockIndex* fork_index, bool is_ibd) override
    {
        // The blocks and the download flag are dropped: the listener learns that the tip changed
        // and has to query what it is now.
        m_notifications->updatedBlockTip();
    }
    void ChainStateFlushed(const CBlockLocator& locator) override { m_notifications->chainStateFlushed(locator); }
    // Shared ownership keeps the listener alive for as long as the proxy exists.
    std::shared_ptr<Chain::Notifications> m_notifications;
};

// Ties a listener's registration to the lifetime of this handler: registered on construction,
// unregistered by disconnect or at the latest by the destructor.
class NotificationsHandlerImpl : public Handler
{
public:
    explicit NotificationsHandlerImpl(std::shared_ptr<Chain::Notifications> notifications)
        : m_proxy(std::make_shared<NotificationsProxy>(std::move(notifications)))
    {
        // The proxy is a shared object so that a callback in progress can keep it alive after this
        // handler has let go of it.
        RegisterSharedValidationInterface(m_proxy);
    }
    ~NotificationsHandlerImpl() override { disconnect(); }
    void disconnect() override
    {
        // An empty pointer marks the handler as disconnected, so calling disconnect and then
        // destroying the handler unregisters just once.
        if (m_proxy) {
            UnregisterSharedValidationInterface(m_proxy);
            m_proxy.reset();
        }
    }
    std::shared_ptr<NotificationsProxy> m_proxy;
};

// Puts a wrapped copy of an RPC command into the table, so that several handlers can serve one
// command name and each can be withdrawn. The table keeps the address of m_command and the actor
// captures `this`, so the object must stay where it was built while it is connected.
class RpcHandlerImpl : public Handler
{
public:
    // The copy carries the name and other data of the command; its actor is replaced below, and
    // the original is kept by pointer to be called from there.
    explicit RpcHandlerImpl(const CRPCCommand& command) : m_command(command), m_wrapped_command(&command)
    {
        m_command.actor = [this](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
            // After disconnect the wrapper declines the request, just as it does for a wallet that
            // is not found.
            if (!m_wrapped_command) return false;
            try {
                return m_wrapped_command->actor(request, result, last_handler);
            } catch (const UniValue& e) {
                // If this is not the last handler and a wallet not found
                // exception was thrown, return false so the next handler can
                // try to handle the request. Otherwise, reraise the exception.
                if (!last_handler) {
                    // Say two handlers share a command. If the first throws RPC_WALLET_NOT_FOUND,
                    // it returns false and the second is tried; if the second, being last, throws
                    // the same code, the caller sees the error. Any other code is passed on from
                    // either one.
                    const UniValue& code = e["code"];
                    if (code.isNum() && code.get_int() == RPC_WALLET_NOT_FOUND) {
                        return false;
                    }
                }
                // A bare throw passes on the original exception object unchanged.
                throw;
            }
        };
        ::tableRPC.appendCommand(m_command.name, &m_command);
    }

    void disconnect() override final
    {
        if (m_wrapped_command) {
            // The null pointer doubles as the mark that the command was removed, so the
            // destructor's call after an explicit disconnect does nothing.
            m_wrapped_command = nullptr;
            ::tableRPC.removeCommand(m_command.name, &m_command);
        }
    }

    // The entry has to leave the table before m_command is destroyed, because the table points to
    // it.
    ~RpcHandlerImpl() override { disconnect(); }

    CRPCCommand m_command;
    // Points to the caller's command, which must live until disconnect; null afterwards.
    const CRPCCommand* m_wrapped_command;
};

// The facade through which the wallets see the chain, the pool and the settings. It has no state
// beyond the context reference. Locks are taken inside each method and released on return, so an
// answer can be out of date as soon as the caller has it.
class ChainImpl : public Chain
{
public:
    explicit ChainImpl(NodeContext& node) : m_node(node) {}
    std::optional<int> getHeight() override
    {
        LOCK(::cs_main);
        int height = ::ChainActive().Height();
        // An empty chain reports -1, which becomes an empty optional.
        if (height >= 0) {
            return height;
        }
        return std::nullopt;
    }
    std::optional<int> getBlockHeight(const uint256& hash) override
    {
        LOCK(::cs_main);
        CBlockIndex* block = LookupBlockIndex(hash);
        // A block that is known but lies on a side branch has no height here, while findBlock does
        // find it.
        if (block && ::ChainActive().Contains(block)) {
            return block->nHeight;
        }
        return std::nullopt;
    }
    uint256 getBlockHash(int height) override
    {
        LOCK(::cs_main);
        CBlockIndex* block = ::ChainActive()[height];
        // The height must be on the active chain. haveBlockOnDisk below answers false for such a
        // height instead.
        assert(block);
        return block->GetBlockHash();
    }
    bool haveBlockOnDisk(int height) override
    {
        LOCK(cs_main);
        CBlockIndex* block = ::ChainActive()[height];
        return block && ((block->nStatus & BLOCK_HAVE_DATA) != 0) && block->nTx > 0;
    }
    std::optional<int> findFirstBlockWithTimeAndHeight(int64_t time, int height, uint256* hash) override
    {
        LOCK(cs_main);
        // Both bounds must be met. `hash` is optional and is written only when a block is found.
        CBlockIndex* block = ::ChainActive().FindEarliestAtLeast(time, height);
        if (block) {
            if (hash) *hash = block->GetBlockHash();
            return block->nHeight;
        }
        return std::nullopt;
    }
    CBlockLocator getTipLocator() override
    {
        LOCK(cs_main);
        return ::ChainActive().GetLocator();
    }
    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        LOCK(cs_main);
        if (CBlockIndex* fork = FindForkInGlobalIndex(::ChainActive(), locator)) {
            return fork->nHeight;
        }
        return std::nullopt;
    }
    bool checkFinalTx(const CTransaction& tx) override
    {
        LOCK(cs_main);
        return CheckFinalTx(tx);
    }
    bool findBlock(const uint256& hash, const FoundBlock& block) override
    {
        // WAIT_LOCK gives a named lock object, which FillBlock needs to be able to release cs_main
        // for the disk read.
        WAIT_LOCK(cs_main, lock);
        return FillBlock(LookupBlockIndex(hash), block, lock);
    }
    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const FoundBlock& block) override
    {
        WAIT_LOCK(cs_main, lock);
        return FillBlock(ChainActive().FindEarliestAtLeast(min_time, min_height), block, lock);
    }
    bool findNextBlock(const uint256& block_hash, int block_height, const FoundBlock& next, bool* reorg) override
    {
        WAIT_LOCK(cs_main, lock);
        CBlockIndex* block = ChainActive()[block_height];
        // The caller's block counts only if it is still the one at that height of the active
        // chain.
        if (block && block->GetBlockHash() != block_hash) block = nullptr;
        // Separates the two reasons for a false result. With the tip at height 100, asking for the
        // block after 100 returns false with reorg false, since there is none yet; if another
        // block has taken height 100, reorg is true.
        if (reorg) *reorg = !block;
        return FillBlock(block ? ChainActive()[block_height + 1] : nullptr, next, lock);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        if (const CBlockIndex* block = LookupBlockIndex(block_hash)) {
            // Follows the block's own ancestry, not the active chain, so it also works from a side
            // branch. A height above the block's own has no ancestor.
            if (const CBlockIndex* ancestor = block->GetAncestor(ancestor_height)) {
                return FillBlock(ancestor, ancestor_out, lock);
            }
        }
        return FillBlock(nullptr, ancestor_out, lock);
    }
    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block = LookupBlockIndex(block_hash);
        const CBlockIndex* ancestor = LookupBlockIndex(ancestor_hash);
        // The block's ancestor at that height must be the very same entry. If the candidate at
        // height 50 is on another branch, the walk down reaches a different block at 50 and the
        // candidate is dropped. A block counts as its own ancestor.
        if (block && ancestor && block->GetAncestor(ancestor->nHeight) != ancestor) ancestor = nullptr;
        return FillBlock(ancestor, ancestor_out, lock);
    }
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2, const FoundBlock& ancestor_out,
                            const FoundBlock& block1_out, const FoundBlock& block2_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block1 = LookupBlockIndex(block_hash1);
        const CBlockIndex* block2 = LookupBlockIndex(block_hash2);
        // Both blocks must be known before their branches can be compared.
        const CBlockIndex* ancestor = block1 && block2 ? LastCommonAncestor(block1, block2) : nullptr;
        // Every output is filled, also when an earlier one is not found.
        const bool found_ancestor = FillBlock(ancestor, ancestor_out, lock);
        const bool found_block1 = FillBlock(block1, block1_out, lock);
        const bool found_block2 = FillBlock(block2, block2_out, lock);
        return found_ancestor && found_block1 && found_block2;
    }
    // Needs a node with a memory pool, which FindCoins asserts; findZodeOutputs below manages
    // without one.
    void findCoins(std::map<COutPoint, Coin>& coins) override { FindCoins(m_node, coins); }
    void findZodeOutputs(const std::vector<mw::Hash>& output_ids, std::map<mw::Hash, Output>& outputs) override
    {
        FindZodeOutputs(m_node, output_ids, outputs);
    }
    double guessVerificationProgress(const uint256& block_hash) override
    {
        LOCK(cs_main);
        return GuessVerificationProgress(Params().TxData(), LookupBlockIndex(block_hash));
    }
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        // hasBlocks returns true if all ancestors of block_hash in specified
        // range have block data (are not pruned), false if any ancestors in
        // specified range are missing data.
        LOCK(::cs_main);
        if (CBlockIndex* block = LookupBlockIndex(block_hash)) {
            // Starts at the upper bound when the block lies above it. For a block at height 12, a
            // maximum of 10 and a minimum of 5, the walk begins at 10.
            if (max_height && block->nHeight >= *max_height) block = block->GetAncestor(*max_height);
            // In that example heights 10 down to 5 are checked and the result is true at 5; if the
            // block at 7 has no data, the loop ends there and the result is false.
            for (; block->nStatus & BLOCK_HAVE_DATA; block = block->pprev) {
                // Check pprev to not segfault if min_height is too low
                if (block->nHeight <= min_height || !block->pprev) return true;
            }
        }
        return false;
    }
    RBFTransactionState isRBFOptIn(const CTransaction& tx) override
    {
        // With no pool there are no unconfirmed ancestors to look at, so the transaction alone
        // decides.
        if (!m_node.mempool) return IsRBFOptInEmptyMempool(tx);
        LOCK(m_node.mempool->cs);
        return IsRBFOptIn(tx, *m_node.mempool);
    }
    bool hasDescendantsInMempool(const uint256& txid) override
    {
        if (!m_node.mempool) return false;
        LOCK(m_node.mempool->cs);
        auto it = m_node.mempool->GetIter(txid);
        // The count includes the transaction itself: 1 means no descendants, 2 means one child. A
        // transaction that is not in the pool gives false.
        return it && (*it)->GetCountWithDescendants() > 1;
    }
    bool mempoolAcceptsReplacements() override
    {
        // Read as the pool reads it at each conflict: any non-zero value.
        return m_node.mempool && gArgs.GetArg("-mempoolreplacement", DEFAULT_ENABLE_REPLACEMENT) != 0;
    }
    bool broadcastTransaction(const CTransactionRef& tx, const CAmount& max_tx_fee, bool relay,
                              std::string& err_string) override
    {
        // A missing pool is reported as an ordinary failure with a text, so the wallet can show
        // it.
        if (!m_node.mempool) {
            err_string = TransactionErrorString(TransactionError::MEMPOOL_ERROR).original;
            return false;
        }
        // No wait for the validation listeners: the wallet that calls this
        // holds its own lock, which its listener needs to hear of the
        // transaction.
        const TransactionError err = BroadcastTransaction(*m_node.mempool, RelayFunction(m_node), tx, err_string,
                                                          max_tx_fee, relay, /*wait_callback=*/false);
        if (err == TransactionError::OK) return true;
        // Only an admission refusal comes with a text of its own.
        if (err_string.empty()) err_string = TransactionErrorString(err).original;
        return false;
    }
    void getTransactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override
    {
        // Zeroed first, so that both outputs are defined also when there is no pool.
        ancestors = descendants = 0;
        if (!m_node.mempool) return;
        m_node.mempool->GetTransactionAncestry(txid, ancestors, descendants);
    }
    void getPackageLimits(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) override
    {
        limit_ancestor_count = gArgs.GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT);
        limit_descendant_count = gArgs.GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT);
    }
    bool checkChainLimits(const CTransactionRef& tx) override
    {
        // Without a pool there is no chain of unconfirmed transactions that could exceed a limit.
        if (!m_node.mempool) return true;
        LockPoints lp;
        // A throwaway entry, needed only as input for the ancestor calculation; it never enters
        // the pool, so fee, time and height can be zero.
        CTxMemPoolEntry entry(tx, 0, 0, 0, false, 0, lp);
        CTxMemPool::setEntries ancestors;
        auto limit_ancestor_count = gArgs.GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT);
        // The size options count in thousands of bytes, the calculation in bytes: a setting of 101
        // becomes 101000. The count limits are used as they are.
        auto limit_ancestor_size = gArgs.GetArg("-limitancestorsize", DEFAULT_ANCESTOR_SIZE_LIMIT) * 1000;
        auto limit_descendant_count = gArgs.GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT);
        auto limit_descendant_size = gArgs.GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000;
        std::string unused_error_string;
        LOCK(m_node.mempool->cs);
        // Only the verdict matters here; the ancestor set and the error text are discarded.
        return m_node.mempool->CalculateMemPoolAncestors(entry, ancestors, limit_ancestor_count, limit_ancestor_size,
                                                         limit_descendant_count, limit_descendant_size,
                                                         unused_error_string);
    }
    CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeCalculation* calc) override
    {
        return ::feeEstimator.estimateSmartFee(num_blocks, calc, conservative);
    }
    unsigned int estimateMaxBlocks() override
    {
        return ::feeEstimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE);
    }
    CFeeRate mempoolMinFee() override
    {
        if (!m_node.mempool) return {};
        // The option is in megabytes and the pool expects bytes: 300 becomes 300000000.
        return m_node.mempool->GetMinFee(gArgs.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000);
    }
    CFeeRate relayMinFee() override { return ::minRelayTxFee; }
    CFeeRate relayIncrementalFee() override { return ::incrementalRelayFee; }
    CFeeRate relayDustFee() override { return ::dustRelayFee; }
    bool havePruned() override
    {
        LOCK(cs_main);
        return ::fHavePruned;
    }
    // All three must be over, since while any of them lasts the node's chain may be far behind the
    // network.
    bool isReadyToBroadcast() override { return !::fImporting && !::fReindex && !isInitialBlockDownload(); }
    bool isInitialBlockDownload() override { return ::ChainstateActive().IsInitialBlockDownload(); }
    bool shutdownRequested() override { return ShutdownRequested(); }
    int64_t getAdjustedTime() override { return GetAdjustedTime(); }
    void initMessage(const std::string& message) override { ::uiInterface.InitMessage(message); }
    void initWarning(const bilingual_str& message) override { InitWarning(message); }
    void initError(const bilingual_str& message) override { InitError(message); }
    void showProgress(const std::string& title, int progress, bool resume_possible) override
    {
        ::uiInterface.ShowProgress(title, progress, resume_possible);
    }
    std::unique_ptr<Handler> handleNotifications(std::shared_ptr<Notifications> notifications) override
    {
        return std::make_unique<NotificationsHandlerImpl>(std::move(notifications));
    }
    void waitForNotificationsIfTipChanged(const uint256& old_tip) override
    {
        // A null hash says that the caller knew no tip, so there is nothing to compare and it
        // waits in any case.
        if (!old_tip.IsNull()) {
            LOCK(::cs_main);
            const CBlockIndex* tip = ::ChainActive().Tip();
            // An empty chain has changed from any tip the caller knew.
            if (tip && old_tip == tip->GetBlockHash()) return;
        }
        // Reached only after the lock above has been released. Waiting with cs_main held could
        // deadlock, because callbacks still in the queue may need it; for the same reason callers
        // must not hold it either.
        SyncWithValidationInterfaceQueue();
    }
    std::unique_ptr<Handler> handleRpc(const CRPCCommand& command) override
    {
        return std::make_unique<RpcHandlerImpl>(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return IsDeprecatedRPCEnabled(method); }
    void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        RPCRunLater(name, std::move(fn), seconds);
    }
    int rpcSerializationFlags() override { return RPCSerializationFlags(); }
    util::SettingsValue getRwSetting(const std::string& name) override
    {
        util::SettingsValue result;
        // The value is copied out while the settings are locked. An unknown name gives a null
        // value.
        gArgs.LockSettings([&](const util::Settings& settings) {
            if (const util::SettingsValue* value = util::FindKey(settings.rw_settings, name)) {
                result = *value;
            }
        });
        return result;
    }
    bool updateRwSetting(const std::string& name, const util::SettingsValue& value) override
    {
        gArgs.LockSettings([&](util::Settings& settings) {
            // Setting null removes the entry, which matches getRwSetting: an absent name reads as
            // null.
            if (value.isNull()) {
                settings.rw_settings.erase(name);
            } else {
                settings.rw_settings[name] = value;
            }
        });
        // The change is already in memory at this point, so if the write fails, false is returned
        // but this process goes on with the new value.
        return gArgs.WriteSettingsFile();
    }
    void requestMempoolTransactions(Notifications& notifications) override
    {
        if (!m_node.mempool) return;
        // Both locks are held throughout, cs_main first as in FindCoins, so the pool cannot change
        // between two calls. The listener runs on the caller's thread under these locks and must
        // not wait for another thread that needs them.
        LOCK2(::cs_main, m_node.mempool->cs);
        for (const CTxMemPoolEntry& entry : m_node.mempool->mapTx) {
            notifications.transactionAddedToMempool(entry.GetSharedTx(), 0 /* mempool_sequence */);
        }
    }
    // Not owned; the context must outlive this object.
    NodeContext& m_node;
};

} // namespace

// Accepts a null context, which setContext can supply later; MakeChain needs an existing one from
// the start.
std::unique_ptr<Node> MakeNode(NodeContext* context) { return std::make_unique<NodeImpl>(context); }
std::unique_ptr<Chain> MakeChain(NodeContext& node) { return std::make_unique<ChainImpl>(node); }

} // namespace interfaces
