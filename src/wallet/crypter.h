// Passphrase encryption of a wallet's keys.
//
// A wallet protected by a passphrase keeps every private key encrypted under
// one random 32-byte master key, and the master key encrypted under a key
// derived from the passphrase (CMasterKey). Both layers use AES-256-CBC with
// PKCS#7 padding. A private key's IV is the first 16 bytes of its public
// key's hash (PubKeyHash), so every key has its own IV and a stored
// encrypted key is 48 bytes.
//
// Plaintext master keys and decrypted secrets live only in CKeyingMaterial
// (locked memory, wiped when released); the derivation's digest is wiped
// before it returns.
//
// Thread safety: no shared state. A CCrypter belongs to one thread at a time;
// the free functions build their own crypter per call.
#ifndef QRV_WALLET_CRYPTER_H_
#define QRV_WALLET_CRYPTER_H_

#include <serialize.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

class CKey;
class CPubKey;

const unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
const unsigned int WALLET_CRYPTO_SALT_SIZE = 8;
const unsigned int WALLET_CRYPTO_IV_SIZE = 16;

// The master key as stored: the master key encrypted under a key derived
// from the passphrase, with the parameters of that derivation.
//
// Stored form: vchCryptedKey (CompactSize length and bytes), vchSalt (the
// same), nDerivationMethod and nDeriveIterations (4 bytes each, little
// endian), vchOtherDerivationParameters (CompactSize length and bytes).
class CMasterKey
{
public:
    std::vector<unsigned char> vchCryptedKey;
    std::vector<unsigned char> vchSalt;
    // 0: SHA-512 rounds over passphrase and salt (the only method).
    unsigned int nDerivationMethod;
    unsigned int nDeriveIterations;
    // Unused by method 0; stored empty.
    std::vector<unsigned char> vchOtherDerivationParameters;

    CMasterKey() : nDerivationMethod(0), nDeriveIterations(25000) {}

    SERIALIZE_METHODS(CMasterKey, obj)
    {
        READWRITE(obj.vchCryptedKey, obj.vchSalt, obj.nDerivationMethod, obj.nDeriveIterations, obj.vchOtherDerivationParameters);
    }
};

// Bytes in locked memory, wiped when released: master keys and decrypted
// secrets.
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CKeyingMaterial;

// AES-256-CBC with PKCS#7 padding under one key and IV, set directly or
// derived from a passphrase.
class CCrypter
{
public:
    CCrypter()
    {
        vchKey.resize(WALLET_CRYPTO_KEY_SIZE);
        vchIV.resize(WALLET_CRYPTO_IV_SIZE);
    }
    ~CCrypter() { CleanKey(); }
    CCrypter(const CCrypter&) = delete;
    CCrypter& operator=(const CCrypter&) = delete;

    // Derivation method 0: key = bytes 0..31 and IV = bytes 32..47 of
    // SHA-512 applied `count` times, first over the passphrase followed by
    // the salt, then over the previous 64-byte digest. Returns 32, or 0 when
    // `count` is 0 or an output buffer is missing.
    int BytesToKeySHA512AES(const std::vector<unsigned char>& chSalt, const SecureString& strKeyData, int count, unsigned char* key, unsigned char* iv) const;

    // Derives key and IV from a passphrase. False, with the crypter untouched,
    // for `nRounds` 0 or a salt that is not 8 bytes; false with key and IV
    // wiped for an unknown method.
    bool SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt, const unsigned int nRounds, const unsigned int nDerivationMethod);
    // False, nothing changed, unless the key is 32 bytes and the IV 16.
    bool SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV);

    // The padded ciphertext: the plaintext's size rounded down to whole
    // blocks plus one block (32 bytes give 48). An empty plaintext gives an
    // empty ciphertext. False unless a key is set.
    bool Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;
    // False unless a key is set, and for an empty ciphertext, one that is not
    // whole blocks, or bad padding; the plaintext then holds nothing useful.
    bool Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const;

    // Wipes key and IV and forgets that a key was set.
    void CleanKey();

private:
    CKeyingMaterial vchKey;
    CKeyingMaterial vchIV;
    bool fKeySet = false;
};

// The hash both key managers take a private key's IV from: double SHA-256 of
// the public key's raw 33 or 65 bytes (no length prefix). Only its first 16
// bytes serve as the IV.
uint256 PubKeyHash(const CPubKey& pubkey);

// Encrypts a secret under the master key with the first 16 bytes of nIV as
// IV. False when the master key is not 32 bytes.
bool EncryptSecret(const CKeyingMaterial& vMasterKey, const CKeyingMaterial& vchPlaintext, const uint256& nIV, std::vector<unsigned char>& vchCiphertext);
// The inverse of EncryptSecret; false on any failure of Decrypt or a master
// key that is not 32 bytes.
bool DecryptSecret(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCiphertext, const uint256& nIV, CKeyingMaterial& vchPlaintext);
// Decrypts a private key stored for `vchPubKey` (IV from PubKeyHash) and
// checks it against that public key: true only when the decrypted 32 bytes
// are a valid secret whose public key is `vchPubKey`. The key is compressed
// exactly when the public key is.
bool DecryptKey(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCryptedSecret, const CPubKey& vchPubKey, CKey& key);

#endif // QRV_WALLET_CRYPTER_H_
