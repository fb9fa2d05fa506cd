// Fuzz target: arbitrary bytes as "mempool.dat". Whatever the bytes, loading
// must end without a crash, a hang or a leak; transactions it finds go
// through admission like any others, and the pool is emptied afterwards.

#include <fs.h>
#include <key.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/system.h>
#include <validation.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One chain state for the whole run; it lives until the process ends.
    static test::ChainFixture* const fixture = [] {
        ECC_Start();
        test::ChainFixture::Options options;
        options.check_block_index = false;
        auto* f = new test::ChainFixture(options);
        fuzz::RemoveAtExit(f->DataDir());
        return f;
    }();

    const fs::path path = GetDataDir() / "mempool.dat";
    FILE* file = fsbridge::fopen(path, "wb");
    if (file == nullptr) return 0;
    if (size > 0 && fwrite(data, 1, size, file) != size) {
        fclose(file);
        return 0;
    }
    fclose(file);

    CTxMemPool& pool = fixture->Mempool();
    (void)LoadMempool(pool);
    pool.clear();
    LOCK(pool.cs);
    pool.mapDeltas.clear();
    return 0;
}
