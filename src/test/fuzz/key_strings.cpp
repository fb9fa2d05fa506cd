// Fuzz target: the text forms of keys and addresses. The input is read as
// bech32/bech32m, Base58 and Base58Check, an address, a WIF secret and an
// extended key (public and private) of regtest and main. Whatever decodes
// as bech32 encodes back to the same text (case aside), and whatever decodes
// otherwise encodes to a text that decodes to the same value.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <test/fuzz/fuzz_util.h>
#include <util/strencodings.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const bool ext_length : {false, true}) {
        const bech32::DecodeResult dec = bech32::Decode(text, ext_length);
        if (dec.encoding == bech32::Encoding::BECH32 || dec.encoding == bech32::Encoding::BECH32M) {
            if (bech32::Encode(dec.encoding, dec.hrp, dec.data) != ToLower(text)) __builtin_trap();
        }
    }

    std::vector<unsigned char> raw;
    if (DecodeBase58(text, raw, 1000)) {
        std::vector<unsigned char> again;
        if (!DecodeBase58(EncodeBase58(raw), again, 1000) || again != raw) __builtin_trap();
    }
    std::vector<unsigned char> checked;
    if (DecodeBase58Check(text, checked, 1000)) {
        std::vector<unsigned char> again;
        if (!DecodeBase58Check(EncodeBase58Check(checked), again, 1000) || again != checked) __builtin_trap();
    }
    // Raw bytes encode and decode back whatever they are.
    if (size <= 100) {
        const std::vector<unsigned char> bytes(data, data + size);
        std::vector<unsigned char> round;
        if (!DecodeBase58Check(EncodeBase58Check(bytes), round, 1000) || round != bytes) __builtin_trap();
    }

    for (const std::string& chain : {CBaseChainParams::REGTEST, CBaseChainParams::MAIN}) {
        SelectParams(chain);
        const CTxDestination dest = DecodeDestination(text);
        if (IsValidDestination(dest) != IsValidDestinationString(text)) __builtin_trap();
        if (IsValidDestination(dest)) {
            const std::string encoded = EncodeDestination(dest);
            if (!encoded.empty() && DecodeDestination(encoded) != dest) __builtin_trap();
        }

        const CKey key = DecodeSecret(text);
        if (key.IsValid()) {
            if (DecodeSecret(EncodeSecret(key)) != key) __builtin_trap();
            (void)key.GetPubKey();
        }
        const CExtKey ext = DecodeExtKey(text);
        if (ext.key.IsValid()) {
            if (DecodeExtKey(EncodeExtKey(ext)) != ext) __builtin_trap();
            (void)ext.Neuter();
        }
        const CExtPubKey ext_pub = DecodeExtPubKey(text);
        if (ext_pub.pubkey.IsValid()) {
            if (EncodeExtPubKey(DecodeExtPubKey(EncodeExtPubKey(ext_pub))) != EncodeExtPubKey(ext_pub)) __builtin_trap();
            CExtPubKey child;
            (void)ext_pub.Derive(child, 0);
        }
    }
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}
