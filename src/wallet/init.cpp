// The wallet component's start-up hooks: its options and their help, the
// checks of options that conflict with wallets or were removed, and the
// wallet client that the node then drives with its other chain clients.
//
// Every program that links the wallet links this unit (it takes the place of
// the stand-in of programs without wallets), so g_wallet_init_interface is
// this object there.
#include <walletinitinterface.h>

#include <interfaces/wallet.h>
#include <logging.h>
#include <net.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/bdb.h>
#include <wallet/coincontrol.h>
#include <wallet/load.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <cassert>
#include <memory>
#include <string>
#include <utility>

namespace {

// Adds the wallet's command-line options, checks the settings given for them and hands the node a
// wallet client. The object keeps no state: AddWalletOptions fills the argument manager it is
// given, ParameterInteraction reads and adjusts the global gArgs, and Construct works on the
// node's own args. Options have to be registered before arguments are parsed, and
// ParameterInteraction has to run before wallets read their settings, because it may change
// -walletbroadcast. The last two methods each test -disablewallet for themselves; nothing passes
// from one to the other.
class WalletInit : public WalletInitInterface
{
public:
    bool HasWalletSupport() const override { return true; }
    void AddWalletOptions(ArgsManager& argsman) const override;
    bool ParameterInteraction() const override;
    void Construct(NodeContext& node) const override;
};

// Registers names, help texts and flags only; no option gets a value here. The defaults shown are
// formatted from constants, and code that reads an option passes its default again, so a default
// is changed at the constant and not in the text.
void WalletInit::AddWalletOptions(ArgsManager& argsman) const
{
    const auto ANY = ArgsManager::ALLOW_ANY;
    // Used for -wallet and -walletdir, which name places on disk: a value in the general part of
    // the configuration file is not applied to a test network, where it has to stand in that
    // network's section or on the command line.
    const auto ANY_NETWORK = ArgsManager::ALLOW_ANY | ArgsManager::NETWORK_ONLY;
    // Options with this flag appear in the help only when debug help is asked for.
    const auto ANY_DEBUG = ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY;

    argsman.AddArg("-addresstype",
                   strprintf("What type of addresses to use (\"legacy\", \"p2sh-segwit\", or \"bech32\", default: \"%s\")",
                             FormatOutputType(DEFAULT_ADDRESS_TYPE)),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-avoidpartialspends",
                   strprintf("Group outputs by address, selecting all or none, instead of selecting on a per-output "
                             "basis. Privacy is improved as an address is only used once (unless someone sends to it "
                             "after spending from it), but may result in slightly higher fees as suboptimal coin "
                             "selection may result due to the added limitation (default: %u (always enabled for "
                             "wallets with \"avoid_reuse\" enabled))",
                             DEFAULT_AVOIDPARTIALSPENDS),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-changetype",
                   "What type of change to use (\"legacy\", \"p2sh-segwit\", or \"bech32\"). Default is same as "
                   "-addresstype, except when -addresstype=p2sh-segwit a native segwit output is used when sending "
                   "to a native segwit address)",
                   ANY, OptionsCategory::WALLET);
    // Read in both ParameterInteraction and Construct; with it set, the first skips its checks and
    // the second makes no client.
    argsman.AddArg("-disablewallet", "Do not load the wallet and disable wallet RPC calls", ANY,
                   OptionsCategory::WALLET);
    argsman.AddArg("-discardfee=<amt>",
                   strprintf("The fee rate (in %s/kB) that indicates your tolerance for discarding change by adding it "
                             "to the fee (default: %s). Note: An output is discarded if it is dust at this rate, but we "
                             "will always discard up to the dust relay fee and a discard fee above that is limited by "
                             "the fee estimate for the longest target",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_DISCARD_FEE)),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-fallbackfee=<amt>",
                   strprintf("A fee rate (in %s/kB) that will be used when fee estimation has insufficient data. 0 to "
                             "entirely disable the fallbackfee feature. (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_FALLBACK_FEE)),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-keypool=<n>",
                   strprintf("Set key pool size to <n> (default: %u). Warning: Smaller sizes may increase the risk of "
                             "losing funds when restoring from an old backup, if none of the addresses in the original "
                             "keypool have been used.",
                             DEFAULT_KEYPOOL_SIZE),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-maxapsfee=<n>",
                   strprintf("Spend up to this amount in additional (absolute) fees (in %s) if it allows the use of "
                             "partial spend avoidance (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_MAX_AVOIDPARTIALSPEND_FEE)),
                   ANY, OptionsCategory::WALLET);
    // Takes the plain flags although its category is a debug one, so it is listed in normal help,
    // under the debugging heading.
    argsman.AddArg("-maxtxfee=<amt>",
                   strprintf("Maximum total fees (in %s) to use in a single wallet transaction; setting this too low "
                             "may abort large transactions (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_TRANSACTION_MAXFEE)),
                   ANY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-mintxfee=<amt>",
                   strprintf("Fees (in %s/kB) smaller than this are considered zero fee for transaction creation "
                             "(default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_TRANSACTION_MINFEE)),
                   ANY, OptionsCategory::WALLET);
    // The constant goes through CFeeRate and back so that the amount printed is the fee per 1000
    // bytes, matching the "/kB" in the text.
    argsman.AddArg("-paytxfee=<amt>",
                   strprintf("Fee (in %s/kB) to add to transactions you send (default: %s)", CURRENCY_UNIT,
                             FormatMoney(CFeeRate{DEFAULT_PAY_TX_FEE}.GetFeePerK())),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-rescan", "Rescan the block chain for missing wallet transactions on startup", ANY,
                   OptionsCategory::WALLET);
    argsman.AddArg("-spendzeroconfchange",
                   strprintf("Spend unconfirmed change when sending transactions (default: %u)",
                             DEFAULT_SPEND_ZEROCONF_CHANGE),
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-txconfirmtarget=<n>",
                   strprintf("If paytxfee is not set, include enough fee so transactions begin confirmation on average "
                             "within n blocks (default: %u)",
                             DEFAULT_TX_CONFIRM_TARGET),
                   ANY, OptionsCategory::WALLET);
    // Each use adds a value, and readers fetch the whole list with GetArgs. VerifyWallets and
    // LoadWallets both skip a value whose path repeats an earlier one.
    argsman.AddArg("-wallet=<path>",
                   "Specify wallet path to load at startup. Can be used multiple times to load multiple wallets. Path "
                   "is to a directory containing wallet data and log files. If the path is not absolute, it is "
                   "interpreted relative to <walletdir>. This only loads existing wallets and does not create new "
                   "ones. For backwards compatibility this also accepts names of existing top-level data files in "
                   "<walletdir>.",
                   ANY_NETWORK, OptionsCategory::WALLET);
    argsman.AddArg("-walletbroadcast",
                   strprintf("Make the wallet broadcast transactions (default: %u)", DEFAULT_WALLETBROADCAST), ANY,
                   OptionsCategory::WALLET);
    // The value is checked later, by VerifyWalletDir in load.cpp: it has to be an existing
    // directory given as an absolute path, and is then replaced by its canonical form.
    argsman.AddArg("-walletdir=<dir>",
                   "Specify directory to hold wallets (default: <datadir>/wallets if it exists, otherwise <datadir>)",
                   ANY_NETWORK, OptionsCategory::WALLET);
    // This help must stay a plain literal: passed through strprintf, its %s and %w would be taken
    // as format specifiers.
    argsman.AddArg("-walletnotify=<cmd>",
                   "Execute command when a wallet transaction changes. %s in cmd is replaced by TxID and %w is "
                   "replaced by wallet name. %w is not currently implemented on windows. On systems where %w is "
                   "supported, it should NOT be quoted because this would break shell escaping used to invoke the "
                   "command.",
                   ANY, OptionsCategory::WALLET);
    argsman.AddArg("-walletrbf",
                   strprintf("Send transactions with full-RBF opt-in enabled (RPC only, default: %u)",
                             DEFAULT_WALLET_RBF),
                   ANY, OptionsCategory::WALLET);

    argsman.AddArg("-dblogsize=<n>",
                   strprintf("Flush wallet database activity from memory to disk log every <n> megabytes (default: %u)",
                             DEFAULT_WALLET_DBLOGSIZE),
                   ANY_DEBUG, OptionsCategory::WALLET_DEBUG_TEST);
    // StartWallets reads this once; when true it schedules MaybeCompactWalletDB every 500
    // milliseconds.
    argsman.AddArg("-flushwallet",
                   strprintf("Run a thread to flush wallet periodically (default: %u)", DEFAULT_FLUSHWALLET), ANY_DEBUG,
                   OptionsCategory::WALLET_DEBUG_TEST);
    argsman.AddArg("-privdb",
                   strprintf("Sets the DB_PRIVATE flag in the wallet db environment (default: %u)",
                             DEFAULT_WALLET_PRIVDB),
                   ANY_DEBUG, OptionsCategory::WALLET_DEBUG_TEST);
    argsman.AddArg("-walletrescandelay=<ms>",
                   "Wait <ms> milliseconds before each block a rescan reads, so that a short chain makes a long "
                   "rescan (for tests)",
                   ANY_DEBUG, OptionsCategory::WALLET_DEBUG_TEST);
    // Construct installs the check for this. The file is looked for at each write, so a test can
    // start and end the fault while the node runs by creating and deleting it.
    argsman.AddArg("-walletwritefault=<file>",
                   "While <file> exists, every write to a wallet file fails as on a full disk (for tests)",
                   ANY_DEBUG, OptionsCategory::WALLET_DEBUG_TEST);
    argsman.AddArg("-walletrejectlongchains",
                   strprintf("Wallet will not create transactions that violate mempool chain limits (default: %u)",
                             DEFAULT_WALLET_REJECT_LONG_CHAINS),
                   ANY_DEBUG, OptionsCategory::WALLET_DEBUG_TEST);

    // Removed; still known so that its use gets the explanation below
    // rather than "unknown option".
    argsman.AddHiddenArgs({"-zapwallettxes"});
}

// Returns false only by way of InitError, which reports the message and yields false; the caller
// then has to stop start-up. The -disablewallet test comes first because the later checks matter
// only to a node with wallets.
bool WalletInit::ParameterInteraction() const
{
    if (gArgs.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        // The values are logged, one line each, but not removed from gArgs; they have no effect
        // because Construct makes no client.
        for (const std::string& wallet : gArgs.GetArgs("-wallet")) {
            LogPrintf("%s: parameter interaction: -disablewallet -> ignoring -wallet=%s\n", __func__, wallet);
        }
        // Leaves the remaining checks out: "-disablewallet -sysperms" gets through here, while
        // "-sysperms" alone is refused below.
        return true;
    }

    // SoftSetBoolArg sets a value only if the user gave none, and tells whether it did. With
    // "-blocksonly=1 -walletbroadcast=1" it returns false, so broadcasting stays on and nothing is
    // logged. It has to stay the right-hand operand, since it changes the setting and must not run
    // without -blocksonly.
    if (gArgs.GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY) && gArgs.SoftSetBoolArg("-walletbroadcast", false)) {
        LogPrintf("%s: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n", __func__);
    }

    // Any presence counts, "-zapwallettxes=0" included: a user who wrote it
    // expects something that no longer happens.
    if (gArgs.IsArgSet("-zapwallettxes")) {
        return InitError(Untranslated("-zapwallettxes has been removed. If you are attempting to remove a stuck "
                                      "transaction from your wallet, please use abandontransaction instead."));
    }

    // Wallet files hold private keys: they must not be created readable by
    // others.
    if (gArgs.GetBoolArg("-sysperms", false)) {
        // Here the value counts, not the presence: "-sysperms=0" passes, unlike "-zapwallettxes=0"
        // above.
        return InitError(Untranslated("-sysperms is not allowed in combination with enabled wallet functionality"));
    }

    return true;
}

// Needs node.args and node.chain to be set already, as both are dereferenced. With wallets
// disabled it leaves the node unchanged, so node.wallet_client keeps the value it had.
void WalletInit::Construct(NodeContext& node) const
{
    assert(node.args);
    ArgsManager& args = *node.args;
    // Has to agree with the test in ParameterInteraction, default included; otherwise a wallet
    // client could be built after its checks were skipped.
    if (args.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        LogPrintf("Wallet disabled!\n");
        return;
    }
    if (args.IsArgSet("-walletwritefault")) {
        // Made absolute now, so that a relative name keeps pointing at the same file even if the
        // working directory changes later.
        const fs::path fault_file = fs::absolute(fs::path(args.GetArg("-walletwritefault", "")));
        // True means that the step is to fail. The path is captured by value because the function
        // outlives this call, and the step is compared first so that steps other than "write"
        // never touch the disk.
        TEST_g_storage_fault = [fault_file](const std::string& step) { return step == "write" && fs::exists(fault_file); };
    }
    std::unique_ptr<interfaces::WalletClient> wallet_client = interfaces::MakeWalletClient(*node.chain, args);
    // Taken before the move below, which leaves the local pointer empty. This one does not own the
    // client: it is valid only as long as the entry in node.chain_clients lives.
    node.wallet_client = wallet_client.get();
    // Ownership goes to the list of chain clients, through which the node drives the wallets'
    // start and stop like those of its other clients.
    node.chain_clients.emplace_back(std::move(wallet_client));
}

const WalletInit g_wallet_init;

} // namespace

// The object above is local to this unit, so other units reach it through this reference and see
// the interface only.
const WalletInitInterface& g_wallet_init_interface = g_wallet_init;
