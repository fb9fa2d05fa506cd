// The signing and verification contexts of the key classes, shared by every
// benchmark that signs or verifies. They may be started only once per
// process, so each benchmark asks for them here instead of starting them.
//
// Thread safety: safe to call from any thread; the first call starts them.
#ifndef QRV_BENCH_BENCH_ECC_H_
#define QRV_BENCH_BENCH_ECC_H_

void BenchEccStart();

#endif  // QRV_BENCH_BENCH_ECC_H_
