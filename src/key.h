// Private keys of the transparent chain and the signing context.
//
// CKey holds a 32-byte secp256k1 secret in locked memory that is wiped when
// released, and signs: DER ECDSA with a low R by default (so signatures take
// at most 70 bytes), and 65-byte recoverable signatures for signed messages.
// Its DER private-key form is the one the legacy wallet stores. CExtKey is a
// BIP32 extended private key.
//
// Every CKey operation runs through one process-wide signing context, made
// by ECC_Start before other threads touch keys and destroyed by ECC_Stop
// after they are done; in between it is only read, so every thread signs at
// once without locks.
//
// Thread safety: the key types are plain values; ECC_Start and ECC_Stop run
// on one thread outside the window in which other threads use keys.
#ifndef QRV_KEY_H_
#define QRV_KEY_H_

#include <attributes.h>
#include <pubkey.h>
#include <span.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A DER-encoded private key (SEC 1 ECPrivateKey), kept in locked memory.
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CPrivKey;

class CKey
{
public:
    // Lengths of the two DER private-key forms.
    static constexpr unsigned int SIZE = 279;
    static constexpr unsigned int COMPRESSED_SIZE = 214;
    static_assert(SIZE >= COMPRESSED_SIZE, "COMPRESSED_SIZE is larger than SIZE");

private:
    bool fValid = false;
    bool fCompressed = false;
    // The big-endian secret; always 32 bytes, meaningful only when fValid.
    std::vector<unsigned char, secure_allocator<unsigned char>> keydata;

public:
    // An invalid key that already owns its 32 bytes of locked memory.
    CKey() : keydata(32) {}
    // Copies only: a moved-from vector would leave a key without its 32
    // bytes, so moving copies and the source stays usable.
    CKey(const CKey&) = default;
    CKey& operator=(const CKey&) = default;

    // Same validity, compression and secret; the secret is compared in time
    // independent of where the bytes differ.
    friend bool operator==(const CKey& a, const CKey& b);
    friend bool operator!=(const CKey& a, const CKey& b) { return !(a == b); }

    // True when the 32 bytes at `vch` are a secret: non-zero and below the
    // group order.
    static bool Check(const unsigned char* vch);

    // Takes 32 bytes that pass Check; anything else only makes the key
    // invalid and leaves the stored bytes alone.
    template <typename T>
    void Set(const T pbegin, const T pend, bool fCompressedIn)
    {
        if (pend - pbegin != static_cast<std::ptrdiff_t>(keydata.size()) || !Check(&pbegin[0])) {
            fValid = false;
            return;
        }
        std::copy(pbegin, pend, keydata.begin());
        fValid = true;
        fCompressed = fCompressedIn;
    }

    unsigned int size() const { return fValid ? keydata.size() : 0; }
    const unsigned char* begin() const { return keydata.data(); }
    const unsigned char* end() const { return keydata.data() + size(); }

    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressed; }

    // A fresh secret from the strong random source.
    void MakeNewKey(bool fCompressed);

    // Negates the secret in place. REQUIRES: IsValid().
    NODISCARD bool Negate();

    // The DER private key (214 or 279 bytes). REQUIRES: IsValid().
    CPrivKey GetPrivKey() const;

    // The matching public key, in the form fCompressed selects.
    // REQUIRES: IsValid().
    CPubKey GetPubKey() const;

    // DER ECDSA signature of `hash` (RFC 6979 nonce). With `grind`, nonces
    // are drawn again until R has a low first byte. Without `grind`, a
    // non-zero `test_case` is mixed into the nonce. False only for an
    // invalid key.
    NODISCARD bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig, bool grind = true, uint32_t test_case = 0) const;

    // 65-byte recoverable signature: header 27 + recovery id (+ 4 for a
    // compressed key), then R and S. False only for an invalid key.
    NODISCARD bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;

    // BIP32 private child derivation; `keyChild` is valid exactly when this
    // returns true. REQUIRES: IsValid(), IsCompressed().
    NODISCARD bool Derive(CKey& keyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const;

    // True when `pubkey` belongs to this key (same compression, and a fresh
    // signature of ours verifies under it).
    NODISCARD bool VerifyPubKey(const CPubKey& pubkey) const;

    // Imports the secret of a DER private key; the compression flag comes
    // from `vchPubKey`, which must belong to the secret unless the check is
    // skipped. Only the secret is read from `privkey`.
    NODISCARD bool Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck = false);
};

// A BIP32 extended private key.
struct CExtKey {
    unsigned char nDepth = 0;
    unsigned char vchFingerprint[4] = {0, 0, 0, 0};
    unsigned int nChild = 0;
    ChainCode chaincode;
    CKey key;

    friend bool operator==(const CExtKey& a, const CExtKey& b);
    friend bool operator!=(const CExtKey& a, const CExtKey& b) { return !(a == b); }

    // REQUIRES: key.IsValid().
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    // Never fails; bytes 42..73 that are no secret leave `key` invalid.
    void Decode(const unsigned char code[BIP32_EXTKEY_SIZE]);
    // False when the derivation fails or the depth is already the largest a
    // byte holds. REQUIRES: key.IsValid(), key.IsCompressed().
    NODISCARD bool Derive(CExtKey& out, unsigned int nChild) const;
    CExtPubKey Neuter() const;
    // The BIP32 master key of a seed; `key` is left invalid when the seed
    // yields no secret.
    void SetSeed(const unsigned char* seed, unsigned int nSeedLen);
};

// Writes the DER private key of `key32` into seckey[*seckeylen] (which must
// hold CKey::SIZE bytes) and sets *seckeylen to 214 or 279. False when key32
// is no secret.
NODISCARD bool ec_seckey_export_der(unsigned char* seckey, size_t* seckeylen, const unsigned char* key32, bool compressed);

// Reads the secret of a DER private key into out32, right-aligned; false
// (and out32 zeroed) when the structure is broken or the value is no secret.
NODISCARD bool ec_seckey_import_der(unsigned char* out32, Span<const unsigned char> seckey);

// True when the signature's R has a first byte below 0x80, so that it takes
// at most 32 bytes in DER.
bool SigHasLowR(const secp256k1_ecdsa_signature* sig);

// Creates and blinds the signing context. REQUIRES: not started.
void ECC_Start();
// Destroys the signing context, if any.
void ECC_Stop();
// Makes a key and checks it against its own public key. REQUIRES: ECC_Start
// and a live ECCVerifyHandle.
bool ECC_InitSanityCheck();

#endif // QRV_KEY_H_
