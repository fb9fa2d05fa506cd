// The network time offset: the median filter, the offset from peers'
// samples within the limit, and the one clock warning, raised outside the
// offset's lock.

#include <netaddress.h>
#include <node/ui_interface.h>
#include <test/util/timeout.h>
#include <timedata.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string CLOCK_WARNING = "Please check that your computer's date and time are correct! If your clock is "
                                  "wrong, Quorvalenton Core will not work properly.";

// The n-th distinct peer address, 10.0.x.y.
CNetAddr Peer(int n)
{
    struct in_addr a;
    a.s_addr = htonl((10u << 24) | static_cast<uint32_t>(n));
    return CNetAddr(a);
}

class TimeData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestOnlyResetTimeData();
        SetMiscWarning(Untranslated(""));
        gArgs.ForceSetArg("-maxtimeadjustment", "2100");
        m_connection = uiInterface.ThreadSafeMessageBox_connect(
            [this](const bilingual_str& message, const std::string& caption, unsigned int style) {
                // A reader of the adjusted time on another thread must not
                // wait for this box. The reader is detached, so that a held
                // lock fails the test instead of deadlocking it.
                auto done = std::make_shared<std::promise<void>>();
                std::future<void> reader = done->get_future();
                std::thread([done] {
                    (void)GetTimeOffset();
                    done->set_value();
                }).detach();
                m_reader_blocked = reader.wait_for(test::Scaled(std::chrono::seconds{5})) != std::future_status::ready;
                m_boxes.push_back(message.original);
                m_styles.push_back(style);
                return false;
            });
    }
    void TearDown() override
    {
        m_connection.disconnect();
        TestOnlyResetTimeData();
        SetMiscWarning(Untranslated(""));
        gArgs.ForceSetArg("-maxtimeadjustment", "2100");
    }

    void Samples(int first_peer, const std::vector<int64_t>& offsets)
    {
        for (size_t i = 0; i < offsets.size(); ++i) AddTimeData(Peer(first_peer + i), offsets[i]);
    }

    boost::signals2::connection m_connection;
    std::vector<std::string> m_boxes;
    std::vector<unsigned int> m_styles;
    bool m_reader_blocked{false};
};

}  // namespace

TEST(MedianFilter, MedianOfAWindow)
{
    CMedianFilter<int64_t> filter(5, 15);
    EXPECT_EQ(filter.median(), 15);
    filter.input(20);  // 15 20
    EXPECT_EQ(filter.median(), 17);
    filter.input(30);  // 15 20 30
    EXPECT_EQ(filter.median(), 20);
    filter.input(3);  // 3 15 20 30
    EXPECT_EQ(filter.median(), 17);
    filter.input(7);  // 3 7 15 20 30
    EXPECT_EQ(filter.median(), 15);
    filter.input(18);  // 3 7 18 20 30: 15 dropped
    EXPECT_EQ(filter.median(), 18);
    filter.input(0);  // 0 3 7 18 30: 20 dropped
    EXPECT_EQ(filter.median(), 7);
    EXPECT_EQ(filter.size(), 5);
    EXPECT_EQ(filter.sorted(), (std::vector<int64_t>{0, 3, 7, 18, 30}));

    // The mean of the middle two rounds toward zero and cannot overflow.
    CMedianFilter<int64_t> negative(2, -3);
    negative.input(-4);
    EXPECT_EQ(negative.median(), -3);
    CMedianFilter<int64_t> extreme(2, INT64_MAX);
    extreme.input(INT64_MAX - 1);
    EXPECT_EQ(extreme.median(), INT64_MAX - 1);
    CMedianFilter<int64_t> extreme_low(2, INT64_MIN);
    extreme_low.input(INT64_MIN + 1);
    EXPECT_EQ(extreme_low.median(), INT64_MIN + 1);
}

TEST_F(TimeData, FourPeersSetTheOffset)
{
    SetMockTime(1600000000);
    Samples(1, {600, 600, 600});
    EXPECT_EQ(GetTimeOffset(), 0);  // four values with the initial 0
    Samples(4, {600});
    EXPECT_EQ(GetTimeOffset(), 600);  // {0, 600, 600, 600, 600}
    EXPECT_EQ(GetAdjustedTime(), 1600000600);
    SetMockTime(0);

    // Only the first sample of an address counts.
    AddTimeData(Peer(1), -2000);
    AddTimeData(Peer(2), -2000);
    EXPECT_EQ(GetTimeOffset(), 600);
    Samples(5, {-2000, -2000});  // {-2000 x2, 0, 600 x4}: median 600
    EXPECT_EQ(GetTimeOffset(), 600);
    Samples(7, {-2000, -2000});  // {-2000 x4, 0, 600 x4}: median 0
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(TimeData, ClockWarningOnceAndOutsideTheLock)
{
    Samples(1, {3000, 3000, 3000, 3000});
    EXPECT_EQ(GetTimeOffset(), 0);  // median 3000 is beyond 2100
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], CLOCK_WARNING);
    EXPECT_EQ(m_styles[0], CClientUIInterface::MSG_WARNING);
    EXPECT_FALSE(m_reader_blocked);
    EXPECT_EQ(GetWarnings(true).original, CLOCK_WARNING);

    Samples(5, {3000, 3000, 3000, 3000});
    EXPECT_EQ(m_boxes.size(), 1u);  // given once
}

TEST_F(TimeData, NoWarningWhileAPeerAgreesWithOurClock)
{
    Samples(1, {100, 3000, 3000, 3000});
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_TRUE(m_boxes.empty());

    // 0 and +-300 seconds do not count as agreeing.
    TestOnlyResetTimeData();
    Samples(1, {0, 300, -300, 3000, 3000, 3000});
    EXPECT_EQ(GetTimeOffset(), 300);  // {-300, 0, 0, 300, 3000 x3}
    Samples(7, {3000, 3000});
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(m_boxes.size(), 1u);
}

TEST_F(TimeData, ZeroLimitKeepsTheOffsetAtZero)
{
    gArgs.ForceSetArg("-maxtimeadjustment", "0");
    Samples(1, {100, 100, 100, 100});  // median 100, but 100 agrees: no warning
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_TRUE(m_boxes.empty());

    TestOnlyResetTimeData();
    Samples(1, {400, 400, 400, 400});
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(m_boxes.size(), 1u);

    // A negative limit counts as 0.
    TestOnlyResetTimeData();
    gArgs.ForceSetArg("-maxtimeadjustment", "-5");
    Samples(1, {1, 1, 1, 1});
    EXPECT_EQ(GetTimeOffset(), 0);
}

TEST_F(TimeData, TwoHundredAddressesAtMost)
{
    // 198 samples (199 values with the initial 0): the last update.
    std::vector<int64_t> offsets(198, 60);
    Samples(1, offsets);
    EXPECT_EQ(GetTimeOffset(), 60);
    // The 199th fills the filter (even count), the 200th fills the address
    // set; nothing after them counts.
    Samples(199, {-1000, -1000});
    Samples(201, std::vector<int64_t>(300, -1000));
    EXPECT_EQ(GetTimeOffset(), 60);
}
