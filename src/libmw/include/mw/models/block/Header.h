// mw::Header: commits to the extension block's state after one block.
//
// Byte form: height (VARINT), output root, kernel root, leaf-set root,
// kernel offset, stealth offset (32 bytes each), number of outputs ever
// added (VARINT), number of kernels in this block (VARINT). The hash is the
// BLAKE3 of the byte form, fixed when the header is built or read.
//
// Thread safety: immutable once built; shared as mw::Header::CPtr.
#ifndef QRV_LIBMW_MW_MODELS_BLOCK_HEADER_H_
#define QRV_LIBMW_MW_MODELS_BLOCK_HEADER_H_

#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <serialize.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mw {

class Header : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Header>;

    Header() = default;
    Header(int32_t height, mw::Hash outputRoot, mw::Hash kernelRoot, mw::Hash leafsetRoot,
           BlindingFactor kernelOffset, BlindingFactor stealthOffset, uint64_t outputMMRSize,
           uint64_t kernelMMRSize);
    template <typename Stream>
    Header(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
    ~Header() override = default;

    static CPtr Deserialize(const std::vector<uint8_t>& bytes);

    int32_t GetHeight() const { return m_height; }
    const mw::Hash& GetOutputRoot() const { return m_outputRoot; }
    const mw::Hash& GetKernelRoot() const { return m_kernelRoot; }
    const mw::Hash& GetLeafsetRoot() const { return m_leafsetRoot; }
    const BlindingFactor& GetKernelOffset() const { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const { return m_stealthOffset; }
    uint64_t GetNumTXOs() const { return m_outputMMRSize; }
    uint64_t GetNumKernels() const { return m_kernelMMRSize; }

    bool operator==(const Header& rhs) const { return m_hash == rhs.m_hash; }
    bool operator!=(const Header& rhs) const { return m_hash != rhs.m_hash; }

    std::string Format() const override { return m_hash.ToHex(); }
    const mw::Hash& GetHash() const override { return m_hash; }
    std::vector<uint8_t> Serialized() const override;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << VARINT_MODE(m_height, VarIntMode::NONNEGATIVE_SIGNED) << m_outputRoot << m_kernelRoot
          << m_leafsetRoot << m_kernelOffset << m_stealthOffset << VARINT(m_outputMMRSize) << VARINT(m_kernelMMRSize);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> VARINT_MODE(m_height, VarIntMode::NONNEGATIVE_SIGNED) >> m_outputRoot >> m_kernelRoot >>
            m_leafsetRoot >> m_kernelOffset >> m_stealthOffset >> VARINT(m_outputMMRSize) >> VARINT(m_kernelMMRSize);
        m_hash = Hashed(*this);
    }

private:
    int32_t m_height{0};
    mw::Hash m_outputRoot;
    mw::Hash m_kernelRoot;
    mw::Hash m_leafsetRoot;
    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    uint64_t m_outputMMRSize{0};
    uint64_t m_kernelMMRSize{0};
    mw::Hash m_hash;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_BLOCK_HEADER_H_
