// Public keys of the transparent chain and their verification.
//
// CPubKey holds a secp256k1 point in its 33-byte compressed or 65-byte
// uncompressed (or hybrid) form and verifies ECDSA signatures, including the
// historical non-strict DER encodings found on the chain; XOnlyPubKey is a
// 32-byte BIP340 key that verifies Schnorr signatures and Taproot output-key
// tweaks; CExtPubKey is a BIP32 extended public key.
//
// All curve arithmetic runs through one process-wide verification context,
// which exists while at least one ECCVerifyHandle lives. Start-up makes a
// handle before other threads start and shutdown drops it after they stop;
// in between the context is only read, so every thread verifies at once
// without locks.
//
// Thread safety: the key types are plain values; ECCVerifyHandle must be
// made and dropped on one thread, outside the window in which other threads
// verify.
#ifndef QRV_PUBKEY_H_
#define QRV_PUBKEY_H_

#include <attributes.h>
#include <hash.h>
#include <serialize.h>
#include <span.h>
#include <uint256.h>

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Size of the serialized BIP32 extended key (private and public alike).
const unsigned int BIP32_EXTKEY_SIZE = 74;

// HASH160 of a public key's bytes.
class CKeyID : public uint160
{
public:
    CKeyID() : uint160() {}
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

class CPubKey
{
public:
    static constexpr unsigned int SIZE = 65;
    static constexpr unsigned int COMPRESSED_SIZE = 33;
    // Largest DER signature (both integers 33 bytes).
    static constexpr unsigned int SIGNATURE_SIZE = 72;
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE = 65;

private:
    // Only the first size() bytes are meaningful; vch[0] decides the size.
    unsigned char vch[SIZE];

    static unsigned int GetLen(unsigned char chHeader)
    {
        if (chHeader == 2 || chHeader == 3) return COMPRESSED_SIZE;
        if (chHeader == 4 || chHeader == 6 || chHeader == 7) return SIZE;
        return 0;
    }

    void Invalidate() { vch[0] = 0xFF; }

public:
    // True when `bytes` is non-empty and as long as its first byte demands.
    static bool ValidSize(const std::vector<unsigned char>& bytes)
    {
        return bytes.size() > 0 && GetLen(bytes[0]) == bytes.size();
    }

    // An invalid key.
    CPubKey() { Invalidate(); }

    // Copies [pbegin, pend) when its length matches its first byte;
    // otherwise the key becomes invalid.
    template <typename T>
    void Set(const T pbegin, const T pend)
    {
        const std::ptrdiff_t len = pend - pbegin;
        const unsigned int want = len > 0 ? GetLen(pbegin[0]) : 0;
        if (want != 0 && static_cast<std::ptrdiff_t>(want) == len) {
            std::memcpy(vch, &pbegin[0], want);
        } else {
            Invalidate();
        }
    }

    template <typename T>
    CPubKey(const T pbegin, const T pend)
    {
        Set(pbegin, pend);
    }

    explicit CPubKey(Span<const uint8_t> bytes)
    {
        Set(bytes.begin(), bytes.end());
    }

    unsigned int size() const { return GetLen(vch[0]); }
    const unsigned char* data() const { return vch; }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vch[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    // The first bytes decide; equal first bytes mean equal sizes, so the
    // rest compares byte by byte.
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] < b.vch[0] ||
               (a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) < 0);
    }

    // CompactSize length, then the bytes.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const unsigned int len = size();
        ::WriteCompactSize(s, len);
        s.write(reinterpret_cast<const char*>(vch), len);
    }

    // A length up to SIZE reads that many bytes and keeps them only when the
    // length matches the first byte; a longer record is skipped whole. Either
    // way a bad record leaves an invalid key, and the stream stays aligned.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t len = ::ReadCompactSize(s);
        if (len <= SIZE) {
            s.read(reinterpret_cast<char*>(vch), len);
            if (len != size()) Invalidate();
        } else {
            char skip[64];
            for (uint64_t left = len; left > 0;) {
                const size_t now = left < sizeof(skip) ? static_cast<size_t>(left) : sizeof(skip);
                s.read(skip, now);
                left -= now;
            }
            Invalidate();
        }
    }

    CKeyID GetID() const { return CKeyID(Hash160(Span<const unsigned char>(vch, size()))); }

    // A known size; says nothing about the point being on the curve.
    bool IsValid() const { return size() > 0; }
    // Valid and on the curve.
    bool IsFullyValid() const;
    bool IsCompressed() const { return size() == COMPRESSED_SIZE; }

    // ECDSA check of a DER signature over `hash`, read leniently and
    // normalised to low S first (the low-S rule is the script flags' job).
    NODISCARD bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    // True when the (leniently read) signature already has a low S.
    static bool CheckLowS(const std::vector<unsigned char>& vchSig);

    // Recovers the key from a 65-byte recoverable signature over `hash`
    // (header byte 27..34); on failure this key is left unchanged.
    NODISCARD bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);

    // Rewrites a valid key on the curve in its 65-byte form.
    NODISCARD bool Decompress();

    // BIP32 public child derivation.
    // REQUIRES: IsValid(), IsCompressed(), nChild < 0x80000000.
    NODISCARD bool Derive(CPubKey& pubkeyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const;
};

