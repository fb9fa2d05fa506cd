// The node window: four tabs over the running node.
//
//   INFO     "&Information"      Ctrl+I  version, data directory, chain,
//                                        peers, blocks, last block time,
//                                        memory pool
//   CONSOLE  "&Console"          Ctrl+T  RPC commands typed by the user
//   GRAPH    "&Network Traffic"  Ctrl+N  bytes received and sent
//   PEERS    "&Peers"            Ctrl+P  connected peers and bans
//
// The console splits a command line into words (blanks separate them;
// single quotes keep everything literally, double quotes and backslashes
// escape as in a POSIX shell), converts the arguments the command expects
// as JSON (RPCConvertValues) and runs the command on the node's RPC table
// on a thread of its own, "qt-rpcconsole", so that a slow command never
// freezes the window. A string result is shown as it is, any other result as
// indented JSON, an error as its message and code. The history of command
// lines lives in memory only; a line whose command carries a passphrase or a
// private key is echoed masked and never kept.
//
// The console addresses one of the loaded wallets: the main window hands it
// every wallet as it loads and unloads (addWallet, removeWallet), and a
// chooser next to the input picks the wallet, shown only while more than one
// is loaded. A command goes to the chosen wallet's URI ("/wallet/<name>"),
// to the node alone when no wallet is loaded.
//
// While a node model is set, the console installs its RPC timer factory
// ("Qt") unless the RPC server installed its own; the timers it makes run
// their function on the window's thread and may be created and destroyed
// from any thread.
//
// Thread safety: RPCConsole and its models live on the thread that made
// them ("main") and are touched only there. The static helpers are
// reentrant. QtRPCTimerInterface::NewTimer and the timers it returns may be
// used from any thread.
#ifndef QRV_QT_RPCCONSOLE_H_
#define QRV_QT_RPCCONSOLE_H_

#include <rpc/server.h>

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BanTableModel;
struct CNodeCombinedStats;
class ClientModel;
class PeerTableModel;
class PeerTableSortProxy;
class PlatformStyle;
class QDateTime;
class QItemSelection;
class QSortFilterProxyModel;
class RPCExecutor;
enum class SynchronizationState;
class WalletModel;

namespace interfaces {
class Node;
} // namespace interfaces

namespace Ui {
class RPCConsole;
} // namespace Ui

//! The console's RPC timer factory: each timer runs its function once on
//! the thread of the factory (the window's), after the delay, unless it is
//! destroyed first. NewTimer and the timers' destructors never block: the
//! timer is started and stopped by calls queued to the factory's thread, and
//! a shared flag cancels a timer whose start is still queued. Timers that
//! outlive the factory do nothing.
class QtRPCTimerInterface : public RPCTimerInterface
{
public:
    //! REQUIRES: called on the thread whose event loop runs the timers.
    QtRPCTimerInterface();
    ~QtRPCTimerInterface() override;

    const char* Name() override { return "Qt"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override;

    //! The object on the timers' thread that owns them; dies with the
    //! factory (and with it every timer still pending).
    struct Context;

private:
    std::shared_ptr<Context> m_context;
};

class RPCConsole : public QWidget
{
    Q_OBJECT

public:
    //! The tabs, in their order in the window and in the menu.
    enum TabTypes { INFO = 0, CONSOLE = 1, GRAPH = 2, PEERS = 3 };

    //! The kinds of console lines: a request is shown after "> ".
    enum MessageClass { CMD_REQUEST, CMD_REPLY, CMD_ERROR };

    RPCConsole(interfaces::Node& node, const PlatformStyle* platformStyle, QWidget* parent);
    ~RPCConsole() override;

    //! Splits a console command line into its words: blanks (space, tab,
    //! line breaks) separate words outside quotes; '...' keeps its content
    //! literally; "..." keeps its content except that a backslash before
    //! '"' or '\' yields that character; outside quotes a backslash yields
    //! the next character whatever it is. Quoted and unquoted pieces next to
    //! each other form one word; "" is an empty word. Returns false with
    //! `error` set for an unterminated quote or a trailing backslash.
    static bool SplitCommandLine(const std::string& command_line, std::vector<std::string>& words, std::string& error);

    //! Runs a command line on the node: the first word is the method, the
    //! others its arguments (converted by RPCConvertValues), with `uri` as
    //! the request's URI ("" for the node, WalletURI(name) for a wallet).
    //! True with `result` the reply text (a string bare, any other value as
    //! JSON indented by 2; nothing for a blank line); false with `result`
    //! the error text: "<message> (code <code>)" for an RPC error object,
    //! "Error: <text>" for any other failure (parse errors included; for a
    //! sensitive line, an argument that does not parse is named by its
    //! place, not repeated).
    static bool ExecuteCommandLine(interfaces::Node& node, std::string& result, const std::string& command_line,
                                   const std::string& uri);

