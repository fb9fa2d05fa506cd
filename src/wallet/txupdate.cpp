// Adding and updating wallet transactions.

#include <wallet/wallet.h>
