/*
 * Draws 32-byte secret keys from the strong random source.
 */
#include <mw/models/crypto/SecretKey.h>

#include <random.h>

template <>
secret_key_t<32> secret_key_t<32>::Random()
{
    secret_key_t<32> key;
    GetStrongRandBytes(key.data(), static_cast<int>(key.size()));
    return key;
}
