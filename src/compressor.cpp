#include <compressor.h>

#include <secp256k1.h>

#include <cassert>
#include <cstring>
#include <limits>

namespace {
/** A context for parsing and serializing public keys; those two operations
 *  need no precomputed tables. */
const secp256k1_context* KeyContext()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

bool IsToKeyID(const CScript& script, const unsigned char*& hash)
{
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        hash = &script[3];
        return true;
    }
    return false;
}

bool IsToScriptID(const CScript& script, const unsigned char*& hash)
{
    if (script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 && script[22] == OP_EQUAL) {
        hash = &script[2];
        return true;
    }
    return false;
}

/** A pay-to-public-key script whose key can be stored as a kind byte and
 *  its x coordinate: a compressed key, or an uncompressed key that is a
 *  valid curve point (its y parity then goes into the kind byte). */
bool IsToPubKey(const CScript& script, std::vector<unsigned char>& out)
{
    if (script.size() == 35 && script[0] == 33 && script[34] == OP_CHECKSIG && (script[1] == 0x02 || script[1] == 0x03)) {
        out.assign(script.begin() + 1, script.begin() + 34);
        return true;
    }
    if (script.size() == 67 && script[0] == 65 && script[66] == OP_CHECKSIG && script[1] == 0x04) {
        secp256k1_pubkey key;
        if (!secp256k1_ec_pubkey_parse(KeyContext(), &key, &script[1], 65)) return false;
        out.assign(33, 0);
        out[0] = 0x04 | (script[65] & 0x01);
        std::memcpy(&out[1], &script[2], 32);
        return true;
    }
    return false;
}
}  // namespace

bool CompressScript(const CScript& script, std::vector<unsigned char>& out)
{
    const unsigned char* hash = nullptr;
    if (IsToKeyID(script, hash)) {
        out.resize(21);
        out[0] = 0x00;
        std::memcpy(&out[1], hash, 20);
        return true;
    }
    if (IsToScriptID(script, hash)) {
        out.resize(21);
        out[0] = 0x01;
        std::memcpy(&out[1], hash, 20);
        return true;
    }
    std::vector<unsigned char> key;
    if (IsToPubKey(script, key)) {
        out = std::move(key);
        return true;
    }
    return false;
}

unsigned int GetSpecialScriptSize(unsigned int nSize)
{
    if (nSize == 0 || nSize == 1)
        return 20;
    if (nSize == 2 || nSize == 3 || nSize == 4 || nSize == 5)
        return 32;
    return 0;
}

bool DecompressScript(CScript& script, unsigned int nSize, const std::vector<unsigned char>& in)
{
    // The payload is copied without further checks below.
    if (GetSpecialScriptSize(nSize) == 0 || in.size() != GetSpecialScriptSize(nSize)) return false;
    switch (nSize) {
    case 0x00:
        script.resize(25);
        script[0] = OP_DUP;
        script[1] = OP_HASH160;
        script[2] = 20;
        std::memcpy(&script[3], in.data(), 20);
        script[23] = OP_EQUALVERIFY;
        script[24] = OP_CHECKSIG;
        return true;
    case 0x01:
        script.resize(23);
        script[0] = OP_HASH160;
        script[1] = 20;
        std::memcpy(&script[2], in.data(), 20);
        script[22] = OP_EQUAL;
        return true;
    case 0x02:
    case 0x03:
        script.resize(35);
        script[0] = 33;
        script[1] = nSize;
        std::memcpy(&script[2], in.data(), 32);
        script[34] = OP_CHECKSIG;
        return true;
    case 0x04:
    case 0x05: {
        unsigned char compressed[33];
        compressed[0] = nSize - 2;
        std::memcpy(&compressed[1], in.data(), 32);
        secp256k1_pubkey key;
        if (!secp256k1_ec_pubkey_parse(KeyContext(), &key, compressed, sizeof(compressed))) {
            return false;
        }
        unsigned char full[65];
        size_t full_len = sizeof(full);
        secp256k1_ec_pubkey_serialize(KeyContext(), full, &full_len, &key, SECP256K1_EC_UNCOMPRESSED);
        assert(full_len == 65);
        script.resize(67);
        script[0] = 65;
        std::memcpy(&script[1], full, 65);
        script[66] = OP_CHECKSIG;
        return true;
    }
    }
    return false;
}

// Amounts: strip up to nine trailing decimal zeros, counting them in e.
// Below nine the remaining number ends in a non-zero digit d, which is
// dropped (n = rest / 10) and folded in: 1 + 10 * (9 * n + d - 1) + e. With
// nine stripped only n > 0 is known: 1 + 10 * (n - 1) + 9. Zero stays 0. The
// last decimal digit of the result minus one is thus always e, and the rest
// decodes uniquely: the form is a bijection of the natural numbers, and the
// image of the 64-bit amounts reaches about 9 * 2^64, hence 128 bits.

CompressedAmount CompressAmount(uint64_t n)
{
    if (n == 0)
        return 0;
    int e = 0;
    while (((n % 10) == 0) && e < 9) {
        n /= 10;
        e++;
    }
    if (e < 9) {
        const int d = (n % 10);
        assert(d >= 1 && d <= 9);
        n /= 10;
        // n < 2^64 / 10, so 9 * n + d - 1 fits 64 bits; ten times it may not.
        return 1 + CompressedAmount{n * 9 + d - 1} * 10 + e;
    } else {
        return 1 + CompressedAmount{n - 1} * 10 + 9;
    }
}

namespace {
/** DecompressAmount over the unsigned type T of `x`: 64-bit division where
 *  the value allows it, which is the common case by far. */
template <typename T>
std::optional<uint64_t> Decompress(T x)
{
    if (x == 0)
        return 0;
    x--;
    int e = static_cast<int>(x % 10);
    x /= 10;
    // The mantissa, then e factors of ten, each refused once past 2^64 - 1.
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    if (e < 9) {
        const int d = static_cast<int>(x % 9) + 1;
        x /= 9;
        if (x > (max - d) / 10) return std::nullopt;
        n = static_cast<uint64_t>(x) * 10 + d;
    } else {
        if (x > max - 1) return std::nullopt;
        n = static_cast<uint64_t>(x) + 1;
    }
    while (e) {
        if (n > max / 10) return std::nullopt;
        n *= 10;
        e--;
    }
    return n;
}
}  // namespace

std::optional<uint64_t> DecompressAmount(CompressedAmount x)
{
    if (x <= std::numeric_limits<uint64_t>::max()) return Decompress(static_cast<uint64_t>(x));
    return Decompress(x);
}
