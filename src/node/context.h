// The registry of the node's node-wide objects.
//
// Start-up creates the objects one by one and keeps them here; Shutdown
// stops and releases them in an order that respects their dependencies and
// copes with any prefix of start-up having run, because every member may
// still be empty. Facades and RPC requests reach the node through this
// structure (requests through a util::Ref to it).
//
// Thread safety: none of its own. Members are set during start-up on one
// thread before the threads that read them are started, and cleared during
// shutdown after those threads have stopped.
#ifndef QRV_NODE_CONTEXT_H_
#define QRV_NODE_CONTEXT_H_

#include <functional>
#include <memory>
#include <vector>

class ArgsManager;
class BanMan;
class CConnman;
class CScheduler;
class CTxMemPool;
class PeerManager;
class ChainstateManager;
namespace interfaces {
class Chain;
class ChainClient;
class WalletClient;
} // namespace interfaces

struct NodeContext {
    //! The memory pool.
    std::unique_ptr<CTxMemPool> mempool;
    //! The global chain state manager while the node runs; not owned.
    ChainstateManager* chainman{nullptr};
    //! The ban manager.
    std::unique_ptr<BanMan> banman;
    //! The connection manager; empty when the node runs without
    //! peer-to-peer networking. Declared after the ban manager it points
    //! to, so it goes first.
    std::unique_ptr<CConnman> connman;
    //! Peer message processing; uses the connection and ban managers, so
    //! it goes before them.
    std::unique_ptr<PeerManager> peerman;
    //! The process's option store (gArgs); not owned. Set by the option
    //! registration, cleared at the very end of Shutdown.
    ArgsManager* args{nullptr};
    //! The chain interface the wallets use.
    std::unique_ptr<interfaces::Chain> chain;
    //! The clients of the chain interface: at most the wallet client.
    std::vector<std::unique_ptr<interfaces::ChainClient>> chain_clients;
    //! The wallet client inside chain_clients, or null; not owned.
    interfaces::WalletClient* wallet_client{nullptr};
    //! The task scheduler.
    std::unique_ptr<CScheduler> scheduler;
    //! Called by long-running RPC commands so that they stop when RPC is
    //! interrupted; does nothing until the RPC server starts.
    std::function<void()> rpc_interruption_point = [] {};

    //! Every pointer null, the client list empty.
    NodeContext();
    //! Releases whatever a failed start-up left behind, in reverse order of
    //! declaration; the non-owning pointers are left alone.
    ~NodeContext();
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;
};

#endif  // QRV_NODE_CONTEXT_H_
