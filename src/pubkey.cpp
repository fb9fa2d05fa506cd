/*
 * Converts serialized keys and signatures into libsecp256k1's own structures, runs the check or
 * point arithmetic there, and serializes results back into the key classes. A stored key is only
 * bytes whose first byte fits the length, so methods that compute with it parse it first and
 * return false when it names no curve point. ECDSA signatures all pass through one lenient DER
 * reader before they are normalised or verified. Extended keys build on plain key derivation and
 * add depth, parent fingerprint and child number. Apart from the DER reader, the curve calls use
 * one shared context, so an ECCVerifyHandle must exist before them.
 */
#include <pubkey.h>

#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <cassert>
#include <cstring>

namespace {

// The verification context; non-null while an ECCVerifyHandle lives.
secp256k1_context* secp256k1_context_verify = nullptr;

const secp256k1_context* VerifyContext()
{
    // A curve call made with no live handle stops at this check instead of handing the library a
    // null context.
    CHECK_NONFATAL(secp256k1_context_verify != nullptr);
    return secp256k1_context_verify;
}

// Reads a DER length at input[*pos]. Short form: the byte itself. Long form:
// its low 7 bits count big-endian length bytes, leading zero ones skipped,
// at most 3 significant ones. False when it runs past the input.
bool ParseDerLength(const unsigned char* input, size_t inputlen, size_t* pos, size_t* len)
{
    if (*pos == inputlen) return false;
    size_t lenbyte = input[(*pos)++];
    if (!(lenbyte & 0x80)) {
        *len = lenbyte;
        return true;
    }
    lenbyte -= 0x80;
    // *pos never exceeds inputlen here, so the subtraction cannot wrap; comparing *pos + lenbyte
    // with inputlen instead could overflow.
    if (lenbyte > inputlen - *pos) return false;
    while (lenbyte > 0 && input[*pos] == 0) {
        (*pos)++;
        lenbyte--;
    }
    // With at most three bytes left the value stays below 2^24, so the shifts below cannot
    // overflow size_t even where it has 32 bits.
    if (lenbyte >= 4) return false;
    size_t value = 0;
    while (lenbyte > 0) {
        // Big-endian accumulation: 82 01 00 leaves lenbyte 2, then value goes 0, 1, 256. A lone 80
        // has no length bytes and gives length 0.
        value = (value << 8) + input[*pos];
        (*pos)++;
        lenbyte--;
    }
    *len = value;
    return true;
}

// Reads one INTEGER (tag 0x02, a length, the value); on success the value
// is input[*vpos, *vpos + *vlen) and *pos is past it.
bool ParseDerInteger(const unsigned char* input, size_t inputlen, size_t* pos, size_t* vpos, size_t* vlen)
{
    if (*pos == inputlen || input[*pos] != 0x02) return false;
    (*pos)++;
    if (!ParseDerLength(input, inputlen, pos, vlen)) return false;
    // Keeps the whole value inside the input, which is what lets AlignInteger read it without a
    // bound of its own.
    if (*vlen > inputlen - *pos) return false;
    *vpos = *pos;
    *pos += *vlen;
    return true;
}

// Right-aligns the significant bytes of an integer into out[32]; false when
// there are more than 32 of them.
bool AlignInteger(const unsigned char* value, size_t len, unsigned char* out)
{
    // DER puts a zero byte before an integer whose top bit is set, so a full-size R or S often
    // arrives as 33 bytes and must shrink to 32 here.
    while (len > 0 && *value == 0) {
        value++;
        len--;
    }
    if (len > 32) return false;
    // Only the last len bytes are written, so the caller must pass a zeroed buffer: the single
    // byte 05 lands in out[31] and out[0..30] keep their zeros. A length of 0 leaves the number
    // zero.
    std::memcpy(out + 32 - len, value, len);
    return true;
}

} // namespace

