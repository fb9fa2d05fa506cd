// The extension-block rule of relay policy: a transaction with transparent
// parts may carry only peg-in kernels, each named by one of its peg-in
// outputs, and an extension-block part must itself be standard.
//
// Thread safety: stateless.
#ifndef QRV_ZODE_ZODE_POLICY_H_
#define QRV_ZODE_ZODE_POLICY_H_

#include <string>

class CTransaction;

namespace ZODE {

class Policy
{
public:
    /** The last rule of IsStandardTx. On false `reason` is replaced by
     *  "kernel-mismatch" (the kernel ids named by the peg-in outputs differ
     *  from the ids of the extension-block kernels) or "non-standard-zode-tx"
     *  (the extension-block part fails its own standardness test); on true it
     *  is left untouched. A transaction without transparent inputs and
     *  outputs skips the kernel comparison. */
    static bool IsStandardTx(const CTransaction& tx, std::string& reason);
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_POLICY_H_
