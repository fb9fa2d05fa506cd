#include <wallet/crypter.h>

#include <crypto/aes.h>
#include <crypto/sha512.h>
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <support/cleanse.h>

#include <cstring>

int CCrypter::BytesToKeySHA512AES(const std::vector<unsigned char>& chSalt, const SecureString& strKeyData, int count, unsigned char* key, unsigned char* iv) const
{
    // This mimics the behaviour of a key-and-IV derivation from a password,
    // but with SHA-512 and a fixed-size salt; only the first two thirds of
    // the digest are used.
    if (!count || !key || !iv) return 0;

    unsigned char buf[CSHA512::OUTPUT_SIZE];
    CSHA512 di;

    di.Write(reinterpret_cast<const unsigned char*>(strKeyData.data()), strKeyData.size());
    di.Write(chSalt.data(), chSalt.size());
    di.Finalize(buf);

    for (int i = 0; i != count - 1; i++) {
        di.Reset().Write(buf, sizeof(buf)).Finalize(buf);
    }

    std::memcpy(key, buf, WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(iv, buf + WALLET_CRYPTO_KEY_SIZE, WALLET_CRYPTO_IV_SIZE);
    // The hasher's state and the digest both derive from the passphrase.
    memory_cleanse(buf, sizeof(buf));
    memory_cleanse(&di, sizeof(di));
    return WALLET_CRYPTO_KEY_SIZE;
}

bool CCrypter::SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt, const unsigned int nRounds, const unsigned int nDerivationMethod)
{
    if (nRounds < 1 || chSalt.size() != WALLET_CRYPTO_SALT_SIZE) return false;

    int i = 0;
    if (nDerivationMethod == 0) {
        i = BytesToKeySHA512AES(chSalt, strKeyData, nRounds, vchKey.data(), vchIV.data());
    }

    if (i != (int)WALLET_CRYPTO_KEY_SIZE) {
        memory_cleanse(vchKey.data(), vchKey.size());
        memory_cleanse(vchIV.data(), vchIV.size());
        return false;
    }

    fKeySet = true;
    return true;
}

bool CCrypter::SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV)
{
    if (chNewKey.size() != WALLET_CRYPTO_KEY_SIZE || chNewIV.size() != WALLET_CRYPTO_IV_SIZE) return false;

    std::memcpy(vchKey.data(), chNewKey.data(), chNewKey.size());
    std::memcpy(vchIV.data(), chNewIV.data(), chNewIV.size());

    fKeySet = true;
    return true;
}

bool CCrypter::Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const
{
    if (!fKeySet) return false;

    // Padding always appends a block: at most AES_BLOCKSIZE - 1 bytes more
    // than the plaintext's size rounded down, so size + 16 always fits.
    vchCiphertext.resize(vchPlaintext.size() + AES_BLOCKSIZE);

    AES256CBCEncrypt enc(vchKey.data(), vchIV.data(), true);
    const size_t nLen = enc.Encrypt(vchPlaintext.data(), vchPlaintext.size(), vchCiphertext.data());
    if (nLen < vchPlaintext.size()) return false;
    vchCiphertext.resize(nLen);

    return true;
}

bool CCrypter::Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const
{
    if (!fKeySet) return false;

    // The plaintext is never longer than the ciphertext.
    vchPlaintext.resize(vchCiphertext.size());

    AES256CBCDecrypt dec(vchKey.data(), vchIV.data(), true);
    const int nLen = dec.Decrypt(vchCiphertext.data(), vchCiphertext.size(), vchPlaintext.data());
    if (nLen == 0) return false;
    vchPlaintext.resize(nLen);
    return true;
}

void CCrypter::CleanKey()
{
    memory_cleanse(vchKey.data(), vchKey.size());
    memory_cleanse(vchIV.data(), vchIV.size());
    fKeySet = false;
}

uint256 PubKeyHash(const CPubKey& pubkey)
{
    return Hash(Span<const unsigned char>(pubkey.data(), pubkey.size()));
}

bool EncryptSecret(const CKeyingMaterial& vMasterKey, const CKeyingMaterial& vchPlaintext, const uint256& nIV, std::vector<unsigned char>& vchCiphertext)
{
    CCrypter cKeyCrypter;
    std::vector<unsigned char> chIV(WALLET_CRYPTO_IV_SIZE);
    std::memcpy(chIV.data(), nIV.begin(), WALLET_CRYPTO_IV_SIZE);
    if (!cKeyCrypter.SetKey(vMasterKey, chIV)) return false;
    return cKeyCrypter.Encrypt(vchPlaintext, vchCiphertext);
}

bool DecryptSecret(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCiphertext, const uint256& nIV, CKeyingMaterial& vchPlaintext)
{
    CCrypter cKeyCrypter;
    std::vector<unsigned char> chIV(WALLET_CRYPTO_IV_SIZE);
    std::memcpy(chIV.data(), nIV.begin(), WALLET_CRYPTO_IV_SIZE);
    if (!cKeyCrypter.SetKey(vMasterKey, chIV)) return false;
    return cKeyCrypter.Decrypt(vchCiphertext, vchPlaintext);
}

bool DecryptKey(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCryptedSecret, const CPubKey& vchPubKey, CKey& key)
{
    // Wiped when it goes out of scope, whatever the outcome.
    CKeyingMaterial vchSecret;
    if (!DecryptSecret(vMasterKey, vchCryptedSecret, PubKeyHash(vchPubKey), vchSecret)) return false;

    if (vchSecret.size() != 32) return false;

    key.Set(vchSecret.begin(), vchSecret.end(), vchPubKey.IsCompressed());
    // A wrong master key that passes the padding check is caught here.
    return key.VerifyPubKey(vchPubKey);
}