bool ecdsa_signature_parse_der_lax(secp256k1_ecdsa_signature* sig, Span<const unsigned char> in)
{
    // Parsing a compact signature needs no precomputed tables.
    const secp256k1_context* ctx = secp256k1_context_static;
    const unsigned char* input = in.data();
    const size_t inputlen = in.size();

    unsigned char compact[64] = {0};
    // The all-zero signature: what every failed value below turns into.
    int parsed = secp256k1_ecdsa_signature_parse_compact(ctx, sig, compact);
    // From here on *sig is initialised, so even a false return leaves the caller a defined
    // signature.
    assert(parsed);

    size_t pos = 0;
    if (pos == inputlen || input[pos] != 0x30) return false;
    pos++;
    // The sequence length is not trusted, only stepped over.
    if (pos == inputlen) return false;
    size_t lenbyte = input[pos++];
    // For 30 81 46 the low bits give 1, and pos moves past the 46. In the short form the length
    // byte is already consumed, so nothing more is skipped.
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        if (lenbyte > inputlen - pos) return false;
        pos += lenbyte;
    }

    size_t rpos, rlen, spos, slen;
    if (!ParseDerInteger(input, inputlen, &pos, &rpos, &rlen)) return false;
    if (!ParseDerInteger(input, inputlen, &pos, &spos, &slen)) return false;
    // Bytes after S are ignored.

    if (AlignInteger(input + rpos, rlen, compact) && AlignInteger(input + spos, slen, compact + 32)) {
        // The library refuses R or S at or above the group order; that case falls through to the
        // zero signature as an oversized integer does.
        if (secp256k1_ecdsa_signature_parse_compact(ctx, sig, compact)) return true;
    }
    // R may already be in the buffer when S turns out too long, so both halves are cleared before
    // parsing again.
    std::memset(compact, 0, sizeof(compact));
    parsed = secp256k1_ecdsa_signature_parse_compact(ctx, sig, compact);
    assert(parsed);
    (void)parsed;
    return true;
}

bool CPubKey::IsFullyValid() const
{
    if (!IsValid()) return false;
    secp256k1_pubkey pubkey;
    return secp256k1_ec_pubkey_parse(VerifyContext(), &pubkey, vch, size());
}

bool CPubKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    if (!ecdsa_signature_parse_der_lax(&sig, vchSig)) return false;
    // The library verifies only low-S signatures.
    secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
    return secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &pubkey);
}

bool CPubKey::CheckLowS(const std::vector<unsigned char>& vchSig)
{
    secp256k1_ecdsa_signature sig;
    if (!ecdsa_signature_parse_der_lax(&sig, vchSig)) return false;
    // Normalising reports whether it had anything to change.
    return !secp256k1_ecdsa_signature_normalize(VerifyContext(), nullptr, &sig);
}

bool CPubKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (vchSig.size() != COMPACT_SIGNATURE_SIZE) return false;
    // Header byte: 27 + recovery id, plus 4 for a compressed key. Taken
    // modulo 256 without a range check, as signers have always written it.
    const uint8_t header = static_cast<uint8_t>(vchSig[0] - 27);
    // A first byte of 32 gives header 5: recovery id 1 and a compressed key. A first byte of 28
    // gives header 1: the same id, uncompressed.
    const int recid = header & 3;
    const bool fComp = (header & 4) != 0;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, &vchSig[1], recid)) return false;
    secp256k1_pubkey pubkey;
    if (!secp256k1_ecdsa_recover(ctx, &pubkey, &sig, hash.begin())) return false;
    unsigned char pub[SIZE];
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, fComp ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    // This key is first touched here, after every step that can fail.
    Set(pub, pub + publen);
    return true;
}

// Goes through a parsed point, so a compressed key gets its y coordinate computed and a hybrid key
// (first byte 6 or 7) comes out with first byte 4.
bool CPubKey::Decompress()
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    unsigned char pub[SIZE];
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::Derive(CPubKey& pubkeyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const
{
    CHECK_NONFATAL(IsValid());
    // Indices from 0x80000000 up are hardened, and BIP32 derives those from the private key, which
    // a public key cannot supply.
    CHECK_NONFATAL((nChild >> 31) == 0);
    CHECK_NONFATAL(size() == COMPRESSED_SIZE);
    const secp256k1_context* ctx = VerifyContext();
    unsigned char out[64];
    // The 64 output bytes split in two: the first 32 are the tweak added to the point as a
    // multiple of G, the last 32 become the child's chain code.
    BIP32Hash(cc, nChild, *begin(), begin() + 1, out);
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    // Fails when the tweak is not below the group order or the sum is the point at infinity. Both
    // outputs are written after this, so a failure leaves them as they were.
    if (!secp256k1_ec_pubkey_tweak_add(ctx, &pubkey, out)) return false;
    std::memcpy(ccChild.begin(), out + 32, 32);
    unsigned char pub[COMPRESSED_SIZE];
    size_t publen = COMPRESSED_SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, SECP256K1_EC_COMPRESSED);
    pubkeyChild.Set(pub, pub + publen);
    return true;
}

