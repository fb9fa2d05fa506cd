// Decoding of percent-escapes in request paths (the wallet name in
// "/wallet/<name>").
//
// Thread safety: reentrant, no state. `URL_DECODE` is set once at start-up.
#ifndef QRV_UTIL_URL_H_
#define QRV_UTIL_URL_H_

#include <string>

using UrlDecodeFn = std::string(const std::string& url_encoded);

/** `urlEncoded` with every %XX escape replaced by the byte it names; "+"
 *  stays "+". Input ends at an inner NUL. Empty when nothing decodes. */
UrlDecodeFn urlDecode;

/** The decoder that the wallet's RPC reaches for; null means none. Set by
 *  the program's entry unit. */
extern UrlDecodeFn* const URL_DECODE;

#endif  // QRV_UTIL_URL_H_
