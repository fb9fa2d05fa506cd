// Assertions are part of every build. Consensus, storage and wallet code
// check their invariants with assert(), in the program users run as much as
// in the tests, and some of those checks guard state that would otherwise
// be written wrong to disk. A unit compiled with NDEBUG, which would drop
// them, stops here.
//
// The build names this header to the compiler ahead of every unit
// (CMakeLists.txt), since no header of the project is included by all of
// them.
#ifndef QRV_COMPAT_ASSERTIONS_H_
#define QRV_COMPAT_ASSERTIONS_H_

#ifdef NDEBUG
#error "Quorvalenton is not built without assertions: remove NDEBUG from the compiler flags"
#endif

#endif // QRV_COMPAT_ASSERTIONS_H_
