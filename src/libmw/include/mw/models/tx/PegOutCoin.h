// PegOutCoin: an amount leaving the extension block to a transparent output
// script. Byte form: VARINT amount, then the script as a CompactSize length
// and its bytes. A coin read from bytes never has an empty script.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_TX_PEGOUTCOIN_H_
#define QRV_LIBMW_MW_MODELS_TX_PEGOUTCOIN_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <script/script.h>
#include <serialize.h>

#include <ios>
#include <string>
#include <vector>

class PegOutCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegOutCoin() = default;
    PegOutCoin(CAmount amount, CScript scriptPubKey) : m_amount(amount), m_scriptPubKey(std::move(scriptPubKey)) {}
    ~PegOutCoin() override = default;

    CAmount GetAmount() const { return m_amount; }
    const CScript& GetScriptPubKey() const { return m_scriptPubKey; }

    // Smaller amount first; equal amounts order by script (shorter first,
    // then bytes).
    bool operator<(const PegOutCoin& rhs) const
    {
        if (m_amount != rhs.m_amount) return m_amount < rhs.m_amount;
        return m_scriptPubKey < rhs.m_scriptPubKey;
    }
    bool operator==(const PegOutCoin& rhs) const
    {
        return m_amount == rhs.m_amount && m_scriptPubKey == rhs.m_scriptPubKey;
    }
    bool operator!=(const PegOutCoin& rhs) const { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const override;
    std::string Format() const override;
    static PegOutCoin Deserialize(const std::vector<uint8_t>& bytes);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << VARINT_MODE(m_amount, VarIntMode::NONNEGATIVE_SIGNED) << m_scriptPubKey;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> VARINT_MODE(m_amount, VarIntMode::NONNEGATIVE_SIGNED) >> m_scriptPubKey;
        if (m_scriptPubKey.empty()) throw std::ios_base::failure("Pegout scriptPubKey must not be empty");
    }

private:
    CAmount m_amount{0};
    CScript m_scriptPubKey;
};

#endif  // QRV_LIBMW_MW_MODELS_TX_PEGOUTCOIN_H_
