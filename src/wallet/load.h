// The wallets' part of the node's start-up and shutdown, driven by the wallet
// client in this order: VerifyWallets while the node checks its components,
// LoadWallets when it loads them, StartWallets once it runs, FlushWallets and
// StopWallets while it shuts down, and UnloadWallets when the client goes.
//
// Start-up messages reach the user through the chain's initMessage,
// initWarning and initError.
//
// Thread safety: verifying and loading run on the node's start-up thread;
// the two tasks StartWallets schedules run on the scheduler thread.
// UnloadWallets blocks until every other holder has let each wallet go.
#ifndef QRV_WALLET_LOAD_H_
#define QRV_WALLET_LOAD_H_

class ArgsManager;
class CScheduler;
namespace interfaces {
class Chain;
} // namespace interfaces

// Whether the wallet component stays off ("-disablewallet").
static constexpr bool DEFAULT_DISABLE_WALLET = false;
// Whether the periodic database flush runs ("-flushwallet").
static constexpr bool DEFAULT_FLUSHWALLET = true;

// Checks "-walletdir" (replacing it by its canonical path), adds the unnamed
// default wallet to the in-memory "wallet" setting when no "-wallet" is given
// and one exists, and opens and verifies every "-wallet". False after an
// initError; a missing or repeated wallet is only a warning.
bool VerifyWallets(interfaces::Chain& chain);

// Loads and registers every "-wallet", each name once; a missing one is
// skipped. False after an initError.
bool LoadWallets(interfaces::Chain& chain);

// Finishes the loaded wallets' start-up and schedules the database flush
// check (every 500 ms, when "-flushwallet") and the resend check (every
// second) for the rest of the process.
void StartWallets(CScheduler& scheduler, const ArgsManager& args);

// Flushes, then closes, every loaded wallet's database; the wallets stay
// loaded.
void FlushWallets();
void StopWallets();

// Unloads every loaded wallet, last loaded first, leaving the "wallet"
// setting as it is.
void UnloadWallets();

// The periodic flush task: flushes each loaded wallet's database once its
// records have been still for two seconds. A run that finds another one in
// progress returns at once.
void MaybeCompactWalletDB();

#endif // QRV_WALLET_LOAD_H_
