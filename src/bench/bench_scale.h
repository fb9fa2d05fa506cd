// Whether a benchmark runs under AddressSanitizer, for the few that size
// their data by it.
#ifndef QRV_BENCH_BENCH_SCALE_H
#define QRV_BENCH_BENCH_SCALE_H

// Benchmarks over large data sets run a smaller set under AddressSanitizer:
// there they only show that each one runs, and at full size the tests' smoke
// runs would take hours. gcc announces the sanitizer with a macro, clang only
// through __has_feature, so both are asked here in one place.
#if defined(__SANITIZE_ADDRESS__)
#define QRV_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_BENCH_SANITIZED 1
#endif
#endif

#endif // QRV_BENCH_BENCH_SCALE_H
