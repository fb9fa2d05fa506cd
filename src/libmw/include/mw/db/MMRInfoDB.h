// MMRInfoDB: the accumulator checkpoints in the chain-state database. Key
// text "M" and the index in decimal; the latest checkpoint is repeated under
// "M4294967295" (LATEST_INDEX).
//
// Thread safety: one thread, one operation.
#ifndef QRV_LIBMW_MW_DB_MMRINFODB_H_
#define QRV_LIBMW_MW_DB_MMRINFODB_H_

#include <mw/interfaces/db_interface.h>
#include <mw/mmr/MMRInfo.h>

#include <cstdint>
#include <memory>

class Database;

class MMRInfoDB
{
public:
    static constexpr uint32_t LATEST_INDEX = 0xFFFFFFFF;

    // Neither pointer is owned; the batch may be null.
    MMRInfoDB(mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch = nullptr);
    ~MMRInfoDB();

    std::unique_ptr<MMRInfo> GetByIndex(uint32_t index) const;
    std::unique_ptr<MMRInfo> GetLatest() const { return GetByIndex(LATEST_INDEX); }
    // Saves the record under its index and as the latest.
    void Save(const MMRInfo& info);

private:
    std::unique_ptr<Database> m_pDatabase;
};

#endif  // QRV_LIBMW_MW_DB_MMRINFODB_H_
