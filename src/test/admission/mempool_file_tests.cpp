// The memory-pool file "mempool.dat": a round trip through a restart with
// entry times, fee deltas, the delta map and the unbroadcast set; the
// expiry boundary; transactions already there; files of older nodes, bad
// versions, truncation, a failed rename; and loading with the option off.

#include <test/admission/admission_fixture.h>

#include <chainparams.h>
#include <clientversion.h>
#include <fs.h>
#include <streams.h>
#include <test/file_util.h>
#include <test/log_capture.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using admission_test::AdmissionFixture;
using test::SpendableOutput;

constexpr CAmount kPoolFileCoin = 1000000;
constexpr CAmount kPoolFileFee = 10000;

// Each test gets its own fixture and coins. Most tests build the file's bytes with Serialize, put
// them in place with WriteFile, run Load, then compare the log summary with the pool; the others
// let DumpMempool write the file.
class MempoolFile : public ::testing::Test
{
protected:
    void SetUp() override { m_coins = m_f.Coins(10, kPoolFileCoin); }

    fs::path File() const { return GetDataDir() / "mempool.dat"; }

    std::vector<unsigned char> ReadFile() const { return test_files::ReadBytes(File()); }
    void WriteFile(const std::vector<unsigned char>& bytes) const { test_files::WriteBytes(File(), bytes); }

    // A file of this version holding `txs` with their times and deltas,
    // the delta map and, when given, the unbroadcast set.
    std::vector<unsigned char> Serialize(uint64_t version, const std::vector<std::pair<CTransactionRef, int64_t>>& txs,
                                         const std::map<uint256, CAmount>& deltas,
                                         const std::set<uint256>* unbroadcast) const
    {
        // The order of these writes is the file format: a 64-bit version, a 64-bit entry count,
        // then transaction, time and fee delta for each entry, then the delta map. The per-entry
        // delta is zero here, so a test that needs another value has to build its own stream.
        CDataStream s(SER_DISK, CLIENT_VERSION);
        s << version << uint64_t(txs.size());
        for (const auto& [tx, time] : txs) s << tx << time << int64_t{0};
        s << deltas;
        // A null pointer leaves the set out altogether, so the file ends after the delta map. A
        // pointer to an empty set would still write a zero count.
        if (unbroadcast) s << *unbroadcast;
        return std::vector<unsigned char>(s.begin(), s.end());
    }

    bool Load()
    {
        // This calls the loader directly, without the -persistmempool option that
        // Chainstate().LoadMempool takes from its arguments.
        return LoadMempool(m_f.Pool());
    }

    AdmissionFixture m_f;
    std::vector<SpendableOutput> m_coins;
};

TEST_F(MempoolFile, RoundTripThroughARestart)
{
    const int64_t now = GetTime();
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 3; ++i) {
        txs.push_back(m_f.Pay(m_coins[i], kPoolFileFee));
        TxValidationState state;
        LOCK(cs_main);
        // The entry times differ, now - 100, now - 200 and now - 300, so a time restored to the
        // wrong transaction would show.
        ASSERT_TRUE(AcceptToMemoryPoolWithTime(Params(), m_f.Pool(), state, txs.back(), now - 100 * (i + 1), nullptr,
                                               false, false));
    }
    const uint256 absent = uint256::ONE;
    m_f.Pool().PrioritiseTransaction(txs[1]->GetHash(), 500);
    // No pool entry has this id, so its delta can come back only through the delta map.
    m_f.Pool().PrioritiseTransaction(absent, 700);
    m_f.Pool().AddUnbroadcastTx(txs[2]->GetHash());

    ASSERT_TRUE(DumpMempool(m_f.Pool()));
    // The temporary file must be gone once the dump has succeeded.
    EXPECT_FALSE(fs::exists(GetDataDir() / "mempool.dat.new"));
    const std::vector<unsigned char> bytes = ReadFile();
    // Guards the read of the first 16 bytes below.
    ASSERT_GE(bytes.size(), 16u);
    // Version 1 and three entries, little-endian.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16),
              (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));

    m_f.Chain().Restart();
    // An empty pool here proves that whatever is found later came from the file.
    ASSERT_EQ(m_f.Pool().size(), 0u);
    LogCapture log;
    ASSERT_TRUE(Load());
    EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 3 succeeded, 0 failed, 0 expired, 0 already there, 1 waiting for initial broadcast\n"));
    for (int i = 0; i < 3; ++i) {
        const TxMempoolInfo info = m_f.Pool().info(txs[i]->GetHash());
        ASSERT_TRUE(info.tx) << i;
        EXPECT_EQ(info.m_time.count(), now - 100 * (i + 1));
        // The delta must come back as 500 and not 1000: it may be applied only once, whichever
        // part of the file carries it.
        EXPECT_EQ(info.nFeeDelta, i == 1 ? 500 : 0);
    }
    LOCK(m_f.Pool().cs);
    ASSERT_EQ(m_f.Pool().mapDeltas.count(absent), 1u);
    EXPECT_EQ(m_f.Pool().mapDeltas.at(absent), 700);
    EXPECT_EQ(m_f.Pool().GetUnbroadcastTxs(), std::set<uint256>{txs[2]->GetHash()});
}

