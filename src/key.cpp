/*
 * Holds the secp256k1 private-key side of the wallet: it makes, signs with, serializes and derives
 * secret keys, singly or as BIP32 extended keys. Work that multiplies by the secret goes through
 * one process-wide signing context, so ECC_Start must come before it and ECC_Stop after the last
 * use; range checks on a secret need only the library's static context. A secret enters by random
 * draw, DER import, seed or derivation, and leaves as DER, a public key, a signature or a BIP32
 * record. Loading from DER ends, unless skipped, with a trial signature that proves the secret
 * fits its public key.
 */
#include <key.h>

#include <crypto/common.h>
#include <crypto/hmac_sha512.h>
#include <hash.h>
#include <random.h>
#include <support/cleanse.h>
#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// The signing context; non-null between ECC_Start and ECC_Stop.
secp256k1_context* secp256k1_context_sign = nullptr;

// Every user of the signing context goes through here, so a call before ECC_Start or after
// ECC_Stop fails the check instead of passing null to the library.
const secp256k1_context* SignContext()
{
    CHECK_NONFATAL(secp256k1_context_sign != nullptr);
    return secp256k1_context_sign;
}

// The secp256k1 domain parameters as SEC 2 publishes them, big-endian.
constexpr unsigned char CURVE_P[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
// The group order n. A secret counts as valid from 1 to n - 1.
constexpr unsigned char CURVE_N[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
constexpr unsigned char CURVE_GX[32] = {
    0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
constexpr unsigned char CURVE_GY[32] = {
    0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11, 0x08, 0xA8,
    0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};

// Key-derivation constant that BIP32 fixes for master keys (12 ASCII bytes).
constexpr unsigned char BIP32_MASTER_KEY_CONSTANT[12] = {
    0x42, 0x69, 0x74, 0x63, 0x6F, 0x69, 0x6E, 0x20, 0x73, 0x65, 0x65, 0x64};

// Appends bytes to a buffer whose room the caller has sized.
class ByteWriter
{
    unsigned char* m_pos;

public:
    explicit ByteWriter(unsigned char* out) : m_pos(out) {}
    // Returns the writer so that pieces can be chained in the order they appear in the output.
    // There is no bounds check.
    ByteWriter& Put(std::initializer_list<unsigned char> bytes)
    {
        for (unsigned char b : bytes) *m_pos++ = b;
        return *this;
    }
    ByteWriter& Put(const unsigned char* bytes, size_t len)
    {
        std::memcpy(m_pos, bytes, len);
        m_pos += len;
        return *this;
    }
    // For a callee that writes into the buffer itself. The writer does not move past such bytes,
    // so the caller has to add their count.
    unsigned char* Pos() const { return m_pos; }
};

} // namespace

// Reads only as far as the secret; the curve parameters and the public key that may follow are not
// examined. On every failure out32 is left all zero.
bool ec_seckey_import_der(unsigned char* out32, Span<const unsigned char> der)
{
    const unsigned char* seckey = der.data();
    const unsigned char* const end = der.data() + der.size();
    std::memset(out32, 0, 32);
    // SEQUENCE with a long-form length of one or two bytes.
    if (end - seckey < 1 || *seckey != 0x30) return false;
    seckey++;
    if (end - seckey < 1 || !(*seckey & 0x80)) return false;
    // The low seven bits give the number of length bytes: 0x81 means one, 0x82 means two.
    const ptrdiff_t lenb = *seckey & ~0x80;
    seckey++;
    if (lenb < 1 || lenb > 2) return false;
    if (end - seckey < lenb) return false;
    // The length is big-endian: D3 gives 211, and 01 13 gives 0x13 | 0x01 << 8 = 275.
    const ptrdiff_t len = seckey[lenb - 1] | (lenb > 1 ? seckey[lenb - 2] << 8 : 0);
    seckey += lenb;
    // The sequence must fit in the buffer, but bytes after it are tolerated.
    if (end - seckey < len) return false;
    // version 1, then the secret as an OCTET STRING of at most 32 bytes.
    if (end - seckey < 3 || seckey[0] != 0x02 || seckey[1] != 0x01 || seckey[2] != 0x01) return false;
    seckey += 3;
    if (end - seckey < 2 || seckey[0] != 0x04) return false;
    const ptrdiff_t oslen = seckey[1];
    seckey += 2;
    if (oslen > 32 || end - seckey < oslen) return false;
    // The secret is a big-endian number, so a short one is right-aligned: 30 bytes go to offset 2,
    // behind two zero bytes left by the memset.
    std::memcpy(out32 + (32 - oslen), seckey, oslen);
    // Turns away zero, which an empty octet string also yields, and values of n or more.
    if (!secp256k1_ec_seckey_verify(SignContext(), out32)) {
        memory_cleanse(out32, 32);
        return false;
    }
    return true;
}

// On entry seckeylen holds the room in the buffer, which must fit the longer form even when the
// compressed one is asked for; on success it becomes the length written. False means that key32 is
// not a valid secret.
bool ec_seckey_export_der(unsigned char* seckey, size_t* seckeylen, const unsigned char* key32, bool compressed)
{
    const secp256k1_context* ctx = SignContext();
    CHECK_NONFATAL(*seckeylen >= CKey::SIZE);
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(ctx, &pubkey, key32)) return false;

    ByteWriter w(seckey);
    // ECPrivateKey: version 1, the secret, then the explicit curve
    // parameters [0] and the public key [1]. The two forms differ only in
    // the lengths and in how G and the public key are written.
    if (compressed) {
        // 0xD3 = 211 bytes follow, so this form takes 3 + 211 = 214 bytes.
        w.Put({0x30, 0x81, 0xD3});
    } else {
        // 0x0113 = 275 bytes follow, so this form takes 4 + 275 = 279 bytes. Any change to a field
        // below must be carried into these outer lengths.
        w.Put({0x30, 0x82, 0x01, 0x13});
    }
    w.Put({0x02, 0x01, 0x01, 0x04, 0x20}).Put(key32, 32);
    if (compressed) {
        // The parameters take 0x82 = 130 bytes, and three header bytes make that 0x85 = 133. The
        // other form is 32 bytes longer because G carries its y as well.
        w.Put({0xA0, 0x81, 0x85, 0x30, 0x81, 0x82});
    } else {
        w.Put({0xA0, 0x81, 0xA5, 0x30, 0x81, 0xA2});
    }
    w.Put({0x02, 0x01, 0x01});
    // Prime field (1.2.840.10045.1.1) with p; coefficients a = 0, b = 7.
    w.Put({0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00}).Put(CURVE_P, 32);
    w.Put({0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07});
    if (compressed) {
        w.Put({0x04, 0x21, 0x02}).Put(CURVE_GX, 32); // G's y is even
    } else {
        w.Put({0x04, 0x41, 0x04}).Put(CURVE_GX, 32).Put(CURVE_GY, 32);
    }
    // DER integers are signed and n has its top bit set, so a zero byte goes in front and the
    // length is 33, not 32. The same holds for p above.
    w.Put({0x02, 0x21, 0x00}).Put(CURVE_N, 32);
    w.Put({0x02, 0x01, 0x01}); // cofactor
    if (compressed) {
        // The bit string holds a count of unused bits (0) and the 33-byte key: 34 = 0x22, and with
        // its own two header bytes 36 = 0x24.
        w.Put({0xA1, 0x24, 0x03, 0x22, 0x00});
    } else {
        w.Put({0xA1, 0x44, 0x03, 0x42, 0x00});
    }
    size_t publen = compressed ? CPubKey::COMPRESSED_SIZE : CPubKey::SIZE;
    secp256k1_ec_pubkey_serialize(ctx, w.Pos(), &publen, &pubkey, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    *seckeylen = (w.Pos() + publen) - seckey;
    return true;
}

// The library's signature struct is opaque, so R is read from the compact form, which puts it
// first as 32 big-endian bytes.
bool SigHasLowR(const secp256k1_ecdsa_signature* sig)
{
    unsigned char compact_sig[64];
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, compact_sig, sig);
    // A first byte of R below 0x80 needs no sign byte in DER, which keeps
    // the whole signature at 70 bytes or fewer (S is always low).
    return compact_sig[0] < 0x80;
}

// Differences are gathered over all bytes with no early exit, so the running time does not tell
// where two secrets first differ.
bool operator==(const CKey& a, const CKey& b)
{
    if (a.fCompressed != b.fCompressed || a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= a.keydata[i] ^ b.keydata[i];
    return diff == 0;
}

bool CKey::Check(const unsigned char* vch)
{
    return secp256k1_ec_seckey_verify(secp256k1_context_static, vch);
}

// Draws again until the number lies in the valid range. Reducing a too large number instead would
// favour some keys; a second draw is almost never needed.
void CKey::MakeNewKey(bool fCompressedIn)
{
    do {
        GetStrongRandBytes(keydata.data(), keydata.size());
    } while (!Check(keydata.data()));
    fValid = true;
    fCompressed = fCompressedIn;
}

// Replaces the secret k by n - k in place. The public key keeps its x and gets the opposite y, and
// a second call restores the old secret.
bool CKey::Negate()
{
    CHECK_NONFATAL(fValid);
    return secp256k1_ec_seckey_negate(SignContext(), keydata.data());
}

CPrivKey CKey::GetPrivKey() const
{
    CHECK_NONFATAL(fValid);
    CPrivKey seckey(SIZE);
    size_t seckeylen = SIZE;
    const bool ret = ec_seckey_export_der(seckey.data(), &seckeylen, begin(), fCompressed);
    CHECK_NONFATAL(ret);
    // The buffer was sized for the longer form; a compressed key shrinks it from 279 to 214 bytes.
    seckey.resize(seckeylen);
    return seckey;
}

CPubKey CKey::GetPubKey() const
{
    CHECK_NONFATAL(fValid);
    const secp256k1_context* ctx = SignContext();
    secp256k1_pubkey pubkey;
    const int created = secp256k1_ec_pubkey_create(ctx, &pubkey, begin());
    CHECK_NONFATAL(created);
    unsigned char pub[CPubKey::SIZE];
    size_t publen = CPubKey::SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, fCompressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    CPubKey result;
    result.Set(pub, pub + publen);
    CHECK_NONFATAL(result.size() == publen);
    return result;
}

// Nonces follow RFC 6979, so the same key, hash and arguments give the same signature again.
// test_case counts only without grind. An invalid key returns false and leaves vchSig alone.
bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig, bool grind, uint32_t test_case) const
{
    if (!fValid) return false;
    const secp256k1_context* ctx = SignContext();
    vchSig.resize(CPubKey::SIGNATURE_SIZE);
    size_t nSigLen = CPubKey::SIGNATURE_SIZE;
    // Extra nonce entropy: a little-endian counter in the first 4 bytes.
    unsigned char extra_entropy[32] = {0};
    WriteLE32(extra_entropy, test_case);
    secp256k1_ecdsa_signature sig;
    uint32_t counter = 0;
    // The first try of a grinding call takes no extra entropy, so a signature whose R is already
    // low equals the plain RFC 6979 one.
    int ret = secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979,
                                   (!grind && test_case) ? extra_entropy : nullptr);
    // Draw new nonces until R is low; about half of all tries succeed.
    while (ret && grind && !SigHasLowR(&sig)) {
        // The counter starts at 1 and overwrites the bytes that test_case was written to.
        WriteLE32(extra_entropy, ++counter);
        ret = secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979, extra_entropy);
    }
    CHECK_NONFATAL(ret);
    secp256k1_ecdsa_signature_serialize_der(ctx, vchSig.data(), &nSigLen, &sig);
    vchSig.resize(nSigLen);
    return true;
}

