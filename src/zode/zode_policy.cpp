#include <zode/zode_policy.h>

#include <mw/models/crypto/Hash.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <set>

namespace ZODE {

bool Policy::IsStandardTx(const CTransaction& tx, std::string& reason)
{
    if (!tx.IsZODEOnly()) {
        // Each kernel must be paid for by a peg-in output and each peg-in
        // output must name a kernel; a repeated id counts once.
        std::set<mw::Hash> pegin_kernels;
        for (const CTxOut& txout : tx.vout) {
            mw::Hash kernel_id;
            if (txout.scriptPubKey.IsZODEPegin(&kernel_id)) pegin_kernels.insert(kernel_id);
        }
        if (pegin_kernels != tx.zode_tx.GetKernelIDs()) {
            reason = "kernel-mismatch";
            return false;
        }
    }

    if (tx.HasZODETx() && !tx.zode_tx.m_transaction->IsStandard()) {
        reason = "non-standard-zode-tx";
        return false;
    }
    return true;
}

}  // namespace ZODE
