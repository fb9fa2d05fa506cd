// Fuzz target: the scan objects of "scantxoutset start" as a caller sends
// them, a JSON array (or one value) of descriptor texts and objects with
// "desc" and "range". Every input ends in a set of targets, each with the
// descriptor inferred for it, or in a JSON-RPC error; never in a crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <rpc/blockchain.h>
#include <rpc/util.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <univalue.h>

namespace {

// A range is parsed on its own before the descriptor is expanded over it.
// The command accepts a million indexes; expanding them would only slow the
// search down, so wide ranges stop after their parse.
constexpr int64_t MAX_FUZZED_INDEXES = 64;
// Every object without a range expands a ranged descriptor at 1001 indexes.
constexpr size_t MAX_FUZZED_OBJECTS = 4;

bool Cheap(const UniValue& scanobjects)
{
    if (scanobjects.size() > MAX_FUZZED_OBJECTS) return false;
    for (const UniValue& object : scanobjects.getValues()) {
        if (!object.isObject()) continue;
        const UniValue& range = find_value(object, "range");
        if (range.isNull()) continue;
        try {
            const auto [begin, end] = ParseDescriptorRange(range);
            if (end - begin >= MAX_FUZZED_INDEXES) return false;
        } catch (const UniValue&) {
        } catch (const std::runtime_error&) {
            // A value of the wrong type; the scan objects' parse reports it.
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = [] {
        ECC_Start();
        SelectParams(CBaseChainParams::REGTEST);
        return true;
    }();
    (void)initialized;

    UniValue scanobjects;
    if (!scanobjects.read(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    if (!scanobjects.isArray()) {
        UniValue array(UniValue::VARR);
        array.push_back(scanobjects);
        scanobjects = array;
    }
    if (!Cheap(scanobjects)) return 0;

    try {
        const ScanTargets targets = ParseScanObjects(scanobjects);
        if (targets.needles.size() != targets.descriptors.size()) std::abort();
        for (const DestinationAddr& needle : targets.needles) {
            if (!targets.descriptors.count(needle)) std::abort();
        }
    } catch (const UniValue& error) {
        // Only JSON-RPC errors with a code and a message.
        if (!find_value(error, "code").isNum() || !find_value(error, "message").isStr()) std::abort();
    } catch (const std::runtime_error&) {
        // A value of the wrong type inside an object ("desc" not a string).
    }
    return 0;
}
