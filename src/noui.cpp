#include <noui.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <iostream>
#include <string>

#include <boost/signals2/connection.hpp>

namespace {

boost::signals2::connection noui_ThreadSafeMessageBoxConn;
boost::signals2::connection noui_ThreadSafeQuestionConn;
boost::signals2::connection noui_InitMessageConn;

bool noui_ThreadSafeMessageBoxRedirect(const bilingual_str& message, const std::string& caption, unsigned int style)
{
    // A secure message may hold a secret; like the standard handler, keep it
    // out of the log.
    if (style & CClientUIInterface::SECURE) return false;
    LogPrintf("%s: %s\n", caption, message.original);
    return false;
}

bool noui_ThreadSafeQuestionRedirect(const bilingual_str& /* ignored interactive message */,
                                     const std::string& message, const std::string& caption, unsigned int style)
{
    LogPrintf("%s: %s\n", caption, message);
    return false;
}

void noui_InitMessageRedirect(const std::string& message) { LogPrintf("init message: %s\n", message); }

// `text` for a terminal: each of its lines escaped as the log escapes a
// line, so that no control character or direction mark from outside (an
// option's value) reaches the terminal; the line breaks of a message of
// several lines stay.
std::string TerminalText(const std::string& text)
{
    std::string out;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = text.find('\n', start);
        out += BCLog::LogEscapeMessage(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

} // namespace

bool noui_ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style)
{
    bool fSecure = style & CClientUIInterface::SECURE;
    style &= ~CClientUIInterface::SECURE;

    std::string strCaption;
    switch (style) {
    case CClientUIInterface::MSG_ERROR:
        strCaption = "Error: ";
        break;
    case CClientUIInterface::MSG_WARNING:
        strCaption = "Warning: ";
        break;
    case CClientUIInterface::MSG_INFORMATION:
        strCaption = "Information: ";
        break;
    default:
        strCaption = caption + ": ";  // use the caption given
    }

    // A secure message may hold a secret: keep it out of the log file.
    if (!fSecure) LogPrintf("%s%s\n", strCaption, message.original);
    tfm::format(std::cerr, "%s%s\n", strCaption, TerminalText(message.original));
    return false;
}

bool noui_ThreadSafeQuestion(const bilingual_str& /* ignored interactive message */, const std::string& message,
                             const std::string& caption, unsigned int style)
{
    return noui_ThreadSafeMessageBox(Untranslated(message), caption, style);
}

void noui_InitMessage(const std::string& message) { LogPrintf("init message: %s\n", message); }

void noui_connect()
{
    noui_ThreadSafeMessageBoxConn = uiInterface.ThreadSafeMessageBox_connect(noui_ThreadSafeMessageBox);
    noui_ThreadSafeQuestionConn = uiInterface.ThreadSafeQuestion_connect(noui_ThreadSafeQuestion);
    noui_InitMessageConn = uiInterface.InitMessage_connect(noui_InitMessage);
}

void noui_test_redirect()
{
    noui_ThreadSafeMessageBoxConn.disconnect();
    noui_ThreadSafeQuestionConn.disconnect();
    noui_InitMessageConn.disconnect();
    noui_ThreadSafeMessageBoxConn = uiInterface.ThreadSafeMessageBox_connect(noui_ThreadSafeMessageBoxRedirect);
    noui_ThreadSafeQuestionConn = uiInterface.ThreadSafeQuestion_connect(noui_ThreadSafeQuestionRedirect);
    noui_InitMessageConn = uiInterface.InitMessage_connect(noui_InitMessageRedirect);
}

void noui_reconnect()
{
    noui_ThreadSafeMessageBoxConn.disconnect();
    noui_ThreadSafeQuestionConn.disconnect();
    noui_InitMessageConn.disconnect();
    noui_connect();
}
