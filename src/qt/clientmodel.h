// The views' model of the node.
//
// Node notifications (tips, connections, network switch, warnings, bans,
// messages, progress) arrive on node threads; each is turned into a call
// posted to this object, so every signal below is emitted on the thread the
// model lives on ("main"). A poll thread ("qt-clientmodl") reads the memory
// pool and the traffic counters every 250 ms.
//
// The getters read caches filled by the notifications and the poll, so that
// "main" never waits for a node lock: a modal message raised by a thread that
// holds cs_main must never freeze the program. A cache that is still cold
// asks the node once.
//
// Late callbacks: the node may still be raising a notification while the
// model is destroyed (a disconnect does not wait for a running callback).
// Callbacks reach the model only through a guard that outlives it; the
// destructor clears the guard under its mutex before the subscriptions go, so
// a late callback posts nothing.
#ifndef QRV_QT_CLIENTMODEL_H_
#define QRV_QT_CLIENTMODEL_H_

#include <sync.h>
#include <uint256.h>
#include <validation.h>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class OptionsModel;
class QThread;
class QTimer;

namespace interfaces {
class Handler;
class Node;
struct BlockTip;
} // namespace interfaces

Q_DECLARE_METATYPE(SynchronizationState)

//! Where blocks come from at the moment.
enum class BlockSource {
    NONE,
    REINDEX,
    DISK,
    NETWORK,
};

//! Connection kinds for ClientModel::getNumConnections.
enum NumConnections {
    CONNECTIONS_NONE = 0,
    CONNECTIONS_IN = (1U << 0),
    CONNECTIONS_OUT = (1U << 1),
    CONNECTIONS_ALL = (CONNECTIONS_IN | CONNECTIONS_OUT),
};

class ClientModel : public QObject
{
    Q_OBJECT

public:
    //! Subscribes to the node and starts the poll thread.
    explicit ClientModel(interfaces::Node& node, OptionsModel* optionsModel, QObject* parent = nullptr);
    //! Unsubscribes (late callbacks post nothing), then stops the poll.
    ~ClientModel();

    //! Minimum gap between two numBlocksChanged of one kind while syncing.
    static constexpr int SYNC_SIGNAL_INTERVAL_MS = 250;
    //! Period of the mempool and traffic poll.
    static constexpr int POLL_INTERVAL_MS = 250;

    interfaces::Node& node() const { return m_node; }
    OptionsModel* getOptionsModel();

    //! Connections of the kinds in `flags` (1 in, 2 out, 3 both); any other
    //! value counts none.
    int getNumConnections(unsigned int flags = CONNECTIONS_ALL) const;

    //! Height and time of the best header, from the header-tip notifications
    //! (or a node query while nothing is cached).
    int getHeaderTipHeight() const;
    int64_t getHeaderTipTime() const;
    //! Whether the node has every header its peers know of: it has peers,
    //! and none has told of a chain (in its version message or since)
    //! longer than the best header. A best header that is old then still
    //! ends the chain.
    bool headersSynced() const;

    //! Height and time of the active tip, cached like the header tip.
    int getNumBlocks() const;
    QDateTime getLastBlockDate() const;

    //! Hash of the active tip; a zero cache asks the node once.
    uint256 getBestBlockHash();

    //! Whether the extension block is active from the active tip (its next
    //! block carries one), cached like the tip: asked on "main" while blocks
    //! connect, the node would make the window wait for each step of them.
    bool isZODEActive() const;
    //! Whether the node is in its initial block download, as the last block
    //! tip said (or the node while nothing is cached): the same reason.
    bool inInitialBlockDownload() const;

    //! Memory pool and traffic, as of the last poll.
    long getMempoolSize() const;
    size_t getMempoolDynamicUsage() const;
    quint64 getTotalBytesRecv() const;
    quint64 getTotalBytesSent() const;

    //! REINDEX while reindexing, else DISK while importing, else NETWORK
    //! with at least one connection, else NONE.
    BlockSource getBlockSource() const;

    //! The node's warnings (translated); empty when there are none.
    QString getStatusBarWarnings() const;

    //! True when the node has a proxy for both IPv4 and IPv6; then writes
    //! the IPv4 proxy's "address:port".
    bool getProxyInfo(std::string& ip_port) const;

    //! Texts for the node window's information tab.
    QString formatFullVersion() const;
    QString formatSubVersion() const;
    QString formatClientStartupTime() const;
    QString dataDir() const;
    QString blocksDir() const;

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, const QDateTime& blockDate, double nVerificationProgress, bool header,
                          SynchronizationState sync_state);
    void mempoolSizeChanged(long count, size_t mempoolSizeInBytes);
    void networkActiveChanged(bool networkActive);
    void alertsChanged(const QString& warnings);
    void bytesChanged(quint64 totalBytesIn, quint64 totalBytesOut);
    void bannedListChanged();

    //! A message for the user (title, text, CClientUIInterface style).
    void message(const QString& title, const QString& message, unsigned int style);

    //! Progress of a long node operation; 100 ends it.
    void showProgress(const QString& title, int nProgress);

public Q_SLOTS:
    void updateNumConnections(int numConnections);
    void updateNetworkActive(bool networkActive);
    void updateAlert();
    void updateBanlist();

private:
    struct Guard;
    struct TipThrottle;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    //! On the poll thread: reads the node, then posts the results.
    void pollNode();
    //! On "main": a tip notification arrived (coalesced while syncing).
    void tipChanged(bool header);
    void emitTip(bool header);

    interfaces::Node& m_node;
    OptionsModel* const optionsModel;
    std::shared_ptr<Guard> m_guard;
    std::unique_ptr<TipThrottle> m_block_throttle;
    std::unique_ptr<TipThrottle> m_header_throttle;

    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_notify_num_connections_changed;
    std::unique_ptr<interfaces::Handler> m_handler_notify_network_active_changed;
    std::unique_ptr<interfaces::Handler> m_handler_notify_alert_changed;
    std::unique_ptr<interfaces::Handler> m_handler_banned_list_changed;
    std::unique_ptr<interfaces::Handler> m_handler_notify_block_tip;
    std::unique_ptr<interfaces::Handler> m_handler_notify_header_tip;

    // Tip caches; -1 (or a zero hash) while cold.
    mutable std::atomic<int> m_cached_header_height{-1};
    mutable std::atomic<int64_t> m_cached_header_time{0};
    mutable std::atomic<int> m_cached_num_blocks{-1};
    mutable std::atomic<int64_t> m_cached_block_time{0};
    Mutex m_cached_tip_mutex;
    uint256 m_cached_tip_blocks GUARDED_BY(m_cached_tip_mutex);
    // 1 active, 0 not, -1 while cold.
    mutable std::atomic<int> m_cached_zode_active{-1};
    std::atomic<bool> m_zode_active_stale{false};
    mutable std::atomic<int> m_cached_initial_download{-1};

    // Poll results.
    std::atomic<long> m_cached_mempool_size{0};
    std::atomic<size_t> m_cached_mempool_usage{0};
    std::atomic<quint64> m_cached_bytes_recv{0};
    std::atomic<quint64> m_cached_bytes_sent{0};

    QThread* m_thread;
    QTimer* m_poll_timer;
};

#endif // QRV_QT_CLIENTMODEL_H_
