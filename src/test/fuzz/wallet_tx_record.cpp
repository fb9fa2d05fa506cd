// Fuzz target: values of the wallet's "tx" record, the stored form of a
// wallet transaction. The first byte picks the mode: raw bytes as a whole
// value, or a value assembled around fuzzed "pegout_indices", "zode_info",
// "n" and "timesmart" texts (which whole random values rarely reach). A
// value must read as a record or fail with a stream error (or the
// extension-block library's decoding error from inside the transaction),
// nothing else; a record that reads must write a value that reads back to
// the same value again.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <clientversion.h>
#include <mw/exceptions/QRVException.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/transaction.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Write(const CWalletTx& wtx)
{
    CDataStream stream(SER_DISK, CLIENT_VERSION);
    stream << wtx;
    return {stream.begin(), stream.end()};
}

// True when the value reads as a record; false on a decoding failure. Any
// other exception escapes and ends the run.
bool Read(const std::vector<unsigned char>& value, CWalletTx& wtx)
{
    CDataStream stream(value, SER_DISK, CLIENT_VERSION);
    try {
        stream >> wtx;
    } catch (const std::ios_base::failure&) {
        return false;
    } catch (const QRVException&) {
        return false;
    }
    return true;
}

// A value around an empty transaction whose map carries the fuzzed texts.
std::vector<unsigned char> Assemble(FuzzedDataProvider& provider)
{
    CDataStream stream(SER_DISK, CLIENT_VERSION);
    stream << MakeTransactionRef();
    std::vector<unsigned char> block_hash = provider.ConsumeBytes<unsigned char>(32);
    block_hash.resize(32);
    stream << uint256(block_hash) << std::vector<uint256>{} << provider.ConsumeIntegral<int32_t>();
    WriteCompactSize(stream, 0);

    std::map<std::string, std::string> map_value;
    const auto hex_or_text = [&provider] {
        return provider.ConsumeBool() ? HexStr(provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 300)))
                                      : provider.ConsumeRandomLengthString(80);
    };
    if (provider.ConsumeBool()) map_value["pegout_indices"] = hex_or_text();
    if (provider.ConsumeBool()) map_value["zode_info"] = hex_or_text();
    if (provider.ConsumeBool()) map_value["n"] = provider.ConsumeRandomLengthString(24);
    if (provider.ConsumeBool()) map_value["timesmart"] = provider.ConsumeRandomLengthString(24);
    if (provider.ConsumeBool()) map_value["spent"] = provider.ConsumeRandomLengthString(8);
    if (provider.ConsumeBool()) map_value[provider.ConsumeRandomLengthString(12)] = provider.ConsumeRandomLengthString(24);
    stream << map_value << std::vector<std::pair<std::string, std::string>>{};
    stream << provider.ConsumeIntegral<uint32_t>() << provider.ConsumeIntegral<uint32_t>() << provider.ConsumeIntegral<uint8_t>()
           << provider.ConsumeIntegral<uint8_t>();
    // Whatever is left may cut the value short or follow it.
    std::vector<unsigned char> value(stream.begin(), stream.end());
    const std::vector<unsigned char> rest = provider.ConsumeRemainingBytes<unsigned char>();
    if (!rest.empty() && rest[0] < 128) {
        value.resize(value.size() - std::min<size_t>(value.size(), rest[0]));
    } else {
        value.insert(value.end(), rest.begin(), rest.end());
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceLog();
    if (size < 1) return 0;
    std::vector<unsigned char> value;
    if (data[0] & 1) {
        value.assign(data + 1, data + size);
    } else {
        FuzzedDataProvider provider(data + 1, size - 1);
        value = Assemble(provider);
    }

    CWalletTx wtx(nullptr, MakeTransactionRef());
    if (!Read(value, wtx)) return 0;

    // A value read once is written in the one canonical form, which reads
    // back to itself.
    const std::vector<unsigned char> once = Write(wtx);
    CWalletTx again(nullptr, MakeTransactionRef());
    if (!Read(once, again)) std::abort();
    if (Write(again) != once) std::abort();
    if (again.GetHash() != wtx.GetHash() || again.pegout_indices != wtx.pegout_indices ||
        again.nOrderPos != wtx.nOrderPos || again.nTimeSmart != wtx.nTimeSmart || again.mapValue != wtx.mapValue) {
        std::abort();
    }
    for (const char* key : {"fromaccount", "spent", "n", "timesmart", "pegout_indices", "zode_info"}) {
        if (wtx.mapValue.count(key)) std::abort();
    }
    return 0;
}
