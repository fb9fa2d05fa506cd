#include <qt/rpcconsole.h>

#include <base58.h>
#include <chainparams.h>
#include <interfaces/node.h>
#include <net.h>
#include <net_permissions.h>
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <qt/peertablesortproxy.h>
#include <qt/platformstyle.h>
#include <qt/trafficgraphwidget.h>
#include <qt/walletmodel.h>
#include <rpc/client.h>
#include <rpc/server.h>
#include <support/cleanse.h>
#include <support/wipefreed.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <validation.h>

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaObject>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStringView>
#include <QTimer>

#include "ui_rpcconsole.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <limits>
#include <map>
#include <optional>

namespace {

//! A duration in whole seconds (clamped to what the formatter takes).
QString Duration(int64_t secs)
{
    return GUIUtil::formatDurationStr(static_cast<int>(std::clamp<int64_t>(secs, 0, std::numeric_limits<int>::max())));
}

//! A peer's direction and connection kind in words: "Inbound", or
//! "Outbound" followed by the kind ("Outbound Full Relay"). The statistics
//! carry the kind as the node's own keyword.
QString ConnectionText(const CNodeStats& stats)
{
    static const std::map<std::string, ConnectionType> KINDS{
        {"inbound", ConnectionType::INBOUND},
        {"outbound-full-relay", ConnectionType::OUTBOUND_FULL_RELAY},
        {"manual", ConnectionType::MANUAL},
        {"feeler", ConnectionType::FEELER},
        {"block-relay-only", ConnectionType::BLOCK_RELAY},
        {"addr-fetch", ConnectionType::ADDR_FETCH},
    };
    const auto kind = KINDS.find(stats.m_conn_type_string);
    if (kind != KINDS.end()) return GUIUtil::ConnectionTypeToQString(kind->second, /*prepend_direction=*/true);
    return stats.fInbound ? RPCConsole::tr("Inbound") : RPCConsole::tr("Outbound");
}

//! Where a wallet's entry in the chooser keeps its request URI (the model
//! itself is under Qt::UserRole): fixed when the wallet is listed, so that a
//! command never reads a model that is going away.
constexpr int WALLET_URI_ROLE = Qt::UserRole + 1;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

//! The command word of a line as the node would see it, and whether any
//! argument follows it. For a line that does not split, its first
//! blank-separated piece without quotes and backslashes (so that a half-typed
//! secret is masked as well), and whether anything but blanks follows.
struct CommandHead {
    std::string word;
    bool arguments{false};
};

CommandHead ReadCommandHead(const std::string& command_line)
{
    std::vector<std::string> words;
    std::string error;
    if (RPCConsole::SplitCommandLine(command_line, words, error)) {
        if (words.empty()) return {};
        return {words.front(), words.size() > 1};
    }
    CommandHead head;
    size_t i = 0;
    while (i < command_line.size() && IsBlank(command_line[i])) ++i;
    for (; i < command_line.size() && !IsBlank(command_line[i]); ++i) {
        const char c = command_line[i];
        if (c != '"' && c != '\'' && c != '\\') head.word += c;
    }
    while (i < command_line.size() && IsBlank(command_line[i])) ++i;
    head.arguments = i < command_line.size();
    return head;
}

std::string CommandWord(const std::string& command_line) { return ReadCommandHead(command_line).word; }

//! `word` in lower case (letter case is ignored).
std::string Lower(std::string word)
{
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return word;
}

bool IsBlankLine(const std::string& command_line)
{
    return std::all_of(command_line.begin(), command_line.end(), IsBlank);
}

//! Whether `word` (in lower case) is the beginning of a command's name.
bool BeginsCommandName(interfaces::Node& node, const std::string& word)
{
    const std::vector<std::string> names = node.listRpcCommands();
    return std::any_of(names.begin(), names.end(),
                       [&word](const std::string& name) { return name.compare(0, word.size(), word) == 0; });
}

//! Whether `c` is one of the characters of Base58 text.
bool IsBase58Char(char c)
{
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O') ||
           (c >= 'a' && c <= 'z' && c != 'l');
}

//! Whether `run`, Base58 characters alone, is the text of a private key
//! (32 bytes, with the compressed flag or without) or of an extended
//! private key (its key data starts with a zero byte, where an extended
//! public key has 2 or 3), of any network: a secret by its form, whatever
//! the command it is handed to. The decoded bytes are wiped.
bool IsKeyText(const std::string& run)
{
    // A private key is 51 or 52 characters, an extended key 111 or 112.
    if (run.size() < 50 || run.size() > 115) return false;
    std::vector<unsigned char> data;
    if (!DecodeBase58Check(run, data, 78)) return false;
    const bool key = data.size() == 33 || (data.size() == 34 && data.back() == 1);
    const bool extended_key = data.size() == 78 && data[45] == 0;
    memory_cleanse(data.data(), data.size());
    return key || extended_key;
}

//! The texts of private and extended private keys in `line`, wherever they
//! stand: each a whole run of Base58 characters (so also one glued into a
//! descriptor, a JSON string or another word).
std::vector<std::string> KeyTexts(const std::string& line)
{
    std::vector<std::string> keys;
    size_t i = 0;
    while (i < line.size()) {
        if (!IsBase58Char(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && IsBase58Char(line[end])) ++end;
        std::string run = line.substr(i, end - i);
        if (IsKeyText(run)) {
            keys.push_back(std::move(run));
        } else {
            memory_cleanse(run.data(), run.capacity());
        }
        i = end;
    }
    return keys;
}

bool HoldsKey(const std::string& line)
{
    std::vector<std::string> keys = KeyTexts(line);
    const bool holds = !keys.empty();
    for (std::string& key : keys) memory_cleanse(key.data(), key.capacity());
    return holds;
}

//! Replaces in `text` (a reply) every copy of a key that `line` (its
//! command line) holds with "(…)": a reply that repeats an argument, as
//! help's "unknown command", shows nothing of it.
void MaskKeysOf(const std::string& line, std::string& text)
{
    std::vector<std::string> keys = KeyTexts(line);
    for (std::string& key : keys) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            memory_cleanse(text.data() + at, key.size());
            text.replace(at, key.size(), "(…)");
        }
        memory_cleanse(key.data(), key.capacity());
    }
}

