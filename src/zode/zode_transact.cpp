#include <zode/zode_transact.h>

#include <stdexcept>

namespace ZODE {

TxType GetTxType(const std::vector<CRecipient>&, const std::set<CInputCoin>&)
{
    throw std::logic_error("GetTxType: not built");
}

bool ContainsPegIn(TxType, const std::set<CInputCoin>&)
{
    throw std::logic_error("ContainsPegIn: not built");
}

bool IsChangeOnZODE(const CWallet&, TxType, const std::vector<CRecipient>&, const CTxDestination&)
{
    throw std::logic_error("IsChangeOnZODE: not built");
}

uint64_t CalcZODEWeight(TxType, bool, const std::vector<CRecipient>&)
{
    throw std::logic_error("CalcZODEWeight: not built");
}

int64_t CalcPegOutBytes(TxType, const std::vector<CRecipient>&)
{
    throw std::logic_error("CalcPegOutBytes: not built");
}

void Transact::AddZODETx(InProcessTx&)
{
    throw std::logic_error("AddZODETx: not built");
}

mw::Recipient Transact::BuildChangeRecipient(const InProcessTx&, const boost::optional<CAmount>&, CAmount)
{
    throw std::logic_error("BuildChangeRecipient: not built");
}

}  // namespace ZODE
