// Helpers of the wallet model tests: a node facade whose wallet client is
// real, and bounded waits that keep the event loop turning.
#ifndef QRV_TEST_QT_WALLETMODEL_TEST_UTIL_H_
#define QRV_TEST_QT_WALLETMODEL_TEST_UTIL_H_

#include <interfaces/wallet.h>
#include <test/qt/fake_node.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <wallet/wallet.h>

#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace walletmodel_test {

//! The fake node answers everything from fields; only its wallet client is
//! the real one, so that models and the controller see real wallets.
class WalletNode : public qt_test::FakeNode
{
public:
    interfaces::WalletClient* client{nullptr};
    interfaces::WalletClient& walletClient() override
    {
        if (!client) throw std::logic_error("no wallet client set");
        return *client;
    }
};

//! Turns the event loop until `done` holds, at most `timeout_ms` scaled by
//! the timeout factor.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 20000)
{
    return QTest::qWaitFor(done, test::ScaledMillis(timeout_ms));
}

using wallet_test::UnloadAllWallets;

} // namespace walletmodel_test

#endif // QRV_TEST_QT_WALLETMODEL_TEST_UTIL_H_
