// A key store as the keychain sees the wallet's key manager: keys derived
// for an address index, and keys held without one (mw::CUSTOM_KEY). It
// counts its metadata lookups, so tests can tell a view-tag miss (no lookup)
// from a full rewind.
#ifndef QRV_TEST_MW_FAKE_KEYSTORE_H_
#define QRV_TEST_MW_FAKE_KEYSTORE_H_

#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <pubkey.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <map>

namespace mw_test {

class FakeKeyStore : public mw::IKeyStore
{
public:
    void AddIndexed(const StealthAddress& address, uint32_t index) { m_metadata[address.B().GetID()] = {index}; }
    void AddCustom(const SecretKey& key)
    {
        const CKeyID id = PublicKey::From(key).GetID();
        m_metadata[id] = {};
        m_keys.emplace(id, key);
    }

    boost::optional<mw::KeyMetadata> GetKeyMetadata(const StealthAddress& address) const override
    {
        ++lookups;
        const auto it = m_metadata.find(address.B().GetID());
        if (it == m_metadata.end()) return boost::none;
        return it->second;
    }
    bool GetSecretKey(const CKeyID& key_id, SecretKey& key) const override
    {
        const auto it = m_keys.find(key_id);
        if (it == m_keys.end()) return false;
        key = it->second;
        return true;
    }

    mutable int lookups{0};

private:
    std::map<CKeyID, mw::KeyMetadata> m_metadata;
    std::map<CKeyID, SecretKey> m_keys;
};

}  // namespace mw_test

#endif  // QRV_TEST_MW_FAKE_KEYSTORE_H_