// Produces a header byte and 64 bytes of R and S, from which a verifier holding the hash can
// recover the public key.
bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid) return false;
    const secp256k1_context* ctx = SignContext();
    vchSig.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec = -1;
    secp256k1_ecdsa_recoverable_signature rsig;
    const int ret = secp256k1_ecdsa_sign_recoverable(ctx, &rsig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979, nullptr);
    CHECK_NONFATAL(ret);
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, &vchSig[1], &rec, &rsig);
    CHECK_NONFATAL(rec >= 0 && rec <= 3);
    // The header runs from 27 to 34: recovery id 1 with a compressed key gives 27 + 1 + 4 = 32.
    vchSig[0] = 27 + rec + (fCompressed ? 4 : 0);
    return true;
}

bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    // Both encodings name the same point and would verify alike, so a mismatch of form has to be
    // caught here.
    if (pubkey.IsCompressed() != fCompressed) return false;
    static const char STR_CHECK[] = "Valtrin key verification\n";
    unsigned char rnd[8];
    GetRandBytes(rnd, sizeof(rnd));
    uint256 hash;
    CHash256()
        .Write(MakeUCharSpan(Span<const char>(STR_CHECK, sizeof(STR_CHECK) - 1)))
        .Write(rnd)
        .Finalize(hash);
    std::vector<unsigned char> vchSig;
    if (!Sign(hash, vchSig)) return false;
    return pubkey.Verify(hash, vchSig);
}

