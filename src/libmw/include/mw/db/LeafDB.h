// LeafDB: the leaves of one persistent accumulator in the chain-state
// database. Key text: the accumulator's prefix character and the leaf number
// in decimal ("O0" for leaf 0 of the outputs); value the leaf's data as a
// CompactSize length and the bytes.
//
// Thread safety: one thread, one operation.
#ifndef QRV_LIBMW_MW_DB_LEAFDB_H_
#define QRV_LIBMW_MW_DB_LEAFDB_H_

#include <mw/interfaces/db_interface.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>

#include <memory>
#include <vector>

class Database;

class LeafDB
{
public:
    // Neither pointer is owned; the batch may be null.
    LeafDB(char prefix, mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch = nullptr);
    ~LeafDB();

    // The stored leaf with its hash recomputed; null when there is none.
    std::unique_ptr<mmr::Leaf> Get(const mmr::LeafIndex& idx) const;
    // An empty list writes nothing.
    void Add(const std::vector<mmr::Leaf>& leaves);
    void Remove(const std::vector<mmr::LeafIndex>& indices);
    void RemoveAll();

private:
    char m_prefix;
    std::unique_ptr<Database> m_pDatabase;
};

#endif  // QRV_LIBMW_MW_DB_LEAFDB_H_
