// Key-manager set-up and routing: which manager is active per output type
// and side, and which manager answers for a script, an id or a descriptor.

#include <wallet/wallet.h>
