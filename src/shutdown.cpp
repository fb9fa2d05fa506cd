/*
 * Holds the shutdown request and its fatal mark in two separate atomics, so only the order of the
 * writes ties them together.
 */
#include <shutdown.h>

#include <atomic>

namespace {
std::atomic<bool> fRequestShutdown(false);
std::atomic<bool> g_shutdown_fatal(false);
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");
} // namespace

void StartShutdown() { fRequestShutdown = true; }

void StartFatalShutdown()
{
    // Marked first: whoever sees the request sees its kind.
    g_shutdown_fatal = true;
    fRequestShutdown = true;
}

void AbortShutdown()
{
    // Cleared before the mark, or a poller could briefly take a fatal request for an ordinary one.
    fRequestShutdown = false;
    g_shutdown_fatal = false;
}

bool ShutdownRequested() { return fRequestShutdown; }

bool ShutdownIsFatal() { return g_shutdown_fatal; }
