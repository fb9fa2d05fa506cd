#include <mw/crypto/Hasher.h>

mw::Hash Hashed(const std::vector<uint8_t>& bytes)
{
    Hasher hasher;
    hasher.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hasher.hash();
}

mw::Hash Hashed(const Traits::ISerializable& serializable)
{
    std::vector<uint8_t> bytes = serializable.Serialized();
    mw::Hash hash = Hashed(bytes);
    // The object may be a secret (tagged key derivations hash keys).
    memory_cleanse(bytes.data(), bytes.size());
    return hash;
}
