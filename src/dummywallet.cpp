// The wallet hooks of a program built without the wallet component: the
// wallet's option names are accepted (hidden from the help, so that a
// configuration file written for a wallet-enabled node still loads) and no
// wallet client is made.
#include <walletinitinterface.h>

#include <logging.h>
#include <util/system.h>

namespace {

class DummyWalletInit : public WalletInitInterface
{
public:
    bool HasWalletSupport() const override { return false; }
    void AddWalletOptions(ArgsManager& argsman) const override;
    bool ParameterInteraction() const override { return true; }
    void Construct(NodeContext& node) const override;
};

void DummyWalletInit::AddWalletOptions(ArgsManager& argsman) const
{
    argsman.AddHiddenArgs({
        "-addresstype",
        "-avoidpartialspends",
        "-changetype",
        "-disablewallet",
        "-discardfee=<amt>",
        "-fallbackfee=<amt>",
        "-keypool=<n>",
        "-maxapsfee=<n>",
        "-maxtxfee=<amt>",
        "-mintxfee=<amt>",
        "-paytxfee=<amt>",
        "-rescan",
        "-spendzeroconfchange",
        "-txconfirmtarget=<n>",
        "-wallet=<path>",
        "-walletbroadcast",
        "-walletdir=<dir>",
        "-walletnotify=<cmd>",
        "-walletrbf",
        "-dblogsize=<n>",
        "-flushwallet",
        "-privdb",
        "-walletrejectlongchains",
        "-zapwallettxes",
    });
}

void DummyWalletInit::Construct(NodeContext& node) const
{
    LogPrintf("Wallet disabled!\n");
}

const DummyWalletInit g_dummy_wallet_init;

} // namespace

const WalletInitInterface& g_wallet_init_interface = g_dummy_wallet_init;
