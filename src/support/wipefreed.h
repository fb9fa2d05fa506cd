// Wiping what a thread frees while it handles secrets.
//
// Secrets pass through ordinary heap memory on their way in and out: request
// texts, parsed values, replies, and the temporaries of the libraries that
// build them. A freed block keeps its bytes until it is reused, so a core
// dump can show them long after. While a WipeFreedBlocks lives on a thread,
// every block that thread releases through operator delete is wiped first,
// once, whichever form of delete releases it; other threads, and the same
// thread at other times, pay one flag test. When the outermost scope ends,
// the thread's vector registers are zeroed too: the last secrets copied
// would otherwise stay there while the thread waits. So is the stack below
// it, where the calls made inside the scope left their frames, when any scope
// inside asked for it: a call given a passphrase or a private key asks (the
// dynamic linker, binding a function at its first call, saves the vector
// registers there too).
//
// The program's global allocation and deallocation functions are replaced
// together, over malloc and free: every form of operator new takes its block
// from malloc (posix_memalign for the aligned forms) and every form of
// operator delete gives it back with free, the wipe first. No form calls
// another, so none wipes twice, and nothing is looked up at run time, so the
// functions work the same whether the C++ runtime is linked statically or
// not. They are linked into every program that uses this file. A build whose
// sanitizer runtime is linked into the program itself (clang's
// AddressSanitizer linked statically, as in the fuzzing build) keeps the
// runtime's functions, which cannot be replaced, and does without the wipe.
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

// 1 where this file replaces operator new and delete and so wipes; 0 where a
// sanitizer runtime linked into the program itself keeps its own.
#if defined(__has_feature) && !defined(QRV_SHARED_SANITIZER_RUNTIME)
#if __has_feature(address_sanitizer)
#define QRV_WIPES_FREED_BLOCKS 0
#endif
#endif
#ifndef QRV_WIPES_FREED_BLOCKS
#define QRV_WIPES_FREED_BLOCKS 1
#endif

class WipeFreedBlocks
{
public:
    // Whether the outermost scope also wipes the stack below it when it
    // ends (256 KiB; it costs some microseconds).
    enum class Stack { KEEP, WIPE };

    explicit WipeFreedBlocks(Stack stack = Stack::KEEP);
    ~WipeFreedBlocks();
    WipeFreedBlocks(const WipeFreedBlocks&) = delete;
    WipeFreedBlocks& operator=(const WipeFreedBlocks&) = delete;

    // How many blocks operator delete has wiped on the calling thread so
    // far; 0 where the wipe is compiled out.
    static unsigned long long TEST_WipedBlocks();

    // Switches every wipe of the process off (or on again): scopes made
    // meanwhile wipe nothing, WipingFree frees without wiping. For
    // benchmarks that weigh what the wipe costs; a scope already entered
    // keeps wiping until it ends.
    static void TEST_SwitchOff(bool off);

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
