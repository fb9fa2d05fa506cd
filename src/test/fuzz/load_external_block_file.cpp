// Fuzz target: arbitrary bytes as a block file to import into a node that
// holds only the genesis block. The first byte says how the file is read:
// even, as "-loadblock" reads an outside file; odd, as a reindex reads the
// node's own next block file, which the end of the reindex (FinishReindex)
// follows. The rest are the file's bytes. The node then connects the best
// chain it knows, as the import thread does. Whatever the bytes, the import
// must end without a crash, a hang or a leak, and nothing may stop the node
// (a fatal error only asks for a shutdown); blocks it finds are checked and
// stored like any others, blocks before their parent wait for it, and
// further copies of a block are kept once, for connecting to take when the
// copy stored first proves not to be the block's. A node that stored
// anything starts again from the genesis block, so that each input is an
// import of its own.
//
// The seeds are files of blocks of a chain a fixture mined (make_seeds.py
// has this target write them: QRV_FUZZ_WRITE_SEEDS=<dir> in the environment
// writes them into <dir> and exits): a few blocks, in order, children
// before their parents, with further copies of other bytes between; and the
// chain past extension-block activation with a copy of a block that one
// more extension input makes not the block's, stored before the block
// itself.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <consensus/validation.h>
#include <flatfile.h>
#include <fs.h>
#include <key.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <shutdown.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txdb.h>
#include <util/time.h>
#include <validation.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Seconds past the genesis block's time that the node's clock shows: the
// seeds' longest chain (a block a minute) is younger, so that none of its
// blocks is too far in the future.
constexpr int64_t CLOCK_PAST_GENESIS = 12 * 60 * 60;

test::ChainFixture* NewFixture()
{
    test::ChainFixture::Options options;
    options.check_block_index = false;
    auto* f = new test::ChainFixture(options);
    fuzz::RemoveAtExit(f->DataDir());
    SetMockTime(f->Params().GenesisBlock().GetBlockTime() + CLOCK_PAST_GENESIS);
    return f;
}

