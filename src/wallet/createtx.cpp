#include <wallet/txassembler.h>
#include <wallet/wallet.h>

bool CWallet::CreateTransaction(const std::vector<CRecipient>&, CTransactionRef&, CAmount&, int&, bilingual_str& error,
                                const CCoinControl&, FeeCalculation&, bool)
{
    error = Untranslated("not built");
    return false;
}

bool CWallet::FundTransaction(CMutableTransaction&, CAmount&, int&, bilingual_str& error, bool, const std::set<int>&,
                              CCoinControl)
{
    error = Untranslated("not built");
    return false;
}
