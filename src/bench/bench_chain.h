// Shared by the benchmarks that build a chain state: made-up coins and the
// guard against a second chain state in one process.
#ifndef QRV_BENCH_BENCH_CHAIN_H_
#define QRV_BENCH_BENCH_CHAIN_H_

#include <script/script.h>
#include <sync.h>
#include <uint256.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace bench_chain {

//! A key-hash witness program of 20 bytes derived from `tag`.
inline CScript ScriptOf(uint64_t tag)
{
    std::vector<unsigned char> program(20);
    for (int i = 0; i < 20; ++i) program[i] = uint8_t(tag >> (8 * (i % 8))) ^ uint8_t(i * 29);
    return CScript() << OP_0 << program;
}

//! A made-up transaction id derived from `tag`.
inline uint256 HashOf(uint64_t tag)
{
    uint256 hash;
    for (int i = 0; i < 32; ++i) *(hash.begin() + i) = uint8_t((tag * 0x9e3779b97f4a7c15ULL) >> (8 * (i % 8))) ^ uint8_t(i);
    return hash;
}

//! False, after reporting the reason, when a chain state already exists in
//! this process (another benchmark keeps one for its whole run).
inline bool ChainStateFree(benchmark::State& state)
{
    LOCK(cs_main);
    if (!g_chainman.GetAll().empty()) {
        state.SkipWithError("another chain state is alive in this process");
        return false;
    }
    return true;
}

}  // namespace bench_chain

#endif  // QRV_BENCH_BENCH_CHAIN_H_
