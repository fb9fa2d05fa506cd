// Fuzz target: reads arbitrary bytes as "fee_estimates.dat". A damaged file
// must be refused or loaded, never crash the reader; and whatever a load
// accepts must leave the estimator able to file, record and estimate
// without crashing (bucket lookups, horizon limits, medians) and to write
// itself back.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <clientversion.h>
#include <policy/fees.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <txmempool.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A stdio stream over a copy of the bytes.
FILE* OpenBytes(std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) bytes.push_back(0);  // fmemopen refuses a size of 0
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

// Writes the estimator into memory; returns the bytes.
std::vector<unsigned char> WriteToMemory(const CBlockPolicyEstimator& estimator)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) std::abort();
    {
        CAutoFile file(out, SER_DISK, CLIENT_VERSION);
        if (!estimator.Write(file)) std::abort();
    }
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> input(data, data + size);
    const bool whole = !input.empty();
    CBlockPolicyEstimator estimator;
    {
        CAutoFile file(OpenBytes(input), SER_DISK, CLIENT_VERSION);
        if (!estimator.Read(file) || !whole) return 0;
    }

    // Whatever was loaded serves every query.
    for (int target = -1; target <= 1010; target += 29) {
        (void)estimator.estimateSmartFee(target, nullptr, false);
        (void)estimator.estimateSmartFee(target, nullptr, true);
    }
    for (const auto horizon : {FeeEstimateHorizon::SHORT_HALFLIFE, FeeEstimateHorizon::MED_HALFLIFE,
                               FeeEstimateHorizon::LONG_HALFLIFE}) {
        const unsigned int highest = estimator.HighestTargetTracked(horizon);
        for (unsigned int target = 1; target <= highest; target += 1 + highest / 8) {
            (void)estimator.estimateRawFee(target, 0.5, horizon);
        }
    }

    // Track and confirm a transaction at the loaded height, with a fee rate
    // taken from the input, so the loaded buckets are looked up.
    const std::vector<unsigned char> written = WriteToMemory(estimator);
    uint32_t best_seen = 0;
    std::memcpy(&best_seen, written.data() + 8, sizeof(best_seen));  // little-endian host
    int64_t fee = 0;
    std::memcpy(&fee, data, std::min(size, sizeof(fee)));
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256(), 0));
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    const CTxMemPoolEntry entry(MakeTransactionRef(mtx), fee & 0xffffffffff, 0, best_seen, false, 0, LockPoints());
    estimator.processTransaction(entry, true);
    std::vector<const CTxMemPoolEntry*> block{&entry};
    estimator.processBlock(best_seen + 1, block);
    (void)estimator.estimateSmartFee(2, nullptr, true);
    estimator.FlushUnconfirmed();
    (void)WriteToMemory(estimator);
    return 0;
}