// After a failed check the secret stays loaded, so only the return value tells that the pair does
// not match.
bool CKey::Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck)
{
    if (!ec_seckey_import_der(keydata.data(), privkey)) {
        fValid = false;
        return false;
    }
    // The import reads no public key from the DER data, so the form has to come from the one
    // passed in.
    fCompressed = vchPubKey.IsCompressed();
    fValid = true;
    if (fSkipCheck) return true;
    return VerifyPubKey(vchPubKey);
}

// The hash yields 64 bytes: the left half is added to the parent secret modulo n, the right half
// becomes the child's chain code.
bool CKey::Derive(CKey& keyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const
{
    CHECK_NONFATAL(IsValid());
    CHECK_NONFATAL(IsCompressed());
    std::vector<unsigned char, secure_allocator<unsigned char>> vout(64);
    // Indexes below 0x80000000 hash the public key, so a holder of the extended public key can
    // derive the matching child. From 0x80000000 on, the hardened ones hash the secret behind a
    // zero byte.
    if ((nChild >> 31) == 0) {
        const CPubKey pubkey = GetPubKey();
        CHECK_NONFATAL(pubkey.size() == CPubKey::COMPRESSED_SIZE);
        BIP32Hash(cc, nChild, *pubkey.begin(), pubkey.begin() + 1, vout.data());
    } else {
        BIP32Hash(cc, nChild, 0, begin(), vout.data());
    }
    // The hash is complete in vout before any output is written, so ccChild may be the same object
    // as cc.
    std::memcpy(ccChild.begin(), vout.data() + 32, 32);
    if (&keyChild != this) std::memcpy(keyChild.keydata.data(), keydata.data(), 32);
    // Fails when the left half is n or more, or when the sum is zero. The child is then marked
    // invalid, and the caller has to use another index.
    const bool ret = secp256k1_ec_seckey_tweak_add(SignContext(), keyChild.keydata.data(), vout.data());
    keyChild.fCompressed = true;
    keyChild.fValid = ret;
    return ret;
}

bool operator==(const CExtKey& a, const CExtKey& b)
{
    return a.nDepth == b.nDepth && std::memcmp(a.vchFingerprint, b.vchFingerprint, sizeof(a.vchFingerprint)) == 0 &&
           a.nChild == b.nChild && a.chaincode == b.chaincode && a.key == b.key;
}

// Fills 74 bytes: depth, parent fingerprint (4), child number (4, big-endian), chain code (32),
// then the secret behind a zero byte. A version prefix is not part of it.
void CExtKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    CHECK_NONFATAL(key.IsValid());
    code[0] = nDepth;
    std::memcpy(code + 1, vchFingerprint, 4);
    code[5] = (nChild >> 24) & 0xFF;
    code[6] = (nChild >> 16) & 0xFF;
    code[7] = (nChild >> 8) & 0xFF;
    code[8] = (nChild >> 0) & 0xFF;
    std::memcpy(code + 9, chaincode.begin(), 32);
    // Pads the secret to the 33 bytes a compressed public key takes in the same place.
    code[41] = 0;
    std::memcpy(code + 42, key.begin(), 32);
}

