// The hub of user-interface signals: message boxes, questions and start-up
// progress. The node raises them; whatever shows them (a window, or the
// window-less handlers that write to the log and standard error) connects.
//
// Thread safety: signals may be raised, connected and disconnected from any
// thread; handlers run on the raising thread.
#ifndef QRV_NODE_UI_INTERFACE_H_
#define QRV_NODE_UI_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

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
    using ShowProgressSig = void(const std::string& title, int nProgress, bool resume_possible);

    /** Shows a message; the answer of the last handler, false when none. */
    bool ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style);
    /** Asks a question; the answer of the last handler, false when none. */
    bool ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                            const std::string& caption, unsigned int style);
    /** Reports start-up progress. */
    void InitMessage(const std::string& message);
    /** Reports the progress of a long task in percent; an empty title at 100
     *  ends the display. */
    void ShowProgress(const std::string& title, int nProgress, bool resume_possible);

    boost::signals2::connection ThreadSafeMessageBox_connect(std::function<ThreadSafeMessageBoxSig> fn);
    boost::signals2::connection ThreadSafeQuestion_connect(std::function<ThreadSafeQuestionSig> fn);
    boost::signals2::connection InitMessage_connect(std::function<InitMessageSig> fn);
    boost::signals2::connection ShowProgress_connect(std::function<ShowProgressSig> fn);
};

/** Shows an error message (empty caption, error style) and returns false,
 *  whatever the handlers answer. */
bool InitError(const bilingual_str& str);

/** The process-wide hub. */
extern CClientUIInterface uiInterface;

#endif  // QRV_NODE_UI_INTERFACE_H_
