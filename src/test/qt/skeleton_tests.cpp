#include <qt/resources.h>

#include <QLabel>

#include <gtest/gtest.h>

// The offscreen platform shows widgets without a display.
TEST(QtSkeletonTest, WidgetShowsOffscreen)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    EXPECT_TRUE(label.isVisible());
}
