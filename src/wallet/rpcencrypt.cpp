// The commands that encrypt a wallet, unlock and lock it, change its
// passphrase, refill its key pool and set its HD seed.
#include <wallet/rpcwallet.h>

RPCHelpMan encryptwallet() { return NotBuiltHelpMan("encryptwallet", {"passphrase"}); }
RPCHelpMan keypoolrefill() { return NotBuiltHelpMan("keypoolrefill", {"newsize"}); }
RPCHelpMan sethdseed() { return NotBuiltHelpMan("sethdseed", {"newkeypool", "seed"}); }
RPCHelpMan walletlock() { return NotBuiltHelpMan("walletlock", {}); }
RPCHelpMan walletpassphrase() { return NotBuiltHelpMan("walletpassphrase", {"passphrase", "timeout"}); }
RPCHelpMan walletpassphrasechange()
{
    return NotBuiltHelpMan("walletpassphrasechange", {"oldpassphrase", "newpassphrase"});
}
