// mw::BlockUndo: what taking one extension block back off the chain state
// needs: the coin view's header before the block (may be null), the records
// of the outputs the block spent (in input order) and the ids of the
// outputs it created (in output order).
//
// Byte form: presence byte (01 and the header, or 00), CompactSize count and
// the UTXO records, CompactSize count and the 32-byte ids. Only a presence
// byte of exactly 01 reads a header.
//
// Thread safety: immutable once built; shared as mw::BlockUndo::CPtr.
#ifndef QRV_LIBMW_MW_MODELS_BLOCK_BLOCKUNDO_H_
#define QRV_LIBMW_MW_MODELS_BLOCK_BLOCKUNDO_H_

#include <mw/common/Traits.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/UTXO.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mw {

class BlockUndo : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const BlockUndo>;

    BlockUndo() = default;
    BlockUndo(Header::CPtr pPrevHeader, std::vector<UTXO>&& coinsSpent, std::vector<mw::Hash>&& coinsAdded)
        : m_pPrevHeader(std::move(pPrevHeader)), m_coinsSpent(std::move(coinsSpent)), m_coinsAdded(std::move(coinsAdded)) {}
    template <typename Stream>
    BlockUndo(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
    BlockUndo(const BlockUndo&) = default;
    BlockUndo(BlockUndo&&) = default;
    BlockUndo& operator=(const BlockUndo&) = default;
    BlockUndo& operator=(BlockUndo&&) = default;
    ~BlockUndo() override = default;

    const Header::CPtr& GetPreviousHeader() const { return m_pPrevHeader; }
    const std::vector<UTXO>& GetCoinsSpent() const { return m_coinsSpent; }
    const std::vector<mw::Hash>& GetCoinsAdded() const { return m_coinsAdded; }

    std::vector<uint8_t> Serialized() const override
    {
        std::vector<uint8_t> bytes;
        CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, bytes, 0) << *this;
        return bytes;
    }

    static BlockUndo Deserialize(const std::vector<uint8_t>& bytes)
    {
        CDataStream stream(bytes, SER_NETWORK, PROTOCOL_VERSION);
        return BlockUndo(deserialize, stream);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << WrapOptionalPtr(m_pPrevHeader) << m_coinsSpent << m_coinsAdded;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_pPrevHeader.reset();
        s >> WrapOptionalPtr(m_pPrevHeader) >> m_coinsSpent >> m_coinsAdded;
    }

private:
    Header::CPtr m_pPrevHeader;
    std::vector<UTXO> m_coinsSpent;
    std::vector<mw::Hash> m_coinsAdded;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_BLOCK_BLOCKUNDO_H_
