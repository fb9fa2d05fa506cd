// Fuzz target: the filter index's reader of filter records over a file of
// arbitrary bytes, as a damaged or foreign "fltr" file would hold. A read
// either yields a basic filter that keeps exactly the bytes after the
// record's length, or reports failure; it never throws or reads past the
// file.
//
// Input: two bytes of offset (little-endian) at which the record is read,
// then the file's contents.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <index/blockfilterindex.h>
#include <test/fuzz/fuzz_util.h>

#include <blockfilter.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <flatfile.h>
#include <fs.h>
#include <logging.h>
#include <util/system.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

//! This process's data directory, removed when the process exits.
fs::path g_data_dir;

BlockFilterIndex& Index()
{
    static BlockFilterIndex* index = [] {
        // Lines go nowhere; the data directory is a fresh one of this process.
        fuzz::SilenceLog();
        SelectParams(CBaseChainParams::REGTEST);
        const fs::path dir = fs::temp_directory_path() / ("qrv_fuzz_filter_reader_" + std::to_string(getpid()));
        fs::create_directories(dir);
        g_data_dir = dir;
        std::atexit([] {
            try {
                fs::remove_all(g_data_dir);
            } catch (const fs::filesystem_error&) {
            }
        });
        gArgs.ForceSetArg("-datadir", dir.string());
        return new BlockFilterIndex(BlockFilterType::BASIC, 1 << 20, /*f_memory=*/true);
    }();
    return *index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    BlockFilterIndex& index = Index();
    const unsigned int offset = data[0] | (unsigned(data[1]) << 8);

    const fs::path file_path = GetDataDir() / "indexes" / "blockfilter" / "basic" / "fltr00000.dat";
    FILE* file = fsbridge::fopen(file_path, "wb");
    if (!file) std::abort();
    if (size > 2 && std::fwrite(data + 2, 1, size - 2, file) != size - 2) std::abort();
    std::fclose(file);

    BlockFilter filter;
    if (index.TEST_ReadFilterFromDisk(FlatFilePos(0, offset), filter)) {
        // A record is a 32-byte hash, a length and that many bytes, all
        // inside the file.
        if (filter.GetFilterType() != BlockFilterType::BASIC) std::abort();
        const size_t record = 32 + 1 + filter.GetEncodedFilter().size();
        if (offset + record > size - 2) std::abort();
        // The same bytes make the same filter again.
        const BlockFilter again(BlockFilterType::BASIC, filter.GetBlockHash(), filter.GetEncodedFilter());
        if (again.GetHash() != filter.GetHash()) std::abort();
    }
    return 0;
}
