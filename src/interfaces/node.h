// The node facade: the one door through which the graphical interface
// reaches the node.
//
// It starts and stops the node, reads its state for the status bar and the
// node window, runs console commands, manages peers and bans, and subscribes
// to the user-interface signals. It owns nothing but a pointer to the node's
// NodeContext: every operation forwards to a node object, a global of the
// node or a start-up step, and an operation whose object does not exist (not
// yet, or not any more) answers with a neutral value (0, false, empty,
// nothing done) instead of failing.
//
// Thread safety: the facade holds no lock of its own and may be called from
// any thread at once. Chain queries take cs_main only for the read;
// getNodesStats never waits for it. Subscribed callbacks run on the thread
// that raises the signal, not on the subscriber's.
#ifndef QRV_INTERFACES_NODE_H_
#define QRV_INTERFACES_NODE_H_

#include <addrdb.h>
#include <amount.h>
#include <net.h>
#include <net_processing.h>
#include <netaddress.h>
#include <netbase.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class RPCTimerInterface;
enum class RPCSecrets : uint8_t;
enum class SynchronizationState;
struct NodeContext;
struct bilingual_str;

namespace interfaces {

class Handler;
class WalletClient;

//! A block tip as the interface shows it.
struct BlockTip {
    int block_height;
    int64_t block_time;
    uint256 block_hash;
    //! Whether the extension block is active from this tip on (its next
    //! block carries one): 1 or 0, or -1 when it could not be told without
    //! waiting for the node's lock.
    int zode_active{-1};
};

//! The tips at the end of start-up, filled by the main start-up step.
struct BlockAndHeaderTipInfo {
    int block_height;
    int64_t block_time;
    int header_height;
    int64_t header_time;
    double verification_progress;
};

class Node
{
public:
    virtual ~Node() {}

    //! Applies the logging options. REQUIRES: the context's args set.
    virtual void initLogging() = 0;

    //! Soft defaults between options. REQUIRES: the context's args set.
    virtual void initParameterInteraction() = 0;

    //! The current warnings for the user, long form.
    virtual bilingual_str getWarnings() = 0;

    //! The mask of enabled debug log categories.
    virtual uint32_t getLogCategories() = 0;

    //! The five base start-up steps, stopping at the first failure.
    virtual bool baseInitialize() = 0;

    //! The main start-up step; fills `tip_info` when not null.
    virtual bool appInitMain(interfaces::BlockAndHeaderTipInfo* tip_info = nullptr) = 0;

    //! Interrupts, then shuts the node down.
    virtual void appShutdown() = 0;

    //! Asks the node to stop; with "-server" also stops the RPC server.
    virtual void startShutdown() = 0;

    //! Whether a shutdown has been requested.
    virtual bool shutdownRequested() = 0;

    //! Whether a fatal error (a failed write, a full disk) asked for the
    //! shutdown: the program then ends with a failure status.
    virtual bool shutdownIsFatal() = 0;

    //! Port mapping; does nothing in this program.
    virtual void mapPort(bool use_upnp) = 0;

    //! The proxy of `net`; false when none.
    virtual bool getProxy(Network net, proxyType& proxy_info) = 0;

    //! Connections of the kinds in `flags` (CConnman::NumConnections).
    virtual size_t getNodeCount(int flags) = 0;

    //! Per peer: its connection statistics, whether peer processing knows
    //! it, and its chain-sync statistics there (defaults when unknown or
    //! when cs_main was busy: this never waits for it). False without a
    //! connection manager.
    using NodesStats = std::vector<std::tuple<CNodeStats, bool, CNodeStateStats>>;
    virtual bool getNodesStats(NodesStats& stats) = 0;

    //! The current bans.
    virtual bool getBanned(banmap_t& banmap) = 0;

    //! Bans one address for `ban_time_offset` seconds from now (below 1:
    //! the default ban time).
    virtual bool ban(const CNetAddr& net_addr, int64_t ban_time_offset) = 0;

    //! Lifts the ban of a subnet (true also when there was none).
    virtual bool unban(const CSubNet& ip) = 0;

    //! Disconnects every peer at the address; whether any was.
    virtual bool disconnectByAddress(const CNetAddr& net_addr) = 0;

    //! Disconnects the peer with the id; whether it existed.
    virtual bool disconnectById(int64_t id) = 0;

    //! Total bytes received and sent.
    virtual int64_t getTotalBytesRecv() = 0;
    virtual int64_t getTotalBytesSent() = 0;

    //! Transactions in the memory pool and its memory use.
    virtual size_t getMempoolSize() = 0;
    virtual size_t getMempoolDynamicUsage() = 0;

    //! The best known header's height and time; false when none is known.
    virtual bool getHeaderTip(int& height, int64_t& block_time) = 0;

