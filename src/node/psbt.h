// PSBT analysis: what a partially signed transaction still lacks (per input
// and as a whole: the next role, missing keys, signatures and scripts) and
// what it will cost (fee, and the virtual size and fee rate it will have
// once signed).
//
// Thread safety: works on its own copy of the PSBT; no shared state.
#ifndef QRV_NODE_PSBT_H_
#define QRV_NODE_PSBT_H_

#include <amount.h>
#include <policy/feerate.h>
#include <psbt.h>

#include <boost/optional.hpp>

#include <string>
#include <vector>

/** What one input holds and lacks. */
struct PSBTInputAnalysis {
    bool has_utxo = false;
    bool is_final = false;
    PSBTRole next = PSBTRole::CREATOR;

    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_sigs;
    uint160 missing_redeem_script;
    uint256 missing_witness_script;
};

/** The state of a whole PSBT. `next` is CREATOR only for an invalid one. */
struct PSBTAnalysis {
    boost::optional<size_t> estimated_vsize;
    boost::optional<CFeeRate> estimated_feerate;
    boost::optional<CAmount> fee;
    std::vector<PSBTInputAnalysis> inputs;
    PSBTRole next = PSBTRole::CREATOR;
    std::string error;

    void SetInvalid(std::string err_msg)
    {
        estimated_vsize = boost::none;
        estimated_feerate = boost::none;
        fee = boost::none;
        inputs.clear();
        next = PSBTRole::CREATOR;
        error = std::move(err_msg);
    }
};

/** REQUIRES: psbtx holds tx and one input map per transaction input (as
 *  every decoded PSBT does). Never throws for bad content. */
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx);

#endif  // QRV_NODE_PSBT_H_
