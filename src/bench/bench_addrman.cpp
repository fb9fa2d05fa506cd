// The address manager with N addresses (N = 10,000 and 60,000):
//   AddrManAdd/N -- announce N fresh addresses to an empty manager, ten per
//     source as small "addr" messages bring them; each iteration makes one
//     pass with a new manager
//   AddrManAddHashes/N -- the baseline of AddrManAdd: the three double
//     SHA-256 hashes that Add computes for each new address (two for its new
//     bucket, one for its slot), over the same inputs prepared beforehand,
//     timed alone. Target: AddrManAdd at most 3x this, per address.
//   AddrManSelect/N -- draw one address from a manager that was announced N
//     addresses. Target: at 60,000 within 1.5x of the time at 10,000.
// Items are addresses (Add) or draws (Select); compare items per second.
// Sanitizer builds run these only as a smoke test, with a tenth of the
// addresses.

#include <bench/bench_scale.h>
#include <addrman.h>
#include <hash.h>
#include <netaddress.h>
#include <random.h>
#include <uint256.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t SMALL = 1000;
constexpr int64_t LARGE = 6000;
#else
constexpr int64_t SMALL = 10000;
constexpr int64_t LARGE = 60000;
#endif
constexpr size_t PER_SOURCE = 10;

// Routable IPv4 addresses spread over the whole space, deterministic.
std::vector<CAddress> Addresses(size_t count, uint8_t seed)
{
    FastRandomContext rng{uint256{seed}};
    std::vector<CAddress> out;
    out.reserve(count);
    while (out.size() < count) {
        in_addr ip;
        ip.s_addr = static_cast<uint32_t>(rng.rand32());
        CAddress addr(CService(CNetAddr(ip), 8883), NODE_NETWORK);
        addr.nTime = 1'600'000'000;
        if (addr.IsRoutable()) out.push_back(addr);
    }
    return out;
}

struct Workload {
    std::vector<CAddress> addresses;
    std::vector<CNetAddr> sources;  // one per PER_SOURCE addresses

    explicit Workload(size_t count) : addresses(Addresses(count, 1))
    {
        for (const CAddress& source : Addresses((count + PER_SOURCE - 1) / PER_SOURCE, 2)) {
            sources.push_back(source);
        }
    }

    void AddTo(CAddrMan& addrman) const
    {
        for (size_t i = 0; i < addresses.size(); i += PER_SOURCE) {
            const auto end = addresses.begin() + std::min(addresses.size(), i + PER_SOURCE);
            addrman.Add(std::vector<CAddress>(addresses.begin() + i, end), sources[i / PER_SOURCE]);
        }
    }
};

void AddrManAdd(benchmark::State& state)
{
    const Workload work(state.range(0));
    size_t size = 0;
    for (auto _ : state) {
        auto addrman = std::make_unique<CAddrMan>(/*deterministic=*/true);
        work.AddTo(*addrman);
        size = addrman->size();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["kept"] = double(size);
}
BENCHMARK(AddrManAdd)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void AddrManAddHashes(benchmark::State& state)
{
    const Workload work(state.range(0));
    const uint256 key = FastRandomContext(true).rand256();
    // The inputs Add hashes: the address's group, its source's group and its
    // key (address and port).
    struct Inputs {
        std::vector<unsigned char> group, source_group, addr_key;
    };
    std::vector<Inputs> inputs;
    inputs.reserve(work.addresses.size());
    for (size_t i = 0; i < work.addresses.size(); ++i) {
        const CAddress& addr = work.addresses[i];
        inputs.push_back({addr.GetGroup({}), work.sources[i / PER_SOURCE].GetGroup({}), addr.GetKey()});
    }
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const Inputs& in : inputs) {
            const uint64_t h1 = (CHashWriter(SER_GETHASH, 0) << key << in.group << in.source_group).GetCheapHash();
            const uint64_t h2 = (CHashWriter(SER_GETHASH, 0) << key << in.source_group << uint64_t{h1 % 64}).GetCheapHash();
            const int32_t bucket = static_cast<int32_t>(h2 % 1024);
            sum += (CHashWriter(SER_GETHASH, 0) << key << uint8_t{'N'} << bucket << in.addr_key).GetCheapHash() % 64;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AddrManAddHashes)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);

// One filled manager per size, made once: filling is AddrManAdd's business.
CAddrMan& Filled(size_t count)
{
    static std::map<size_t, std::unique_ptr<CAddrMan>> filled;
    auto& addrman = filled[count];
    if (!addrman) {
        addrman = std::make_unique<CAddrMan>(/*deterministic=*/true);
        Workload(count).AddTo(*addrman);
    }
    return *addrman;
}

void AddrManSelect(benchmark::State& state)
{
    CAddrMan& addrman = Filled(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(addrman.Select());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["kept"] = double(addrman.size());
}
BENCHMARK(AddrManSelect)->Arg(SMALL)->Arg(LARGE);

}  // namespace
