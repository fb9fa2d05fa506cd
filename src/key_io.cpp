/*
 * Turns destinations, private keys and BIP32 extended keys into checksummed text and back.
 * Encoding a destination dispatches on the type it holds and builds either a Base58Check payload
 * or a list of 5-bit Bech32 values; decoding tries Base58Check, then the witness form, then the
 * stealth form. The key functions share one layout, network prefix then body, and check length and
 * prefix before any byte reaches a key object. Payloads with private keys live in SecretBytes,
 * public ones in plain vectors. The prefixes come from Params() or from the parameters passed in,
 * so the network must be selected first.
 */
#include <key_io.h>

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <support/cleanse.h>
#include <util/check.h>

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Largest Base58Check payload each form can have: prefix and body.
constexpr int MAX_SECRET_PAYLOAD = 34;
// A 4-byte prefix and the 74-byte BIP32 form.
constexpr int MAX_EXTKEY_PAYLOAD = 78;

// A byte buffer that is wiped when it goes out of scope.
class SecretBytes
{
public:
    std::vector<unsigned char> bytes;
    SecretBytes() = default;
    // Wipes size() bytes, not the capacity: a buffer that shrinks or reallocates while it holds a
    // secret leaves bytes behind that this never reaches.
    ~SecretBytes() { memory_cleanse(bytes.data(), bytes.size()); }
    // No copies, so each secret buffer has one owner that wipes it.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};

bool HasPrefix(const std::vector<unsigned char>& data, const std::vector<unsigned char>& prefix)
{
    // The size test must come first, since std::equal reads prefix.size() bytes from `data`. An
    // empty prefix matches everything.
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Largest Base58Check payload of an address: a one-byte prefix and 20 bytes.
constexpr int MAX_ADDRESS_PAYLOAD = 21;
// Payload of a stealth address: the scan key and the spend key, compressed.
constexpr size_t STEALTH_PAYLOAD_SIZE = 2 * PublicKey::SIZE;

// Regroups values of `frombits` bits into values of `tobits` bits, most
// significant bit first. With `pad` the last value is filled with zero bits;
// without it, left-over bits must be fewer than `frombits` and all zero.
template <int frombits, int tobits, bool pad>
bool ConvertBits(std::vector<uint8_t>& out, const std::vector<uint8_t>& in)
{
    constexpr uint32_t maxv = (1u << tobits) - 1;
    // Room for the most bits ever pending: up to tobits - 1 left over plus frombits new ones. Both
    // 8 to 5 and 5 to 8 give 12 bits, a mask of 4095; older bits, already emitted, fall off the
    // top.
    constexpr uint32_t max_acc = (1u << (frombits + tobits - 1)) - 1;
    uint32_t acc = 0;
    int bits = 0;
    for (const uint8_t value : in) {
        // Rejects input wider than `frombits`, such as 32 when regrouping 5-bit values. Values
        // already appended to `out` stay there, so callers drop `out` on failure.
        if (value >> frombits) return false;
        acc = ((acc << frombits) | value) & max_acc;
        bits += frombits;
        while (bits >= tobits) {
            bits -= tobits;
            out.push_back((acc >> bits) & maxv);
        }
    }
    if (pad) {
        // 32 bytes are 256 bits: 51 full values and one bit over, which becomes the top bit of a
        // 52nd value.
        if (bits) out.push_back((acc << (tobits - bits)) & maxv);
    } else if (bits >= frombits || ((acc << (tobits - bits)) & maxv)) {
        return false;
    }
    return true;
}

class DestinationEncoder : public boost::static_visitor<std::string>
{
private:
    const CChainParams& m_params;

    std::string Bech32(bech32::Encoding encoding, const std::string& hrp, uint8_t version,
                       const unsigned char* program, size_t size) const
    {
        // The version goes in as one 5-bit value of its own, outside the regrouping, so it must
        // stay below 32; the callers pass 0 to 16.
        std::vector<uint8_t> data = {version};
        data.reserve(1 + (size * 8 + 4) / 5);
        // Cannot fail: a byte never exceeds 8 bits and the padding branch has no error. The result
        // is appended after the version.
        ConvertBits<8, 5, true>(data, std::vector<uint8_t>(program, program + size));
        return bech32::Encode(encoding, hrp, data);
    }

public:
    explicit DestinationEncoder(const CChainParams& params) : m_params(params) {}

    std::string operator()(const CNoDestination&) const { return {}; }

    std::string operator()(const PKHash& id) const
    {
        std::vector<unsigned char> data = m_params.Base58Prefix(CChainParams::PUBKEY_ADDRESS);
        data.insert(data.end(), id.begin(), id.end());
        return EncodeBase58Check(data);
    }

    std::string operator()(const ScriptHash& id) const
    {
        // Script hashes are written with SCRIPT_ADDRESS2 only, while decoding also takes
        // SCRIPT_ADDRESS. Where the two prefixes differ, an address read in the SCRIPT_ADDRESS
        // form is written back as different text.
        std::vector<unsigned char> data = m_params.Base58Prefix(CChainParams::SCRIPT_ADDRESS2);
        data.insert(data.end(), id.begin(), id.end());
        return EncodeBase58Check(data);
    }

    std::string operator()(const WitnessV0KeyHash& id) const
    {
        return Bech32(bech32::Encoding::BECH32, m_params.Bech32HRP(), 0, id.begin(), id.size());
    }

    std::string operator()(const WitnessV0ScriptHash& id) const
    {
        return Bech32(bech32::Encoding::BECH32, m_params.Bech32HRP(), 0, id.begin(), id.size());
    }

    std::string operator()(const WitnessUnknown& id) const
    {
        // The same bounds as in DecodeWitnessDestination, so whatever is encoded here can be read
        // back. Version 0 is refused because it has its own two types and uses BECH32, not
        // BECH32M.
        if (id.version < 1 || id.version > 16 || id.length < 2 || id.length > 40) return {};
        return Bech32(bech32::Encoding::BECH32M, m_params.Bech32HRP(), id.version, id.program, id.length);
    }

    std::string operator()(const StealthAddress& addr) const
    {
        // Scan key first, then spend key: DecodeStealthDestination splits the 66 bytes in this
        // order.
        std::vector<uint8_t> payload = addr.GetScanPubKey().vec();
        const std::vector<uint8_t>& spend = addr.GetSpendPubKey().vec();
        payload.insert(payload.end(), spend.begin(), spend.end());
        return Bech32(bech32::Encoding::BECH32, m_params.ZODE_HRP(), 0, payload.data(), payload.size());
    }
};

CTxDestination DecodeBase58Destination(const std::vector<unsigned char>& data, const CChainParams& params)
{
    for (const auto type : {CChainParams::PUBKEY_ADDRESS, CChainParams::SCRIPT_ADDRESS, CChainParams::SCRIPT_ADDRESS2}) {
        const std::vector<unsigned char>& prefix = params.Base58Prefix(type);
        // The exact length is part of the match: with a one-byte prefix only 21 bytes pass.
        // PUBKEY_ADDRESS is tried first and would win if two types shared a prefix.
        if (data.size() != 20 + prefix.size() || !HasPrefix(data, prefix)) continue;
        uint160 hash;
        std::copy(data.begin() + prefix.size(), data.end(), hash.begin());
        if (type == CChainParams::PUBKEY_ADDRESS) return PKHash(hash);
        return ScriptHash(hash);
    }
    return CNoDestination();
}

// The witness step of address decoding. Returns false when the text is not
// a witness address of this network at all, so that the stealth step may
// still try it; `dest` then stays untouched.
bool DecodeWitnessDestination(const std::string& str, const CChainParams& params, CTxDestination& dest)
{
    const bech32::DecodeResult dec = bech32::Decode(str);
    if (dec.encoding != bech32::Encoding::BECH32 && dec.encoding != bech32::Encoding::BECH32M) return false;
    if (dec.data.empty() || dec.hrp != params.Bech32HRP()) return false;

    const int version = dec.data[0];
    // Version 0 must come with BECH32 and every later version with BECH32M. A mismatch returns
    // true with CNoDestination, which ends decoding without trying the stealth form.
    if ((version == 0) != (dec.encoding == bech32::Encoding::BECH32)) {
        dest = CNoDestination();
        return true;
    }
    std::vector<unsigned char> program;
    program.reserve(((dec.data.size() - 1) * 5) / 8);
    if (!ConvertBits<5, 8, false>(program, std::vector<uint8_t>(dec.data.begin() + 1, dec.data.end()))) {
        return false;
    }
    if (version == 0) {
        if (program.size() == WitnessV0KeyHash::size()) {
            WitnessV0KeyHash keyid;
            std::copy(program.begin(), program.end(), keyid.begin());
            dest = keyid;
        } else if (program.size() == WitnessV0ScriptHash::size()) {
            WitnessV0ScriptHash scriptid;
            std::copy(program.begin(), program.end(), scriptid.begin());
            dest = scriptid;
        } else {
            dest = CNoDestination();
        }
        return true;
    }
    // Five bits can carry versions up to 31, but only 1 to 16 reach the copy below. The upper
    // length bound also limits that copy into unk.program to 40 bytes.
    if (version > 16 || program.size() < 2 || program.size() > 40) {
        dest = CNoDestination();
        return true;
    }
    WitnessUnknown unk;
    unk.version = version;
    unk.length = program.size();
    std::copy(program.begin(), program.end(), unk.program);
    dest = unk;
    return true;
}

CTxDestination DecodeStealthDestination(const std::string& str, const CChainParams& params)
{
    // 66 key bytes take 106 values, plus the version and the checksum, which is more than the 90
    // characters ordinary Bech32 allows; hence the extended length.
    const bech32::DecodeResult dec = bech32::Decode(str, /*ext_length=*/true);
    // The empty test protects the begin() + 1 below.
    if (dec.encoding != bech32::Encoding::BECH32 || dec.hrp != params.ZODE_HRP() || dec.data.empty()) {
        return CNoDestination();
    }
    // The leading value is a version slot that nothing reads yet.
    std::vector<unsigned char> payload;
    payload.reserve(STEALTH_PAYLOAD_SIZE);
    // The exact size matters beyond format: the key constructors below read 33 bytes at offsets 0
    // and 33.
    if (!ConvertBits<5, 8, false>(payload, std::vector<uint8_t>(dec.data.begin() + 1, dec.data.end())) ||
        payload.size() != STEALTH_PAYLOAD_SIZE) {
        return CNoDestination();
    }
    // Keys that are no curve points can never be paid to; refusing them here
    // keeps a mistyped address from failing only later, deep in sending.
    const CPubKey scan(payload.begin(), payload.begin() + PublicKey::SIZE);
    const CPubKey spend(payload.begin() + PublicKey::SIZE, payload.end());
    if (!scan.IsCompressed() || !spend.IsCompressed() || !scan.IsFullyValid() || !spend.IsFullyValid()) {
        return CNoDestination();
    }
    return StealthAddress(PublicKey(payload.data()), PublicKey(payload.data() + PublicKey::SIZE));
}

} // namespace

CKey DecodeSecret(const std::string& str)
{
    CKey key;
    SecretBytes data;
    if (DecodeBase58Check(str, data.bytes, MAX_SECRET_PAYLOAD)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::SECRET_KEY);
        // A reference, because a copy would be a plain vector that is not wiped.
        const std::vector<unsigned char>& d = data.bytes;
        const bool uncompressed = d.size() == 32 + prefix.size();
        // The trailing 1 marks a compressed key. With a one-byte prefix, 33 bytes mean
        // uncompressed and 34 compressed; 34 bytes with another last byte are refused.
        const bool compressed = d.size() == 33 + prefix.size() && d.back() == 1;
        if ((uncompressed || compressed) && HasPrefix(d, prefix)) {
            // Passes exactly 32 bytes, leaving out the marker. Set still rejects zero and values
            // not below the group order, so a good checksum alone does not make the key valid.
            key.Set(d.begin() + prefix.size(), d.begin() + prefix.size() + 32, compressed);
        }
    }
    return key;
}

