// The relay policy settings: process-wide values that node start-up sets
// once from the options ("-permitbaremultisig", "-dustrelayfee",
// "-incrementalrelayfee", "-bytespersigop", "-datacarrier",
// "-datacarriersize") before any transaction is judged.
//
// Thread safety: written only during start-up, before the threads that read
// them exist; read without a lock afterwards.
#ifndef QRV_POLICY_SETTINGS_H_
#define QRV_POLICY_SETTINGS_H_

#include <policy/feerate.h>
#include <policy/policy.h>
#include <script/standard.h>

/** Bare multisig outputs are standard. */
extern bool fIsBareMultisigStd;
/** The fee rate that defines dust. Holds only a rate. */
extern CFeeRate dustRelayFee;
/** The fee rate a replacement pays for its own size, and the step of the
 *  pool's rolling minimum fee. Holds only a rate. */
extern CFeeRate incrementalRelayFee;
/** Virtual bytes charged per signature operation. */
extern unsigned int nBytesPerSigOp;
// fAcceptDatacarrier and nMaxDatacarrierBytes ("-datacarrier",
// "-datacarriersize") live with the standard scripts (script/standard.h).

#endif  // QRV_POLICY_SETTINGS_H_
