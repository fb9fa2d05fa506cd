// Fuzz target: the extension block's chain-state inputs read from disk and
// the database: checkpoint records, stored byte vectors, and leaf-set,
// prune and hash files. The first byte picks the reader, the rest is its
// input. Bad input must end in a clean error (std::ios_base::failure for
// records, FileException for files), never in a crash; what reads must
// write back the same.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <db/common/SerializableVec.h>
#include <mw/exceptions/FileException.h>
#include <mw/interfaces/db_interface.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMRInfo.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PruneList.h>
#include <test/fuzz/fuzz_util.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <string>
#include <vector>

namespace {

// A database with nothing in it: hash files are read without leaves.
class EmptyDB : public mw::DBWrapper
{
public:
    bool Read(const std::string&, std::vector<uint8_t>&) const override { return false; }
    std::unique_ptr<mw::DBIterator> NewIterator() override { return nullptr; }
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return nullptr; }
};

const std::filesystem::path& Dir()
{
    static const std::filesystem::path dir = fuzz::ProcessTempDir("qrv_fuzz_mw").string();
    return dir;
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen((Dir() / name).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

void Check(bool condition)
{
    if (!condition) std::abort();
}

void FuzzMMRInfo(const std::vector<uint8_t>& input)
{
    try {
        const MMRInfo info = MMRInfo::Deserialize(input);
        const std::vector<uint8_t> bytes = info.Serialized();
        Check(bytes.size() == (info.compacted ? 74u : 42u));
        // The record read is the input's prefix, up to the presence byte.
        Check(std::equal(bytes.begin(), bytes.begin() + 41, input.begin()));
        Check(MMRInfo::Deserialize(bytes).Serialized() == bytes);
    } catch (const std::ios_base::failure&) {
    }
}

void FuzzSerializableVec(const std::vector<uint8_t>& input)
{
    try {
        const SerializableVec vec = SerializableVec::Deserialize(input);
        const std::vector<uint8_t> bytes = vec.Serialized();
        Check(bytes.size() <= input.size() && std::equal(bytes.begin(), bytes.end(), input.begin()));
    } catch (const std::ios_base::failure&) {
    }
}

void FuzzLeafSet(const std::vector<uint8_t>& input)
{
    WriteFile("leaf000001.dat", input);
    try {
        LeafSet::Ptr set = LeafSet::Open(FilePath(Dir()), 1);
        Check(input.empty() || input.size() >= 8);  // an empty file gets an empty set's header
        const uint64_t next = set->GetNextLeafIdx().Get();
        Check(next <= 8 * input.size());
        // Bitmap bytes: from the file, zero past it.
        for (uint64_t b = 0; b < input.size(); ++b) {
            Check(set->GetByte(b) == (b + 8 < input.size() ? input[b + 8] : 0));
        }
        set->Root();
        Check(set->ToBitSet().size() == next);
        set->Add(mmr::LeafIndex::At(next % 4096));
        set->Rewind(next / 2, {});
    } catch (const FileException&) {
        // Refused only as damaged: too short for a header, or a header past
        // the bitmap.
        uint64_t header = 0;
        for (size_t i = 0; i < 8 && i < input.size(); ++i) header |= uint64_t{input[i]} << (8 * i);
        Check((input.size() > 0 && input.size() < 8) || (input.size() >= 8 && header > 8 * (input.size() - 8)));
    }
}

void FuzzPruneList(const std::vector<uint8_t>& input)
{
    WriteFile("prun000001.dat", input);
    PruneList::Ptr list = PruneList::Open(FilePath(Dir()), 1);
    const BitSet bits = BitSet::From(input);
    Check(list->GetTotalShift() == bits.count());
    for (uint64_t pos = 0; pos < bits.size() + 8; ++pos) {
        if (!bits.test(pos)) Check(list->GetShift(mmr::Index::At(pos)) == bits.rank(pos));
    }
}

void FuzzHashFile(const std::vector<uint8_t>& input)
{
    WriteFile("O000001.dat", input);
    try {
        PMMR::Ptr pmmr = PMMR::Open('O', FilePath(Dir()), 1, std::make_shared<EmptyDB>(), nullptr);
        const uint64_t nodes = pmmr->GetNumNodes();
        Check(nodes * 32 == input.size());
        pmmr->Root();
        for (uint64_t pos = 0; pos < nodes; ++pos) pmmr->GetHash(mmr::Index::At(pos));
        try {
            pmmr->GetHash(mmr::Index::At(nodes));
            std::abort();
        } catch (const FileException&) {
        }
    } catch (const FileException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::vector<uint8_t> input(data + 1, data + size);
    switch (data[0] % 5) {
    case 0: FuzzMMRInfo(input); break;
    case 1: FuzzSerializableVec(input); break;
    case 2: FuzzLeafSet(input); break;
    case 3: FuzzPruneList(input); break;
    case 4: FuzzHashFile(input); break;
    }
    return 0;
}
