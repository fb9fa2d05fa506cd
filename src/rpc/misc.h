// The utility and control command set: address, multisig and descriptor
// tools, signed messages, debug-log categories, memory and index status, and
// the regression-test clock and scheduler controls.
//
// Thread safety: the commands may run on several RPC threads at once; the
// ones that touch process-wide state (log categories, mock time, the
// scheduler) go through that state's own synchronisation.
#ifndef QRV_RPC_MISC_H_
#define QRV_RPC_MISC_H_

class CRPCTable;

/** Appends the 13 utility and control commands to `t`. Called once by
 *  start-up, before the RPC server runs. */
void RegisterMiscRPCCommands(CRPCTable& t);

#endif  // QRV_RPC_MISC_H_
