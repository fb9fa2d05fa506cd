// Wiping what a thread frees while it handles secrets.
//
// Secrets pass through ordinary heap memory on their way in and out: request
// texts, parsed values, replies, and the temporaries of the libraries that
// build them. A freed block keeps its bytes until it is reused, so a core
// dump can show them long after. While a WipeFreedBlocks lives on a thread,
// every block that thread releases through operator delete is wiped first;
// other threads, and the same thread at other times, pay one flag test. When
// the outermost scope ends, the thread's vector registers are zeroed too: the
// last secrets copied would otherwise stay there while the thread waits.
//
// The program's global deallocation functions are replaced to do this; they
// are linked into every program that uses this file. A build whose sanitizer
// runtime is linked into the program itself (clang's AddressSanitizer) keeps
// the runtime's functions and does without the wipe.
//
// Libraries written in C that take their own allocation functions (and so
// never reach operator delete) are given ZeroedAlloc, WipingRealloc and
// WipingFree, which wipe every block they give back, on every thread.
//
// Thread safety: the state of WipeFreedBlocks is per thread; the functions
// are as thread-safe as malloc and free.
#ifndef QRV_SUPPORT_WIPEFREED_H_
#define QRV_SUPPORT_WIPEFREED_H_

#include <cstddef>

class WipeFreedBlocks
{
public:
    WipeFreedBlocks();
    ~WipeFreedBlocks();
    WipeFreedBlocks(const WipeFreedBlocks&) = delete;
    WipeFreedBlocks& operator=(const WipeFreedBlocks&) = delete;

private:
    // False for a scope inside another, which leaves the flag to the outer.
    const bool m_outermost;
};

// Zeroes the calling thread's vector registers: on x86-64 every XMM, YMM and
// ZMM register the processor has; elsewhere it does nothing. Copying and
// searching functions move data through these registers, and a thread that
// then waits keeps there the last bytes it moved (a core dump records them
// with every thread's registers), however well the memory itself was wiped.
void WipeVectorRegisters();

// calloc of one block of `size` bytes (at least one).
void* ZeroedAlloc(std::size_t size);
// realloc that moves the contents into a fresh zeroed block and wipes the
// old one before freeing it; null (the old block kept) when out of memory.
void* WipingRealloc(void* ptr, std::size_t size);
// free that wipes the whole block first.
void WipingFree(void* ptr);

#endif  // QRV_SUPPORT_WIPEFREED_H_
