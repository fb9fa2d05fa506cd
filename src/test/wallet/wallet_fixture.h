// WalletFixture: a wallet on a real chain and a real database file, for
// the wallet core's tests.
#ifndef QRV_TEST_WALLET_WALLET_FIXTURE_H_
#define QRV_TEST_WALLET_WALLET_FIXTURE_H_

#endif // QRV_TEST_WALLET_WALLET_FIXTURE_H_