XOnlyPubKey::XOnlyPubKey(Span<const unsigned char> bytes)
{
    CHECK_NONFATAL(bytes.size() == 32);
    std::memcpy(m_keydata.begin(), bytes.data(), 32);
}

bool XOnlyPubKey::VerifySchnorr(const uint256& msg, Span<const unsigned char> sigbytes) const
{
    CHECK_NONFATAL(sigbytes.size() == 64);
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey pubkey;
    // The constructor checks only the length, so this is where 32 bytes that are no valid x
    // coordinate are turned down.
    if (!secp256k1_xonly_pubkey_parse(ctx, &pubkey, m_keydata.begin())) return false;
    return secp256k1_schnorrsig_verify(ctx, sigbytes.data(), msg.begin(), 32, &pubkey);
}

bool XOnlyPubKey::CheckPayToContract(const XOnlyPubKey& base, const uint256& hash, bool parity) const
{
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey base_point;
    if (!secp256k1_xonly_pubkey_parse(ctx, &base_point, base.data())) return false;
    return secp256k1_xonly_pubkey_tweak_add_check(ctx, m_keydata.begin(), parity, &base_point, hash.begin());
}

// Layout: depth at 0, fingerprint at 1, child number at 5 in big-endian order, chain code at 9,
// key at 41, which adds up to 41 + 33 = 74 bytes. Decode reads the same offsets, so the two must
// change together.
void CExtPubKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    CHECK_NONFATAL(pubkey.size() == CPubKey::COMPRESSED_SIZE);
    code[0] = nDepth;
    std::memcpy(code + 1, vchFingerprint, 4);
    code[5] = (nChild >> 24) & 0xFF;
    code[6] = (nChild >> 16) & 0xFF;
    code[7] = (nChild >> 8) & 0xFF;
    code[8] = (nChild >> 0) & 0xFF;
    std::memcpy(code + 9, chaincode.begin(), 32);
    std::memcpy(code + 41, pubkey.begin(), CPubKey::COMPRESSED_SIZE);
}

void CExtPubKey::Decode(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    nDepth = code[0];
    std::memcpy(vchFingerprint, code + 1, 4);
    // The casts matter: an unsigned char promotes to signed int, and shifting a byte of 0x80 or
    // more left by 24 would not fit in one.
    nChild = (unsigned int)code[5] << 24 | (unsigned int)code[6] << 16 | (unsigned int)code[7] << 8 | code[8];
    std::memcpy(chaincode.begin(), code + 9, 32);
    if (code[41] == 2 || code[41] == 3) {
        pubkey.Set(code + 41, code + BIP32_EXTKEY_SIZE);
    } else {
        pubkey = CPubKey();
    }
}

bool CExtPubKey::Derive(CExtPubKey& out, unsigned int _nChild) const
{
    // A wrapped depth would make the child read as a master key.
    if (nDepth == 0xFF) return false;
    // The child's fingerprint is the start of the parent's key hash. Taking it now, and deriving
    // into locals, lets out be this same object and leaves out unchanged on failure.
    const CKeyID id = pubkey.GetID();
    ChainCode cc_child;
    CPubKey key_child;
    if (!pubkey.Derive(key_child, cc_child, _nChild, chaincode)) return false;
    out.nDepth = nDepth + 1;
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = _nChild;
    out.chaincode = cc_child;
    out.pubkey = key_child;
    return true;
}

// Counts live handles. It is a plain int without a lock, hence the one-thread rule for handles.
int ECCVerifyHandle::refcount = 0;

ECCVerifyHandle::ECCVerifyHandle()
{
    // Only the first handle creates the context; nested ones just raise the count.
    if (refcount == 0) {
        CHECK_NONFATAL(secp256k1_context_verify == nullptr);
        secp256k1_context_verify = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
        CHECK_NONFATAL(secp256k1_context_verify != nullptr);
    }
    refcount++;
}

ECCVerifyHandle::~ECCVerifyHandle()
{
    refcount--;
    if (refcount == 0) {
        assert(secp256k1_context_verify != nullptr);
        secp256k1_context_destroy(secp256k1_context_verify);
        // Clearing the pointer lets a later first handle pass its null check and makes
        // VerifyContext fail rather than return a destroyed context.
        secp256k1_context_verify = nullptr;
    }
}
