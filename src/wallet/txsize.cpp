// Signed-size estimation of wallet transactions.

#include <wallet/wallet.h>
