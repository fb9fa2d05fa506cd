// Fuzz target: the block, raw block and undo readers over a block file and
// an undo file that hold the input bytes. Every reader must answer true or
// false (with an error line), never crash or throw, whatever the files hold.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/fuzz/fuzz_util.h>
#include <undo.h>
#include <util/system.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Setup {
    fs::path dir;
    Setup()
    {
        // The logger writes nowhere, and keeps nothing back for a log file.
        fuzz::SilenceLog();
        dir = fs::temp_directory_path() / fs::unique_path("qrv_fuzz_blocks_%%%%-%%%%");
        fs::create_directories(dir);
        SelectParams(CBaseChainParams::REGTEST);
        gArgs.ForceSetArg("-datadir", dir.string());
        ClearDatadirCache();
        fs::create_directories(GetBlocksDir());
    }
    ~Setup()
    {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void WriteFile(const fs::path& path, const uint8_t* data, size_t size)
{
    FILE* file = fsbridge::fopen(path, "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    WriteFile(BlockFileSeq().FileName(FlatFilePos(0, 0)), data, size);
    WriteFile(UndoFileSeq().FileName(FlatFilePos(0, 0)), data, size);

    // Records start at the beginning of the file; also try one just inside.
    for (unsigned int offset : {8u, 12u}) {
        const FlatFilePos pos(0, offset);
        CBlock block;
        (void)ReadBlockFromDisk(block, pos, Params().GetConsensus());
        std::vector<uint8_t> raw;
        (void)ReadRawBlockFromDisk(raw, pos, Params().MessageStart());

        CBlockIndex parent;
        const uint256 parent_hash = uint256::ONE;
        parent.phashBlock = &parent_hash;
        CBlockIndex index;
        index.pprev = &parent;
        index.nStatus = BLOCK_HAVE_UNDO;
        index.nFile = 0;
        index.nUndoPos = offset;
        CBlockUndo undo;
        (void)UndoReadFromDisk(undo, &index);
    }
    return 0;
}
