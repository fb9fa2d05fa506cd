// Fuzz target: output descriptors from arbitrary text: parse, print, parse
// the printed form again (it must give the same text, and its checksum must
// be demanded and accepted), print with private keys, expand at the first
// positions, and expand again from the cache the first expansion wrote.
// Malformed text must end in a refusal with an error text, never in a crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <test/fuzz/fuzz_util.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long texts only slow the search down: every element has a short form.
    if (size > 2000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    FlatSigningProvider keys;
    std::string error;
    const std::unique_ptr<Descriptor> desc = Parse(text, keys, error);
    if (!desc) {
        if (error.empty()) __builtin_trap();
        return 0;
    }

    const std::string printed = desc->ToString();
    FlatSigningProvider keys_again;
    const std::unique_ptr<Descriptor> again = Parse(printed, keys_again, error, /*require_checksum=*/true);
    if (!again || again->ToString() != printed || again->IsRange() != desc->IsRange() ||
        again->IsSolvable() != desc->IsSolvable() || again->IsSingleType() != desc->IsSingleType()) {
        __builtin_trap();
    }

    std::string private_text;
    if (desc->ToPrivateString(keys, private_text)) {
        FlatSigningProvider keys_private;
        const std::unique_ptr<Descriptor> from_private = Parse(private_text, keys_private, error, true);
        if (!from_private || from_private->ToString() != printed) __builtin_trap();
    }

    for (int pos = 0; pos < (desc->IsRange() ? 2 : 1); ++pos) {
        std::vector<DestinationAddr> outputs;
        FlatSigningProvider out;
        DescriptorCache cache;
        if (!desc->Expand(pos, keys, outputs, out, &cache)) continue;
        std::vector<DestinationAddr> cached_outputs;
        FlatSigningProvider cached_out;
        // What the cache holds is enough to expand again, to the same
        // outputs, unless the keys were private (hardened derivation).
        if (again->ExpandFromCache(pos, cache, cached_outputs, cached_out) && cached_outputs != outputs) {
            __builtin_trap();
        }
        FlatSigningProvider private_out;
        desc->ExpandPrivate(pos, keys, private_out);
    }
    return 0;
}
