#include <wallet/feebumper.h>

#include <wallet/wallet.h>

namespace feebumper {

bool TransactionCanBeBumped(const CWallet&, const uint256&) { return false; }

Result CreateRateBumpTransaction(CWallet&, const uint256&, const CCoinControl&, std::vector<bilingual_str>& errors,
                                 CAmount& old_fee, CAmount& new_fee, CMutableTransaction&)
{
    errors.push_back(Untranslated("Fee bumping is not available yet"));
    old_fee = new_fee = 0;
    return Result::MISC_ERROR;
}

bool SignTransaction(CWallet&, CMutableTransaction&) { return false; }

Result CommitTransaction(CWallet&, const uint256&, CMutableTransaction&&, std::vector<bilingual_str>& errors,
                         uint256&)
{
    errors.push_back(Untranslated("Fee bumping is not available yet"));
    return Result::MISC_ERROR;
}

} // namespace feebumper
