// The wallet transaction record: its stored form, depth and maturity.

#include <wallet/transaction.h>

#include <wallet/wallet.h>
