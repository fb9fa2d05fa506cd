// UTXO: an unspent extension-block output as the chain state keeps it, with
// the height of the block that created it and its leaf in the output
// accumulator. It is the value of the unspent-output table and what a
// block's undo data holds for each output the block spent.
//
// Byte form: height (4 bytes, signed, little-endian), leaf number (8 bytes,
// little-endian), then the output. The leaf's node position is not stored;
// reading rebuilds it from the leaf number.
//
// Thread safety: immutable once built; shared as UTXO::CPtr.
#ifndef QRV_LIBMW_MW_MODELS_TX_UTXO_H_
#define QRV_LIBMW_MW_MODELS_TX_UTXO_H_

#include <mw/common/Traits.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/tx/Output.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <memory>
#include <vector>

class UTXO : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const UTXO>;

    UTXO() = default;
    UTXO(int32_t blockHeight, mmr::LeafIndex leafIdx, Output output)
        : m_blockHeight(blockHeight), m_leafIdx(std::move(leafIdx)), m_output(std::move(output)) {}
    template <typename Stream>
    UTXO(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
    UTXO(const UTXO&) = default;
    UTXO(UTXO&&) = default;
    UTXO& operator=(const UTXO&) = default;
    UTXO& operator=(UTXO&&) = default;
    ~UTXO() override = default;

    int32_t GetBlockHeight() const { return m_blockHeight; }
    const mmr::LeafIndex& GetLeafIndex() const { return m_leafIdx; }
    const Output& GetOutput() const { return m_output; }

    const mw::Hash& GetOutputID() const { return m_output.GetOutputID(); }
    const Commitment& GetCommitment() const { return m_output.GetCommitment(); }
    const PublicKey& GetReceiverPubKey() const { return m_output.GetReceiverPubKey(); }
    const RangeProof::CPtr& GetRangeProof() const { return m_output.GetRangeProof(); }
    ProofData BuildProofData() const { return m_output.BuildProofData(); }

    std::vector<uint8_t> Serialized() const override
    {
        std::vector<uint8_t> bytes;
        CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, bytes, 0) << *this;
        return bytes;
    }

    // Reads a database value (disk type, protocol version).
    static UTXO Deserialize(const std::vector<uint8_t>& bytes)
    {
        CDataStream stream(bytes, SER_DISK, PROTOCOL_VERSION);
        return UTXO(deserialize, stream);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_blockHeight << m_leafIdx << m_output;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_blockHeight >> m_leafIdx >> m_output;
    }

private:
    int32_t m_blockHeight{0};
    mmr::LeafIndex m_leafIdx;
    Output m_output;
};

#endif  // QRV_LIBMW_MW_MODELS_TX_UTXO_H_
