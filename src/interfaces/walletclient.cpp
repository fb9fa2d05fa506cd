// The wallet client: all wallets of the process as start-up, shutdown and the
// user interface deal with them. Kept apart from the facade of one wallet,
// which every wallet load uses: only programs that make a client take in the
// wallet's command table.
#include <interfaces/wallet.h>

#include <fs.h>
#include <interfaces/failedwrite.h>
#include <interfaces/handler.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <univalue.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace interfaces {
namespace {

// The wallet `open` creates or loads, or none with `error` set; a failed
// write that breaks it off (a full disk) fails it with the write's reason.
template <typename Open>
std::unique_ptr<Wallet> OpenGuarded(const std::string& name, bilingual_str& error, Open&& open)
{
    return GuardWrites(
        "[" + name + "]", std::unique_ptr<Wallet>{}, [&] { return MakeWallet(open()); },
        [&](const char* what) { error = Untranslated(what); });
}

class WalletClientImpl : public WalletClient
{
public:
    WalletClientImpl(Chain& chain, ArgsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }
    ~WalletClientImpl() override
    {
        UnloadWallets();
        // A wrapped command may go only once no handler routes calls to it.
        m_rpc_handlers.clear();
        m_rpc_commands.clear();
    }

    void registerRpcs() override
    {
        for (const CRPCCommand& command : GetWalletRPCCommands()) {
            m_rpc_commands.emplace_back(
                command.category, command.name,
                [this, &command](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
                    // The same request, but carrying the wallets' context.
                    const JSONRPCRequest wallet_request(request, m_context_ref);
                    return command.actor(wallet_request, result, last_handler);
                },
                // Every wallet command handles keys: its calls are wiped, and
                // more where its row says more.
                command.argNames, command.unique_id, std::max(command.secrets, RPCSecrets::HANDLED));
            m_rpc_handlers.emplace_back(m_context.chain->handleRpc(m_rpc_commands.back()));
        }
    }
    bool verify() override { return VerifyWallets(*m_context.chain); }
    bool load() override { return LoadWallets(*m_context.chain); }
    void start(CScheduler& scheduler) override { StartWallets(scheduler, *m_context.args); }
    void flush() override { FlushWallets(); }
    void stop() override { StopWallets(); }
    void setMockTime(int64_t time) override { SetMockTime(time); }

    std::unique_ptr<Wallet> createWallet(const std::string& name, const SecureString& passphrase,
                                         uint64_t wallet_creation_flags, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        options.require_create = true;
        options.create_flags = wallet_creation_flags;
        options.create_passphrase = passphrase;
        DatabaseStatus status;
        return OpenGuarded(name, error, [&] {
            return CreateWallet(*m_context.chain, name, /*load_on_start=*/true, options, status, error, warnings);
        });
    }
    std::unique_ptr<Wallet> loadWallet(const std::string& name, bilingual_str& error,
                                       std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        options.require_existing = true;
        DatabaseStatus status;
        return OpenGuarded(name, error, [&] {
            return LoadWallet(*m_context.chain, name, /*load_on_start=*/true, options, status, error, warnings);
        });
    }
    std::string getWalletDir() override { return GetWalletDir().string(); }
    std::vector<std::string> listWalletDir() override
    {
        std::vector<std::string> paths;
        for (const fs::path& path : ListWalletDir()) paths.push_back(path.string());
        return paths;
    }
    std::vector<std::unique_ptr<Wallet>> getWallets() override
    {
        std::vector<std::unique_ptr<Wallet>> wallets;
        for (const std::shared_ptr<CWallet>& wallet : GetWallets()) wallets.push_back(MakeWallet(wallet));
        return wallets;
    }
    std::unique_ptr<Handler> handleLoadWallet(LoadWalletFn fn) override { return HandleLoadWallet(std::move(fn)); }

private:
    WalletContext m_context;
    const util::Ref m_context_ref{m_context};
    std::vector<std::unique_ptr<Handler>> m_rpc_handlers;
    // A list: each handler refers to its command by address, which later
    // appends must not move.
    std::list<CRPCCommand> m_rpc_commands;
};

} // namespace

std::unique_ptr<WalletClient> MakeWalletClient(Chain& chain, ArgsManager& args)
{
    return std::make_unique<WalletClientImpl>(chain, args);
}

} // namespace interfaces
