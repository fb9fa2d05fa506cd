// Signet block solutions: a block of a network whose parameters set
// `signet_blocks` must carry, in its coinbase's witness commitment output, a
// solution to the network's challenge script. The check builds two virtual
// transactions, one whose output holds the challenge and whose input commits
// to the block, and one that spends it with the solution.
//
// None of the built-in networks sets `signet_blocks`, so the check is in
// place but never runs on them.
//
// Thread safety: no shared state; any thread may call.
#ifndef QRV_SIGNET_H_
#define QRV_SIGNET_H_

#include <consensus/params.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <optional>

/** True when the block is the genesis block, or when its solution satisfies
 *  the network's challenge. Logs the reason of a failure under the
 *  "validation" debug category. */
bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& consensusParams);

/** The two virtual transactions of a block's signet check. */
class SignetTxs
{
    template <class T1, class T2>
    SignetTxs(const T1& to_spend, const T2& to_sign) : m_to_spend{to_spend}, m_to_sign{to_sign}
    {
    }

public:
    /** None when the block has no transactions, no witness commitment output,
     *  or a solution section that does not parse or has bytes left over. */
    static std::optional<SignetTxs> Create(const CBlock& block, const CScript& challenge);

    const CTransaction m_to_spend;
    const CTransaction m_to_sign;
};

#endif  // QRV_SIGNET_H_