// A damaged file may give one transaction deltas whose total leaves 64
// bits: the one that would is left out, with a log line, and the rest holds.
TEST_F(MempoolFile, DeltasBeyond64BitsAreLeftOut)
{
    const CTransactionRef tx = m_f.Pay(m_coins[0], kPoolFileFee);
    CDataStream s(SER_DISK, CLIENT_VERSION);
    // Written by hand because Serialize can't give an entry a delta. The entry already carries the
    // largest 64-bit value, so the 1 from the map below would take the total out of range.
    s << uint64_t{1} << uint64_t{1} << tx << GetTime() << std::numeric_limits<int64_t>::max();
    s << std::map<uint256, CAmount>{{tx->GetHash(), 1}};
    WriteFile(std::vector<unsigned char>(s.begin(), s.end()));

    LogCapture log;
    ASSERT_TRUE(Load());
    EXPECT_TRUE(log.Contains("Imported mempool delta for " + tx->GetHash().ToString() + ": 1 out of range, ignored\n"));
    const TxMempoolInfo info = m_f.Pool().info(tx->GetHash());
    ASSERT_TRUE(info.tx);
    EXPECT_EQ(info.nFeeDelta, std::numeric_limits<int64_t>::max());
    LOCK(m_f.Pool().cs);
    // The base fee of 10000 plus the largest 64-bit delta doesn't fit in 64 bits, so the expected
    // sum is formed in CAmountSum.
    EXPECT_TRUE(m_f.Pool().mapTx.find(tx->GetHash())->GetModifiedFee() ==
                CAmountSum{kPoolFileFee} + std::numeric_limits<int64_t>::max());
}

TEST_F(MempoolFile, EntriesExpireAtExactlyTheExpiryAge)
{
    const int64_t age = DEFAULT_MEMPOOL_EXPIRY * 60 * 60;
    const int64_t now = GetTime();
    const CTransactionRef expired = m_f.Pay(m_coins[0], kPoolFileFee);
    const CTransactionRef kept = m_f.Pay(m_coins[1], kPoolFileFee);
    // The two entries are one second apart across the limit: an age of exactly the expiry is
    // already too old, one second less is not.
    WriteFile(Serialize(1, {{expired, now - age}, {kept, now - age + 1}}, {}, nullptr));

    LogCapture log;
    ASSERT_TRUE(Load());
    EXPECT_FALSE(m_f.InPool(expired));
    EXPECT_TRUE(m_f.InPool(kept));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 1 succeeded, 0 failed, 1 expired, 0 already there, 0 waiting for initial broadcast\n"));
}

TEST_F(MempoolFile, OlderFilesAndTransactionsAlreadyThere)
{
    const CTransactionRef tx = m_f.Pay(m_coins[0], kPoolFileFee);
    // A fee of zero makes the pool refuse this one.
    const CTransactionRef refused = m_f.Pay(m_coins[1], 0);
    // No unbroadcast set at the end, as older nodes wrote it; the refused
    // transaction counts as failed.
    WriteFile(Serialize(1, {{tx, GetTime()}, {refused, GetTime()}}, {}, nullptr));
    {
        LogCapture log;
        ASSERT_TRUE(Load());
        EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 1 succeeded, 1 failed, 0 expired, 0 already there, 0 waiting for initial broadcast\n"));
    }
    {
        // Loaded again: there already. An unbroadcast id of a refused
        // transaction is not taken.
        const std::set<uint256> unbroadcast{tx->GetHash(), refused->GetHash()};
        WriteFile(Serialize(1, {{tx, GetTime()}, {refused, GetTime()}}, {}, &unbroadcast));
        LogCapture log;
        ASSERT_TRUE(Load());
        // The 2 counts the ids read from the file, not those taken: the refused transaction's id
        // is among them, yet the pool marks only the one it holds.
        EXPECT_TRUE(log.Contains("Imported mempool transactions from disk: 0 succeeded, 1 failed, 0 expired, 1 already there, 2 waiting for initial broadcast\n"));
        EXPECT_EQ(m_f.Pool().GetUnbroadcastTxs(), std::set<uint256>{tx->GetHash()});
    }
}

