// Creating and loading a wallet.

#include <wallet/wallet.h>
