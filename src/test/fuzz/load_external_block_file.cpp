// Fuzz target: arbitrary bytes as a block file to import. Whatever the
// bytes, the import must end without a crash, a hang or a leak; blocks it
// finds are checked and stored like any others.

#include <chainparams.h>
#include <key.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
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
    (void)fixture;
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    LoadExternalBlockFile(Params(), file, nullptr);
    return 0;
}