//! Whether a line is shown masked while it is typed: its command takes a
//! secret in its arguments, or the node has no command of its name and
//! either arguments follow or the word is no beginning of a command's name
//! (a secret glued to a command, "importprivkey(KEY)" or
//! "walletpassphrasePASS", or pasted alone). The beginning of a name stays
//! readable while it is typed.
bool MaskWhileTyping(interfaces::Node& node, const std::string& command_line)
{
    if (HoldsKey(command_line)) return true;
    const CommandHead head = ReadCommandHead(command_line);
    const std::string word = Lower(head.word);
    const std::optional<RPCSecrets> secrets = node.rpcSecrets(word);
    if (secrets) return *secrets == RPCSecrets::ARGUMENTS;
    return head.arguments || !BeginsCommandName(node, word);
}

//! What is echoed for a line whose command carries a secret: the command's
//! name, when the node knows it; nothing of a word it does not know, which
//! may be a secret or hold one ("importprivkey(KEY)", a key pasted alone).
QString MaskedEcho(interfaces::Node& node, const std::string& command_line)
{
    const std::string word = CommandWord(command_line);
    if (!node.rpcSecrets(Lower(word))) return QStringLiteral("(…)");
    return QString::fromStdString(word) + QStringLiteral("(…)");
}

// Qt keeps a string's characters in a buffer it frees with free, which no
// wipe reaches (WipeFreedBlocks wipes what operator delete frees): a
// command line or reply that may hold a secret is wiped by hand before Qt
// lets go of it.

//! Overwrites the whole buffer of `text` when no other string shares it (a
//! shared one is still in use), then empties `text`.
void WipeText(QString& text)
{
    if (text.isDetached() && text.capacity() > 0) {
        memory_cleanse(text.data(), static_cast<size_t>(text.capacity()) * sizeof(QChar));
    }
    text.clear();
}

//! `text` in UTF-8. The conversion's own buffer is wiped; the result is
//! freed through operator delete, which a WipeFreedBlocks scope wipes.
std::string ToUtf8(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
    memory_cleanse(bytes.data(), static_cast<size_t>(bytes.capacity()));
    return out;
}

//! Whether `line` is shown masked while it is typed; the copies made to
//! tell are wiped.
bool IsMaskedInput(interfaces::Node& node, QStringView line)
{
    const WipeFreedBlocks wipe;
    return MaskWhileTyping(node, ToUtf8(line));
}

//! A command line, or its reply, on its way between the window and the
//! console's thread. A secret one is wiped when its holder goes, on
//! whichever thread that is.
struct ConsoleText {
    std::string text;
    bool secret{false};

