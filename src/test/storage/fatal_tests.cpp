// The fatal-error routine: what it records, logs, shows and requests, and
// what it does to a validation state.

#include <consensus/validation.h>
#include <shutdown.h>
#include <test/storage/storage_test_util.h>
#include <validation.h>
#include <warnings.h>

#include <gtest/gtest.h>

using namespace storage_test;

TEST(AbortNode, WarnsLogsShowsAndRequestsShutdown)
{
    FatalErrorCapture fatal;
    LogCapture log;
    EXPECT_FALSE(AbortNode("Failed to write to coin database"));
    EXPECT_TRUE(log.Contains("*** Failed to write to coin database\n"));
    EXPECT_EQ(GetWarnings(false).original, "Failed to write to coin database");
    EXPECT_TRUE(ShutdownRequested());
    ASSERT_EQ(fatal.messages.size(), 1u);
    // An empty user message shows the default text, as an error.
    EXPECT_EQ(fatal.messages[0].original, "A fatal internal error occurred, see debug.log for details");
    EXPECT_EQ(fatal.styles[0], static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));

    // A second one logs and shows its own message too.
    EXPECT_FALSE(AbortNode("Disk space is too low!", _("Disk space is too low!")));
    ASSERT_EQ(fatal.messages.size(), 2u);
    EXPECT_EQ(fatal.messages[1].original, "Disk space is too low!");
    EXPECT_EQ(GetWarnings(false).original, "Disk space is too low!");
    EXPECT_TRUE(ShutdownRequested());
}

TEST(AbortNode, MarksTheStateAsAnError)
{
    FatalErrorCapture fatal;
    BlockValidationState valid;
    EXPECT_FALSE(AbortNode(valid, "Failed to write undo data"));
    EXPECT_TRUE(valid.IsError());
    EXPECT_EQ(valid.GetRejectReason(), "Failed to write undo data");

    // A state with a reason keeps it.
    BlockValidationState invalid;
    invalid.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-length");
    EXPECT_FALSE(AbortNode(invalid, "System error: boom"));
    EXPECT_TRUE(invalid.IsError());
    EXPECT_EQ(invalid.GetRejectReason(), "bad-blk-length");
    EXPECT_EQ(fatal.messages.size(), 2u);
}
