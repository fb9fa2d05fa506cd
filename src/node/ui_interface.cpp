/*
 * Carries messages, questions and state changes from the node to whatever handlers are attached,
 * so the reporting code need not know who listens. Each emitting method of CClientUIInterface
 * forwards to the signal of the same name, and its _connect counterpart attaches a handler to that
 * signal. The signals sit in one function-local static, shared by the whole process. Handlers run
 * synchronously on the emitting thread, and an event sent before a handler connects is not
 * replayed to it.
 */
#include <node/ui_interface.h>

#include <util/translation.h>

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

// The methods defined here keep nothing in this object: they all go through Signals(), so a second
// instance would reach the same handlers.
CClientUIInterface uiInterface;

namespace {

// The signals live here so that the header needs only the connection type.
struct UISignals {
    // The combiner hands back the result of the last handler run, or an empty optional when none
    // is connected. The signals without a result, further down, do with the default combiner.
    boost::signals2::signal<CClientUIInterface::ThreadSafeMessageBoxSig, boost::signals2::optional_last_value<bool>>
        ThreadSafeMessageBox;
    boost::signals2::signal<CClientUIInterface::ThreadSafeQuestionSig, boost::signals2::optional_last_value<bool>>
        ThreadSafeQuestion;
    boost::signals2::signal<CClientUIInterface::InitMessageSig> InitMessage;
    boost::signals2::signal<CClientUIInterface::NotifyNumConnectionsChangedSig> NotifyNumConnectionsChanged;
    boost::signals2::signal<CClientUIInterface::NotifyNetworkActiveChangedSig> NotifyNetworkActiveChanged;
    boost::signals2::signal<CClientUIInterface::NotifyAlertChangedSig> NotifyAlertChanged;
    boost::signals2::signal<CClientUIInterface::ShowProgressSig> ShowProgress;
    boost::signals2::signal<CClientUIInterface::NotifyBlockTipSig> NotifyBlockTip;
    boost::signals2::signal<CClientUIInterface::NotifyHeaderTipSig> NotifyHeaderTip;
    boost::signals2::signal<CClientUIInterface::BannedListChangedSig> BannedListChanged;
};

// The language guarantees that the static is built exactly once, even when several threads make
// the first call together.
UISignals& Signals()
{
    // Made on first use, so handlers may connect during static
    // initialisation of other units.
    static UISignals g_ui_signals;
    return g_ui_signals;
}

} // namespace

bool CClientUIInterface::ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption,
                                              unsigned int style)
{
    // Handlers run in the order they were connected and the last answer wins: true followed by
    // false gives false. With no handler the empty optional becomes false, so callers cannot tell
    // that case from a handler that returned false.
    return Signals().ThreadSafeMessageBox(message, caption, style).value_or(false);
}

bool CClientUIInterface::ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                                            const std::string& caption, unsigned int style)
{
    // Every handler receives both texts and picks the one it can use; as with the message box,
    // having no handler yields false.
    return Signals().ThreadSafeQuestion(message, noninteractive_message, caption, style).value_or(false);
}

// Returns only after the handlers have run, so a slow one holds up the caller; this goes for the
// other notifications too.
void CClientUIInterface::InitMessage(const std::string& message) { Signals().InitMessage(message); }

void CClientUIInterface::NotifyNumConnectionsChanged(int new_num_connections)
{
    Signals().NotifyNumConnectionsChanged(new_num_connections);
}

void CClientUIInterface::NotifyNetworkActiveChanged(bool network_active)
{
    Signals().NotifyNetworkActiveChanged(network_active);
}

void CClientUIInterface::NotifyAlertChanged() { Signals().NotifyAlertChanged(); }

void CClientUIInterface::ShowProgress(const std::string& title, int progress, bool resume_possible)
{
    Signals().ShowProgress(title, progress, resume_possible);
}

// The handlers get the block index as a bare pointer, and no ownership passes to them.
void CClientUIInterface::NotifyBlockTip(SynchronizationState sync_state, const CBlockIndex* tip)
{
    Signals().NotifyBlockTip(sync_state, tip);
}

void CClientUIInterface::NotifyHeaderTip(SynchronizationState sync_state, const CBlockIndex* header)
{
    Signals().NotifyHeaderTip(sync_state, header);
}

void CClientUIInterface::BannedListChanged() { Signals().BannedListChanged(); }

// The returned connection is the means to detach the handler. Dropping it leaves the handler
// attached, so one that captures an object must be disconnected before that object is destroyed,
// for instance by keeping the result in a scoped_connection. The same holds for each _connect
// method below.
boost::signals2::connection CClientUIInterface::ThreadSafeMessageBox_connect(std::function<ThreadSafeMessageBoxSig> fn)
{
    return Signals().ThreadSafeMessageBox.connect(fn);
}

boost::signals2::connection CClientUIInterface::ThreadSafeQuestion_connect(std::function<ThreadSafeQuestionSig> fn)
{
    return Signals().ThreadSafeQuestion.connect(fn);
}

boost::signals2::connection CClientUIInterface::InitMessage_connect(std::function<InitMessageSig> fn)
{
    return Signals().InitMessage.connect(fn);
}

boost::signals2::connection CClientUIInterface::NotifyNumConnectionsChanged_connect(
    std::function<NotifyNumConnectionsChangedSig> fn)
{
    return Signals().NotifyNumConnectionsChanged.connect(fn);
}

boost::signals2::connection CClientUIInterface::NotifyNetworkActiveChanged_connect(
    std::function<NotifyNetworkActiveChangedSig> fn)
{
    return Signals().NotifyNetworkActiveChanged.connect(fn);
}

boost::signals2::connection CClientUIInterface::NotifyAlertChanged_connect(std::function<NotifyAlertChangedSig> fn)
{
    return Signals().NotifyAlertChanged.connect(fn);
}

boost::signals2::connection CClientUIInterface::ShowProgress_connect(std::function<ShowProgressSig> fn)
{
    return Signals().ShowProgress.connect(fn);
}

boost::signals2::connection CClientUIInterface::NotifyBlockTip_connect(std::function<NotifyBlockTipSig> fn)
{
    return Signals().NotifyBlockTip.connect(fn);
}

boost::signals2::connection CClientUIInterface::NotifyHeaderTip_connect(std::function<NotifyHeaderTipSig> fn)
{
    return Signals().NotifyHeaderTip.connect(fn);
}

boost::signals2::connection CClientUIInterface::BannedListChanged_connect(std::function<BannedListChangedSig> fn)
{
    return Signals().BannedListChanged.connect(fn);
}

// Ignores the handler's answer and always returns false, so that a failing step can report and
// fail in one statement: return InitError(message).
bool InitError(const bilingual_str& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_ERROR);
    return false;
}

// Returns nothing, unlike InitError: a warning leaves it to the caller whether to go on.
void InitWarning(const bilingual_str& str) { uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_WARNING); }
