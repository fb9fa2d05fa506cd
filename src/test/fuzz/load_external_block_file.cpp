// Fuzz target: arbitrary bytes as a block file to import. Whatever the
// bytes, the import must end without a crash, a hang or a leak; blocks it
// finds are checked and stored like any others, blocks before their parent
// wait for it, and further copies of a block are kept once.

#include <chainparams.h>
#include <fs.h>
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
    if (size == 0) return 0;
    // A file on disk, as "-loadblock" reads: a block met before its parent is
    // read back from it by offset.
    const fs::path path = fixture->DataDir() / "import.dat";
    {
        FILE* out = fsbridge::fopen(path, "wb");
        if (out == nullptr) return 0;
        const bool written = std::fwrite(data, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written) return 0;
    }
    FILE* file = fsbridge::fopen(path, "rb");
    if (file == nullptr) return 0;
    LoadExternalBlockFile(Params(), file, nullptr);
    // Each input is an import of its own.
    EndBlockImport();
    return 0;
}
