// The wallet object: construction, the key managers' view of their wallet,
// accessors, and the process-wide registry of loaded wallets.

#include <wallet/wallet.h>
