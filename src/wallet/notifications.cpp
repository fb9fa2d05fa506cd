// Chain and memory-pool notifications and rescans.

#include <wallet/wallet.h>
