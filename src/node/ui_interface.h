// The hub of user-interface signals: message boxes, questions, start-up
// progress, connection counts, network activity, alerts, long-running
// progress, block and header tips and the ban list. Node components raise
// them without knowing whether a window exists; whatever shows them (a
// window, or the window-less handlers that write to the log and standard
// error) connects. Every handler connected to a signal runs at once, in the
// order connected, on the raiser's thread; an exception from a handler
// reaches the raiser and skips the handlers after it.
//
// Thread safety: signals may be raised, connected and disconnected from any
// thread, also while the same signal is being raised; a handler disconnected
// during a raise is not called again. Handlers run on the raising thread, so
// they must be quick or hand their work on; NotifyBlockTip is raised with
// cs_main and the memory pool's lock held. A message-box or question handler
// may block until the user answers, and the raiser waits.
#ifndef QRV_NODE_UI_INTERFACE_H_
#define QRV_NODE_UI_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

class CBlockIndex;
enum class SynchronizationState;
struct bilingual_str;

class CClientUIInterface
{
public:
    /** Style bits of a message box: icon, buttons and modifiers. */
    enum MessageBoxFlags : uint32_t {
        ICON_INFORMATION = 0,
        ICON_WARNING = (1U << 0),
        ICON_ERROR = (1U << 1),
        /** Mask of all icon bits. */
        ICON_MASK = (ICON_INFORMATION | ICON_WARNING | ICON_ERROR),

        BTN_OK = 0x00000400U,
        BTN_YES = 0x00004000U,
        BTN_NO = 0x00010000U,
        BTN_ABORT = 0x00040000U,
        BTN_RETRY = 0x00080000U,
        BTN_IGNORE = 0x00100000U,
        BTN_CLOSE = 0x00200000U,
        BTN_CANCEL = 0x00400000U,
        BTN_DISCARD = 0x00800000U,
        BTN_HELP = 0x01000000U,
        BTN_APPLY = 0x02000000U,
        BTN_RESET = 0x04000000U,
        /** Mask of all button bits. */
        BTN_MASK = (BTN_OK | BTN_YES | BTN_NO | BTN_ABORT | BTN_RETRY | BTN_IGNORE | BTN_CLOSE | BTN_CANCEL |
                    BTN_DISCARD | BTN_HELP | BTN_APPLY | BTN_RESET),

        /** Blocks until the user answers. */
        MODAL = 0x10000000U,
        /** The message holds something secret: never log it. */
        SECURE = 0x40000000U,

        MSG_INFORMATION = ICON_INFORMATION,
        MSG_WARNING = (ICON_WARNING | BTN_OK | MODAL),
        MSG_ERROR = (ICON_ERROR | BTN_OK | MODAL),
    };

    using ThreadSafeMessageBoxSig = bool(const bilingual_str& message, const std::string& caption, unsigned int style);
    using ThreadSafeQuestionSig = bool(const bilingual_str& message, const std::string& noninteractive_message,
                                       const std::string& caption, unsigned int style);
    using InitMessageSig = void(const std::string& message);
    using NotifyNumConnectionsChangedSig = void(int new_num_connections);
    using NotifyNetworkActiveChangedSig = void(bool network_active);
    using NotifyAlertChangedSig = void();
    using ShowProgressSig = void(const std::string& title, int progress, bool resume_possible);
    using NotifyBlockTipSig = void(SynchronizationState sync_state, const CBlockIndex* tip);
    using NotifyHeaderTipSig = void(SynchronizationState sync_state, const CBlockIndex* header);
    using BannedListChangedSig = void();

    /** Shows a message; the answer of the last handler, false when none. */
    bool ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style);
    /** Asks a question; the answer of the last handler, false when none.
     *  `noninteractive_message` is the text for a handler that cannot ask. */
    bool ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                            const std::string& caption, unsigned int style);
    /** Reports start-up progress. */
    void InitMessage(const std::string& message);
    /** The number of connections changed. */
    void NotifyNumConnectionsChanged(int new_num_connections);
    /** Networking was switched on or off. */
    void NotifyNetworkActiveChanged(bool network_active);
    /** The warning for the user changed. */
    void NotifyAlertChanged();
    /** Progress of a long-running task, in percent. */
    void ShowProgress(const std::string& title, int progress, bool resume_possible);
    /** The active tip changed; `tip` may be null. */
    void NotifyBlockTip(SynchronizationState sync_state, const CBlockIndex* tip);
    /** The best known header changed. */
    void NotifyHeaderTip(SynchronizationState sync_state, const CBlockIndex* header);
    /** The ban list changed. */
    void BannedListChanged();

    // Each connects `fn` after the handlers already connected to the signal.
    // The connection ends through the returned object (or a handler made
    // from it); the hub has no disconnect of its own.
    boost::signals2::connection ThreadSafeMessageBox_connect(std::function<ThreadSafeMessageBoxSig> fn);
    boost::signals2::connection ThreadSafeQuestion_connect(std::function<ThreadSafeQuestionSig> fn);
    boost::signals2::connection InitMessage_connect(std::function<InitMessageSig> fn);
    boost::signals2::connection NotifyNumConnectionsChanged_connect(std::function<NotifyNumConnectionsChangedSig> fn);
    boost::signals2::connection NotifyNetworkActiveChanged_connect(std::function<NotifyNetworkActiveChangedSig> fn);
    boost::signals2::connection NotifyAlertChanged_connect(std::function<NotifyAlertChangedSig> fn);
    boost::signals2::connection ShowProgress_connect(std::function<ShowProgressSig> fn);
    boost::signals2::connection NotifyBlockTip_connect(std::function<NotifyBlockTipSig> fn);
    boost::signals2::connection NotifyHeaderTip_connect(std::function<NotifyHeaderTipSig> fn);
    boost::signals2::connection BannedListChanged_connect(std::function<BannedListChangedSig> fn);
};

/** Shows an error through ThreadSafeMessageBox (MSG_ERROR, empty caption).
 *  Returns false whatever the handlers answer, so that a start-up step can
 *  return its result directly. Logs nothing itself. */
bool InitError(const bilingual_str& str);

/** Shows a warning through ThreadSafeMessageBox (MSG_WARNING, empty
 *  caption). Logs nothing itself. */
void InitWarning(const bilingual_str& str);

/** The process-wide hub. */
extern CClientUIInterface uiInterface;

#endif  // QRV_NODE_UI_INTERFACE_H_