    ConsoleText() = default;
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    ~ConsoleText()
    {
        if (secret) memory_cleanse(text.data(), text.capacity());
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The RPC timer factory.

//! The factory's owner object lives on the timers' thread; NewTimer and the
//! timers reach it only under the mutex, and not at all once it is gone.
struct QtRPCTimerInterface::Context {
    std::mutex mutex;
    QObject* owner{nullptr};
};

namespace {

//! What a timer and its queued start and stop share. `timer` and `remaining`
//! are touched only on the owner's thread.
struct TimerState {
    std::function<void()> func;
    std::atomic<bool> cancelled{false};
    QTimer* timer{nullptr};
    int64_t remaining{0};
};

//! Starts the next stretch of the delay (a QTimer counts at most INT_MAX
//! milliseconds, the relock of a wallet may be years away).
void ArmNextStretch(const std::shared_ptr<TimerState>& state)
{
    const int stretch = static_cast<int>(std::min<int64_t>(state->remaining, INT_MAX));
    state->remaining -= stretch;
    state->timer->start(stretch);
}

class QtRPCTimerBase : public RPCTimerBase
{
public:
    QtRPCTimerBase(std::shared_ptr<QtRPCTimerInterface::Context> context, std::function<void()>& func, int64_t millis)
        : m_context(std::move(context)), m_state(std::make_shared<TimerState>())
    {
        m_state->func = func;
        std::lock_guard<std::mutex> lock(m_context->mutex);
        QObject* owner = m_context->owner;
        if (!owner) return;
        // Queued: the caller (an RPC thread) never waits for the window's
        // thread, and the QTimer is born and dies on the thread it runs on.
        QMetaObject::invokeMethod(
            owner,
            [state = m_state, owner, millis] {
                if (state->cancelled) return;
                state->timer = new QTimer(owner);
                state->timer->setSingleShot(true);
                state->remaining = std::max<int64_t>(0, millis);
                QObject::connect(state->timer, &QTimer::timeout, [state] {
                    if (state->remaining > 0 && !state->cancelled) {
                        ArmNextStretch(state);
                        return;
                    }
                    state->timer->deleteLater();
                    state->timer = nullptr;
                    if (!state->cancelled.exchange(true)) state->func();
                });
                ArmNextStretch(state);
            },
            Qt::QueuedConnection);
    }

    ~QtRPCTimerBase() override
    {
        m_state->cancelled = true;
        std::lock_guard<std::mutex> lock(m_context->mutex);
        if (!m_context->owner) return;
        QMetaObject::invokeMethod(
            m_context->owner,
            [state = m_state] {
                if (!state->timer) return;
                state->timer->stop();
                state->timer->deleteLater();
                state->timer = nullptr;
            },
            Qt::QueuedConnection);
    }

private:
    const std::shared_ptr<QtRPCTimerInterface::Context> m_context;
    const std::shared_ptr<TimerState> m_state;
};

} // namespace

QtRPCTimerInterface::QtRPCTimerInterface() : m_context(std::make_shared<Context>())
{
    m_context->owner = new QObject();
}

QtRPCTimerInterface::~QtRPCTimerInterface()
{
    QObject* owner;
    {
        std::lock_guard<std::mutex> lock(m_context->mutex);
        owner = m_context->owner;
        m_context->owner = nullptr;
    }
    // Takes every pending timer and queued start or stop with it.
    delete owner;
}

RPCTimerBase* QtRPCTimerInterface::NewTimer(std::function<void()>& func, int64_t millis)
{
    return new QtRPCTimerBase(m_context, func, millis);
}

// ---------------------------------------------------------------------------
// The executor: runs command lines on the console's thread.

class RPCExecutor : public QObject
{
public:
    explicit RPCExecutor(interfaces::Node& node) : m_node(node) {}

    //! Runs `line`; its reply (or error) goes to `result`. Call on the
    //! console's thread.
    bool run(const ConsoleText& line, const std::string& uri, std::string& result)
    {
        // The line and its answer may hold a passphrase or a key: every copy
        // this thread makes of them is wiped as it is freed, and the stack
        // it used once it has run a line that does.
        const WipeFreedBlocks wipe(line.secret ? WipeFreedBlocks::Stack::WIPE : WipeFreedBlocks::Stack::KEEP);
        return RPCConsole::ExecuteCommandLine(m_node, result, line.text, uri);
    }

private:
    interfaces::Node& m_node;
};

// ---------------------------------------------------------------------------
// The console's command lines.

bool RPCConsole::SplitCommandLine(const std::string& command_line, std::vector<std::string>& words, std::string& error)
{
    enum class State { BLANK, WORD, SINGLE_QUOTED, DOUBLE_QUOTED };
    words.clear();
    error.clear();
    State state = State::BLANK;
    std::string word;
    for (size_t i = 0; i < command_line.size(); ++i) {
        const char c = command_line[i];
        switch (state) {
        case State::BLANK:
        case State::WORD:
            if (IsBlank(c)) {
                if (state == State::WORD) words.push_back(std::move(word));
                word.clear();
                state = State::BLANK;
            } else if (c == '\'') {
                state = State::SINGLE_QUOTED;
            } else if (c == '"') {
                state = State::DOUBLE_QUOTED;
            } else if (c == '\\') {
                if (++i == command_line.size()) {
                    error = "Invalid command line: backslash at the end";
                    words.clear();
                    return false;
                }
                word += command_line[i];
                state = State::WORD;
            } else {
                word += c;
                state = State::WORD;
            }
            break;
        case State::SINGLE_QUOTED:
            if (c == '\'') {
                state = State::WORD;
            } else {
                word += c;
            }
            break;
        case State::DOUBLE_QUOTED:
            if (c == '"') {
                state = State::WORD;
            } else if (c == '\\' && i + 1 < command_line.size() &&
                       (command_line[i + 1] == '"' || command_line[i + 1] == '\\')) {
                word += command_line[++i];
            } else {
                word += c;
            }
            break;
        }
    }
    if (state == State::SINGLE_QUOTED || state == State::DOUBLE_QUOTED) {
        error = "Invalid command line: unterminated quote";
        words.clear();
        return false;
    }
    if (state == State::WORD) words.push_back(std::move(word));
    return true;
}

bool RPCConsole::ExecuteCommandLine(interfaces::Node& node, std::string& result, const std::string& command_line,
                                    const std::string& uri)
{
    result.clear();
    std::vector<std::string> words;
    std::string error;
    if (!SplitCommandLine(command_line, words, error)) {
        result = "Error: " + error;
        return false;
    }
    if (words.empty()) return true;
    const std::string& method = words.front();
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    UniValue params;
    try {
        params = RPCConvertValues(method, arguments);
    } catch (const std::exception& e) {
        if (!IsSensitiveCommandLine(node, command_line)) {
            result = std::string("Error: ") + e.what();
            return false;
        }
        // The conversion's message repeats the argument, which may be a
        // key or a passphrase: its place is named instead, found as the
        // first prefix of the arguments that does not convert.
        size_t bad = 1;
        for (; bad < arguments.size(); ++bad) {
            try {
                RPCConvertValues(method, std::vector<std::string>(arguments.begin(), arguments.begin() + bad));
            } catch (const std::exception&) {
                break;
            }
        }
        result = strprintf("Error: Error parsing JSON: argument %u (not shown: the command carries secrets)", bad);
        return false;
    }
    try {
        const UniValue reply = node.executeRpc(method, params, uri);
        result = reply.isStr() ? reply.get_str() : reply.write(2);
        return true;
    } catch (const UniValue& error_object) {
        const UniValue& code = find_value(error_object, "code");
        const UniValue& message = find_value(error_object, "message");
        if (code.isNum() && message.isStr()) {
            result = strprintf("%s (code %d)", message.get_str(), code.get_int());
        } else {
            result = "Error: " + error_object.write();
        }
    } catch (const std::exception& e) {
        result = std::string("Error: ") + e.what();
    } catch (...) {
        result = "Error: unknown failure";
    }
    return false;
}

bool RPCConsole::IsSensitiveCommandLine(interfaces::Node& node, const std::string& command_line)
{
    if (IsBlankLine(command_line)) return false;
    if (HoldsKey(command_line)) return true;
    const std::optional<RPCSecrets> secrets = node.rpcSecrets(Lower(CommandWord(command_line)));
    return !secrets || *secrets == RPCSecrets::ARGUMENTS;
}

QString RPCConsole::MaskedCommandLine(interfaces::Node& node, const QString& command_line)
{
    const WipeFreedBlocks wipe;
    const std::string line = ToUtf8(command_line);
    return IsSensitiveCommandLine(node, line) ? MaskedEcho(node, line) : command_line;
}

std::string RPCConsole::WalletURI(const std::string& wallet_name)
{
    return "/wallet/" + QByteArray::fromStdString(wallet_name).toPercentEncoding().toStdString();
}

// ---------------------------------------------------------------------------
// The window.

RPCConsole::RPCConsole(interfaces::Node& node, const PlatformStyle* platformStyle, QWidget* parent)
    : QWidget(parent),
      m_node(node),
      ui(new Ui::RPCConsole),
      platformStyle(platformStyle),
      m_timer_interface(std::make_unique<QtRPCTimerInterface>()),
      m_peer_model(new PeerTableModel(node, this)),
      m_peer_proxy(new PeerTableSortProxy(this)),
      m_ban_model(new BanTableModel(node, this)),
      m_ban_proxy(new QSortFilterProxyModel(this))
{
    ui->setupUi(this);

    // Console.
    ui->messagesWidget->setFont(GUIUtil::fixedPitchFont());
    ui->lineEdit->installEventFilter(this);
    ui->messagesWidget->installEventFilter(this);
    if (platformStyle && platformStyle->getImagesOnButtons()) {
        ui->clearButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
    }
    connect(ui->clearButton, &QPushButton::clicked, this, &RPCConsole::clear);
    auto* clear_shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_L), ui->tab_console);
    clear_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(clear_shortcut, &QShortcut::activated, this, &RPCConsole::clear);
    updateWalletSelectorVisibility();

