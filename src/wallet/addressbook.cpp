// Address book, destination data, key pool and imports.

#include <wallet/wallet.h>
