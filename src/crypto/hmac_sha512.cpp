// HMAC-SHA512.

#include <crypto/hmac_sha512.h>

#include <support/cleanse.h>

#include <cstring>

// Hashes one padded key block into each hasher up front, so message bytes go only to the inner one
// and Finalize passes its digest through the outer.
CHMAC_SHA512::CHMAC_SHA512(const unsigned char* key, size_t keylen)
{
    unsigned char rkey[128];
    if (keylen <= sizeof(rkey)) {
        if (keylen) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        // A 129-byte key becomes its 64-byte digest followed by 64 zeros.
        CSHA512().Write(key, keylen).Finalize(rkey);
        std::memset(rkey + CSHA512::OUTPUT_SIZE, 0, sizeof(rkey) - CSHA512::OUTPUT_SIZE);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    // The block still holds key ^ 0x5c; this cancels that pad and leaves key ^ 0x36.
    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));

    memory_cleanse(rkey, sizeof(rkey));
}

CHMAC_SHA512::~CHMAC_SHA512()
{
    // The keyed midstates are as good as the key for forging MACs.
    memory_cleanse(this, sizeof(*this));
}

void CHMAC_SHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[64];
    inner.Finalize(temp);
    outer.Write(temp, sizeof(temp)).Finalize(hash);
    memory_cleanse(temp, sizeof(temp));
}
