// Kernel: the signed, public part of an extension-block transaction.
//
// Byte form: features (1); then, each only when its field holds a value:
// fee (VARINT), peg-in amount (VARINT), peg-outs (CompactSize count and
// coins), lock height (VARINT), stealth excess (33), extra data (CompactSize
// length and bytes); then excess (33) and signature (64). Writing tests the
// fields, reading tests the feature bits. Bits 0x40 and 0x80 select nothing
// and are kept.
//
// Reading refuses a peg-out bit with an empty peg-out list and an
// extra-data bit with empty extra data: such a kernel would hold a bit
// without its field and write back other bytes than it was read from (and
// hash over those), so a peer could make the node store and relay bytes
// other than the ones it received.
//
// Amounts come from peers: the sums over them (peg-out total, supply change)
// are range-checked and throw a ValidationException (BLOCK_SUMS) rather
// than overflow.
//
// The excess is blind*G. With a stealth excess E the signing key is
// blind*h + stealth_blind, h being the BLAKE3 of the excess point and E,
// so the signature covers both.
//
// The hash (the kernel id) is the BLAKE3 of the byte form, computed once
// when the kernel is built or read.
//
// Thread safety: immutable value.
#ifndef QRV_LIBMW_MW_MODELS_TX_KERNEL_H_
#define QRV_LIBMW_MW_MODELS_TX_KERNEL_H_

#include <amount.h>
#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/tx/PegOutCoin.h>
#include <serialize.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <ios>
#include <vector>

class Kernel : public Traits::ICommitted, public Traits::IHashable, public Traits::ISerializable
{
public:
    enum FeatureBit : uint8_t {
        FEE_FEATURE_BIT = 0x01,
        PEGIN_FEATURE_BIT = 0x02,
        PEGOUT_FEATURE_BIT = 0x04,
        HEIGHT_LOCK_FEATURE_BIT = 0x08,
        STEALTH_EXCESS_FEATURE_BIT = 0x10,
        EXTRA_DATA_FEATURE_BIT = 0x20,
        ALL_FEATURE_BITS = 0x3F,
    };

    Kernel() = default;
    // Stores the values unchanged (features are not compared with the
    // fields) and computes the hash.
    Kernel(uint8_t features, boost::optional<CAmount> fee, boost::optional<CAmount> pegin,
           std::vector<PegOutCoin> pegouts, boost::optional<int32_t> lockHeight,
           boost::optional<PublicKey> stealthExcess, std::vector<uint8_t> extraData, Commitment excess,
           Signature signature);
    Kernel(const Kernel&) = default;
    Kernel(Kernel&&) = default;
    Kernel& operator=(const Kernel&) = default;
    Kernel& operator=(Kernel&&) = default;
    ~Kernel() override = default;

    // A signed kernel with the features of the fields given (never extra
    // data). Raises CryptoException when blind or stealth_blind is not a
    // valid secret key.
    static Kernel Create(const BlindingFactor& blind, const boost::optional<SecretKey>& stealth_blind,
                         const boost::optional<CAmount>& fee, const boost::optional<CAmount>& pegin_amount,
                         const std::vector<PegOutCoin>& pegouts, const boost::optional<int32_t>& lock_height);
    static Kernel Deserialize(const std::vector<uint8_t>& bytes);

    // The message a kernel with these fields signs: the byte form with the
    // excess moved to second place and without the signature. Tests the
    // fields, not `features`.
    static mw::Hash GetSignatureMessage(uint8_t features, const Commitment& excess_commitment,
                                        const boost::optional<PublicKey>& stealth_commitment,
                                        const boost::optional<CAmount>& fee,
                                        const boost::optional<CAmount>& pegin_amount,
                                        const std::vector<PegOutCoin>& pegouts,
                                        const boost::optional<int32_t>& lock_height,
                                        const std::vector<uint8_t>& extra_data);

    const mw::Hash& GetHash() const override { return m_hash; }
    const mw::Hash& GetKernelID() const { return m_hash; }
    const Commitment& GetCommitment() const override { return m_excess; }
    const Commitment& GetExcess() const { return m_excess; }
    uint8_t GetFeatures() const { return m_features; }
    CAmount GetFee() const { return m_fee.value_or(0); }
    CAmount GetPegIn() const { return m_pegin.value_or(0); }
    int32_t GetLockHeight() const { return m_lockHeight.value_or(0); }
    bool HasPegIn() const { return m_pegin.has_value(); }
    bool HasPegOut() const { return !m_pegouts.empty(); }
    bool HasStealthExcess() const { return m_stealthExcess.has_value(); }
    // REQUIRES: HasStealthExcess().
    const PublicKey& GetStealthExcess() const { return m_stealthExcess.value(); }
    const std::vector<PegOutCoin>& GetPegOuts() const { return m_pegouts; }
    const std::vector<uint8_t>& GetExtraData() const { return m_extraData; }
    const Signature& GetSignature() const { return m_signature; }

