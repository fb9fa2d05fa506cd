// StealthAddress: the scan key (A) and spend key (B) to which extension-block
// outputs are paid. Byte form: 33 bytes of scan key, 33 of spend key.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_WALLET_STEALTHADDRESS_H_
#define QRV_LIBMW_MW_MODELS_WALLET_STEALTHADDRESS_H_

#include <mw/common/Traits.h>
#include <mw/models/crypto/PublicKey.h>
#include <serialize.h>

#include <cstdint>
#include <vector>

class StealthAddress : public Traits::ISerializable
{
public:
    StealthAddress() = default;
    StealthAddress(PublicKey scan, PublicKey spend) : m_scan(std::move(scan)), m_spend(std::move(spend)) {}
    StealthAddress(const StealthAddress&) = default;
    StealthAddress(StealthAddress&&) = default;
    StealthAddress& operator=(const StealthAddress&) = default;
    StealthAddress& operator=(StealthAddress&&) = default;
    ~StealthAddress() override = default;

    // An address of two fresh random keys.
    static StealthAddress Random();

    const PublicKey& A() const { return m_scan; }
    const PublicKey& B() const { return m_spend; }
    const PublicKey& GetScanPubKey() const { return m_scan; }
    const PublicKey& GetSpendPubKey() const { return m_spend; }

    bool operator==(const StealthAddress& rhs) const { return m_scan == rhs.m_scan && m_spend == rhs.m_spend; }
    bool operator!=(const StealthAddress& rhs) const { return !(*this == rhs); }
    // The scan keys decide; equal scan keys leave it to the spend keys.
    bool operator<(const StealthAddress& rhs) const
    {
        const int scan = m_scan.Compare(rhs.m_scan);
        return scan != 0 ? scan < 0 : m_spend < rhs.m_spend;
    }

    std::vector<uint8_t> Serialized() const override;
    static StealthAddress Deserialize(const std::vector<uint8_t>& bytes);

    SERIALIZE_METHODS(StealthAddress, obj) { READWRITE(obj.m_scan, obj.m_spend); }

private:
    PublicKey m_scan;
    PublicKey m_spend;
};

#endif  // QRV_LIBMW_MW_MODELS_WALLET_STEALTHADDRESS_H_
