#include <qt/clientmodel.h>

#include <clientversion.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <netbase.h>
#include <qt/optionsmodel.h>
#include <util/process.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

// What node callbacks reach the model through. It is shared by every
// callback and outlives the model: the destructor sets `model` to null under
// the mutex before it drops the subscriptions, and a callback posts only
// while holding the mutex, so no post can start after the model began to go.
// Events already posted are discarded by Qt when the object is destroyed.
struct ClientModel::Guard {
    Mutex mutex;
    ClientModel* model GUARDED_BY(mutex);

    explicit Guard(ClientModel* m) : model(m) {}

    //! Posts `fn` to run on the model's thread, unless the model is gone.
    template <typename Fn>
    void post(Fn&& fn)
    {
        LOCK(mutex);
        if (!model) return;
        QMetaObject::invokeMethod(model, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
};

// The latest tip of one kind (blocks or headers) and the throttle of its
// signal. While syncing, tips are coalesced: a callback posts only when no
// post is pending, and "main" emits at most once per interval, sending the
// latest values when the interval ends. So a burst of tips costs a few
// signals and the last tip of the burst is always sent.
struct ClientModel::TipThrottle {
    Mutex mutex;
    int height GUARDED_BY(mutex){0};
    int64_t time GUARDED_BY(mutex){0};
    double progress GUARDED_BY(mutex){0.0};
    SynchronizationState state GUARDED_BY(mutex){SynchronizationState::INIT_DOWNLOAD};
    std::atomic<bool> posted{false};

    // Used on "main" only.
    QElapsedTimer last_emit;
    QTimer* deferred{nullptr};
};

ClientModel::ClientModel(interfaces::Node& node, OptionsModel* _optionsModel, QObject* parent)
    : QObject(parent),
      m_node(node),
      optionsModel(_optionsModel),
      m_guard(std::make_shared<Guard>(this)),
      m_block_throttle(std::make_unique<TipThrottle>()),
      m_header_throttle(std::make_unique<TipThrottle>()),
      m_thread(new QThread(this)),
      m_poll_timer(new QTimer)
{
    qRegisterMetaType<SynchronizationState>();

    for (TipThrottle* throttle : {m_block_throttle.get(), m_header_throttle.get()}) {
        const bool header = throttle == m_header_throttle.get();
        throttle->deferred = new QTimer(this);
        throttle->deferred->setSingleShot(true);
        connect(throttle->deferred, &QTimer::timeout, this, [this, header] { emitTip(header); });
    }

    // The poll lives on its own thread, so that a node call that waits for a
    // lock never stalls the event loop. Its first tick runs at once and
    // primes the caches.
    m_poll_timer->setInterval(POLL_INTERVAL_MS);
    m_poll_timer->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_poll_timer, [this] {
        util::ThreadRename("qt-clientmodl");
        pollNode();
        m_poll_timer->start();
    });
    connect(m_poll_timer, &QTimer::timeout, m_poll_timer, [this] { pollNode(); });
    connect(m_thread, &QThread::finished, m_poll_timer, &QObject::deleteLater);

    subscribeToCoreSignals();
    m_thread->start();
}

ClientModel::~ClientModel()
{
    unsubscribeFromCoreSignals();
    m_thread->quit();
    m_thread->wait();
}

OptionsModel* ClientModel::getOptionsModel()
{
    return optionsModel;
}

int ClientModel::getNumConnections(unsigned int flags) const
{
    if (flags != CONNECTIONS_IN && flags != CONNECTIONS_OUT && flags != CONNECTIONS_ALL) return 0;
    return int(m_node.getNodeCount(int(flags)));
}

int ClientModel::getHeaderTipHeight() const
{
    if (m_cached_header_height == -1) {
        int height;
        int64_t block_time;
        if (m_node.getHeaderTip(height, block_time)) {
            m_cached_header_time = block_time;
            m_cached_header_height = height;
        }
    }
    return m_cached_header_height;
}

bool ClientModel::headersSynced() const
{
    interfaces::Node::NodesStats stats;
    if (!m_node.getNodesStats(stats) || stats.empty()) return false;
    const int header_height = getHeaderTipHeight();
    return std::all_of(stats.begin(), stats.end(), [header_height](const auto& peer) {
        const auto& [node_stats, have_state, state_stats] = peer;
        const int known = have_state ? std::max(node_stats.nStartingHeight, state_stats.nSyncHeight)
                                     : node_stats.nStartingHeight;
        return known <= header_height;
    });
}

int64_t ClientModel::getHeaderTipTime() const
{
    if (m_cached_header_height == -1) getHeaderTipHeight();
    return m_cached_header_time;
}

int ClientModel::getNumBlocks() const
{
    if (m_cached_num_blocks == -1) {
        m_cached_block_time = m_node.getLastBlockTime();
        m_cached_num_blocks = m_node.getNumBlocks();
    }
    return m_cached_num_blocks;
}

QDateTime ClientModel::getLastBlockDate() const
{
    if (m_cached_num_blocks == -1) getNumBlocks();
    return QDateTime::fromMSecsSinceEpoch(m_cached_block_time * 1000);
}

uint256 ClientModel::getBestBlockHash()
{
    uint256 tip{WITH_LOCK(m_cached_tip_mutex, return m_cached_tip_blocks)};
    if (!tip.IsNull()) return tip;

    // Asked without the cache's lock: the node takes its own, and a tip
    // notification may fill the cache meanwhile (it is newer then).
    tip = m_node.getBestBlockHash();
    LOCK(m_cached_tip_mutex);
    if (m_cached_tip_blocks.IsNull()) m_cached_tip_blocks = tip;
    return m_cached_tip_blocks;
}

bool ClientModel::isZODEActive() const
{
    if (m_cached_zode_active == -1) m_cached_zode_active = m_node.isZODEActive() ? 1 : 0;
    return m_cached_zode_active == 1;
}

bool ClientModel::inInitialBlockDownload() const
{
    if (m_cached_initial_download == -1) m_cached_initial_download = m_node.isInitialBlockDownload() ? 1 : 0;
    return m_cached_initial_download == 1;
}

long ClientModel::getMempoolSize() const { return m_cached_mempool_size; }
size_t ClientModel::getMempoolDynamicUsage() const { return m_cached_mempool_usage; }
quint64 ClientModel::getTotalBytesRecv() const { return m_cached_bytes_recv; }
quint64 ClientModel::getTotalBytesSent() const { return m_cached_bytes_sent; }

BlockSource ClientModel::getBlockSource() const
{
    if (m_node.getReindex()) return BlockSource::REINDEX;
    if (m_node.getImporting()) return BlockSource::DISK;
    if (getNumConnections(CONNECTIONS_ALL) > 0) return BlockSource::NETWORK;
    return BlockSource::NONE;
}

QString ClientModel::getStatusBarWarnings() const
{
    return QString::fromStdString(m_node.getWarnings().translated);
}

bool ClientModel::getProxyInfo(std::string& ip_port) const
{
    proxyType ipv4, ipv6;
    if (m_node.getProxy(NET_IPV4, ipv4) && m_node.getProxy(NET_IPV6, ipv6)) {
        ip_port = ipv4.proxy.ToStringIPPort();
        return true;
    }
    return false;
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(FormatFullVersion());
}

QString ClientModel::formatSubVersion() const
{
    return QString::fromStdString(FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, std::vector<std::string>()));
}

