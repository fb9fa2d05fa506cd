// Process-level services called at fixed moments: the locale set-up that runs
// first, the networking hook, the processor count, the start-up time, the
// batch scheduling class of the block-import thread, notification commands
// run through the shell (with ShellEscape to quote values put into them),
// the report of an exception that escapes a thread, and TraceThread, the
// wrapper around every named thread's body.
//
// Thread safety: SetupEnvironment runs on the main thread before any other
// thread starts; everything else may be called from any thread.
#ifndef QRV_UTIL_PROCESS_H_
#define QRV_UTIL_PROCESS_H_

#include <logging.h>
#include <util/threadnames.h>

#include <boost/thread/exceptions.hpp>

#include <cstdint>
#include <exception>
#include <string>

/** Falls back to "C.UTF-8" when the environment names a missing locale, and
 *  sets the filesystem library's path locale explicitly. */
void SetupEnvironment();

/** Networking start-up; nothing to do on this platform. */
bool SetupNetworking();

/** The number of hardware threads; 0 when unknown. */
int GetNumCores();

/** The time (seconds since the epoch) at which the process started. */
int64_t GetStartupTime();

/** Moves the calling thread to the batch scheduling class; logs a failure. */
void ScheduleBatchPriority();

/** Runs `strCommand` through the system shell and waits for it; logs a
 *  non-zero status. The command is the operator's; any outside text put
 *  into it must be quoted with ShellEscape first. */
void runCommand(const std::string& strCommand);

/** `arg` as one single-quoted shell word whose value is exactly `arg`. */
std::string ShellEscape(const std::string& arg);

/** Logs and prints a report of `pex` (null for an unknown exception) that
 *  escaped `pszThread`; returns so the caller can continue or rethrow. */
void PrintExceptionContinue(const std::exception* pex, const char* pszThread);

/** Runs a named thread's body: names the thread, logs its start and end, and
 *  reports an escaping exception before passing it on. */
template <typename Callable>
void TraceThread(const char* name, Callable func)
{
    util::ThreadRename(name);
    try {
        LogPrintf("%s thread start\n", name);
        func();
        LogPrintf("%s thread exit\n", name);
    } catch (const boost::thread_interrupted&) {
        LogPrintf("%s thread interrupt\n", name);
        throw;
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, name);
        throw;
    } catch (...) {
        PrintExceptionContinue(nullptr, name);
        throw;
    }
}

#endif  // QRV_UTIL_PROCESS_H_