std::string EncodeSecret(const CKey& key)
{
    // An invalid key has size() 0, so without this check the text would carry a prefix and no
    // secret.
    CHECK_NONFATAL(key.IsValid());
    SecretBytes data;
    const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::SECRET_KEY);
    // Reserves the final size, prefix, secret and marker, so that later appends never reallocate
    // and free an unwiped copy of the secret.
    data.bytes.reserve(prefix.size() + 33);
    data.bytes.assign(prefix.begin(), prefix.end());
    data.bytes.insert(data.bytes.end(), key.begin(), key.end());
    if (key.IsCompressed()) data.bytes.push_back(1);
    return EncodeBase58Check(data.bytes);
}

CExtPubKey DecodeExtPubKey(const std::string& str)
{
    CExtPubKey key;
    std::vector<unsigned char> data;
    if (DecodeBase58Check(str, data, MAX_EXTKEY_PAYLOAD)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && HasPrefix(data, prefix)) {
            key.Decode(data.data() + prefix.size());
        }
    }
    return key;
}

std::string EncodeExtPubKey(const CExtPubKey& key)
{
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
    const size_t size = data.size();
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.data() + size);
    return EncodeBase58Check(data);
}

CExtKey DecodeExtKey(const std::string& str)
{
    CExtKey key;
    SecretBytes data;
    if (DecodeBase58Check(str, data.bytes, MAX_EXTKEY_PAYLOAD)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
        if (data.bytes.size() == BIP32_EXTKEY_SIZE + prefix.size() && HasPrefix(data.bytes, prefix)) {
            // Decode does not report failure: a body whose secret is out of range fills the other
            // fields but leaves key.key invalid. Callers test key.key.IsValid().
            key.Decode(data.bytes.data() + prefix.size());
        }
    }
    return key;
}

