/*
 * Computes transaction ids, totals, weight and text forms. The converting constructors of
 * CTransaction copy or move the fields in and then cache two hashes: ComputeTxId() gives the id,
 * and ComputeWitnessHash() reuses it when there is no witness. The input and output lists join
 * transparent entries with extension-block ones, naming transparent outputs by the cached id.
 * Weight is derived from serialized sizes with and without witness data, plus separate charges for
 * peg-ins and peg-outs.
 */
#include <primitives/transaction.h>

#include <consensus/consensus.h>
#include <hash.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <version.h>

#include <cstring>
#include <stdexcept>

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %u)", hash.ToString().substr(0, 10), n);
}

CTxIn::CTxIn(COutPoint prevoutIn, CScript scriptSigIn, uint32_t nSequenceIn)
{
    prevout = prevoutIn;
    scriptSig = scriptSigIn;
    nSequence = nSequenceIn;
}

CTxIn::CTxIn(uint256 hashPrevTx, uint32_t nOut, CScript scriptSigIn, uint32_t nSequenceIn)
{
    prevout = COutPoint(hashPrevTx, nOut);
    scriptSig = scriptSigIn;
    nSequence = nSequenceIn;
}

std::string CTxIn::ToString() const
{
    std::string str;
    str += "CTxIn(";
    str += prevout.ToString();
    if (prevout.IsNull())
        str += strprintf(", coinbase %s", HexStr(scriptSig));
    else
        str += strprintf(", scriptSig=%s", HexStr(scriptSig).substr(0, 24));
    if (nSequence != SEQUENCE_FINAL)
        str += strprintf(", nSequence=%u", nSequence);
    str += ")";
    return str;
}

CTxOut::CTxOut(const CAmount& nValueIn, CScript scriptPubKeyIn)
{
    nValue = nValueIn;
    scriptPubKey = scriptPubKeyIn;
}

