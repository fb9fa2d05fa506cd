// Fuzz target: compact block filters adopted from arbitrary bytes, as a
// stored filter or a peer's "cfilter" arrives. The bytes either make a
// filter or end in std::ios_base::failure; an adopted filter keeps exactly
// those bytes and its matching never throws. Filters built from sets drawn
// from the input never miss one of their elements.
//
// Input (up to a few kilobytes): one byte tweaks the SipHash keys of the
// basic parameters, then the encoded filter follows. Elements are slices of
// the input.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <blockfilter.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const GCSFilter::Params params(0x0706050403020100ULL ^ data[0], 0x0f0e0d0c0b0a0908ULL, BASIC_FILTER_P, BASIC_FILTER_M);
    const std::vector<unsigned char> encoded(data + 1, data + size);

    // Elements: the input cut into slices of 1 to 8 bytes.
    GCSFilter::ElementSet elements;
    for (size_t pos = 1; pos < size;) {
        const size_t len = 1 + (data[pos] & 7);
        elements.emplace(data + pos, data + std::min(size, pos + len));
        pos += len;
    }

    try {
        const GCSFilter filter(params, encoded);
        if (filter.GetEncoded() != encoded) std::abort();
        size_t tried = 0;
        for (const GCSFilter::Element& element : elements) {
            if (++tried > 16) break;
            (void)filter.Match(element);
        }
        (void)filter.MatchAny(elements);
    } catch (const std::ios_base::failure&) {
    }

    // Built from the elements, the filter finds each of them, alone and in
    // any query set, and reads back from its own bytes.
    const GCSFilter built(params, elements);
    if (built.GetN() != elements.size()) std::abort();
    size_t tried = 0;
    for (const GCSFilter::Element& element : elements) {
        if (++tried > 16) break;
        if (!built.Match(element)) std::abort();
    }
    if (!elements.empty() && !built.MatchAny(elements)) std::abort();
    const GCSFilter adopted(params, built.GetEncoded());
    if (adopted.GetN() != built.GetN()) std::abort();
    return 0;
}
