// Handlers for the user-interface signals when no window shows them: message
// boxes and questions go to the debug log and standard error, start-up
// progress to the log. The redirect handlers write to the log only.
//
// Thread safety: the handlers keep no state; the connection functions rely
// on the signal library's own locking.
#ifndef QRV_NOUI_H_
#define QRV_NOUI_H_

#include <string>

struct bilingual_str;

/** Writes "<prefix><message>" (prefix from the style) to the log, unless
 *  the style is SECURE, and always to standard error. Returns false. */
bool noui_ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style);
/** Writes the non-interactive form of the question like a message box.
 *  Returns false: nobody answers. */
bool noui_ThreadSafeQuestion(const bilingual_str& /* ignored interactive message */, const std::string& message,
                             const std::string& caption, unsigned int style);
/** Logs "init message: <message>". */
void noui_InitMessage(const std::string& message);

/** Connects the three handlers above to uiInterface. */
void noui_connect();
/** Replaces the handlers by the log-only redirect handlers. */
void noui_test_redirect();
/** Replaces the handlers (redirect or not) by the standard ones. */
void noui_reconnect();

#endif  // QRV_NOUI_H_
