// Fuzz target: DecryptKey, the check every stored encrypted key ("ckey" and
// descriptor key records) goes through when a wallet unlocks, on arbitrary
// master keys, public keys and ciphertexts. It must refuse or succeed, never
// crash; a success means a valid key whose public key is the given one, in
// the same compression, and whose encryption gives back the same bytes.
//
// Input: one mode byte, then the master key (32 bytes, or all that is left
// when the mode asks for another size), then the public key, then the rest.
// Mode bit 0: the public key is 33 raw bytes (else 65); bit 1: the public key
// is derived from 32 secret bytes instead (bit 0 then picks compression);
// bit 2: the rest is a plaintext to encrypt first under the master key and
// the public key's IV (so the success road is reached), else the ciphertext
// itself; bit 3: the master key is 31 bytes.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <key.h>
#include <pubkey.h>
#include <test/fuzz/fuzz_util.h>
#include <wallet/crypter.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    auto take = [&](size_t n) {
        n = std::min<size_t>(n, end - p);
        const uint8_t* from = p;
        p += n;
        return std::vector<unsigned char>(from, from + n);
    };

    const std::vector<unsigned char> master_bytes = take((mode & 8) ? 31 : 32);
    const CKeyingMaterial master(master_bytes.begin(), master_bytes.end());
    const bool compressed = mode & 1;
    CPubKey pubkey;
    if (mode & 2) {
        const std::vector<unsigned char> secret = take(32);
        CKey key;
        key.Set(secret.begin(), secret.end(), compressed);
        if (key.IsValid()) pubkey = key.GetPubKey();
    } else {
        const std::vector<unsigned char> raw = take(compressed ? 33 : 65);
        pubkey = CPubKey(raw.begin(), raw.end());
    }
    std::vector<unsigned char> cipher = take(end - p);
    if (mode & 4) {
        const CKeyingMaterial plain(cipher.begin(), cipher.end());
        if (!EncryptSecret(master, plain, PubKeyHash(pubkey), cipher)) {
            if (master.size() == WALLET_CRYPTO_KEY_SIZE) __builtin_trap();
            return 0;
        }
    }

    CKey key;
    if (!DecryptKey(master, cipher, pubkey, key)) return 0;

    if (master.size() != WALLET_CRYPTO_KEY_SIZE || cipher.size() != 48) __builtin_trap();
    if (!key.IsValid() || key.IsCompressed() != pubkey.IsCompressed() || key.GetPubKey() != pubkey) __builtin_trap();
    std::vector<unsigned char> again;
    const CKeyingMaterial secret(key.begin(), key.end());
    if (!EncryptSecret(master, secret, PubKeyHash(pubkey), again) || again != cipher) __builtin_trap();
    return 0;
}
