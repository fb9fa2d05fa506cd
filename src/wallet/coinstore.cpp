/*
 * Copies a coin, clearing the spend key in the copy only, when has_master_keys is true.
 */
#include <wallet/coinstore.h>

mw::Coin StoredCoin(const mw::Coin& coin, bool has_master_keys)
{
    mw::Coin stored = coin;
    if (has_master_keys) stored.spend_key.reset();
    return stored;
}
