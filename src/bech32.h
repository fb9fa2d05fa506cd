// bech32 and bech32m: the checksummed text of witness and extension-block
// addresses.
//
// A text is a human-readable part (hrp), the separator "1", and 5-bit
// values written in a 32-symbol alphabet, the last six of them a BCH
// checksum over the hrp and the data. The two variants differ only in the
// constant the checksum is XORed with. Text is at most 90 characters, except
// in the lengthened mode used by extension-block stealth addresses.
//
// Decoding never throws: bad text gives a result of encoding INVALID.
//
// Thread safety: stateless.
#ifndef QRV_BECH32_H_
#define QRV_BECH32_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bech32 {

enum class Encoding {
    INVALID = 0, // failed decoding
    BECH32 = 1,  // checksum constant 1
    BECH32M = 2, // checksum constant 0x2bc830a3
};

struct DecodeResult {
    Encoding encoding;         // INVALID when decoding failed
    std::string hrp;           // lower case; empty on failure
    std::vector<uint8_t> data; // 5-bit values without the checksum

    DecodeResult() : encoding(Encoding::INVALID) {}
    DecodeResult(Encoding enc, std::string&& h, std::vector<uint8_t>&& d)
        : encoding(enc), hrp(std::move(h)), data(std::move(d)) {}
};

// The text of `values` under `hrp`, of any length.
// REQUIRES: encoding is BECH32 or BECH32M, hrp has no upper-case letter,
// every value is below 32.
std::string Encode(Encoding encoding, const std::string& hrp, const std::vector<uint8_t>& values);

// Decodes and checks a text written all in lower case or all in upper case.
// With `ext_length` the 90-character limit does not apply.
DecodeResult Decode(const std::string& str, bool ext_length = false);

} // namespace bech32

#endif // QRV_BECH32_H_
