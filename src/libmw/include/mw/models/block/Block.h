// mw::Block: an extension block, its header and its body. A block has no
// hash of its own: its identity is its header's hash.
//
// Byte form: the header form immediately followed by the body form. Nothing
// is checked on read (consensus checks are separate).
//
// Thread safety: immutable once built; shared as mw::Block::CPtr.
#ifndef QRV_LIBMW_MW_MODELS_BLOCK_BLOCK_H_
#define QRV_LIBMW_MW_MODELS_BLOCK_BLOCK_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/TxBody.h>
#include <serialize.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class IMMR;

namespace mw {

class Block : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Block>;

    // No header; only a target for readers.
    Block() = default;
    Block(Header::CPtr pHeader, TxBody body) : m_pHeader(std::move(pHeader)), m_body(std::move(body)) {}
    template <typename Stream>
    Block(deserialize_type, Stream& s)
    {
        s >> m_pHeader >> m_body;
    }
    ~Block() override = default;

    static CPtr Deserialize(const std::vector<uint8_t>& bytes);

    const Header::CPtr& GetHeader() const { return m_pHeader; }
    const TxBody& GetTxBody() const { return m_body; }
    const std::vector<Input>& GetInputs() const { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const { return m_body.GetKernels(); }

    // REQUIRES (these three and GetHash, Format): a header.
    int32_t GetHeight() const { return m_pHeader->GetHeight(); }
    const BlindingFactor& GetKernelOffset() const { return m_pHeader->GetKernelOffset(); }
    const BlindingFactor& GetStealthOffset() const { return m_pHeader->GetStealthOffset(); }

    CAmount GetTotalFee() const { return m_body.GetTotalFee(); }
    std::vector<PegInCoin> GetPegIns() const { return m_body.GetPegIns(); }
    CAmount GetPegInAmount() const { return m_body.GetPegInAmount(); }
    std::vector<PegOutCoin> GetPegOuts() const { return m_body.GetPegOuts(); }
    CAmount GetSupplyChange() const { return m_body.GetSupplyChange(); }

    // The context-free block checks: ValidateCommitments, then
    // ValidateSumsAndProofs. The kernel sums need the previous header, the
    // output count and root the outputs before the block: they are tested
    // where the chain state is at hand. REQUIRES (these three): a header.
    void Validate() const;
    // What needs no curve work: the header's kernel count, the body's
    // weight, canonical order and unique ids, and the header's kernel root
    // (hashes only). A body that is not the one its header commits to fails
    // here, before anything costly. Throws ValidationException
    // (MMR_MISMATCH, BLOCK_WEIGHT, NOT_SORTED, DUPLICATES; COUNT_MISMATCH
    // when the kernels make the header's root but not its count).
    void ValidateCommitments() const;
    // The costly checks: stealth sums with the block's own stealth offset
    // (point additions), then the body's signatures and range proofs.
    // Throws ValidationException (STEALTH_SUMS, INVALID_SIG, BULLETPROOF) or
    // CryptoException.
    void ValidateSumsAndProofs() const;

    // The body against the counts and roots its header commits to, by
    // hashing alone: each gives what does not match, or nullptr.
    // The kernels: "the kernel count", then "the kernel root".
    const char* KernelMismatch() const;
    // Whether the kernels make the header's kernel root, whatever count it
    // states.
    bool KernelRootMatches() const;
    // Whether the outputs, as the output MMR's leaves after the first
    // `first_leaf` of `below` (none without it), make the header's output
    // root, whatever count it states. REQUIRES: `below` has at least
    // `first_leaf` leaves, or `first_leaf` is 0.
    bool OutputRootMatches(const IMMR* below, uint64_t first_leaf) const;
    // The outputs, as the output MMR's leaves after its first `first_leaf`:
    // "the output count" when they do not make the header's; then, when
    // `below` holds those first leaves (it is only read) or there are none,
    // "the output root" when with them they do not make the header's.
    // `leaves`, when given, are the outputs' OutputLeafHashes(first_leaf).
    const char* OutputMismatch(const IMMR* below, uint64_t first_leaf,
                               const std::vector<mw::Hash>* leaves = nullptr) const;
    // The hashes of the outputs' byte forms as the MMR leaves from
    // `first_leaf` on.
    std::vector<mw::Hash> OutputLeafHashes(uint64_t first_leaf) const;

    const mw::Hash& GetHash() const override { return m_pHeader->GetHash(); }
    std::string Format() const override { return "Block(" + GetHash().ToHex() + ")"; }
    std::vector<uint8_t> Serialized() const override;

    // REQUIRES: a header (a default-constructed block has none).
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!m_pHeader) throw std::logic_error("Block::Serialize: block has no header");
        s << m_pHeader << m_body;
    }

private:
    Header::CPtr m_pHeader;
    TxBody m_body;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_BLOCK_BLOCK_H_
