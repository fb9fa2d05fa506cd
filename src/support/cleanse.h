// Wiping memory that held a secret.
//
// Thread safety: stateless.
#ifndef QRV_SUPPORT_CLEANSE_H_
#define QRV_SUPPORT_CLEANSE_H_

#include <cstddef>

// Overwrites `len` bytes at `ptr` with zeros in a way the compiler may not
// remove, even when the memory is freed right after.
void memory_cleanse(void* ptr, size_t len);

#endif  // QRV_SUPPORT_CLEANSE_H_
