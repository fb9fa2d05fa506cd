// The wallet's fee rules.

#include <wallet/wallet.h>
