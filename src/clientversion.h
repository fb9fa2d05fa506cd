// The program's version: the number, the texts shown to people, the user
// agent sent to peers and the copyright holder line; and two start-up
// self-tests of the C and C++ runtime libraries.
//
// Thread safety: constants and reentrant functions. CopyrightHolders calls
// the translation hook.
#ifndef QRV_CLIENTVERSION_H_
#define QRV_CLIENTVERSION_H_

#include <string>
#include <vector>

// major * 1000000 + minor * 10000 + revision * 100 + build.
static constexpr int CLIENT_VERSION_MAJOR = 0;
static constexpr int CLIENT_VERSION_MINOR = 21;
static constexpr int CLIENT_VERSION_REVISION = 2;
static constexpr int CLIENT_VERSION_BUILD = 2;

static constexpr int CLIENT_VERSION = 1000000 * CLIENT_VERSION_MAJOR + 10000 * CLIENT_VERSION_MINOR +
                                      100 * CLIENT_VERSION_REVISION + 1 * CLIENT_VERSION_BUILD;

/** The name in the user agent. */
extern const std::string CLIENT_NAME;
/** The full version text, with the build's tag. */
extern const std::string CLIENT_BUILD;

/** The full version text shown to people: CLIENT_BUILD. */
std::string FormatFullVersion();

/** The user agent: "/" name ":" version ["(" comments joined by "; " ")"] "/".
 *  Comments go in as they are; the caller checks them and the length. */
std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments);

/** The copyright holder line(s), each starting with `strPrefix`. Throws
 *  tinyformat::format_error when a translation of the holder template does
 *  not take exactly one argument. */
std::string CopyrightHolders(const std::string& strPrefix);

/** Copies through the C library's memcpy; a function of its own so that the
 *  self-test really calls the library. */
void* memcpy_int(void* dest, const void* src, size_t n);

/** Self-test of the C library (memory copy). */
bool glibc_sanity_test();

/** Self-test of the C++ library (character conversion, lists, range
 *  errors). */
bool glibcxx_sanity_test();

#endif  // QRV_CLIENTVERSION_H_
