// CoinDB: the unspent extension-block outputs in the chain-state database.
// Key text "U" and the output id as 64 lowercase hex digits (stored byte
// order); value the UTXO record.
//
// Built on the stack for one operation: without a batch for reads, with a
// flush's batch for writes (then reads see the outputs this store added).
//
// Thread safety: one thread, one operation.
#ifndef QRV_LIBMW_MW_DB_COINDB_H_
#define QRV_LIBMW_MW_DB_COINDB_H_

#include <mw/common/SaltedHasher.h>
#include <mw/interfaces/db_interface.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/UTXO.h>

#include <memory>
#include <unordered_map>
#include <vector>

class Database;

class CoinDB
{
public:
    // Neither pointer is owned; the batch may be null.
    CoinDB(mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch = nullptr);
    ~CoinDB();

    // The stored records of the ids that have one (the first of repeated
    // ids).
    using UTXOMap = std::unordered_map<mw::Hash, UTXO::CPtr, SaltedHasher>;

    UTXOMap GetUTXOs(const std::vector<mw::Hash>& output_ids) const;
    // REQUIRES: utxos is not empty.
    void AddUTXOs(const std::vector<UTXO::CPtr>& utxos);
    void RemoveUTXOs(const std::vector<mw::Hash>& output_ids);
    void RemoveAllUTXOs();

private:
    std::unique_ptr<Database> m_pDatabase;
};

#endif  // QRV_LIBMW_MW_DB_COINDB_H_
