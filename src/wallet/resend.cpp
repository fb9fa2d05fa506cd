// Committing, resubmitting and resending wallet transactions.

#include <wallet/wallet.h>
