// The process-wide request to shut down: set by signal handlers, the stop
// command and fatal errors; polled by every long-running loop. A fatal error
// also marks the shutdown as such, so that the process ends with a failure
// status.
//
// Thread safety: lock-free atomics; StartShutdown is async-signal-safe.
#ifndef QRV_SHUTDOWN_H_
#define QRV_SHUTDOWN_H_

/** Asks the whole process to stop. */
void StartShutdown();
/** Asks the whole process to stop because it cannot go on safely (a failed
 *  write, a full disk): the process then ends with a failure status, so
 *  that whoever started it (a service manager, a script) sees the failure.
 *  Also marks a shutdown that is already under way. */
void StartFatalShutdown();
/** Withdraws the request and its mark (start-up only, when the user agrees
 *  to rebuild). */
void AbortShutdown();
/** Whether a shutdown has been asked for. */
bool ShutdownRequested();
/** Whether a fatal error asked for the shutdown. */
bool ShutdownIsFatal();

#endif  // QRV_SHUTDOWN_H_
