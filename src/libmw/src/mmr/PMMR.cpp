/*
 * Stores an MMR on disk, with node hashes in a numbered append-only file and leaf data in the
 * database. Hashes left out by the prune list are accounted for by shifts, which turn a node
 * position into a slot in the file. BatchWrite rewinds, appends the new leaves, commits the hash
 * file under a new number and then passes the leaves to the database batch. Until then added
 * leaves are held in memory, where GetLeaf looks first.
 */
#include <mw/mmr/PMMR.h>

#include <mw/common/Logger.h>
#include <mw/db/LeafDB.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/file/NumberedFiles.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/util/StringUtil.h>

#include <cassert>

namespace {
constexpr uint64_t HASH_SIZE = 32;
}

PMMR::Ptr PMMR::Open(char dbPrefix, const FilePath& mmr_dir, uint32_t file_index,
                     const std::shared_ptr<mw::DBWrapper>& pDBWrapper, const PruneList::CPtr& pPruneList)
{
    const FilePath path = GetPath(mmr_dir, dbPrefix, file_index);
    // Only the very first checkpoint may start from nothing; a later one
    // names a file its flush wrote.
    if (file_index > 0 && !File(path).Exists()) ThrowFile_F("{} not found", path);

    AppendOnlyFile::Ptr pHashFile = AppendOnlyFile::Load(path);
    // The next position after a whole MMR is always a leaf's; any other
    // size means a damaged file, whose leaf count cannot be known.
    const uint64_t size = pHashFile->GetSize();
    // Adding the pruned hashes to those in the file gives the next node position. Unpruned, 4
    // hashes lead to position 4, a leaf, while 5 lead to position 5, a parent, and are refused.
    const uint64_t shift = pPruneList ? pPruneList->GetTotalShift() : 0;
    if (size % HASH_SIZE != 0 || !mmr::Index::At(size / HASH_SIZE + shift).IsLeaf()) {
        ThrowFile_F("Hash file {} is damaged", path);
    }
    return Ptr(new PMMR(dbPrefix, mmr_dir, std::move(pHashFile), pDBWrapper, pPruneList));
}

FilePath PMMR::GetPath(const FilePath& dir, char prefix, uint32_t file_index)
{
    // The index is padded to six digits, so prefix 'X' with index 12 gives X000012.dat.
    return dir.GetChild(StringUtil::Format("{}{:0>6}.dat", prefix, file_index));
}

mmr::LeafIndex PMMR::AddLeaf(const mmr::Leaf& leaf)
{
    assert(leaf.GetLeafIndex() == GetNextLeafIdx());
    // Maps the leaf index to its slot in m_leaves, which is the size before the push.
    m_leafMap[leaf.GetLeafIndex().Get()] = m_leaves.size();
    m_leaves.push_back(leaf);

    m_pHashFile->Append(leaf.GetHash().data(), HASH_SIZE);
    mw::Hash running = leaf.GetHash();
    // Climbs while the next position is a parent. Its right child is the running hash and its left
    // child is read back from the hash file, which therefore has to serve hashes appended but not
    // yet committed.
    for (mmr::Index next = leaf.GetNodeIndex().GetNext(); next.GetHeight() > 0; next = next.GetNext()) {
        running = MMRUtil::CalcParentHash(next, GetHash(next.GetLeftChild()), running);
        m_pHashFile->Append(running.data(), HASH_SIZE);
    }
    return leaf.GetLeafIndex();
}

mmr::Leaf PMMR::GetLeaf(const mmr::LeafIndex& leafIdx) const
{
    const auto it = m_leafMap.find(leafIdx.Get());
    if (it != m_leafMap.end()) return m_leaves[it->second];

    // Not held in memory, so it has to come from the database; no batch is needed for reading.
    std::unique_ptr<mmr::Leaf> pLeaf = LeafDB(m_dbPrefix, m_pDatabase.get(), nullptr).Get(leafIdx);
    if (!pLeaf) ThrowNotFound_F("Can't get leaf at position {}", leafIdx.GetPosition());
    return *pLeaf;
}

mw::Hash PMMR::GetHash(const mmr::Index& idx) const
{
    mw::Hash hash;
    // The hash at position 10 with a shift of 4 is in slot 6, at byte 192. The node itself must
    // still be in the file, or the slot belongs to another node.
    m_pHashFile->Read(HASH_SIZE * (idx.GetPosition() - GetShift(idx)), HASH_SIZE, hash.data());
    return hash;
}

uint64_t PMMR::GetNumLeaves() const
{
    // The next position is a leaf's, and that leaf's index equals the number of leaves before it.
    // Four hashes without a shift give position 4, which is leaf 3, so there are 3 leaves.
    return mmr::Index::At(m_pHashFile->GetSize() / HASH_SIZE + GetTotalShift()).GetLeafIndex();
}

uint64_t PMMR::GetNumNodes() const
{
    const uint64_t num_leaves = GetNumLeaves();
    return 2 * num_leaves - static_cast<uint64_t>(__builtin_popcountll(num_leaves));
}

void PMMR::Rewind(uint64_t numLeaves)
{
    LOG_TRACE_F("Rewinding to {}", numLeaves);
    const mmr::Index next = mmr::LeafIndex::At(numLeaves).GetNodeIndex();
    // Cuts the file where the next leaf would go: 3 leaves without a shift keep 4 hashes, 128
    // bytes. Held leaves are not touched here; BatchWrite drops them itself.
    m_pHashFile->Rewind(HASH_SIZE * (next.GetPosition() - GetShift(next)));
}

void PMMR::BatchWrite(uint32_t file_index, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                      const std::unique_ptr<mw::DBBatch>& pBatch)
{
    LOG_TRACE_F("Writing batch {} with first leaf {}", file_index, firstLeafIdx.Get());
    Rewind(firstLeafIdx.Get());

    // Held leaves from the first one on are being replaced (a repeated call
    // after a failed commit hands the same leaves again).
    std::deque<mmr::Leaf> kept;
    m_leafMap.clear();
    for (mmr::Leaf& leaf : m_leaves) {
        if (leaf.GetLeafIndex() >= firstLeafIdx) continue;
        // Dropping leaves can move the others, so the map is rebuilt with each leaf's new slot.
        m_leafMap[leaf.GetLeafIndex().Get()] = kept.size();
        kept.push_back(std::move(leaf));
    }
    m_leaves = std::move(kept);
    m_leafMap.reserve(m_leaves.size() + leaves.size());

    for (const mmr::Leaf& leaf : leaves) AddLeaf(leaf);
    m_pHashFile->Commit(GetPath(m_dir, m_dbPrefix, file_index));

    // Writes all held leaves, including earlier ones added outside this call. They are cleared
    // last, so if a step above throws they are still here for the repeated call to replace.
    LeafDB(m_dbPrefix, m_pDatabase.get(), pBatch.get()).Add(std::vector<mmr::Leaf>(m_leaves.begin(), m_leaves.end()));
    m_leaves.clear();
    m_leafMap.clear();
}

// Open fails on a missing file with a non-zero index, so run this once no saved checkpoint names
// an older file.
void PMMR::Cleanup(uint32_t current_file_index) const
{
    RemoveOlderNumberedFiles(current_file_index, [this](uint32_t k) { return GetPath(m_dir, m_dbPrefix, k); });
}
