// Fuzz target: ASN maps. The check must never crash; a map that passes it
// for 128-bit keys must give an answer for every key, as the interpreter
// relies on the check. The first 16 input bytes form the key, the rest the
// map, least significant bit of each byte first as in a file.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <netaddress.h>
#include <util/asmap.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16) return 0;
    std::vector<bool> key;
    for (size_t i = 0; i < 16; ++i) {
        for (int b = 7; b >= 0; --b) key.push_back((data[i] >> b) & 1);
    }
    std::vector<bool> asmap;
    for (size_t i = 16; i < size; ++i) {
        for (int b = 0; b < 8; ++b) asmap.push_back((data[i] >> b) & 1);
    }
    if (!SanityCheckASMap(asmap, 128)) return 0;
    (void)Interpret(asmap, key);
    // Any shorter key is checked by the same walk.
    const int bits = data[0] % 129;
    if (SanityCheckASMap(asmap, bits)) {
        (void)Interpret(asmap, std::vector<bool>(key.begin(), key.begin() + bits));
    }
    return 0;
}
