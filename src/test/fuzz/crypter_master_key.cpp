// Fuzz target: the stored master key ("mkey" record value) from arbitrary
// bytes, then the passphrase road a wallet takes with it: derive a key from
// a passphrase under the record's salt, method and rounds, and decrypt the
// record's encrypted key. Malformed records must be refused by an exception
// from the decoder, never a crash; a decoded record writes back the same
// bytes it was read from; a derivation is refused exactly for a bad salt,
// zero rounds or an unknown method.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <span.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <wallet/crypter.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataStream in(std::vector<unsigned char>(data, data + size), SER_DISK, 0);
    CMasterKey mk;
    try {
        in >> mk;
    } catch (const std::ios_base::failure&) {
        return 0;
    }

    // What was read writes back as the same bytes.
    CDataStream out(SER_DISK, 0);
    out << mk;
    const Span<const unsigned char> written{reinterpret_cast<const unsigned char*>(out.data()), out.size()};
    if (size - in.size() != written.size() || !std::equal(written.begin(), written.end(), data)) __builtin_trap();

    // The record's iteration count can be anything up to 2^32 - 1; a few
    // rounds exercise the same code.
    const unsigned int rounds = std::min(mk.nDeriveIterations, 3u);
    const SecureString passphrase(reinterpret_cast<const char*>(data), std::min<size_t>(size, 16));
    CCrypter crypter;
    const bool derived = crypter.SetKeyFromPassphrase(passphrase, mk.vchSalt, rounds, mk.nDerivationMethod);
    const bool may_derive = rounds != 0 && mk.vchSalt.size() == WALLET_CRYPTO_SALT_SIZE && mk.nDerivationMethod == 0;
    if (derived != may_derive) __builtin_trap();
    if (!derived) return 0;

    CKeyingMaterial master;
    if (!crypter.Decrypt(mk.vchCryptedKey, master)) return 0;
    // A successful decryption undoes an encryption with the same key.
    if (master.size() > mk.vchCryptedKey.size() || mk.vchCryptedKey.size() % 16 != 0) __builtin_trap();
    std::vector<unsigned char> again;
    if (!crypter.Encrypt(master, again) || again != mk.vchCryptedKey) __builtin_trap();
    return 0;
}