    m_executor = new RPCExecutor(m_node);
    m_executor->moveToThread(&m_executor_thread);
    m_executor_thread.setObjectName(QStringLiteral("qt-rpcconsole"));
    connect(&m_executor_thread, &QThread::started, m_executor, [] { util::ThreadRename("qt-rpcconsole"); },
            Qt::DirectConnection);
    m_executor_thread.start();
    // A line whose command carries a secret is masked while it is typed:
    // shown as it is, the input would copy it into its display at every key
    // and free each copy unwiped. The mode follows the line right after an
    // edit, once the cursor moves (the input has then let go of the copies
    // it hands around while it announces the change), and after any other
    // change a moment later.
    connect(ui->lineEdit, &QLineEdit::cursorPositionChanged, this, &RPCConsole::updateEchoMode);
    // (Queued without the text: a queued copy of it would move the line at
    // the next key.)
    connect(ui->lineEdit, &QLineEdit::textChanged, this,
            [this] { QMetaObject::invokeMethod(this, &RPCConsole::updateEchoMode, Qt::QueuedConnection); });

    // Network traffic: the slider counts steps of five minutes.
    connect(ui->sldGraphRange, &QSlider::valueChanged, this, [this](int value) { setTrafficGraphRange(value * 5); });
    connect(ui->btnClearTrafficGraph, &QPushButton::clicked, ui->trafficGraph, &TrafficGraphWidget::clear);
    connect(ui->trafficGraph, &TrafficGraphWidget::totalsChanged, this, &RPCConsole::updateTrafficStats);
    setTrafficGraphRange(ui->sldGraphRange->value() * 5);

