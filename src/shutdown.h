// The process-wide request to shut down: set by signal handlers, the stop
// command and fatal errors; polled by every long-running loop.
//
// Thread safety: lock-free atomic; StartShutdown is async-signal-safe.
#ifndef QRV_SHUTDOWN_H_
#define QRV_SHUTDOWN_H_

/** Asks the whole process to stop. */
void StartShutdown();
/** Withdraws the request (start-up only, when the user agrees to rebuild). */
void AbortShutdown();
/** Whether a shutdown has been asked for. */
bool ShutdownRequested();

#endif  // QRV_SHUTDOWN_H_