    //! Height of the active tip; -1 for an empty chain.
    virtual int getNumBlocks() = 0;

    //! Hash of the active tip, or of the genesis block without a tip.
    virtual uint256 getBestBlockHash() = 0;

    //! Time of the active tip, or of the genesis block without a tip.
    virtual int64_t getLastBlockTime() = 0;

    //! Estimated verification progress of the tip; 0.0 without a tip.
    virtual double getVerificationProgress() = 0;

    //! Whether the node is in initial block download.
    virtual bool isInitialBlockDownload() = 0;

    //! Whether the extension block applies to the block after the tip.
    virtual bool isZODEActive() = 0;

    //! Whether a reindex is running or requested.
    virtual bool getReindex() = 0;

    //! Whether the block import thread is importing.
    virtual bool getImporting() = 0;

    //! Switches networking on or off.
    virtual void setNetworkActive(bool active) = 0;

    //! Whether networking is on; false without a connection manager.
    virtual bool getNetworkActive() = 0;

    //! The fee estimator's smart estimate; writes the target it used.
    virtual CFeeRate estimateSmartFee(int num_blocks, bool conservative, int* returned_target = nullptr) = 0;

    //! The dust relay fee.
    virtual CFeeRate getDustRelayFee() = 0;

    //! Runs a command on the RPC table, without HTTP or authentication; a
    //! command's error leaves as the JSON error object it throws.
    virtual UniValue executeRpc(const std::string& command, const UniValue& params, const std::string& uri) = 0;

    //! The names of all RPC commands.
    virtual std::vector<std::string> listRpcCommands() = 0;

    //! What the calls of an RPC command may carry (the table's property of
    //! the command); nothing for a name the table does not hold (the server
    //! takes such a call as carrying secrets: a misspelt command may have
    //! been handed a passphrase).
    virtual std::optional<RPCSecrets> rpcSecrets(const std::string& command) = 0;

    //! Sets the RPC timer interface unless one is set.
    virtual void rpcSetTimerInterfaceIfUnset(RPCTimerInterface* iface) = 0;

    //! Removes the RPC timer interface if it is `iface`.
    virtual void rpcUnsetTimerInterface(RPCTimerInterface* iface) = 0;

    //! The unspent output at `index`: a transparent one with its CTxOut,
    //! an extension-block one with its id only. False (and `output`
    //! untouched) when spent or unknown.
    virtual bool getUnspentOutput(const OutputIndex& index, CTxOutput& output) = 0;

    //! The wallet client. REQUIRES: the context has one.
    virtual WalletClient& walletClient() = 0;

    using InitMessageFn = std::function<void(const std::string& message)>;
    virtual std::unique_ptr<Handler> handleInitMessage(InitMessageFn fn) = 0;

    using MessageBoxFn =
        std::function<bool(const bilingual_str& message, const std::string& caption, unsigned int style)>;
    virtual std::unique_ptr<Handler> handleMessageBox(MessageBoxFn fn) = 0;

    using QuestionFn = std::function<bool(const bilingual_str& message, const std::string& non_interactive_message,
                                          const std::string& caption, unsigned int style)>;
    virtual std::unique_ptr<Handler> handleQuestion(QuestionFn fn) = 0;

    using ShowProgressFn = std::function<void(const std::string& title, int progress, bool resume_possible)>;
    virtual std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) = 0;

    using NotifyNumConnectionsChangedFn = std::function<void(int new_num_connections)>;
    virtual std::unique_ptr<Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) = 0;

    using NotifyNetworkActiveChangedFn = std::function<void(bool network_active)>;
    virtual std::unique_ptr<Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) = 0;

    using NotifyAlertChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) = 0;

    using BannedListChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleBannedListChanged(BannedListChangedFn fn) = 0;

    //! The block-tip subscriber gets the tip and its verification progress;
    //! the header-tip subscriber always a progress of 0.0.
    using NotifyBlockTipFn =
        std::function<void(SynchronizationState, interfaces::BlockTip tip, double verification_progress)>;
    virtual std::unique_ptr<Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) = 0;

    using NotifyHeaderTipFn =
        std::function<void(SynchronizationState, interfaces::BlockTip tip, double verification_progress)>;
    virtual std::unique_ptr<Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) = 0;

    //! The node's context; null in the abstract facade.
    virtual NodeContext* context() { return nullptr; }

    //! Points the facade at `context` (null: at nothing).
    virtual void setContext(NodeContext* context) {}
};

//! A node facade over `context` (may be null).
std::unique_ptr<Node> MakeNode(NodeContext* context);

} // namespace interfaces

#endif  // QRV_INTERFACES_NODE_H_