TEST_F(MempoolFile, DamagedFilesAreReportedAndKeepWhatWasAdmitted)
{
    const CTransactionRef first = m_f.Pay(m_coins[0], kPoolFileFee);
    const CTransactionRef second = m_f.Pay(m_coins[1], kPoolFileFee);
    const std::vector<unsigned char> good = Serialize(1, {{first, GetTime()}, {second, GetTime()}}, {}, nullptr);

    // Missing.
    {
        // This case has to come first, while no file has been written yet.
        LogCapture log;
        EXPECT_FALSE(Load());
        EXPECT_TRUE(log.Contains("Failed to open mempool file from disk. Continuing anyway.\n"));
    }
    // Another version: refused without a word, nothing read.
    {
        std::vector<unsigned char> other = good;
        // The version is little-endian, so the first byte is its lowest and this turns version 1
        // into 2.
        other[0] = 2;
        WriteFile(other);
        LogCapture log;
        EXPECT_FALSE(Load());
        EXPECT_EQ(m_f.Pool().size(), 0u);
        for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("mempool"), std::string::npos) << line;
    }
    // Cut inside the second entry: the first stays.
    {
        // Behind the second transaction come its time (8 bytes), its delta (8) and the empty map's
        // count (1), 17 bytes in all. Cutting 20 therefore removes the last 3 bytes of the
        // transaction itself, and it can't be read.
        const std::vector<unsigned char> cut(good.begin(), good.end() - 20);
        WriteFile(cut);
        LogCapture log;
        EXPECT_FALSE(Load());
        EXPECT_TRUE(m_f.InPool(first));
        EXPECT_FALSE(m_f.InPool(second));
        bool reported = false;
        for (const std::string& line : log.Lines()) {
            // Searching backwards from position 0 matches only at the start of the line; the text
            // after the colon is left open.
            reported |= line.rfind("Failed to deserialize mempool data on disk: ", 0) == 0;
        }
        EXPECT_TRUE(reported);
    }
}

TEST_F(MempoolFile, FailedRenameKeepsTheOldFileAndReportsFailure)
{
    ASSERT_TRUE(m_f.Accept(m_f.Pay(m_coins[0], kPoolFileFee)).accepted);
    // A directory in the file's place cannot be replaced by a file.
    fs::create_directories(File() / "old");
    LogCapture log;
    EXPECT_FALSE(DumpMempool(m_f.Pool()));
    EXPECT_TRUE(fs::is_directory(File() / "old"));
    EXPECT_TRUE(log.Contains("Failed to dump mempool: Rename failed. Continuing anyway.\n"));
    // With the obstacle gone the same pool dumps successfully, so the failure above came from the
    // rename alone.
    fs::remove_all(File());
    EXPECT_TRUE(DumpMempool(m_f.Pool()));
}

TEST_F(MempoolFile, PersistenceOffLeavesThePoolEmptyButLoaded)
{
    ASSERT_TRUE(m_f.Accept(m_f.Pay(m_coins[0], kPoolFileFee)).accepted);
    ASSERT_TRUE(DumpMempool(m_f.Pool()));
    m_f.Chain().Restart({"-persistmempool=0"});
    ASSERT_FALSE(m_f.Pool().IsLoaded());
    // The file holds one transaction at this point. With the option off it is not imported, but
    // the pool must still be marked as loaded.
    m_f.Chain().Chainstate().LoadMempool(gArgs);
    EXPECT_EQ(m_f.Pool().size(), 0u);
    EXPECT_TRUE(m_f.Pool().IsLoaded());

    m_f.Chain().Restart({"-persistmempool=1"});
    m_f.Chain().Chainstate().LoadMempool(gArgs);
    // The same file now fills the pool, which shows that the option, and not a missing or bad
    // file, kept it empty before.
    EXPECT_EQ(m_f.Pool().size(), 1u);
    EXPECT_TRUE(m_f.Pool().IsLoaded());
}

}  // namespace
