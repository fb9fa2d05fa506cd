#include <bench/bench_ecc.h>

#include <key.h>
#include <pubkey.h>

#include <memory>

void BenchEccStart()
{
    // Started on first use and kept until the process ends.
    static const std::unique_ptr<ECCVerifyHandle> handle = [] {
        ECC_Start();
        return std::make_unique<ECCVerifyHandle>();
    }();
    (void)handle;
}
