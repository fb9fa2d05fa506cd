#include <test/wallet/wallet_fixture.h>
