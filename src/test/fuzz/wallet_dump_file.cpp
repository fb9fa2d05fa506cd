// Fuzz target: arbitrary bytes as a wallet dump file for importwallet, and
// as a label for the dump's escaping. The reader never throws, keeps only
// valid keys and non-empty scripts, and reports its progress within its
// half of the import; what it kept, written out again as key and script
// lines, reads back as the same keys, labels and scripts; every label
// survives escaping.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <key_io.h>
#include <test/fuzz/fuzz_util.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/url.h>
#include <wallet/rpcdump.h>

#include <cstdint>
#include <sstream>
#include <string>

// The wallet library's request routing needs a decoder in every program.
UrlDecodeFn* const URL_DECODE = urlDecode;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    return 0;
}

namespace {

DumpFileContents Read(const std::string& text)
{
    std::istringstream in(text);
    DumpFileContents contents;
    ReadDumpFile(in, static_cast<int64_t>(text.size()), contents, [](int percent) {
        if (percent < 1 || percent > 50) __builtin_trap();
    });
    return contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 10000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (DecodeDumpString(EncodeDumpString(text)) != text) __builtin_trap();

    const DumpFileContents contents = Read(text);
    std::string again;
    for (const DumpFileKey& entry : contents.keys) {
        if (!entry.key.IsValid()) __builtin_trap();
        again += EncodeSecret(entry.key) + " " + FormatISO8601DateTime(entry.time) + " " +
                 (entry.has_label ? "label=" + EncodeDumpString(entry.label) : "change=1") + " # addr=x\n";
    }
    for (const DumpFileScript& entry : contents.scripts) {
        if (entry.script.empty()) __builtin_trap();
        again += HexStr(entry.script) + " " + FormatISO8601DateTime(entry.time) + " script=1 # addr=x\n";
    }

    const DumpFileContents reread = Read(again);
    if (reread.keys.size() != contents.keys.size() || reread.scripts.size() != contents.scripts.size()) __builtin_trap();
    for (size_t i = 0; i < reread.keys.size(); ++i) {
        const DumpFileKey& a = contents.keys[i];
        const DumpFileKey& b = reread.keys[i];
        if (!(a.key == b.key) || a.has_label != b.has_label || (a.has_label && a.label != b.label)) __builtin_trap();
    }
    for (size_t i = 0; i < reread.scripts.size(); ++i) {
        if (reread.scripts[i].script != contents.scripts[i].script) __builtin_trap();
    }
    return 0;
}
