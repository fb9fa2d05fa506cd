// Spends, conflicts, abandonment and replacement of wallet transactions.

#include <wallet/wallet.h>
