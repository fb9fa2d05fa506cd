// The node's standing warnings for the user: one free-text warning (a clock
// that disagrees with the peers, unknown rules activated, a fatal disk
// error) and two flags raised by the chain-fork check.
//
// Thread safety: every function takes the warnings' mutex for its whole run.
#ifndef QRV_WARNINGS_H_
#define QRV_WARNINGS_H_

#include <util/translation.h>

/** Replaces the free-text warning; an empty text removes it. */
void SetMiscWarning(const bilingual_str& warning);
void SetfLargeWorkForkFound(bool flag);
bool GetfLargeWorkForkFound();
void SetfLargeWorkInvalidChainFound(bool flag);

/** With `verbose`, every warning joined by "<hr />"; without, only the most
 *  important one (a flag's text before the free-text warning). */
bilingual_str GetWarnings(bool verbose);

#endif  // QRV_WARNINGS_H_
