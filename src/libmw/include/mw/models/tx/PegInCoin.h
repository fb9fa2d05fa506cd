// PegInCoin: an amount entering the extension block, named by the id of the
// kernel that carries it. Byte form: VARINT amount, 32-byte kernel id.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_TX_PEGINCOIN_H_
#define QRV_LIBMW_MW_MODELS_TX_PEGINCOIN_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/models/crypto/Hash.h>
#include <serialize.h>

#include <string>
#include <vector>

class PegInCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegInCoin() = default;
    PegInCoin(CAmount amount, mw::Hash kernel_id) : m_amount(amount), m_kernelID(std::move(kernel_id)) {}
    ~PegInCoin() override = default;

    CAmount GetAmount() const { return m_amount; }
    const mw::Hash& GetKernelID() const { return m_kernelID; }

    bool operator==(const PegInCoin& rhs) const { return m_amount == rhs.m_amount && m_kernelID == rhs.m_kernelID; }
    bool operator!=(const PegInCoin& rhs) const { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const override;
    std::string Format() const override;
    static PegInCoin Deserialize(const std::vector<uint8_t>& bytes);

    SERIALIZE_METHODS(PegInCoin, obj)
    {
        READWRITE(VARINT_MODE(obj.m_amount, VarIntMode::NONNEGATIVE_SIGNED), obj.m_kernelID);
    }

private:
    CAmount m_amount{0};
    mw::Hash m_kernelID;
};

#endif  // QRV_LIBMW_MW_MODELS_TX_PEGINCOIN_H_