std::string CTxOut::ToString() const
{
    // The remainder is zero-padded to eight digits, so a value of 5 prints as 0.00000005.
    return strprintf("CTxOut(nValue=%d.%08d, scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                     HexStr(scriptPubKey).substr(0, 30));
}

CMutableTransaction::CMutableTransaction() : nVersion(CTransaction::CURRENT_VERSION), nLockTime(0) {}
CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      zode_tx(tx.zode_tx), m_hogEx(tx.m_hogEx)
{
}

namespace {
// The id of a transaction with extension-block data and no transparent
// inputs or outputs is its first kernel's hash; every other id is the double
// SHA-256 of the basic form.
template <typename TxType>
uint256 ComputeTxId(const TxType& tx)
{
    // Without inputs and outputs the basic form holds little beyond version and lock time, so it
    // could not tell such transactions apart.
    if (tx.IsZODEOnly()) {
        const auto& kernels = tx.zode_tx.m_transaction->GetKernels();
        if (!kernels.empty()) {
            // The same 32 bytes in the same order.
            const mw::Hash& kernel_id = kernels.front().GetKernelID();
            uint256 id;
            std::memcpy(id.begin(), kernel_id.data(), id.size());
            return id;
        }
    }
    // Witness data is left out, so changing a signature there does not change the id.
    return SerializeHash(tx, SER_GETHASH, SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
}
}  // namespace

uint256 CMutableTransaction::GetHash() const
{
    return ComputeTxId(*this);
}

uint256 CTransaction::ComputeHash() const
{
    return ComputeTxId(*this);
}

uint256 CTransaction::ComputeWitnessHash() const
{
    // `hash` must already be set here. For a ZODE-only transaction without witness this is the
    // kernel hash.
    if (!HasWitness()) {
        return hash;
    }
    return SerializeHash(*this, SER_GETHASH, SERIALIZE_NO_ZODE);
}

// A default transaction is a placeholder: its identifiers stay zero.
CTransaction::CTransaction()
    : vin(), vout(), nVersion(CTransaction::CURRENT_VERSION), nLockTime(0), zode_tx(), m_hogEx(false),
      hash{}, m_witness_hash{}
{
}
// Members are initialized in declaration order, and both hash functions read this object's own
// fields. `hash` therefore has to be declared after the fields, and `m_witness_hash` after `hash`.
CTransaction::CTransaction(const CMutableTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime), zode_tx(tx.zode_tx),
      m_hogEx(tx.m_hogEx), hash{ComputeHash()}, m_witness_hash{ComputeWitnessHash()}
{
}
CTransaction::CTransaction(CMutableTransaction&& tx)
    : vin(std::move(tx.vin)), vout(std::move(tx.vout)), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      zode_tx(std::move(tx.zode_tx)), m_hogEx(tx.m_hogEx), hash{ComputeHash()},
      m_witness_hash{ComputeWitnessHash()}
{
}

CAmount CTransaction::GetValueOut() const
{
    CAmount nValueOut = 0;
    // `nValueOut` never exceeds MAX_MONEY, so the room left is never negative. With 10 units of
    // room, an output of 11 throws before it is added.
    for (const auto& tx_out : vout) {
        // Both terms lie in the money range, whose sum can exceed the 64-bit
        // range: compare against the room left instead of adding first.
        if (!MoneyRange(tx_out.nValue) || tx_out.nValue > MAX_MONEY - nValueOut)
            throw std::runtime_error(std::string(__func__) + ": value out of range");
        nValueOut += tx_out.nValue;
    }
    assert(MoneyRange(nValueOut));
    return nValueOut;
}

unsigned int CTransaction::GetTotalSize() const
{
    // No exclusion flag is set, so witness and extension-block data count.
    return ::GetSerializeSize(*this, PROTOCOL_VERSION);
}

std::vector<CTxInput> CTransaction::GetInputs() const noexcept
{
    std::vector<CTxInput> inputs;
    for (const CTxIn& txin : vin) {
        inputs.push_back(txin);
    }
    for (const mw::Hash& spent_id : zode_tx.GetSpentIDs()) {
        inputs.push_back(spent_id);
    }
    return inputs;
}

std::vector<CTxOutput> CTransaction::GetOutputs() const noexcept
{
    std::vector<CTxOutput> outputs;
    AppendOutputs(outputs);
    return outputs;
}

// Appends without clearing, so a caller can gather the outputs of several transactions in one
// vector.
void CTransaction::AppendOutputs(std::vector<CTxOutput>& outputs) const noexcept
{
    for (size_t n = 0; n < vout.size(); n++) {
        outputs.push_back(CTxOutput{COutPoint(hash, n), vout[n]});
    }
    if (zode_tx.IsNull()) return;
    for (const mw::Hash& output_id : zode_tx.GetOutputIDs()) {
        outputs.push_back(output_id);
    }
}

CTxOutput CTransaction::GetOutput(const size_t index) const noexcept
{
    assert(index < vout.size());
    return CTxOutput{COutPoint(hash, index), vout[index]};
}

// The caller must pass an output of this transaction: a hash is wrapped without a lookup, and of
// an outpoint only `n` is checked.
CTxOutput CTransaction::GetOutput(const OutputIndex& idx) const noexcept
{
    if (std::holds_alternative<mw::Hash>(idx)) {
        return CTxOutput{std::get<mw::Hash>(idx)};
    }
    const COutPoint& outpoint = std::get<COutPoint>(idx);
    assert(outpoint.n < vout.size());
    return CTxOutput{idx, vout[outpoint.n]};
}

std::string CTransaction::ToString() const
{
    std::string str;
    str += strprintf("CTransaction(hash=%s, ver=%d, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                     GetHash().ToString().substr(0, 10),
                     nVersion,
                     vin.size(),
                     vout.size(),
                     nLockTime);
    for (const auto& tx_in : vin)
        str += "    " + tx_in.ToString() + "\n";
    for (const auto& tx_in : vin)
        str += "    " + tx_in.scriptWitness.ToString() + "\n";
    for (const auto& tx_out : vout)
        str += "    " + tx_out.ToString() + "\n";
    if (!zode_tx.IsNull())
        str += "    " + zode_tx.ToString() + "\n";
    return str;
}

int64_t GetTransactionWeight(const CTransaction& tx)
{
    int64_t pegout_weight = 0;
    for (const auto& pegout : tx.zode_tx.GetPegOuts()) {
        const CTxOut txout(pegout.GetAmount(), pegout.GetScriptPubKey());
        // Peg-outs are charged at the full scale factor, like transparent output bytes outside the
        // witness.
        pegout_weight += WITNESS_SCALE_FACTOR * ::GetSerializeSize(txout, PROTOCOL_VERSION);
    }
    // The transparent part is empty here, so peg-outs alone count, and the weight is 0 without
    // them.
    if (tx.IsZODEOnly()) {
        return pegout_weight;
    }

    // Each peg-in weighs as a transparent input with an empty script would.
    const int64_t pegin_weight = int64_t(tx.zode_tx.GetPegIns().size()) * WITNESS_SCALE_FACTOR * 41;

    // Non-witness bytes count in both sizes and witness bytes in the second only. With a factor of
    // 4, 200 bytes without witness and 300 with it give 200 * 3 + 300 = 900, and two peg-ins add 2
    // * 4 * 41 = 328.
    return ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE) *
               (WITNESS_SCALE_FACTOR - 1) +
           ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_NO_ZODE) + pegout_weight + pegin_weight;
}
