// Marks where secret-derived values become public.
//
// The constant-time check runs the secret-taking calls under valgrind's
// memcheck with the secret bytes marked undefined: every branch or memory
// address that depends on them is reported. A value that the call reveals
// anyway (a verdict it returns, a point it outputs, a rejection-sampling
// retry of negligible probability) is declassified here first, so that only
// real leaks are reported. In ordinary builds these are no-ops.
//
// Thread safety: pure functions.
#ifndef QRV_ZKP_CT_H_
#define QRV_ZKP_CT_H_

#include <cstddef>

#ifdef QRV_ZKP_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace zkp {

inline void Declassify(const void* p, size_t n)
{
#ifdef QRV_ZKP_CT_CHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Returns b, declassified: for verdicts the caller is about to reveal.
inline bool Public(bool b)
{
    Declassify(&b, sizeof(b));
    return b;
}

}  // namespace zkp

#endif  // QRV_ZKP_CT_H_