void CExtKey::Decode(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    nDepth = code[0];
    std::memcpy(vchFingerprint, code + 1, 4);
    // Without the casts a byte of 0x80 or more, as in a hardened index, would be shifted into the
    // sign bit of an int.
    nChild = (unsigned int)code[5] << 24 | (unsigned int)code[6] << 16 | (unsigned int)code[7] << 8 | code[8];
    std::memcpy(chaincode.begin(), code + 9, 32);
    // BIP32 keys are marked compressed, which Derive insists on.
    key.Set(code + 42, code + BIP32_EXTKEY_SIZE, true);
}

bool CExtKey::Derive(CExtKey& out, unsigned int _nChild) const
{
    // A wrapped depth would make the child read as a master key.
    if (nDepth == 0xFF) return false;
    // Taken before any write to out, so a key may be derived onto itself. The fingerprint is the
    // first four bytes of the parent's key id.
    const CKeyID id = key.GetPubKey().GetID();
    out.nDepth = nDepth + 1;
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = _nChild;
    return key.Derive(out.key, out.chaincode, _nChild, chaincode);
}

// Whoever holds the result can derive unhardened public children, but no hardened ones and no
// secrets.
CExtPubKey CExtKey::Neuter() const
{
    CExtPubKey ret;
    ret.nDepth = nDepth;
    std::memcpy(ret.vchFingerprint, vchFingerprint, 4);
    ret.nChild = nChild;
    ret.chaincode = chaincode;
    ret.pubkey = key.GetPubKey();
    return ret;
}

