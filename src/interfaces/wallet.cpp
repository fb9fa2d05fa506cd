#include <interfaces/wallet.h>

namespace interfaces {

std::unique_ptr<Wallet> MakeWallet(const std::shared_ptr<CWallet>& wallet)
{
    (void)wallet;
    return {};
}

std::unique_ptr<WalletClient> MakeWalletClient(Chain& chain, ArgsManager& args)
{
    (void)chain;
    (void)args;
    return {};
}

} // namespace interfaces
