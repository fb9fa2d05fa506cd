#include <node/ui_interface.h>

#include <util/translation.h>

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

CClientUIInterface uiInterface;

namespace {

// The signals live here so that the header needs only the connection type.
struct UISignals {
    boost::signals2::signal<CClientUIInterface::ThreadSafeMessageBoxSig, boost::signals2::optional_last_value<bool>>
        ThreadSafeMessageBox;
    boost::signals2::signal<CClientUIInterface::ThreadSafeQuestionSig, boost::signals2::optional_last_value<bool>>
        ThreadSafeQuestion;
    boost::signals2::signal<CClientUIInterface::InitMessageSig> InitMessage;
    boost::signals2::signal<CClientUIInterface::ShowProgressSig> ShowProgress;
};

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
    return Signals().ThreadSafeMessageBox(message, caption, style).value_or(false);
}

bool CClientUIInterface::ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                                            const std::string& caption, unsigned int style)
{
    return Signals().ThreadSafeQuestion(message, noninteractive_message, caption, style).value_or(false);
}

void CClientUIInterface::InitMessage(const std::string& message) { Signals().InitMessage(message); }

void CClientUIInterface::ShowProgress(const std::string& title, int nProgress, bool resume_possible)
{
    Signals().ShowProgress(title, nProgress, resume_possible);
}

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

boost::signals2::connection CClientUIInterface::ShowProgress_connect(std::function<ShowProgressSig> fn)
{
    return Signals().ShowProgress.connect(fn);
}

bool InitError(const bilingual_str& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_ERROR);
    return false;
}