void CExtKey::SetSeed(const unsigned char* seed, unsigned int nSeedLen)
{
    std::vector<unsigned char, secure_allocator<unsigned char>> vout(64);
    CHMAC_SHA512(BIP32_MASTER_KEY_CONSTANT, sizeof(BIP32_MASTER_KEY_CONSTANT)).Write(seed, nSeedLen).Finalize(vout.data());
    key.Set(vout.data(), vout.data() + 32, true);
    std::memcpy(chaincode.begin(), vout.data() + 32, 32);
    // Depth, child number and fingerprint all zero are what marks a master key in BIP32.
    nDepth = 0;
    nChild = 0;
    std::memset(vchFingerprint, 0, sizeof(vchFingerprint));
}

// May not be called twice without an ECC_Stop in between.
void ECC_Start()
{
    CHECK_NONFATAL(secp256k1_context_sign == nullptr);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    CHECK_NONFATAL(ctx != nullptr);
    {
        // Blinding makes the context's internal state differ per process,
        // against side channels on signing.
        std::vector<unsigned char, secure_allocator<unsigned char>> vseed(32);
        GetRandBytes(vseed.data(), 32);
        const int ret = secp256k1_context_randomize(ctx, vseed.data());
        CHECK_NONFATAL(ret);
    }
    // Published only once blinding has succeeded, so SignContext never hands out an unblinded
    // context.
    secp256k1_context_sign = ctx;
}

// Clears the pointer before destroying the context; a repeated call does nothing. No lock is
// taken, so signing on other threads must have ended.
void ECC_Stop()
{
    secp256k1_context* ctx = secp256k1_context_sign;
    secp256k1_context_sign = nullptr;
    if (ctx) secp256k1_context_destroy(ctx);
}

// Runs key generation, public key computation, signing and verification once end to end. It needs
// ECC_Start first.
bool ECC_InitSanityCheck()
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    return key.VerifyPubKey(pubkey);
}
