/*
 * Hashes a leaf's position before its data, so equal data hashes differently elsewhere.
 */
#include <mw/mmr/Leaf.h>

#include <mw/crypto/Hasher.h>

namespace mmr {

mw::Hash Leaf::CalcHash(const LeafIndex& index, const std::vector<uint8_t>& data)
{
    return Hasher().Append(index.GetPosition()).Append(data).hash();
}

} // namespace mmr
