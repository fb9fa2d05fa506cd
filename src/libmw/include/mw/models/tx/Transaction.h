// mw::Transaction: a body with its kernel offset and stealth offset. Shared
// immutable as mw::Transaction::CPtr; the hash (BLAKE3 of the byte form) is
// fixed when the transaction is built or read.
//
// Byte form: kernel offset (32), stealth offset (32), body. Reading refuses
// a transaction without kernels.
//
// Thread safety: immutable once built.
#ifndef QRV_LIBMW_MW_MODELS_TX_TRANSACTION_H_
#define QRV_LIBMW_MW_MODELS_TX_TRANSACTION_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/consensus/Weight.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/TxBody.h>
#include <serialize.h>

#include <ios>
#include <memory>
#include <string>
#include <vector>

namespace mw {

class Transaction : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Transaction>;

    // Both offsets zero, an empty body and a zero hash (not computed).
    Transaction() = default;
    Transaction(BlindingFactor kernel_offset, BlindingFactor stealth_offset, TxBody body);
    // Reads the byte form; refuses a transaction without kernels.
    template <typename Stream>
    Transaction(deserialize_type, Stream& s)
    {
        s >> m_kernelOffset >> m_stealthOffset >> m_body;
        m_hash = Hashed(*this);
        if (m_body.GetKernels().empty()) throw std::ios_base::failure("Transaction requires at least one kernel");
    }
    ~Transaction() override = default;

    // Sorts the lists into canonical order and builds the transaction. Checks
    // nothing else: duplicates and bad signatures are left to validation.
    static CPtr Create(BlindingFactor kernel_offset, BlindingFactor stealth_offset, std::vector<Input> inputs,
                       std::vector<Output> outputs, std::vector<Kernel> kernels);
    static CPtr Deserialize(const std::vector<uint8_t>& bytes);

    const BlindingFactor& GetKernelOffset() const { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const { return m_stealthOffset; }
    const TxBody& GetBody() const { return m_body; }
    const std::vector<Input>& GetInputs() const { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const { return m_body.GetKernels(); }

    CAmount GetTotalFee() const { return m_body.GetTotalFee(); }
    int32_t GetLockHeight() const { return m_body.GetLockHeight(); }
    std::vector<Commitment> GetKernelCommits() const { return m_body.GetKernelCommits(); }
    std::vector<Commitment> GetInputCommits() const { return m_body.GetInputCommits(); }
    std::vector<Commitment> GetOutputCommits() const { return m_body.GetOutputCommits(); }
    std::vector<PegInCoin> GetPegIns() const { return m_body.GetPegIns(); }
    CAmount GetPegInAmount() const { return m_body.GetPegInAmount(); }
    std::vector<PegOutCoin> GetPegOuts() const { return m_body.GetPegOuts(); }
    CAmount GetSupplyChange() const { return m_body.GetSupplyChange(); }
    uint64_t CalcWeight() const { return Weight::Calculate(m_body); }

    // ValidateStructure, then ValidateSumsAndProofs (ValidationException or
    // CryptoException on the first failure).
    void Validate() const;
    // The body's weight, canonical order and unique ids: no curve work.
    void ValidateStructure() const;
    // The checks that need curve work, cheapest first: kernel sums (the
    // balance) and stealth sums, which add points, then the body's
    // signatures and range proofs, which cost far more. Memory-pool
    // admission runs them last, after the fee.
    void ValidateSumsAndProofs() const;
    // Relay policy: inputs with no bit but the stealth key, kernels without
    // extra data or undefined bits, outputs with exactly the standard
    // message fields.
    bool IsStandard() const;

    const mw::Hash& GetHash() const override { return m_hash; }
    std::vector<uint8_t> Serialized() const override;
    // "Tx(<hash hex>)"
    std::string Format() const override { return "Tx(" + m_hash.ToHex() + ")"; }
    // A fuller text for the node's transaction text.
    std::string Print() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_kernelOffset << m_stealthOffset << m_body;
    }

private:
    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    TxBody m_body;
    mw::Hash m_hash;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_TX_TRANSACTION_H_
