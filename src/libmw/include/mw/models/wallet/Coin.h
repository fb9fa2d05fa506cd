// mw::Coin: the wallet's record of one extension-block output it knows.
//
// Written as version 2: version byte, address index (VARINT), spend key,
// blinding factor (each optional), amount (VARINT), output id (32), sender
// key, address, shared secret (each optional). An optional field is a
// presence byte (01 present, 00 absent) and the value; reading takes the
// value only for a presence byte of exactly 01. Versions 0 and 1 lack the
// trailing fields and are read unchanged; a version above 2 is refused.
//
// Secrets (keys, blinding factor, shared secret) are wiped when released.
//
// Thread safety: plain value; sharers guard it.
#ifndef QRV_LIBMW_MW_MODELS_WALLET_COIN_H_
#define QRV_LIBMW_MW_MODELS_WALLET_COIN_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>
#include <serialize.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <ios>
#include <vector>

namespace mw {

// Address indexes with a meaning of their own.
static constexpr uint32_t CHANGE_INDEX{0};
static constexpr uint32_t PEGIN_INDEX{1};
static constexpr uint32_t CUSTOM_KEY{0xFFFFFFFE};
static constexpr uint32_t UNKNOWN_INDEX{0xFFFFFFFF};

struct Coin : public Traits::ISerializable {
    static constexpr uint8_t LATEST_VERSION = 2;

    uint32_t address_index{UNKNOWN_INDEX};
    boost::optional<SecretKey> spend_key;
    boost::optional<BlindingFactor> blind;
    CAmount amount{0};
    mw::Hash output_id;
    boost::optional<SecretKey> sender_key;
    boost::optional<StealthAddress> address;
    boost::optional<SecretKey> shared_secret;

    ~Coin() override = default;

    bool IsChange() const { return address_index == CHANGE_INDEX; }
    bool IsMine() const { return address_index != UNKNOWN_INDEX; }
    // Received on the wallet's peg-in address.
    bool IsPegIn() const { return address_index == PEGIN_INDEX; }
    bool HasAddress() const { return address.has_value(); }
    bool HasSpendKey() const { return spend_key.has_value(); }
    bool HasSharedSecret() const { return shared_secret.has_value(); }

    void Reset()
    {
        address_index = UNKNOWN_INDEX;
        spend_key.reset();
        blind.reset();
        amount = 0;
        output_id = mw::Hash();
        sender_key.reset();
        address.reset();
        shared_secret.reset();
    }

    std::vector<uint8_t> Serialized() const override;
    static Coin Deserialize(const std::vector<uint8_t>& bytes);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << LATEST_VERSION << VARINT(address_index) << spend_key << blind
          << VARINT_MODE(amount, VarIntMode::NONNEGATIVE_SIGNED) << output_id << sender_key << address
          << shared_secret;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint8_t version;
        s >> version;
        if (version > LATEST_VERSION) throw std::ios_base::failure("Unsupported Coin version");
        // Fields an older version lacks, or whose presence byte is not 01,
        // must read as absent even when this record was filled before.
        spend_key.reset();
        blind.reset();
        sender_key.reset();
        address.reset();
        shared_secret.reset();
        s >> VARINT(address_index) >> spend_key >> blind >> VARINT_MODE(amount, VarIntMode::NONNEGATIVE_SIGNED) >>
            output_id;
        if (version >= 1) s >> sender_key >> address;
        if (version >= 2) s >> shared_secret;
    }
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_MODELS_WALLET_COIN_H_
