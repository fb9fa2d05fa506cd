// Facts about the machine and the process, fed into a hasher to seed the
// random number generator: `RandAddStaticEnv` for what rarely changes (run
// once), `RandAddDynamicEnv` for what changes all the time (run at start and
// at every periodic reseed). No source is secret on its own; every source is
// optional and one that fails is skipped silently.
//
// Thread safety: both functions write only to the caller's hasher.
#ifndef QRV_RANDOMENV_H_
#define QRV_RANDOMENV_H_

#include <crypto/sha512.h>

/** Writes clocks, resource usage, a few /proc files and stack/heap
 *  addresses. */
void RandAddDynamicEnv(CSHA512& hasher);

/** Writes build facts, the auxiliary vector, CPUID, addresses, host name,
 *  interfaces, uname, file system facts, system files, the environment and
 *  process ids. */
void RandAddStaticEnv(CSHA512& hasher);

#endif  // QRV_RANDOMENV_H_
