#include <shutdown.h>

#include <atomic>

namespace {
std::atomic<bool> fRequestShutdown(false);
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");
} // namespace

void StartShutdown() { fRequestShutdown = true; }

void AbortShutdown() { fRequestShutdown = false; }

bool ShutdownRequested() { return fRequestShutdown; }
