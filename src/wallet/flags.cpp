// Wallet flags, versions and upgrade.

#include <wallet/wallet.h>
