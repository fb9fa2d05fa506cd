// Coin control.

#include <wallet/wallet.h>