    //! Whether the command of a line takes a passphrase or a private key in
    //! its arguments, as the node's command table says, or the table holds
    //! no command of its name (a misspelt command may have been handed a
    //! passphrase); letter case ignored, also for a line that does not
    //! split. A blank line is not.
    static bool IsSensitiveCommandLine(interfaces::Node& node, const std::string& command_line);

    //! The text echoed for a line and kept in the history: the line itself,
    //! or for a sensitive line a mark that the line is hidden, after its
    //! command word when the node knows a command of that name (a word it
    //! does not know may itself be a secret).
    static QString MaskedCommandLine(interfaces::Node& node, const QString& command_line);

    //! The request URI that addresses the wallet `wallet_name`:
    //! "/wallet/" followed by the URL-encoded name (UTF-8, RFC 3986
    //! unreserved characters kept).
    static std::string WalletURI(const std::string& wallet_name);

    //! Hands the node model to the window (null at shutdown: disconnects
    //! from it, stops the peer, ban and traffic views and removes the timer
    //! factory). The block height, time and verification progress are the
    //! tip at the end of start-up.
    void setClientModel(ClientModel* model = nullptr, int bestblock_height = 0, int64_t bestblock_date = 0,
                        double verification_progress = 0.0);

    //! The tabs, in order; their menu texts and shortcuts.
    std::vector<TabTypes> tabs() const { return {INFO, CONSOLE, GRAPH, PEERS}; }
    QString tabTitle(TabTypes tab_type) const;
    QKeySequence tabShortcut(TabTypes tab_type) const;

    //! The history of command lines, oldest first (at most HISTORY_LIMIT).
    const QStringList& history() const { return m_history; }
    static constexpr int HISTORY_LIMIT = 50;

    //! Lists a wallet in the console's chooser (after those listed; the
    //! first one listed is chosen). A null model or one already listed is
    //! ignored.
    void addWallet(WalletModel* walletModel);
    //! Takes a wallet out of the chooser; when it was the chosen one, the
    //! first wallet left is chosen. A model not listed is ignored.
    void removeWallet(WalletModel* walletModel);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

public Q_SLOTS:
    //! Empties the console and shows the welcome text.
    void clear();
    //! Adds a line of `category` (a MessageClass) to the console.
    void message(int category, const QString& message);
    //! Switches to the tab.
    void setTabFocus(TabTypes tab_type);
    //! Runs the line in the console's input.
    void on_lineEdit_returnPressed();

    void setNumConnections(int count);
    void setNetworkActive(bool network_active);
    void setNumBlocks(int count, const QDateTime& block_date, double verification_progress, bool header,
                      SynchronizationState sync_state);
    void setMempoolSize(long number_of_txs, size_t dynamic_usage);

Q_SIGNALS:
    //! Emitted when a reply of the executor has been shown.
    void replyShown();

private Q_SLOTS:
    void browseHistory(int offset);
    //! Masks the input while its line's command carries a secret.
    void updateEchoMode();
    void updateTrafficStats(quint64 total_bytes_in, quint64 total_bytes_out);
    void peerSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void peerDataChanged();
    void showOrHideBanTableIfRequired();

private:
    //! Puts `text` into the input, in a buffer as large as the input's
    //! longest line, without undo history.
    void setLineText(const QString& text);
    //! Shows the executor's reply to a line; a `secret` one is wiped from
    //! the buffer that carried it to the window once shown.
    void showReply(int category, const std::string& reply, bool secret);
    void setTrafficGraphRange(int minutes);
    void updateNodeDetail(const CNodeCombinedStats* stats);
    void updateNetworkState();
    //! Shows the chooser only when there is a choice.
    void updateWalletSelectorVisibility();

    interfaces::Node& m_node;
    Ui::RPCConsole* const ui;
    const PlatformStyle* const platformStyle;
    ClientModel* clientModel{nullptr};
    QStringList m_history;
    int m_history_ptr{0};
    QString m_history_draft;
    QThread m_executor_thread;
    RPCExecutor* m_executor{nullptr};
    const std::unique_ptr<QtRPCTimerInterface> m_timer_interface;
    PeerTableModel* const m_peer_model;
    PeerTableSortProxy* const m_peer_proxy;
    BanTableModel* const m_ban_model;
    QSortFilterProxyModel* const m_ban_proxy;
    int64_t m_selected_node_id{-1};
};

#endif // QRV_QT_RPCCONSOLE_H_
