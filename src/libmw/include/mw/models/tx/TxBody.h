// TxBody: the inputs, outputs and kernels of an extension-block transaction
// or block, in the order given (a body read from bytes keeps the wire
// order). Byte form: the three lists, each a CompactSize count followed by
// the elements.
//
// Canonical order (applied by mw::Transaction::Create): inputs by spent
// output id, outputs by output id, kernels by supply change descending and
// then by kernel id.
//
// Amount sums are range-checked: they throw ValidationException
// (BLOCK_SUMS) rather than overflow on amounts a peer chose.
//
// Thread safety: plain value; immutable inside a shared transaction.
#ifndef QRV_LIBMW_MW_MODELS_TX_TXBODY_H_
#define QRV_LIBMW_MW_MODELS_TX_TXBODY_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <serialize.h>

#include <cstdint>
#include <vector>

class TxBody : public Traits::ISerializable
{
public:
    TxBody() = default;
    TxBody(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels)
        : m_inputs(std::move(inputs)), m_outputs(std::move(outputs)), m_kernels(std::move(kernels)) {}
    TxBody(const TxBody&) = default;
    TxBody(TxBody&&) = default;
    TxBody& operator=(const TxBody&) = default;
    TxBody& operator=(TxBody&&) = default;
    ~TxBody() override = default;

    static TxBody Deserialize(const std::vector<uint8_t>& bytes);

    const std::vector<Input>& GetInputs() const { return m_inputs; }
    const std::vector<Output>& GetOutputs() const { return m_outputs; }
    const std::vector<Kernel>& GetKernels() const { return m_kernels; }

    std::vector<Commitment> GetKernelCommits() const;
    std::vector<Commitment> GetInputCommits() const;
    std::vector<Commitment> GetOutputCommits() const;
    std::vector<mw::Hash> GetKernelIDs() const;
    std::vector<mw::Hash> GetSpentIDs() const;
    std::vector<mw::Hash> GetOutputIDs() const;
    std::vector<PublicKey> GetStealthExcesses() const;
    std::vector<PegInCoin> GetPegIns() const;
    std::vector<PegOutCoin> GetPegOuts() const;

    // Sum of the peg-in amounts, 0..MAX_MONEY (else ValidationException).
    CAmount GetPegInAmount() const;
    // Sum of the fees, 0..MAX_MONEY (else ValidationException).
    CAmount GetTotalFee() const;
    // Sum of the kernels' supply changes: the total peg-in less the total
    // fee and peg-out, each in 0..MAX_MONEY, the result in
    // -MAX_MONEY..MAX_MONEY (else ValidationException).
    CAmount GetSupplyChange() const;
    // Largest kernel lock height, starting from 0.
    int32_t GetLockHeight() const;

    // What of the kernels' amounts leaves its range, or nullptr: a kernel's
    // fee, peg-in or peg-out outside 0..MAX_MONEY, the body's total fee,
    // peg-in or peg-out outside 0..MAX_MONEY, or a kernel's or the body's
    // supply change outside -MAX_MONEY..MAX_MONEY. No body that can be
    // connected does: every sum is bounded by the coins in existence. Once
    // this gives nullptr, no sum of the body or of its kernels throws.
    // Integer work only, one pass over the kernels.
    const char* AmountOutOfRange() const;

    // The context-free body checks, cheapest first: ValidateStructure, then
    // VerifyProofs. Throws on the first failure as those two do.
    void Validate() const;
    // The body checks that need no curve operation: weight, canonical order,
    // unique ids. Throws ValidationException (BLOCK_WEIGHT, NOT_SORTED,
    // DUPLICATES).
    void ValidateStructure() const;
    // The costly body checks: all signatures in one batch, then all range
    // proofs in another. Throws ValidationException (INVALID_SIG,
    // BULLETPROOF), or CryptoException when body bytes are not valid points.
    void VerifyProofs() const;

    std::vector<uint8_t> Serialized() const override;

    SERIALIZE_METHODS(TxBody, obj) { READWRITE(obj.m_inputs, obj.m_outputs, obj.m_kernels); }

private:
    std::vector<Input> m_inputs;
    std::vector<Output> m_outputs;
    std::vector<Kernel> m_kernels;
};

#endif  // QRV_LIBMW_MW_MODELS_TX_TXBODY_H_