QString ClientModel::formatClientStartupTime() const
{
    return QDateTime::fromSecsSinceEpoch(GetStartupTime()).toString();
}

QString ClientModel::dataDir() const
{
    return QString::fromStdString(GetDataDir().string());
}

QString ClientModel::blocksDir() const
{
    return QString::fromStdString(GetBlocksDir().string());
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

void ClientModel::updateNetworkActive(bool networkActive)
{
    Q_EMIT networkActiveChanged(networkActive);
}

void ClientModel::updateAlert()
{
    Q_EMIT alertsChanged(getStatusBarWarnings());
}

void ClientModel::updateBanlist()
{
    Q_EMIT bannedListChanged();
}

void ClientModel::pollNode()
{
    const long mempool_size = long(m_node.getMempoolSize());
    const size_t mempool_usage = m_node.getMempoolDynamicUsage();
    const quint64 bytes_recv = quint64(m_node.getTotalBytesRecv());
    const quint64 bytes_sent = quint64(m_node.getTotalBytesSent());
    m_cached_mempool_size = mempool_size;
    m_cached_mempool_usage = mempool_usage;
    m_cached_bytes_recv = bytes_recv;
    m_cached_bytes_sent = bytes_sent;

    // Prime the tip caches off "main", so that the first getter there finds
    // them warm.
    if (m_cached_header_height == -1) getHeaderTipHeight();
    if (m_cached_num_blocks == -1) getNumBlocks();
    if (m_cached_zode_active == -1 || m_zode_active_stale.exchange(false)) {
        m_cached_zode_active = m_node.isZODEActive() ? 1 : 0;
    }
    if (m_cached_initial_download == -1) inInitialBlockDownload();
    if (WITH_LOCK(m_cached_tip_mutex, return m_cached_tip_blocks.IsNull())) {
        const uint256 tip = m_node.getBestBlockHash();
        LOCK(m_cached_tip_mutex);
        if (m_cached_tip_blocks.IsNull()) m_cached_tip_blocks = tip;
    }

    m_guard->post([this, mempool_size, mempool_usage, bytes_recv, bytes_sent] {
        Q_EMIT mempoolSizeChanged(mempool_size, mempool_usage);
        Q_EMIT bytesChanged(bytes_recv, bytes_sent);
    });
}

void ClientModel::tipChanged(bool header)
{
    TipThrottle& throttle = header ? *m_header_throttle : *m_block_throttle;
    throttle.posted = false;
    if (throttle.deferred->isActive()) return; // the timer sends the latest values
    if (!throttle.last_emit.isValid() || throttle.last_emit.elapsed() >= SYNC_SIGNAL_INTERVAL_MS) {
        emitTip(header);
    } else {
        throttle.deferred->start(int(SYNC_SIGNAL_INTERVAL_MS - throttle.last_emit.elapsed()));
    }
}

void ClientModel::emitTip(bool header)
{
    TipThrottle& throttle = header ? *m_header_throttle : *m_block_throttle;
    throttle.deferred->stop();
    int height;
    int64_t time;
    double progress;
    SynchronizationState state;
    {
        LOCK(throttle.mutex);
        height = throttle.height;
        time = throttle.time;
        progress = throttle.progress;
        state = throttle.state;
    }
    throttle.last_emit.start();
    Q_EMIT numBlocksChanged(height, QDateTime::fromMSecsSinceEpoch(time * 1000), progress, header, state);
}

void ClientModel::subscribeToCoreSignals()
{
    std::shared_ptr<Guard> guard = m_guard;

    m_handler_show_progress = m_node.handleShowProgress([guard](const std::string& title, int progress, bool) {
        const QString qtitle = QString::fromStdString(title);
        LOCK(guard->mutex);
        if (!guard->model) return;
        ClientModel* model = guard->model;
        QMetaObject::invokeMethod(model, [model, qtitle, progress] { Q_EMIT model->showProgress(qtitle, progress); },
                                  Qt::QueuedConnection);
    });
    m_handler_notify_num_connections_changed = m_node.handleNotifyNumConnectionsChanged([guard](int count) {
        LOCK(guard->mutex);
        if (!guard->model) return;
        ClientModel* model = guard->model;
        QMetaObject::invokeMethod(model, [model, count] { model->updateNumConnections(count); }, Qt::QueuedConnection);
    });
    m_handler_notify_network_active_changed = m_node.handleNotifyNetworkActiveChanged([guard](bool active) {
        LOCK(guard->mutex);
        if (!guard->model) return;
        ClientModel* model = guard->model;
        QMetaObject::invokeMethod(model, [model, active] { model->updateNetworkActive(active); }, Qt::QueuedConnection);
    });
    m_handler_notify_alert_changed = m_node.handleNotifyAlertChanged([guard] {
        LOCK(guard->mutex);
        if (!guard->model) return;
        ClientModel* model = guard->model;
        QMetaObject::invokeMethod(model, [model] { model->updateAlert(); }, Qt::QueuedConnection);
    });
    m_handler_banned_list_changed = m_node.handleBannedListChanged([guard] {
        LOCK(guard->mutex);
        if (!guard->model) return;
        ClientModel* model = guard->model;
        QMetaObject::invokeMethod(model, [model] { model->updateBanlist(); }, Qt::QueuedConnection);
    });

    // Tips: the caches are updated on the raising thread, at once, so that a
    // getter on "main" sees the newest tip even before the signal.
    auto on_tip = [guard](bool header, SynchronizationState sync_state, const interfaces::BlockTip& tip,
                          double progress) {
        LOCK(guard->mutex);
        ClientModel* model = guard->model;
        if (!model) return;
        if (header) {
            model->m_cached_header_time = tip.block_time;
            model->m_cached_header_height = tip.block_height;
        } else {
            WITH_LOCK(model->m_cached_tip_mutex, model->m_cached_tip_blocks = tip.block_hash);
            model->m_cached_block_time = tip.block_time;
            model->m_cached_num_blocks = tip.block_height;
            // A tip without the state leaves the last one, which the next
            // poll (off "main") asks the node for again.
            if (tip.zode_active != -1) {
                model->m_cached_zode_active = tip.zode_active;
            } else {
                model->m_zode_active_stale = true;
            }
            model->m_cached_initial_download = sync_state == SynchronizationState::POST_INIT ? 0 : 1;
        }
        if (sync_state == SynchronizationState::POST_INIT) {
            // Once in sync every tip is sent, each with its own values.
            QMetaObject::invokeMethod(
                model,
                [model, header, sync_state, tip, progress] {
                    TipThrottle& throttle = header ? *model->m_header_throttle : *model->m_block_throttle;
                    {
                        LOCK(throttle.mutex);
                        throttle.height = tip.block_height;
                        throttle.time = tip.block_time;
                        throttle.progress = progress;
                        throttle.state = sync_state;
                    }
                    model->emitTip(header);
                },
                Qt::QueuedConnection);
            return;
        }
        TipThrottle& throttle = header ? *model->m_header_throttle : *model->m_block_throttle;
        {
            LOCK(throttle.mutex);
            throttle.height = tip.block_height;
            throttle.time = tip.block_time;
            throttle.progress = progress;
            throttle.state = sync_state;
        }
        if (!throttle.posted.exchange(true)) {
            QMetaObject::invokeMethod(model, [model, header] { model->tipChanged(header); }, Qt::QueuedConnection);
        }
    };
    m_handler_notify_block_tip = m_node.handleNotifyBlockTip(
        [on_tip](SynchronizationState state, interfaces::BlockTip tip, double progress) {
            on_tip(false, state, tip, progress);
        });
    m_handler_notify_header_tip = m_node.handleNotifyHeaderTip(
        [on_tip](SynchronizationState state, interfaces::BlockTip tip, double progress) {
            on_tip(true, state, tip, progress);
        });
}

void ClientModel::unsubscribeFromCoreSignals()
{
    // First close the door, then drop the subscriptions: a callback already
    // running finishes without posting.
    WITH_LOCK(m_guard->mutex, m_guard->model = nullptr);
    m_handler_show_progress->disconnect();
    m_handler_notify_num_connections_changed->disconnect();
    m_handler_notify_network_active_changed->disconnect();
    m_handler_notify_alert_changed->disconnect();
    m_handler_banned_list_changed->disconnect();
    m_handler_notify_block_tip->disconnect();
    m_handler_notify_header_tip->disconnect();
}