// A 32-byte BIP340 public key: the x coordinate of a point with even y.
class XOnlyPubKey
{
private:
    uint256 m_keydata;

public:
    // REQUIRES: bytes.size() == 32.
    explicit XOnlyPubKey(Span<const unsigned char> bytes);

    // BIP340 verification of a 64-byte signature over a 32-byte message.
    // REQUIRES: sigbytes.size() == 64.
    NODISCARD bool VerifySchnorr(const uint256& msg, Span<const unsigned char> sigbytes) const;

    // True when this key is the x coordinate of base + hash*G and that
    // point's y has the given parity (the Taproot output-key check).
    NODISCARD bool CheckPayToContract(const XOnlyPubKey& base, const uint256& hash, bool parity) const;

    const unsigned char& operator[](int pos) const { return *(m_keydata.begin() + pos); }
    const unsigned char* data() const { return m_keydata.begin(); }
    static constexpr size_t size() { return decltype(m_keydata)::size(); }
    const unsigned char* begin() const { return m_keydata.begin(); }
    const unsigned char* end() const { return m_keydata.end(); }
};

// A BIP32 extended public key.
struct CExtPubKey {
    unsigned char nDepth = 0;
    unsigned char vchFingerprint[4] = {0, 0, 0, 0};
    unsigned int nChild = 0;
    ChainCode chaincode;
    CPubKey pubkey;

    friend bool operator==(const CExtPubKey& a, const CExtPubKey& b)
    {
        return a.nDepth == b.nDepth && std::memcmp(a.vchFingerprint, b.vchFingerprint, sizeof(a.vchFingerprint)) == 0 &&
               a.nChild == b.nChild && a.chaincode == b.chaincode && a.pubkey == b.pubkey;
    }
    friend bool operator!=(const CExtPubKey& a, const CExtPubKey& b) { return !(a == b); }

    // REQUIRES: pubkey.IsCompressed().
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    // Never fails; a key byte other than 0x02/0x03 leaves pubkey invalid.
    void Decode(const unsigned char code[BIP32_EXTKEY_SIZE]);
    // Non-hardened child; false when the derivation fails or the depth is
    // already the largest a byte holds.
    // REQUIRES: nChild < 0x80000000.
    NODISCARD bool Derive(CExtPubKey& out, unsigned int nChild) const;
};

// Reads a DER-encoded ECDSA signature leniently: a wrong sequence length,
// long-form lengths, extra leading zeros and trailing bytes are accepted.
// Returns false only when the tag and length structure is broken; an integer
// longer than 32 significant bytes or not below the group order yields the
// all-zero signature (which never verifies) and still returns true.
NODISCARD bool ecdsa_signature_parse_der_lax(secp256k1_ecdsa_signature* sig, Span<const unsigned char> input);

// Keeps the verification context alive. Make one before any thread
// verifies and keep it until they are done.
class ECCVerifyHandle
{
    static int refcount;

public:
    ECCVerifyHandle();
    ~ECCVerifyHandle();
    ECCVerifyHandle(const ECCVerifyHandle&) = delete;
    ECCVerifyHandle& operator=(const ECCVerifyHandle&) = delete;
};

#endif // QRV_PUBKEY_H_