    // Peers and bans.
    m_peer_proxy->setSourceModel(m_peer_model);
    ui->peerWidget->setModel(m_peer_proxy);
    ui->peerWidget->verticalHeader()->hide();
    ui->peerWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->peerWidget->horizontalHeader()->setStretchLastSection(true);
    ui->peerWidget->sortByColumn(PeerTableModel::NetNodeId, Qt::AscendingOrder);
    connect(ui->peerWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RPCConsole::peerSelected);
    connect(m_peer_model, &QAbstractItemModel::dataChanged, this, &RPCConsole::peerDataChanged);
    connect(m_peer_model, &QAbstractItemModel::rowsRemoved, this, &RPCConsole::peerDataChanged);

    m_ban_proxy->setSourceModel(m_ban_model);
    m_ban_proxy->setSortRole(BanTableModel::SortRole);
    ui->banlistWidget->setModel(m_ban_proxy);
    ui->banlistWidget->verticalHeader()->hide();
    ui->banlistWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->banlistWidget->horizontalHeader()->setStretchLastSection(true);
    ui->banlistWidget->sortByColumn(BanTableModel::Address, Qt::AscendingOrder);
    connect(m_ban_model, &QAbstractItemModel::modelReset, this, &RPCConsole::showOrHideBanTableIfRequired);
    showOrHideBanTableIfRequired();
    updateNodeDetail(nullptr);

    clear();
}

RPCConsole::~RPCConsole()
{
    m_node.rpcUnsetTimerInterface(m_timer_interface.get());
    // A running command finishes first (at shutdown the RPC server has
    // stopped, so none still waits for the node).
    m_executor_thread.quit();
    m_executor_thread.wait();
    delete m_executor;
    delete ui;
}

void RPCConsole::setClientModel(ClientModel* model, int bestblock_height, int64_t bestblock_date,
                                double verification_progress)
{
    if (clientModel) {
        disconnect(clientModel, nullptr, this, nullptr);
        disconnect(clientModel, nullptr, m_ban_model, nullptr);
    }
    clientModel = model;
    ui->trafficGraph->setClientModel(model);

    if (!model) {
        m_peer_model->stopAutoRefresh();
        m_node.rpcUnsetTimerInterface(m_timer_interface.get());
        return;
    }

    setNumConnections(model->getNumConnections());
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    setNumBlocks(bestblock_height, QDateTime::fromSecsSinceEpoch(bestblock_date), verification_progress, false,
                 SynchronizationState::INIT_DOWNLOAD);
    connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);
    updateNetworkState();
    connect(model, &ClientModel::networkActiveChanged, this, &RPCConsole::setNetworkActive);
    setMempoolSize(model->getMempoolSize(), model->getMempoolDynamicUsage());
    connect(model, &ClientModel::mempoolSizeChanged, this, &RPCConsole::setMempoolSize);
    connect(model, &ClientModel::bannedListChanged, m_ban_model, &BanTableModel::refresh);

    ui->clientVersion->setText(model->formatFullVersion());
    ui->dataDir->setText(model->dataDir());
    ui->startupTime->setText(model->formatClientStartupTime());
    ui->networkName->setText(QString::fromStdString(Params().NetworkIDString()));

    m_peer_model->refresh();
    m_peer_model->startAutoRefresh();
    m_ban_model->refresh();

    m_node.rpcSetTimerInterfaceIfUnset(m_timer_interface.get());
}

QString RPCConsole::tabTitle(TabTypes tab_type) const
{
    switch (tab_type) {
    case INFO:
        return tr("&Information");
    case CONSOLE:
        return tr("&Console");
    case GRAPH:
        return tr("&Network Traffic");
    case PEERS:
        return tr("&Peers");
    }
    return QString();
}

