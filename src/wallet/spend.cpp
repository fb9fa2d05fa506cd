// Spendable coins, coin locks, grouping and the selection driver.

#include <wallet/wallet.h>
