// Parsers over character spans for nested expressions such as "f(a,g(b)),c":
// match a fixed prefix, unwrap a function call, take one argument, split at a
// separator. They never copy: every span returned points into the caller's
// text, which must outlive it.
//
// Thread safety: reentrant, no state.
#ifndef QRV_UTIL_SPANPARSING_H_
#define QRV_UTIL_SPANPARSING_H_

#include <span.h>

#include <string>
#include <vector>

namespace spanparsing {

/** True when `sp` begins with `str`; `sp` then loses that prefix. On false
 *  `sp` is unchanged. */
bool Const(const std::string& str, Span<const char>& sp);

/** True when `sp` is `str` "(" ... ")"; `sp` then becomes the text between
 *  the parentheses. Only the two parentheses are checked, not the balance
 *  of those inside. On false `sp` is unchanged. */
bool Func(const std::string& str, Span<const char>& sp);

/** Takes one expression off the front of `sp`: everything up to the first
 *  "," or ")" outside any parentheses (or to the end). `sp` keeps the rest,
 *  starting with that "," or ")". */
Span<const char> Expr(Span<const char>& sp);

/** The pieces of `sp` between occurrences of `sep`; n separators give
 *  n + 1 pieces, empty ones included. */
std::vector<Span<const char>> Split(const Span<const char>& sp, char sep);

} // namespace spanparsing

#endif  // QRV_UTIL_SPANPARSING_H_
