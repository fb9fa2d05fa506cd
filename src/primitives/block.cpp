/*
 * Derives a block's two hashes from its header alone, locates its integrating transaction and
 * renders it as text.
 */
#include <primitives/block.h>

#include <crypto/scrypt.h>
#include <hash.h>
#include <streams.h>
#include <tinyformat.h>
#include <version.h>

uint256 CBlockHeader::GetHash() const
{
    return SerializeHash(*this);
}

uint256 CBlockHeader::GetPoWHash() const
{
    uint256 thash;
    // scrypt is passed no length, so the stream must hold exactly the 80 header bytes.
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << *this;
    scrypt_1024_1_1_256(reinterpret_cast<const char*>(ss.data()), reinterpret_cast<char*>(thash.begin()));
    return thash;
}

CTransactionRef CBlock::GetHogEx() const noexcept
{
    // A lone transaction never counts, even when marked; this test must match the one in CBlock's
    // serialization.
    if (vtx.size() >= 2 && vtx.back()->IsHogEx()) {
        assert(!vtx.back()->vout.empty());
        return vtx.back();
    }
    return nullptr;
}

std::string CBlock::ToString() const
{
    std::string s;
    s += strprintf("CBlock(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u)\n",
                   GetHash().ToString(),
                   nVersion,
                   hashPrevBlock.ToString(), hashMerkleRoot.ToString(),
                   nTime, nBits, nNonce,
                   vtx.size());
    for (const auto& tx : vtx) {
        s += "  " + tx->ToString() + "\n";
    }
    return s;
}
