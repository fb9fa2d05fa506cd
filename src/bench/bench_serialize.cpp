// Serialization throughput and the inline vector against std::vector.

#include <prevector.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A small record shaped like a transaction output: an amount, a short script
// and an outpoint-sized hash.
struct SmallObject {
    int64_t value{0};
    // Up to 28 bytes are stored inline, so the 25-byte scripts from MakeObjects need no heap
    // allocation.
    prevector<28, unsigned char> script;
    uint256 hash;
    uint32_t index{0};
    // One field list drives both writing and reading, so the order here is the encoding. With a
    // 25-byte script a record takes 8 + 1 + 25 + 32 + 4 = 70 bytes.
    SERIALIZE_METHODS(SmallObject, obj) { READWRITE(obj.value, obj.script, obj.hash, obj.index); }
};

std::vector<SmallObject> MakeObjects(size_t n)
{
    std::vector<SmallObject> objs(n);
    for (size_t i = 0; i < n; i++) {
        objs[i].value = static_cast<int64_t>(i) * 1000;
        // The fill byte wraps at 256, so object 300 is filled with 44.
        objs[i].script.assign(25, static_cast<unsigned char>(i));
        *objs[i].hash.begin() = static_cast<unsigned char>(i);
        objs[i].index = static_cast<uint32_t>(i);
    }
    return objs;
}

constexpr size_t kObjects = 10000;

void BM_SerializeSmallObjects(benchmark::State& state)
{
    const std::vector<SmallObject> objs = MakeObjects(kObjects);
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    for (auto _ : state) {
        // Without this the stream would grow with every pass, and the size used for the byte count
        // below would cover all passes instead of one.
        ss.clear();
        ss << objs;
        benchmark::DoNotOptimize(ss.data());
    }
    state.SetBytesProcessed(state.iterations() * ss.size());
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SerializeSmallObjects);

void BM_DeserializeSmallObjects(benchmark::State& state)
{
    CDataStream encoded(SER_NETWORK, PROTOCOL_VERSION);
    encoded << MakeObjects(kObjects);
    // Reading uses up a stream, so the encoded bytes are kept apart and each pass builds its own
    // stream from them inside the timed loop.
    const std::vector<char> bytes(encoded.begin(), encoded.end());
    std::vector<SmallObject> objs;
    for (auto _ : state) {
        CDataStream ss(bytes, SER_NETWORK, PROTOCOL_VERSION);
        ss >> objs;
        benchmark::DoNotOptimize(objs.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DeserializeSmallObjects);

// Builds many short byte vectors and sums their contents: inline storage
// needs no allocation below 28 elements.
template <typename Vec>
void PushIterate(benchmark::State& state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int round = 0; round < 1000; round++) {
            // A new vector each round puts growth and release into the measurement, not only the
            // element writes.
            Vec v;
            // Adding `round` varies the contents; the cast wraps, so i = 24 in round 999 stores
            // 1023 mod 256 = 255.
            for (size_t i = 0; i < len; i++) v.push_back(static_cast<unsigned char>(i + round));
            for (unsigned char c : v) sum += c;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000 * len);
}

void BM_PrevectorPushIterate(benchmark::State& state) { PushIterate<prevector<28, unsigned char>>(state); }
void BM_StdVectorPushIterate(benchmark::State& state) { PushIterate<std::vector<unsigned char>>(state); }
// The two lengths fall on either side of the 28-byte inline capacity: 25 stays inline, 100 forces
// the prevector onto the heap as well.
BENCHMARK(BM_PrevectorPushIterate)->Arg(25)->Arg(100);
BENCHMARK(BM_StdVectorPushIterate)->Arg(25)->Arg(100);

}  // namespace
