/*
 * Tracks compacted MMR positions in a bitmap kept in a numbered file, and counts those that lie
 * before a given index.
 */
#include <mw/mmr/PruneList.h>

#include <mw/file/File.h>
#include <mw/util/StringUtil.h>

#include <cassert>

PruneList::Ptr PruneList::Open(const FilePath& dir, uint32_t fileIndex)
{
    const File file(GetPath(dir, fileIndex));
    BitSet compacted;
    // A missing file means that nothing has been compacted yet.
    if (file.Exists()) compacted = BitSet::From(file.ReadBytes());
    return Ptr(new PruneList(dir, std::move(compacted)));
}

FilePath PruneList::GetPath(const FilePath& dir, uint32_t fileIndex)
{
    return dir.GetChild(StringUtil::Format("prun{:0>6}.dat", fileIndex));
}

uint64_t PruneList::GetShift(const mmr::Index& index) const
{
    if (m_totalShift == 0 || index.GetPosition() == 0) return 0;
    assert(!m_compacted.test(index.GetPosition()));
    return m_compacted.rank(index.GetPosition());
}

void PruneList::Commit(uint32_t fileIndex, const BitSet& compacted)
{
    // Written first: if the write throws, memory still holds the old bitmap.
    File(GetPath(m_dir, fileIndex)).Write(compacted.bytes());
    m_compacted = compacted;
    m_totalShift = compacted.count();
}
