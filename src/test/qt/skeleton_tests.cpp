#include <qt/resources.h>
#include <test/qt/fake_node.h>

#include <QLabel>

#include <gtest/gtest.h>

// The offscreen platform shows widgets without a display.
TEST(QtSkeletonTest, WidgetShowsOffscreen)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    EXPECT_TRUE(label.isVisible());
}

// The fake facade keeps subscriptions until their handlers go.
TEST(QtSkeletonTest, FakeNodeSubscriptionsEndWithTheirHandlers)
{
    qt_test::FakeNode node;
    int calls = 0;
    auto handler = node.handleNotifyAlertChanged([&] { ++calls; });
    node.alert_changed.Raise();
    handler->disconnect();
    node.alert_changed.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(node.alert_changed.Count(), 0u);
}