bool WriteFile(const fs::path& path, const uint8_t* data, size_t size)
{
    FILE* out = fsbridge::fopen(path, "wb");
    if (out == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// --- the seeds --------------------------------------------------------------

// The bytes of a block file: records of blocks, and other bytes between.
class FileBytes
{
public:
    explicit FileBytes(bool reindex) { m_bytes.push_back(reindex ? 1 : 0); }
    FileBytes& Record(const CBlock& block)
    {
        CDataStream payload(SER_DISK, CLIENT_VERSION);
        payload << block;
        const auto& magic = Params().MessageStart();
        m_bytes.insert(m_bytes.end(), magic, magic + 4);
        for (int i = 0; i < 4; ++i) m_bytes.push_back((payload.size() >> (8 * i)) & 0xff);
        m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    FileBytes& Records(const std::vector<CBlock>& blocks)
    {
        for (const CBlock& block : blocks) Record(block);
        return *this;
    }
    FileBytes& Raw(const std::string& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    void Write(const fs::path& dir, const std::string& name) const
    {
        if (!WriteFile(dir / name, m_bytes.data(), m_bytes.size())) {
            throw std::runtime_error("cannot write " + (dir / name).string());
        }
    }

private:
    std::vector<uint8_t> m_bytes;
};

// A copy of `block` with other bytes under the same hash: one byte of its
// coinbase's witness changed.
CBlock OtherCopy(const CBlock& block)
{
    CBlock copy = block;
    CMutableTransaction coinbase(*copy.vtx[0]);
    if (coinbase.vin[0].scriptWitness.stack.empty()) throw std::logic_error("a coinbase without a witness");
    coinbase.vin[0].scriptWitness.stack[0][0] ^= 1;
    copy.vtx[0] = MakeTransactionRef(std::move(coinbase));
    return copy;
}

std::vector<CBlock> ActiveChain(test::ChainFixture& f)
{
    std::vector<CBlock> blocks;
    LOCK(cs_main);
    for (int height = 1; height <= ChainActive().Height(); ++height) {
        CBlock block;
        if (!ReadBlockFromDisk(block, ChainActive()[height], f.Params().GetConsensus())) {
            throw std::runtime_error("cannot read a block of the fixture's chain");
        }
        blocks.push_back(block);
    }
    return blocks;
}

void WriteSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    {
        // B1 to B4, and a copy of B2 with other bytes.
        test::ChainFixture f;
        f.MineBlocks(4);
        const std::vector<CBlock> b = ActiveChain(f);
        const CBlock copy = OtherCopy(b[1]);
        for (const bool reindex : {false, true}) {
            const std::string mode = reindex ? "reindex_" : "loadblock_";
            FileBytes(reindex).Records(b).Write(dir, mode + "chain");
            FileBytes(reindex).Records({b[3], b[2], b[1], b[0]}).Write(dir, mode + "children_first");
            FileBytes(reindex).Records({b[0], b[1], copy, b[1], copy, b[2]}).Write(dir, mode + "further_copies");
            FileBytes(reindex).Records({copy, b[0], b[1], b[2]}).Write(dir, mode + "copy_first");
            // A lone message start and other bytes between the records.
            FileBytes(reindex).Raw("\x01\x02").Record(b[0]).Raw("\xfa").Record(b[1]).Raw(std::string(7, '\0'))
                .Record(b[2]).Write(dir, mode + "between");
        }
    }
    {
        // The chain past activation: the first extension block carries a
        // peg-in; then P, G and C, and M, a copy of G with one more
        // extension input, which passes every check a block meets before
        // it is stored when its parent is not the tip.
        test::ChainFixture f(test::BeforeActivation().Copy());
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
        const std::vector<test::SpendableOutput> coins = f.SpendableOutputs();
        const test::SpendableOutput& coin = coins.front();
        const zode_test::ZodeTx pegin = zode_test::MakePegIn(
            {zode_test::TransparentCoin{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, f.Key()}},
            10 * COIN, 1000, keys, f.Script());
        f.Mine({pegin.tx});
        f.MineBlocks(3);
        std::vector<CBlock> chain = ActiveChain(f);
        const CBlock c = chain.back();
        chain.pop_back();
        const CBlock g = chain.back();
        chain.pop_back();
        const CBlock p = chain.back();
        chain.pop_back();
        const CBlock m = zode_test::WithForeignInput(g, std::vector<unsigned char>(32, 0x07));
        for (const bool reindex : {false, true}) {
            const std::string mode = reindex ? "reindex_" : "loadblock_";
            FileBytes(reindex).Records(chain).Records({p, m, g, c}).Write(dir, mode + "copy_taken");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartWritingSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One node at a time; it lives until the process ends.
    static test::ChainFixture* fixture = NewFixture();
    if (size == 0) return 0;
    const bool reindex = (data[0] & 1) != 0;
    ++data;
    --size;

    // A file on disk, as "-loadblock" and a reindex read: a block met before
    // its parent is read back from it by offset.
    FlatFilePos pos(1, 0);
    const fs::path path = reindex ? BlockFileSeq().FileName(pos) : fixture->DataDir() / "import.dat";
    if (!WriteFile(path, data, size)) return 0;
    FILE* file = fsbridge::fopen(path, "rb");
    if (file == nullptr) return 0;
    if (reindex) {
        if (!pblocktree->WriteReindexing(true)) std::abort();
        fReindex = true;
        LoadExternalBlockFile(Params(), file, &pos);
        if (!FinishReindex(Params())) std::abort();
    } else {
        LoadExternalBlockFile(Params(), file, nullptr);
    }
    // No file is left that could hold the parent of a block still waiting.
    EndBlockImport();
    BlockValidationState state;
    if (!ActivateBestChain(state, Params())) std::abort();
    fixture->SyncEvents();
    if (ShutdownRequested()) std::abort();

    if (WITH_LOCK(cs_main, return fixture->Chainman().BlockIndex().size()) > 1) {
        delete fixture;  // stops the node and removes its data directory
        fixture = NewFixture();
    }
    return 0;
}
