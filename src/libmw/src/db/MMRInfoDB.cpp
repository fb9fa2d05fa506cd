/*
 * Stores each MMRInfo under its decimal index in table 'M', with a copy under LATEST_INDEX, so
 * that the last one saved can be found without knowing its index.
 */
#include <mw/db/MMRInfoDB.h>

#include <db/common/Database.h>

#include <string>

namespace {
const DBTable MMR_TABLE('M');
}

MMRInfoDB::MMRInfoDB(mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch)
    : m_pDatabase(std::make_unique<Database>(pDBWrapper, pBatch)) {}

MMRInfoDB::~MMRInfoDB() = default;

std::unique_ptr<MMRInfo> MMRInfoDB::GetByIndex(uint32_t index) const
{
    std::unique_ptr<DBEntry<MMRInfo>> pEntry = m_pDatabase->Get<MMRInfo>(MMR_TABLE, std::to_string(index));
    if (!pEntry) return nullptr;
    return std::make_unique<MMRInfo>(*pEntry->item);
}

void MMRInfoDB::Save(const MMRInfo& info)
{
    // One Put writes both records into the same batch, so they are committed together.
    m_pDatabase->Put(MMR_TABLE, std::vector<DBEntry<MMRInfo>>{{std::to_string(info.index), info},
                                                              {std::to_string(LATEST_INDEX), info}});
}
