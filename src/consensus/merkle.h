// Merkle roots of a block's transactions.
//
// Thread safety: pure functions.
#ifndef QRV_CONSENSUS_MERKLE_H_
#define QRV_CONSENSUS_MERKLE_H_

#include <primitives/block.h>
#include <uint256.h>

#include <vector>

/** The merkle root of `hashes` (taken over): at each level an odd last
 *  element pairs with itself and each pair becomes the double SHA-256 of its
 *  64 bytes. An empty list gives zero. `mutated` (optional) is set when some
 *  level held two equal adjacent hashes, which lets two transaction lists
 *  share one root. */
uint256 ComputeMerkleRoot(std::vector<uint256> hashes, bool* mutated = nullptr);

/** The merkle root over the ids of the block's transactions. */
uint256 BlockMerkleRoot(const CBlock& block, bool* mutated = nullptr);

/** The merkle root over the witness ids of the block's transactions, the
 *  coinbase's leaf being zero: what the coinbase's witness commitment commits
 *  to. REQUIRES: the block has its coinbase. */
uint256 BlockWitnessMerkleRoot(const CBlock& block, bool* mutated = nullptr);

#endif  // QRV_CONSENSUS_MERKLE_H_