std::string EncodeExtKey(const CExtKey& key)
{
    SecretBytes data;
    const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
    data.bytes.reserve(prefix.size() + BIP32_EXTKEY_SIZE);
    data.bytes.assign(prefix.begin(), prefix.end());
    const size_t size = data.bytes.size();
    // The buffer reaches its final size before Encode writes the secret, so the secret is never
    // moved by a reallocation. REQUIRES: key.key.IsValid(), as CExtKey::Encode does.
    data.bytes.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.bytes.data() + size);
    return EncodeBase58Check(data.bytes);
}

std::string EncodeDestination(const CTxDestination& dest)
{
    // The visitor overload for the held type does the work, so a type added to CTxDestination
    // needs an overload in DestinationEncoder.
    return boost::apply_visitor(DestinationEncoder(Params()), dest);
}

CTxDestination DecodeDestination(const std::string& str, const CChainParams& params)
{
    std::vector<unsigned char> data;
    if (DecodeBase58Check(str, data, MAX_ADDRESS_PAYLOAD)) {
        const CTxDestination dest = DecodeBase58Destination(data, params);
        // A good checksum with an unknown prefix or length is not final; the text still goes
        // through the Bech32 forms.
        if (IsValidDestination(dest)) return dest;
    }
    CTxDestination dest;
    // True means the witness step has settled the matter, even when `dest` is CNoDestination.
    if (DecodeWitnessDestination(str, params, dest)) return dest;
    return DecodeStealthDestination(str, params);
}

CTxDestination DecodeDestination(const std::string& str)
{
    return DecodeDestination(str, Params());
}

bool IsValidDestinationString(const std::string& str, const CChainParams& params)
{
    // Runs the full decoding, so a stealth address also has both keys checked against the curve.
    return IsValidDestination(DecodeDestination(str, params));
}

bool IsValidDestinationString(const std::string& str)
{
    return IsValidDestinationString(str, Params());
}