    // Sum of the peg-out amounts; throws ValidationException (BLOCK_SUMS)
    // when an amount or the sum leaves 0..MAX_MONEY.
    CAmount GetPegOutAmount() const;
    // Peg-in minus fee minus peg-outs; throws ValidationException
    // (BLOCK_SUMS) when an amount leaves 0..MAX_MONEY or the result leaves
    // -MAX_MONEY..MAX_MONEY.
    CAmount GetSupplyChange() const;

    // The message, key and signature that verify this kernel. Parses the
    // excess (and stealth excess): bytes that are not a point raise
    // CryptoException.
    SignedMessage BuildSignedMsg() const;

    // Neither the extra-data bit nor an undefined bit is set.
    bool IsStandard() const { return m_features <= 0x1F; }

    bool operator<(const Kernel& rhs) const { return m_hash < rhs.m_hash; }
    bool operator==(const Kernel& rhs) const { return m_hash == rhs.m_hash; }
    bool operator!=(const Kernel& rhs) const { return m_hash != rhs.m_hash; }

    std::vector<uint8_t> Serialized() const override;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_features;
        if (m_fee) s << VARINT_MODE(*m_fee, VarIntMode::NONNEGATIVE_SIGNED);
        if (m_pegin) s << VARINT_MODE(*m_pegin, VarIntMode::NONNEGATIVE_SIGNED);
        if (!m_pegouts.empty()) s << m_pegouts;
        if (m_lockHeight) s << VARINT_MODE(*m_lockHeight, VarIntMode::NONNEGATIVE_SIGNED);
        if (m_stealthExcess) s << *m_stealthExcess;
        if (!m_extraData.empty()) s << m_extraData;
        s << m_excess << m_signature;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_features;
        m_fee.reset();
        m_pegin.reset();
        m_pegouts.clear();
        m_lockHeight.reset();
        m_stealthExcess.reset();
        m_extraData.clear();
        if (m_features & FEE_FEATURE_BIT) {
            CAmount fee;
            s >> VARINT_MODE(fee, VarIntMode::NONNEGATIVE_SIGNED);
            m_fee = fee;
        }
        if (m_features & PEGIN_FEATURE_BIT) {
            CAmount pegin;
            s >> VARINT_MODE(pegin, VarIntMode::NONNEGATIVE_SIGNED);
            m_pegin = pegin;
        }
        if (m_features & PEGOUT_FEATURE_BIT) {
            s >> m_pegouts;
            if (m_pegouts.empty()) throw std::ios_base::failure("Kernel peg-out feature set without peg-outs");
        }
        if (m_features & HEIGHT_LOCK_FEATURE_BIT) {
            int32_t lock_height;
            s >> VARINT_MODE(lock_height, VarIntMode::NONNEGATIVE_SIGNED);
            m_lockHeight = lock_height;
        }
        if (m_features & STEALTH_EXCESS_FEATURE_BIT) {
            PublicKey stealth_excess;
            s >> stealth_excess;
            m_stealthExcess = std::move(stealth_excess);
        }
        if (m_features & EXTRA_DATA_FEATURE_BIT) {
            s >> m_extraData;
            if (m_extraData.empty()) throw std::ios_base::failure("Kernel extra-data feature set without extra data");
        }
        s >> m_excess >> m_signature;
        m_hash = Hashed(*this);
    }

private:
    uint8_t m_features{0};
    boost::optional<CAmount> m_fee;
    boost::optional<CAmount> m_pegin;
    std::vector<PegOutCoin> m_pegouts;
    boost::optional<int32_t> m_lockHeight;
    boost::optional<PublicKey> m_stealthExcess;
    std::vector<uint8_t> m_extraData;
    Commitment m_excess;
    Signature m_signature;
    mw::Hash m_hash;
};

// Canonical order of kernels in a body: descending by supply change, then
// ascending by kernel id. May throw as GetSupplyChange does.
struct KernelSortFn {
    bool operator()(const Kernel& a, const Kernel& b) const
    {
        const CAmount a_change = a.GetSupplyChange();
        const CAmount b_change = b.GetSupplyChange();
        if (a_change != b_change) return a_change > b_change;
        return a.GetHash() < b.GetHash();
    }
};
static constexpr KernelSortFn KernelSort{};

#endif  // QRV_LIBMW_MW_MODELS_TX_KERNEL_H_
