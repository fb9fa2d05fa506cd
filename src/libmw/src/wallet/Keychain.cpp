#include <mw/wallet/Keychain.h>

#include <mw/crypto/Hasher.h>
#include <mw/crypto/Keys.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/tx/OutputMask.h>

namespace mw {

namespace {

// H_OUT_KEY(s): the factor between an address's spend key and the receiver
// key of an output with shared secret s.
SecretKey OutKeyFactor(const SecretKey& shared_secret) { return SecretKey(Hashed(EHashTag::OUT_KEY, shared_secret)); }

}  // namespace

Keychain::Keychain(const IKeyStore& spk_man, SecretKey scan_secret, SecretKey spend_secret)
    : m_spk_man(spk_man), m_scanSecret(std::move(scan_secret)), m_spendSecret(std::move(spend_secret))
{
}

SecretKey Keychain::GetSpendKey(uint32_t index) const
{
    const SecretKey h(Hasher(EHashTag::ADDRESS).Append(index).Append(m_scanSecret).hash());
    return SecretKeys::From(m_spendSecret).Add(h).Total();
}

void Keychain::Lock()
{
    m_spendSecret = SecretKey();
    LOCK(m_addresses_mutex);
    m_addresses.clear();
}

void Keychain::Unlock(const SecretKey& spend_secret)
{
    m_spendSecret = spend_secret;
    LOCK(m_addresses_mutex);
    m_addresses.clear();
}

StealthAddress Keychain::GetStealthAddress(uint32_t index) const
{
    {
        LOCK(m_addresses_mutex);
        const auto it = m_addresses.find(index);
        if (it != m_addresses.end()) return it->second;
    }
    // Derived outside the lock: a second thread deriving the same index
    // meanwhile makes the same address.
    PublicKey spend_pubkey = PublicKey::From(GetSpendKey(index));
    PublicKey scan_pubkey = spend_pubkey.Mul(m_scanSecret);
    StealthAddress address(std::move(scan_pubkey), std::move(spend_pubkey));
    LOCK(m_addresses_mutex);
    m_addresses.emplace(index, address);
    return address;
}

boost::optional<SecretKey> Keychain::CalculateOutputKey(const Coin& coin) const
{
    if (coin.spend_key) return coin.spend_key;
    if (!HasSpendSecret()) return boost::none;
    if (!coin.shared_secret || coin.address_index == UNKNOWN_INDEX) return boost::none;

    SecretKey base_key;
    if (coin.address_index == CUSTOM_KEY) {
        if (!coin.address) return boost::none;
        if (!m_spk_man.GetSecretKey(coin.address->B().GetID(), base_key)) return boost::none;
    } else {
        base_key = GetSpendKey(coin.address_index);
    }
    // The base key must be the secret of the address the coin was paid to,
    // whose spend key B gave the output's receiver key Ko = B*H_OUT_KEY(s).
    // After a new seed an address index leads to another key, and a key
    // made from it would be stored but spend nothing: give none instead.
    // (Every coin the keychain recognises carries its address.)
    if (coin.address && PublicKey::From(base_key) != coin.address->B()) return boost::none;
    return SecretKeys::From(base_key).Mul(OutKeyFactor(*coin.shared_secret)).Total();
}

bool Keychain::RewindOutput(const Output& output, Coin& coin) const
{
    if (!output.HasStandardFields()) return false;

    // Everything tested here comes from the output, which anyone may have
    // built: its keys need not be points, and the chain does not check Ke. A
    // refused point operation only shows that the output is not ours.
    boost::optional<Coin> found;
    try {
        const PublicKey shared_point = output.Ke().Mul(m_scanSecret);
        // One multiplication and one hash turn away nearly every foreign
        // output before the division, the key-store lookup and the mask.
        if (Hasher(EHashTag::TAG).Append(shared_point).hash()[0] != output.GetViewTag()) return false;

        SecretKey shared_secret(Hasher(EHashTag::DERIVE).Append(shared_point).hash());
        PublicKey spend_pubkey = output.Ko().Div(OutKeyFactor(shared_secret));
        PublicKey scan_pubkey = spend_pubkey.Mul(m_scanSecret);
        StealthAddress address(std::move(scan_pubkey), std::move(spend_pubkey));

        const boost::optional<KeyMetadata> metadata = m_spk_man.GetKeyMetadata(address);
        if (!metadata) return false;

        const OutputMask mask = OutputMask::FromShared(shared_secret);
        const uint64_t value = mask.MaskValue(output.GetMaskedValue());
        const BigInt<16> nonce = mask.MaskNonce(output.GetMaskedNonce());
        if (mask.SwitchCommit(value) != output.GetCommitment()) return false;

        const SecretKey send_key(
            Hasher(EHashTag::SEND_KEY).Append(address.A()).Append(address.B()).Append(value).Append(nonce).hash());
        if (address.B().Mul(send_key) != output.Ke()) return false;

        // Filled in a copy: the caller's record changes only once all is known.
        found = coin;
        found->address_index = metadata->zode_index.value_or(CUSTOM_KEY);
        found->blind = mask.GetRawBlind();
        found->amount = static_cast<CAmount>(value);
        found->output_id = output.GetOutputID();
        found->address = std::move(address);
        found->shared_secret = std::move(shared_secret);
    } catch (const CryptoException&) {
        return false;
    }

    // The output is ours; a failure to make its key from our own secrets is
    // not a finding about the output, so it reaches the caller, and the
    // caller's record stays as it was.
    found->spend_key = CalculateOutputKey(*found);
    coin = std::move(*found);
    return true;
}

}  // namespace mw