QKeySequence RPCConsole::tabShortcut(TabTypes tab_type) const
{
    switch (tab_type) {
    case INFO:
        return QKeySequence(Qt::CTRL + Qt::Key_I);
    case CONSOLE:
        return QKeySequence(Qt::CTRL + Qt::Key_T);
    case GRAPH:
        return QKeySequence(Qt::CTRL + Qt::Key_N);
    case PEERS:
        return QKeySequence(Qt::CTRL + Qt::Key_P);
    }
    return QKeySequence();
}

void RPCConsole::setTabFocus(TabTypes tab_type)
{
    ui->tabWidget->setCurrentIndex(int(tab_type));
    if (tab_type == CONSOLE) ui->lineEdit->setFocus();
}

void RPCConsole::addWallet(WalletModel* walletModel)
{
    if (!walletModel || ui->WalletSelector->findData(QVariant::fromValue(walletModel)) >= 0) return;
    const int index = ui->WalletSelector->count();
    ui->WalletSelector->addItem(walletModel->getDisplayName(), QVariant::fromValue(walletModel));
    ui->WalletSelector->setItemData(
        index, QString::fromStdString(WalletURI(walletModel->getWalletName().toStdString())), WALLET_URI_ROLE);
    updateWalletSelectorVisibility();
}

void RPCConsole::removeWallet(WalletModel* walletModel)
{
    const int index = ui->WalletSelector->findData(QVariant::fromValue(walletModel));
    if (index < 0) return;
    const bool was_chosen = index == ui->WalletSelector->currentIndex();
    ui->WalletSelector->removeItem(index);
    // The first wallet left, not whichever neighbour the combo box moved
    // to: the user sees a predictable choice.
    if (was_chosen && ui->WalletSelector->count() > 0) ui->WalletSelector->setCurrentIndex(0);
    updateWalletSelectorVisibility();
}

void RPCConsole::updateWalletSelectorVisibility()
{
    const bool choice = ui->WalletSelector->count() > 1;
    ui->WalletSelector->setVisible(choice);
    ui->WalletSelectorLabel->setVisible(choice);
}

bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (obj == ui->lineEdit && key_event->modifiers() == Qt::NoModifier) {
            if (key_event->key() == Qt::Key_Up) {
                browseHistory(-1);
                return true;
            }
            if (key_event->key() == Qt::Key_Down) {
                browseHistory(1);
                return true;
            }
        }
        // Typing into the output goes to the input instead.
        if (obj == ui->messagesWidget && !key_event->text().isEmpty() && key_event->text().at(0).isPrint() &&
            !(key_event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            ui->lineEdit->setFocus();
            QApplication::sendEvent(ui->lineEdit, key_event);
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}

void RPCConsole::clear()
{
    ui->messagesWidget->clear();
    setLineText(QString());
    ui->lineEdit->setFocus();
    message(CMD_REPLY, tr("Welcome to the %1 RPC console.").arg(tr("Quorvalenton")) + QLatin1Char('\n') +
                           tr("Use up and down arrows to navigate history, and %1 to clear screen.")
                               .arg(QKeySequence(Qt::CTRL + Qt::Key_L).toString(QKeySequence::NativeText)) +
                           QLatin1Char('\n') + tr("Type %1 for an overview of available commands.").arg(QStringLiteral("help")) +
                           QLatin1Char('\n') +
                           tr("WARNING: Scammers have been active, telling users to type commands here, stealing "
                              "their wallet contents. Do not use this console without fully understanding the "
                              "ramifications of a command."));
}

void RPCConsole::message(int category, const QString& message)
{
    QString text = message;
    if (category == CMD_REQUEST) text = QStringLiteral("> ") + message;
    ui->messagesWidget->appendPlainText(text);
    QScrollBar* bar = ui->messagesWidget->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void RPCConsole::updateEchoMode()
{
    // The line is read into a copy that goes before the switch: masking
    // reserves room in the line, and would move a line that another string
    // shares, leaving the old buffer behind.
    const bool sensitive = IsMaskedInput(m_node, ui->lineEdit->text());
    ui->lineEdit->setEchoMode(sensitive ? QLineEdit::Password : QLineEdit::Normal);
}

void RPCConsole::setLineText(const QString& text)
{
    // A line with a secret goes into a masked input; a line without goes in
    // first and is shown plainly only then (updateEchoMode): the secret of
    // neither line is ever shown.
    if (IsMaskedInput(m_node, text)) ui->lineEdit->setEchoMode(QLineEdit::Password);
    // Room for the longest line the input takes, from the start: typing
    // never moves the line to a bigger buffer, which would leave the old one
    // behind unwiped. setText, unlike clear, also empties the undo history:
    // a passphrase must not come back with Ctrl+Z.
    QString line;
    line.reserve(ui->lineEdit->maxLength());
    line.append(text);
    ui->lineEdit->setText(line);
}

void RPCConsole::on_lineEdit_returnPressed()
{
    // The line may hold a passphrase or a key: every copy this thread makes
    // of it is wiped as it is freed, and so are Qt's (by hand).
    const WipeFreedBlocks wipe;
    QString line = ui->lineEdit->text();
    // A fresh input: the line is held here alone from now on.
    setLineText(QString());
    auto request = std::make_shared<ConsoleText>();
    request->text = ToUtf8(QStringView(line).trimmed());
    WipeText(line);
    if (request->text.empty()) return;

    // The command's own property in the node's table: a line that hands it
    // a secret, or names no command (a misspelt one may have been handed a
    // passphrase), is masked and kept out of the history; the buffers that
    // carry a line or reply with a secret are wiped.
    const std::optional<RPCSecrets> secrets = m_node.rpcSecrets(Lower(CommandWord(request->text)));
    const bool sensitive = IsSensitiveCommandLine(m_node, request->text);
    request->secret = !secrets || *secrets >= RPCSecrets::REPLY || HoldsKey(request->text);
    if (sensitive) {
        message(CMD_REQUEST, MaskedEcho(m_node, request->text));
    } else {
        const QString command = QString::fromStdString(request->text);
        message(CMD_REQUEST, command);
        if (m_history.isEmpty() || m_history.last() != command) m_history.append(command);
        while (m_history.size() > HISTORY_LIMIT) m_history.removeFirst();
    }
    m_history_ptr = m_history.size();
    WipeText(m_history_draft);

    // No wallet loaded: the node alone.
    const std::string uri = ui->WalletSelector->currentData(WALLET_URI_ROLE).toString().toStdString();
    RPCExecutor* const executor = m_executor;
    QMetaObject::invokeMethod(
        executor,
        [this, executor, request, uri] {
            auto reply = std::make_shared<ConsoleText>();
            reply->secret = request->secret;
            const int category = executor->run(*request, uri, reply->text) ? CMD_REPLY : CMD_ERROR;
            if (request->secret) MaskKeysOf(request->text, reply->text);
            QMetaObject::invokeMethod(
                this, [this, category, reply] { showReply(category, reply->text, reply->secret); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RPCConsole::showReply(int category, const std::string& reply, bool secret)
{
    QString text = QString::fromStdString(reply);
    message(category, text);
    if (secret) WipeText(text);
    Q_EMIT replyShown();
}

void RPCConsole::browseHistory(int offset)
{
    if (m_history_ptr == m_history.size()) {
        // The draft may be a line with a secret.
        WipeText(m_history_draft);
        m_history_draft = ui->lineEdit->text();
    }
    m_history_ptr = std::clamp(m_history_ptr + offset, 0, int(m_history.size()));
    setLineText(m_history_ptr < m_history.size() ? m_history.at(m_history_ptr) : m_history_draft);
}

void RPCConsole::setNumConnections(int count)
{
    Q_UNUSED(count);
    updateNetworkState();
}

void RPCConsole::setNetworkActive(bool network_active)
{
    Q_UNUSED(network_active);
    updateNetworkState();
}

void RPCConsole::updateNetworkState()
{
    if (!clientModel) return;
    QString text = tr("%1 (In: %2 / Out: %3)")
                       .arg(clientModel->getNumConnections(CONNECTIONS_ALL))
                       .arg(clientModel->getNumConnections(CONNECTIONS_IN))
                       .arg(clientModel->getNumConnections(CONNECTIONS_OUT));
    if (!m_node.getNetworkActive()) text += QStringLiteral(" (") + tr("Network activity disabled") + QLatin1Char(')');
    ui->numberOfConnections->setText(text);
}

void RPCConsole::setNumBlocks(int count, const QDateTime& block_date, double verification_progress, bool header,
                              SynchronizationState sync_state)
{
    Q_UNUSED(verification_progress);
    Q_UNUSED(sync_state);
    if (header) return;
    ui->numberOfBlocks->setText(QString::number(count));
    ui->lastBlockTime->setText(QLocale().toString(block_date, QLocale::LongFormat));
}

void RPCConsole::setMempoolSize(long number_of_txs, size_t dynamic_usage)
{
    ui->mempoolNumberTxs->setText(QString::number(number_of_txs));
    if (dynamic_usage < 1000000) {
        ui->mempoolSize->setText(QString::number(dynamic_usage / 1000.0, 'f', 2) + QStringLiteral(" KB"));
    } else {
        ui->mempoolSize->setText(QString::number(dynamic_usage / 1000000.0, 'f', 2) + QStringLiteral(" MB"));
    }
}

void RPCConsole::setTrafficGraphRange(int minutes)
{
    ui->trafficGraph->setGraphRangeMinutes(minutes);
    ui->lblGraphRange->setText(Duration(int64_t{minutes} * 60));
}

void RPCConsole::updateTrafficStats(quint64 total_bytes_in, quint64 total_bytes_out)
{
    ui->lblBytesIn->setText(GUIUtil::formatBytes(total_bytes_in));
    ui->lblBytesOut->setText(GUIUtil::formatBytes(total_bytes_out));
}

void RPCConsole::peerSelected(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected);
    const QModelIndexList rows = selected.indexes();
    if (rows.isEmpty()) {
        m_selected_node_id = -1;
        updateNodeDetail(nullptr);
        return;
    }
    const CNodeCombinedStats* stats = m_peer_model->getNodeStats(m_peer_proxy->mapToSource(rows.first()).row());
    m_selected_node_id = stats ? stats->nodeStats.nodeid : -1;
    updateNodeDetail(stats);
}

void RPCConsole::peerDataChanged()
{
    if (m_selected_node_id < 0) return;
    // The selected peer may have left; its details go with it.
    const int row = m_peer_model->getRowByNodeId(m_selected_node_id);
    if (row < 0) m_selected_node_id = -1;
    updateNodeDetail(row < 0 ? nullptr : m_peer_model->getNodeStats(row));
}

void RPCConsole::updateNodeDetail(const CNodeCombinedStats* stats)
{
    ui->peerDetails->setVisible(stats != nullptr);
    if (!stats) {
        ui->peerHeading->setText(tr("Select a peer to view detailed information."));
        return;
    }
    const CNodeStats& s = stats->nodeStats;
    QString heading = QString::fromStdString(s.addrName);
    if (!s.addrLocal.empty()) heading += QStringLiteral(" (") + tr("via %1").arg(QString::fromStdString(s.addrLocal)) + QLatin1Char(')');
    ui->peerHeading->setText(heading);

    const int64_t now = GetSystemTimeInSeconds();
    ui->peerConnectionType->setText(ConnectionText(s));
    ui->peerNetwork->setText(QString::fromStdString(s.m_network));
    ui->peerVersion->setText(QString::number(s.nVersion));
    ui->peerSubversion->setText(QString::fromStdString(s.cleanSubVer));
    // One service a line: the panel is narrow, and a line of all services
    // would either widen the window past the screen or, wrapped, get no more
    // height from the layout than one line.
    ui->peerServices->setText(
        GUIUtil::formatServicesStr(s.nServices).replace(QStringLiteral(" & "), QStringLiteral("\n")));
    ui->peerConnTime->setText(Duration(now - s.nTimeConnected));
    ui->peerLastSend->setText(s.nLastSend ? Duration(now - s.nLastSend) : tr("never"));
    ui->peerLastRecv->setText(s.nLastRecv ? Duration(now - s.nLastRecv) : tr("never"));
    ui->peerBytesSent->setText(GUIUtil::formatBytes(s.nSendBytes));
    ui->peerBytesRecv->setText(GUIUtil::formatBytes(s.nRecvBytes));
    ui->peerPingTime->setText(GUIUtil::formatPingTime(std::chrono::microseconds{s.m_ping_usec}));
    ui->peerPingWait->setText(GUIUtil::formatPingTime(std::chrono::microseconds{s.m_ping_wait_usec}));
    ui->peerMinPing->setText(GUIUtil::formatPingTime(std::chrono::microseconds{s.m_min_ping_usec}));
    ui->peerTimeOffset->setText(GUIUtil::formatTimeOffset(s.nTimeOffset));
    QStringList permissions;
    for (const std::string& name : NetPermissions::ToStrings(s.m_permissionFlags)) {
        permissions.append(QString::fromStdString(name));
    }
    ui->peerPermissions->setText(permissions.isEmpty() ? tr("N/A") : permissions.join(QStringLiteral(", ")));
    ui->peerMappedAS->setText(s.m_mapped_as ? QString::number(s.m_mapped_as) : tr("N/A"));
    ui->peerHeight->setText(QString::number(s.nStartingHeight));

    // Peer processing's part is missing when the chain-state lock was busy.
    if (stats->fNodeStateStatsAvailable) {
        const CNodeStateStats& st = stats->nodeStateStats;
        ui->peerSyncHeight->setText(st.nSyncHeight > -1 ? QString::number(st.nSyncHeight) : tr("Unknown"));
        ui->peerCommonHeight->setText(st.nCommonHeight > -1 ? QString::number(st.nCommonHeight) : tr("Unknown"));
    } else {
        ui->peerSyncHeight->setText(tr("Unknown"));
        ui->peerCommonHeight->setText(tr("Unknown"));
    }
}

void RPCConsole::showOrHideBanTableIfRequired()
{
    const bool visible = m_ban_model->shouldShow();
    ui->banlistWidget->setVisible(visible);
    ui->banHeading->setVisible(visible);
}

