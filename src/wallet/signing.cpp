// Signing wallet transactions.

#include <wallet/wallet.h>
