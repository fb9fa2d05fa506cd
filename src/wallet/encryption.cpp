// Wallet encryption and locking.

#include <wallet/wallet.h>
