// The stored form of a wallet's extension-block coin: what every writer of
// "zode_coin" records and of the "zode_info" of "tx" records puts on disk.
//
// A coin's one-time spend key would spend it without the passphrase, so a
// wallet with master keys stores its coins without it. Nothing is lost: the
// key lives in memory while the wallet is unlocked and is wiped when it
// locks, and the keychain recomputes it at unlock (CalculateOutputKey) from
// the spend secret, or the key held for a CUSTOM_KEY address, and the coin's
// shared secret, which the stored form keeps.
//
// Thread safety: a pure function of its arguments.
#ifndef QRV_WALLET_COINSTORE_H_
#define QRV_WALLET_COINSTORE_H_

#include <mw/models/wallet/Coin.h>

// `coin` as it is stored: unchanged without master keys; with them, without
// its spend_key. Encrypting a wallet rewrites its stored coins in this form
// within the encryption's transaction.
mw::Coin StoredCoin(const mw::Coin& coin, bool has_master_keys);

#endif // QRV_WALLET_COINSTORE_H_
