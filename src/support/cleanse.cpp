#include <support/cleanse.h>

#include <cstring>

void memory_cleanse(void* ptr, size_t len)
{
    if (len == 0) return;
    std::memset(ptr, 0, len);
    // The empty asm statement with a memory clobber makes the compiler assume
    // the zeroed bytes are read, so the memset cannot be dropped as dead.
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}
