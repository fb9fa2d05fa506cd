#include <mw/mmr/MMRUtil.h>

#include <mw/crypto/Hasher.h>

mw::Hash MMRUtil::CalcParentHash(const mmr::Index& parent, const mw::Hash& left, const mw::Hash& right)
{
    return Hasher().Append(parent.GetPosition()).Append(left).Append(right).hash();
}

bool SiblingIter::Next()
{
    uint64_t next_pos;
    if (m_siblingNum == 0) {
        next_pos = m_baseInc - 1;
    } else {
        // Each further node of the height sits past the subtrees that end
        // between the two, one more node per completed level above.
        next_pos = m_next.GetPosition() + m_baseInc + static_cast<uint64_t>(__builtin_ctzll(m_siblingNum));
    }
    m_next = mmr::Index(next_pos, m_height);
    ++m_siblingNum;
    return m_lastNode.GetPosition() >= next_pos;
}
