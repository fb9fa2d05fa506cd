// The wallet's extension-block coins.

#include <zode/zode_wallet.h>
