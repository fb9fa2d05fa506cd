// Loading a wallet's records (the verdicts of WalletBatch::LoadWallet, the
// HD chains rebuilt from key metadata, listing and erasing stored
// transactions) on real files of both back ends, and creating and loading
// whole wallets over a real chain: the wallet options, the round trip of a
// wallet through unload and load, and failed creations that leave nothing
// behind.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <hash.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <mw/wallet/TxBuilder.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <random.h>
#include <script/script.h>
#include <streams.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/dummy_wallet_db.h>
#include <test/wallet/wallet_fixture.h>
#include <util/settings.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes back an option a test set (forced or soft-set).
void ClearArg(const std::string& arg)
{
    // Settings are stored under their names without the leading dash, so "-rescan" is erased as
    // "rescan". The argument must therefore start with exactly one dash: a name given without it
    // would lose its first letter and the setting would stay. Erasing a setting that is not there
    // does nothing, so this can be called without knowing whether a test got as far as setting it.
    gArgs.LockSettings([&](util::Settings& settings) { settings.forced_settings.erase(arg.substr(1)); });
}

// The order matters to no test: each back end gets its own file or its own wallet name.
const DatabaseFormat BACKENDS[] = {DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE};

// gtest accepts just letters, digits and underscores in these names, and they must differ from
// each other. A third back end needs its own branch here, or it would share the name "SQLite".
std::string BackendName(const ::testing::TestParamInfo<DatabaseFormat>& info)
{
    return info.param == DatabaseFormat::BERKELEY ? "BDB" : "SQLite";
}

// A fresh temporary directory, removed again with everything in it.
class WalletLoadDir
{
public:
    WalletLoadDir()
    {
        // mkdtemp requires the name to end in six X and writes the chosen letters over them, which
        // is why the template is a mutable string and is read back into m_path after the call.
        std::string tmpl = (fs::temp_directory_path() / "qrv_walletload_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~WalletLoadDir()
    {
        // With an error code the removal does not throw; an exception leaving a destructor would
        // end the whole test run. A directory that cannot be removed is left where it is.
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    // Stays empty if the constructor throws, in which case the destructor does not run either.
    fs::path m_path;
};

// `n` goes into both the spent outpoint and the amount, so different numbers give different
// transaction ids and the same number gives the same id again. SomeTx(1) spends output 1 of the id
// ONE and pays 1001. Nothing is signed and the spent output does not exist; the records are loaded
// without a chain.
CTransactionRef SomeTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, n));
    mtx.vout.emplace_back(1000 + n, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

// A stored transaction record of `tx` at order position `pos`.
std::shared_ptr<CWalletTx> StoredTx(const CTransactionRef& tx, int64_t pos)
{
    // The transaction belongs to no wallet here, as it is made to be serialized into a file.
    // Position and time move together: position 3 gives a receive time of 1003.
    auto wtx = std::make_shared<CWalletTx>(nullptr, tx);
    wtx->nOrderPos = pos;
    wtx->nTimeReceived = 1000 + pos;
    return wtx;
}

// The records of a wallet file, written one by one, and the wallet they load
// into (without a chain).
class RecordFile
{
public:
    // A constructor cannot use the fatal gtest assertions, which return from the function, so
    // failure to make the file is thrown and ends the test that asked for it.
    explicit RecordFile(DatabaseFormat format)
    {
        DatabaseOptions options;
        options.require_format = format;
        options.require_create = true;
        DatabaseStatus status;
        bilingual_str error;
        m_db = MakeDatabase(m_dir.path() / "w", options, status, error);
        if (!m_db) throw std::runtime_error(error.original);
    }

    // Writes key and value just as they are given, past the typed writers of WalletBatch, so that
    // records can be stored which those writers would not produce. Each call opens and closes its
    // own batch. A failed write returns from Put alone: the test is marked as failed, but its
    // caller goes on. Must be called before Load, which gives the database away.
    template <typename K, typename V>
    void Put(const K& key, const V& value)
    {
        WalletBatch batch(*m_db);
        ASSERT_TRUE(batch.GetBatch().Write(key, value));
    }
    // For the typed writers and for listing and erasing. The batch refers to m_db, so it can be
    // used just until Load; afterwards m_db is null.
    WalletBatch Batch() { return WalletBatch(*m_db); }

    // Loads the records into a new wallet, which owns the file from then on.
    DBErrors Load()
    {
        // The database moves into the wallet, so Load works once per RecordFile, and Put and Batch
        // must not be called after it. The wallet is kept whatever the verdict, so that a test can
        // look at what a partly failed load left in memory.
        m_wallet = std::make_unique<CWallet>(nullptr, "", std::move(m_db));
        bool first_run;
        return m_wallet->LoadWallet(first_run);
    }
    // Valid after Load; before it there is no wallet to refer to.
    CWallet& Wallet() { return *m_wallet; }

private:
    // Members are destroyed in reverse order: first the wallet with the database it owns, then
    // m_db, and the directory last. Moving m_dir further down would delete the files while the
    // database is still open.
    WalletLoadDir m_dir;
    std::unique_ptr<WalletDatabase> m_db;
    std::unique_ptr<CWallet> m_wallet;
};

// A random key with a compressed public key, different on each call. Tests that compare two loads
// must make their keys once and share them.
CKey NewKey()
{
    CKey key;
    key.MakeNewKey(true);
    return key;
}

// A key record whose checksum is `checksum` (the stored one is computed the
// way the writer computes it when absent).
void PutKey(RecordFile& file, const CKey& key, std::optional<uint256> checksum)
{
    // Without a checksum given, WriteKey does the work and also receives metadata with creation
    // time 1. With one given, the raw pair of private key and checksum is stored, so a value such
    // as uint256::ONE, which does not match the key, reaches the file unchanged.
    const CPubKey pubkey = key.GetPubKey();
    if (!checksum) {
        file.Batch().WriteKey(pubkey, key.GetPrivKey(), CKeyMetadata(1));
        return;
    }
    file.Put(std::make_pair(DBKeys::KEY, pubkey), std::make_pair(key.GetPrivKey(), *checksum));
}

// Runs each of its tests once per back end; GetParam() is the format that the test hands to
// RecordFile.
class RecordLoadTest : public ::testing::TestWithParam<DatabaseFormat>
{
protected:
    void SetUp() override
    {
        // The chain parameters are global, so each test selects its own and does not depend on
        // which test ran before it.
        SelectParams(CBaseChainParams::REGTEST);
        // Loading an unreadable transaction turns this option on for the whole process. Without
        // clearing it, the setting would carry over from one test to the next and the rescan test
        // could pass without its own load having done anything.
        ClearArg("-rescan");
    }
};

// Every verdict of the loader, from the records that cause it. The same
// table runs on both back ends, whose cursors walk the records in different
// orders: a verdict must not depend on that order.
TEST_P(RecordLoadTest, VerdictOfRecords)
{
    // `write` is a std::function because many of the cases capture the key made below; it is
    // called on a newly made file, before the load.
    struct Case {
        const char* name;
        std::function<void(RecordFile&)> write;
        DBErrors expected;
    };
    const CKey key = NewKey();
    // Where several records of one file fail, the worst verdict stands: CORRUPT wins over TOO_NEW,
    // and TOO_NEW over NONCRITICAL_ERROR. The cases that combine an unknown flag with another bad
    // record fix this ranking; the others have one cause each, so that the verdict can be traced
    // to it.
    const Case cases[] = {
        {"empty file", [](RecordFile&) {}, DBErrors::LOAD_OK},
        {"minversion at the newest version", [](RecordFile& f) { f.Put(DBKeys::MINVERSION, int{FEATURE_LATEST}); }, DBErrors::LOAD_OK},
        {"minversion above the newest version", [](RecordFile& f) { f.Put(DBKeys::MINVERSION, int{FEATURE_LATEST} + 1); }, DBErrors::TOO_NEW},
        {"key with its checksum", [&](RecordFile& f) { PutKey(f, key, std::nullopt); }, DBErrors::LOAD_OK},
        {"key without checksum", [&](RecordFile& f) { f.Put(std::make_pair(DBKeys::KEY, key.GetPubKey()), key.GetPrivKey()); }, DBErrors::LOAD_OK},
        {"key with a wrong checksum", [&](RecordFile& f) { PutKey(f, key, uint256::ONE); }, DBErrors::CORRUPT},
        {"key of an invalid public key", [&](RecordFile& f) { f.Put(std::make_pair(DBKeys::KEY, CPubKey()), key.GetPrivKey()); }, DBErrors::CORRUPT},
        {"encrypted key with a wrong checksum", [&](RecordFile& f) {
             // The secret is 48 bytes of 7 and the stored checksum is ONE, which is not its hash.
             // The checksum can be tested without a passphrase, so the damage shows at load and
             // not at the first unlock.
             f.Put(std::make_pair(DBKeys::CRYPTED_KEY, key.GetPubKey()), std::make_pair(std::vector<unsigned char>(48, 7), uint256::ONE));
         }, DBErrors::CORRUPT},
        {"invalid default key", [](RecordFile& f) { f.Put(DBKeys::DEFAULTKEY, CPubKey()); }, DBErrors::CORRUPT},
        {"unknown high wallet flag", [](RecordFile& f) { f.Put(DBKeys::FLAGS, uint64_t{1} << 35); }, DBErrors::TOO_NEW},
        {"unknown flag and a corrupt key", [&](RecordFile& f) {
             // Alone, this flag gives TOO_NEW and the key gives CORRUPT. Together they must give
             // CORRUPT, whichever of the two the cursor returns first.
             f.Put(DBKeys::FLAGS, uint64_t{1} << 35);
             PutKey(f, key, uint256::ONE);
         }, DBErrors::CORRUPT},
        {"unknown flag and an unsupported record", [&](RecordFile& f) {
             // The unsupported record alone is non-critical; it must not soften the verdict of the
             // unknown flag.
             f.Put(DBKeys::FLAGS, uint64_t{1} << 35);
             f.Put(std::make_pair(DBKeys::OLD_KEY, key.GetPubKey()), uint8_t{0});
         }, DBErrors::TOO_NEW},
        {"unsupported 'wkey' record", [&](RecordFile& f) { f.Put(std::make_pair(DBKeys::OLD_KEY, key.GetPubKey()), uint8_t{0}); }, DBErrors::NONCRITICAL_ERROR},
        {"record of an unknown type", [](RecordFile& f) { f.Put(std::string("futurething"), uint8_t{1}); }, DBErrors::LOAD_OK},
        {"address label of a truncated value", [](RecordFile& f) { f.Put(std::make_pair(DBKeys::NAME, std::string("x")), uint8_t{200}); }, DBErrors::NONCRITICAL_ERROR},
        {"descriptor key without checksum", [&](RecordFile& f) {
             // Holds the private key and nothing after it. A legacy key stored that way loads
             // without complaint, as the case "key without checksum" shows, while a descriptor key
             // is refused as a single bad record.
             f.Put(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(uint256::ONE, key.GetPubKey())), key.GetPrivKey());
         }, DBErrors::NONCRITICAL_ERROR},
        {"descriptor cache entry of 73 bytes", [](RecordFile& f) {
             // Refused for its size, as one bad record. Compare the next case, where the entry
             // itself is well formed but its descriptor is absent, which counts as corruption.
             f.Put(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, uint256::ONE), uint32_t{0}), std::vector<unsigned char>(73, 2));
         }, DBErrors::NONCRITICAL_ERROR},
        {"descriptor cache without its descriptor", [&](RecordFile& f) {
             // Just the public half of the master key goes into the cache, under descriptor id
             // ONE. No descriptor record with that id is written, so the entry has nothing to
             // attach to when the load ends.
             CExtKey master;
             const std::vector<unsigned char> seed(32, 9);
             master.SetSeed(seed.data(), seed.size());
             f.Batch().WriteDescriptorParentCache(master.Neuter(), uint256::ONE, 0);
         }, DBErrors::CORRUPT},
        {"active manager that does not exist", [](RecordFile& f) {
             // The id is 32 bytes of 0x5a. No record in the file creates a manager with that id,
             // so the wallet would have an active manager it cannot find.
             f.Put(std::make_pair(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2}), uint256{std::vector<unsigned char>(32, 0x5a)});
         }, DBErrors::CORRUPT},
        {"transaction stored under another id", [](RecordFile& f) {
             // The id in the key is ONE, but the stored transaction hashes to something else. Such
             // a record is not accepted under either id.
             f.Put(std::make_pair(DBKeys::TX, uint256::ONE), *StoredTx(SomeTx(1), 0));
         }, DBErrors::NONCRITICAL_ERROR},
        {"one transaction stored twice", [](RecordFile& f) {
             // One record under the right id and one under ONE, both with the same transaction.
             // The verdict is the same whichever is read first.
             const auto wtx = StoredTx(SomeTx(1), 0);
             f.Put(std::make_pair(DBKeys::TX, wtx->GetHash()), *wtx);
             f.Put(std::make_pair(DBKeys::TX, uint256::ONE), *wtx);
         }, DBErrors::NONCRITICAL_ERROR},
        // A wallet with descriptors has no legacy key manager: its legacy
        // records are damage, whether the flags come first or last.
        {"legacy key metadata in a wallet with descriptors", [&](RecordFile& f) {
             f.Put(DBKeys::FLAGS, uint64_t{WALLET_FLAG_DESCRIPTORS});
             f.Put(std::make_pair(DBKeys::KEYMETA, key.GetPubKey()), CKeyMetadata(1));
         }, DBErrors::CORRUPT},
        {"legacy key metadata, then the descriptors flag", [&](RecordFile& f) {
             // The same two records as in the case above, written the other way round. For a back
             // end that returns records in the order of writing, the metadata is met before the
             // flag that makes it damage, so the verdict cannot rest on the flags being known
             // already.
             f.Put(std::make_pair(DBKeys::KEYMETA, key.GetPubKey()), CKeyMetadata(1));
             f.Put(DBKeys::FLAGS, uint64_t{WALLET_FLAG_DESCRIPTORS});
         }, DBErrors::CORRUPT},
        {"a legacy key pool entry in a wallet with descriptors", [&](RecordFile& f) {
             f.Put(DBKeys::FLAGS, uint64_t{WALLET_FLAG_DESCRIPTORS});
             f.Put(std::make_pair(DBKeys::POOL, int64_t{1}), CKeyPool(key.GetPubKey(), false));
         }, DBErrors::CORRUPT},
        {"a legacy key in a wallet with descriptors", [&](RecordFile& f) {
             // The key has its right checksum, and the same record alone gives LOAD_OK further up.
             // The verdict therefore comes from the descriptors flag and not from the key.
             f.Put(DBKeys::FLAGS, uint64_t{WALLET_FLAG_DESCRIPTORS});
             PutKey(f, key, std::nullopt);
         }, DBErrors::CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory, file and wallet, so no record of one case can influence
        // the verdict of the next.
        RecordFile file(GetParam());
        c.write(file);
        EXPECT_EQ(file.Load(), c.expected);
    }
}

// A transaction that cannot be read is looked for again by a rescan, unless
// the user decided.
TEST_P(RecordLoadTest, UnreadableTransactionAsksForRescan)
{
    RecordFile file(GetParam());
    file.Put(std::make_pair(DBKeys::TX, uint256::ONE), *StoredTx(SomeTx(1), 0));
    ASSERT_EQ(file.Load(), DBErrors::NONCRITICAL_ERROR);
    // The default passed is false and SetUp cleared the option, so true can come from the load
    // alone.
    EXPECT_TRUE(gArgs.GetBoolArg("-rescan", false));
    EXPECT_TRUE(WITH_LOCK(file.Wallet().cs_wallet, return file.Wallet().mapWallet.empty()));
}

// Two records of one transaction: the first read stands, the wallet holds
// it once.
TEST_P(RecordLoadTest, SecondRecordOfATransactionIsSkipped)
{
    // Whichever record a back end returns first, the map must end with one entry, filed under the
    // transaction's own hash and not under the id ONE from the second record's key.
    RecordFile file(GetParam());
    const auto wtx = StoredTx(SomeTx(4), 3);
    file.Put(std::make_pair(DBKeys::TX, wtx->GetHash()), *wtx);
    file.Put(std::make_pair(DBKeys::TX, uint256::ONE), *wtx);
    ASSERT_EQ(file.Load(), DBErrors::NONCRITICAL_ERROR);
    LOCK(file.Wallet().cs_wallet);
    ASSERT_EQ(file.Wallet().mapWallet.size(), 1u);
    EXPECT_EQ(file.Wallet().mapWallet.begin()->first, wtx->GetHash());
}

// An encrypted wallet last written by the oldest clients is rewritten by the
// caller.
TEST_P(RecordLoadTest, OldEncryptedWalletNeedsRewrite)
{
    // The versions lie on both sides of the limit: 40000 and 50000 ask for the rewrite, 60000
    // loads as it is.
    for (const int version : {40000, 50000, 60000}) {
        SCOPED_TRACE(version);
        RecordFile file(GetParam());
        const CKey key = NewKey();
        const std::vector<unsigned char> secret(48, 3);
        // Hash(secret) is the checksum the loader expects. With a wrong one the verdict would be
        // CORRUPT, as in the table above, and the version would not decide anything.
        file.Put(std::make_pair(DBKeys::CRYPTED_KEY, key.GetPubKey()), std::make_pair(secret, Hash(secret)));
        file.Put(DBKeys::VERSION, version);
        const DBErrors result = file.Load();
        EXPECT_EQ(result, version == 60000 ? DBErrors::LOAD_OK : DBErrors::NEED_REWRITE);
    }
}

// What the loader puts into the wallet, summed up for comparison.
struct Loaded {
    DBErrors verdict;
    // Addresses are kept as text, so that a difference between two loads can be read in a debugger
    // or a failure message.
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> purposes;
    std::set<uint256> txs;
    std::set<CKeyID> keys;
    std::set<unsigned int> master_keys;
    uint64_t flags;
    int64_t order_pos_next;
    // Compares each member declared above. A new member must be added here too, or a difference in
    // it between the back ends would go unnoticed.
    bool operator==(const Loaded& o) const
    {
        return verdict == o.verdict && labels == o.labels && purposes == o.purposes && txs == o.txs &&
               keys == o.keys && master_keys == o.master_keys && flags == o.flags && order_pos_next == o.order_pos_next;
    }
};

// Writes the records, loads them and copies out what the wallet holds. The result must own its
// data, since file and wallet are destroyed on return. `file` is declared before the lock, so the
// lock is released before the wallet with its mutex goes away.
Loaded LoadRecords(DatabaseFormat format, const std::function<void(RecordFile&)>& write)
{
    RecordFile file(format);
    write(file);
    Loaded out;
    out.verdict = file.Load();
    CWallet& w = file.Wallet();
    LOCK(w.cs_wallet);
    // An address gets an entry in both maps even if just its purpose was stored; its label is then
    // empty. That is why the test below writes one name, yet expects two labels.
    for (const auto& [dest, data] : w.m_address_book) {
        out.labels[EncodeDestination(dest)] = data.GetLabel();
        out.purposes[EncodeDestination(dest)] = data.purpose;
    }
    for (const auto& [id, wtx] : w.mapWallet) out.txs.insert(id);
    // A wallet without a legacy key manager leaves the set of keys empty instead of failing.
    if (auto* legacy = w.GetLegacyScriptPubKeyMan()) out.keys = legacy->GetKeys();
    for (const auto& [id, mk] : w.mapMasterKeys) out.master_keys.insert(id);
    out.flags = w.m_wallet_flags;
    out.order_pos_next = w.nOrderPosNext;
    return out;
}

// One set of records, mixed with records that fail, gives one verdict and
// one wallet on both back ends.
TEST(WalletLoadRecords, SameWalletOnBothBackends)
{
    SelectParams(CBaseChainParams::REGTEST);
    // Keys are random, so they are made once, outside `write`. Made inside it, each back end would
    // get different keys and the two wallets could not compare equal.
    const CKey key1 = NewKey(), key2 = NewKey();
    const auto tx1 = StoredTx(SomeTx(1), 0), tx2 = StoredTx(SomeTx(2), 1);
    const auto write = [&](RecordFile& f) {
        PutKey(f, key1, std::nullopt);
        PutKey(f, key2, std::nullopt);
        const std::string a1 = EncodeDestination(PKHash(key1.GetPubKey()));
        const std::string a2 = EncodeDestination(PKHash(key2.GetPubKey()));
        f.Batch().WriteName(a1, "alice");
        f.Batch().WritePurpose(a1, "receive");
        f.Batch().WritePurpose(a2, "send");
        f.Batch().WriteTx(*tx1);
        f.Batch().WriteTx(*tx2);
        // The two good transactions hold positions 0 and 1, so the next free one is 2.
        f.Batch().WriteOrderPosNext(2);
        f.Put(DBKeys::FLAGS, uint64_t{WALLET_FLAG_AVOID_REUSE});
        // This record and the next fail, each with a non-critical verdict of its own: an
        // unsupported type, and a third transaction filed under an id that is not its hash. The
        // third transaction must not appear among the loaded ones, and the good records around
        // them must all arrive.
        f.Put(std::make_pair(DBKeys::OLD_KEY, key1.GetPubKey()), uint8_t{0});
        f.Put(std::make_pair(DBKeys::TX, uint256::ONE), *StoredTx(SomeTx(3), 2));
    };
    const Loaded bdb = LoadRecords(DatabaseFormat::BERKELEY, write);
    const Loaded sqlite = LoadRecords(DatabaseFormat::SQLITE, write);
    // The contents are checked on one back end before the two are compared; otherwise two wallets
    // that are wrong in the same way, for example both empty, would pass as equal.
    EXPECT_EQ(bdb.verdict, DBErrors::NONCRITICAL_ERROR);
    EXPECT_EQ(bdb.labels.size(), 2u);
    EXPECT_EQ(bdb.txs, (std::set<uint256>{tx1->GetHash(), tx2->GetHash()}));
    EXPECT_EQ(bdb.keys.size(), 2u);
    EXPECT_EQ(bdb.order_pos_next, 2);
    EXPECT_TRUE(bdb == sqlite);
}

// Listing and erasing stored transactions; the others stay.
TEST_P(RecordLoadTest, ZapSelectTxErasesOnlyTheChosen)
{
    RecordFile file(GetParam());
    std::vector<uint256> ids;
    for (uint32_t n = 0; n < 4; ++n) {
        const auto wtx = StoredTx(SomeTx(n), n);
        file.Batch().WriteTx(*wtx);
        ids.push_back(wtx->GetHash());
    }
    // Given out of order and with one id that is not in the file. The unknown id is no error and
    // is not reported as erased: three ids are asked for, two come back. The list is sorted in
    // place, so a caller must not rely on the order it passed in.
    std::vector<uint256> to_zap{ids[3], uint256::ONE, ids[0]};
    std::vector<uint256> zapped;
    ASSERT_EQ(file.Batch().ZapSelectTx(to_zap, zapped), DBErrors::LOAD_OK);
    EXPECT_TRUE(std::is_sorted(to_zap.begin(), to_zap.end()));
    // Compared as sets, because the order in which the erased ids are reported is no part of the
    // promise.
    EXPECT_EQ(std::set<uint256>(zapped.begin(), zapped.end()), (std::set<uint256>{ids[0], ids[3]}));

    std::vector<uint256> left;
    std::list<CWalletTx> left_wtx;
    // Reads the file again through a new batch, so the check covers what is really stored. Of the
    // four transactions written, two were erased and two must be listed.
    ASSERT_EQ(file.Batch().FindWalletTx(left, left_wtx), DBErrors::LOAD_OK);
    EXPECT_EQ(std::set<uint256>(left.begin(), left.end()), (std::set<uint256>{ids[1], ids[2]}));
    // The list is counted by itself: the comparison of sets above would not notice a transaction
    // listed twice.
    ASSERT_EQ(left_wtx.size(), 2u);
    for (const CWalletTx& wtx : left_wtx) EXPECT_TRUE(wtx.GetHash() == ids[1] || wtx.GetHash() == ids[2]);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordLoadTest, ::testing::ValuesIn(BACKENDS), BackendName);

// HD chains rebuilt from key metadata: each counter ends as the largest index
// seen; paths the legacy layout cannot hold fail the record.
TEST(WalletLoadRecords, HDChainFromKeyMetadata)
{
    SelectParams(CBaseChainParams::REGTEST);
    // The expected version and counters matter just for rows that are accepted. `error` is the end
    // of the message for a refused row, without the part that names the record.
    struct Case {
        const char* path;
        std::optional<uint32_t> zode_index;
        bool ok;
        int version;
        uint32_t external, internal, zode;
        const char* error;
    };
    // The second path element chooses the counter and the last one its value: m/0'/1'/7' gives an
    // internal counter of 7, m/0'/0'/5' an external counter of 5. An extension-block index takes
    // precedence over the path: m/0'/100'/7' alone counts as external 7, but with index 9 it
    // leaves that counter at 0 and sets the other to 9. A quote adds 0x80000000 to an element, so
    // 1' is 0x80000001, as the messages print it. The paths "s" and "m" create a chain with all
    // counters at zero.
    const Case cases[] = {
        {"m/0'/1'/7'", std::nullopt, true, 2, 0, 7, 0, ""},
        {"m/0'/0'/5'", std::nullopt, true, 1, 5, 0, 0, ""},
        {"m/0'/100'/7'", std::nullopt, true, 1, 7, 0, 0, ""},
        {"m/0'/100'/7'", 9, true, 4, 0, 0, 9, ""},
        {"s", std::nullopt, true, 1, 0, 0, 0, ""},
        {"m", std::nullopt, true, 1, 0, 0, 0, ""},
        {"m/0'/0'", std::nullopt, false, 0, 0, 0, 0, "keymeta found with unexpected path"},
        {"m/1'/0'/3'", std::nullopt, false, 0, 0, 0, 0, "Unexpected path index of 0x80000001 (expected 0x80000000) for the element at index 0"},
        {"m/0'/2'/3'", std::nullopt, false, 0, 0, 0, 0, "Unexpected path index of 0x80000002 (expected 0x80000000 or 0x80000001) for the element at index 1"},
        {"m/0'/0'/3", std::nullopt, false, 0, 0, 0, 0, "Unexpected path index of 0x00000003 (expected to be greater than or equal to 0x80000000)"},
        {"m/x", std::nullopt, false, 0, 0, 0, 0, "keymeta with invalid HD keypath"},
    };
    // The chains are collected per seed id. The same id serves all rows, while the key that each
    // record describes is new.
    const CKeyID seed_id = NewKey().GetPubKey().GetID();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.zode_index ? " with an extension-block index" : ""));
        // A new wallet and, below, a new scan state per row: the counters keep the largest index
        // seen, so a shared state would let one row hide the result of the next.
        CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
        CKeyMetadata meta(1);
        meta.hdKeypath = c.path;
        meta.hd_seed_id = seed_id;
        // Set just when the row has an index, since its presence alone changes how the path is
        // used.
        if (c.zode_index) meta.zode_index = *c.zode_index;
        CDataStream key(SER_DISK, CLIENT_VERSION), value(SER_DISK, CLIENT_VERSION);
        const CPubKey pubkey = NewKey().GetPubKey();
        // Key and value are laid out as in a database record: the type string followed by the
        // public key, and the metadata as the value. Reading consumes both streams, so they cannot
        // be used for a second call.
        key << DBKeys::KEYMETA << pubkey;
        value << meta;
        CWalletScanState wss;
        std::string type, error;
        // Held for the call and for the checks after it; this form of ReadKeyValue, with the scan
        // state passed in, is called under the wallet's lock.
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(ReadKeyValue(&wallet, key, value, wss, type, error), c.ok);
        // A refused record is named by its key's id.
        EXPECT_EQ(error, c.ok ? "" : "Error reading wallet database: keymeta record of key " + HexStr(pubkey.GetID()) +
                                         " could not be read: " + c.error);
        EXPECT_EQ(wss.nKeyMeta, 1u) << "counted before it failed";
        // For a refused path there is no chain to look at; the remaining checks would fail for no
        // reason.
        if (!c.ok) continue;
        // Must stop the test when the chain is missing, because at() in the next step would throw.
        ASSERT_EQ(wss.m_hd_chains.count(seed_id), 1u);
        const CHDChain& chain = wss.m_hd_chains.at(seed_id);
        EXPECT_EQ(chain.nVersion, c.version);
        EXPECT_EQ(chain.seed_id, seed_id);
        EXPECT_EQ(chain.nExternalChainCounter, c.external);
        EXPECT_EQ(chain.nInternalChainCounter, c.internal);
        EXPECT_EQ(chain.nZODEIndexCounter, c.zode);
    }
}

// The single-record form: a filter skips what it rejects; what belongs to
// the end of a load is dropped.
TEST(WalletLoadRecords, SingleRecordAndFilter)
{
    SelectParams(CBaseChainParams::REGTEST);
    CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
    const CKey key = NewKey();
    const std::string address = EncodeDestination(PKHash(key.GetPubKey()));
    // Fills a key and a value stream with the same address book record. Both blocks below need
    // their own streams, as a read uses them up.
    const auto record = [&](CDataStream& k, CDataStream& v) {
        k << std::make_pair(DBKeys::NAME, address);
        v << std::string("bob");
    };
    {
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        record(k, v);
        std::string type, error;
        // The filter returns true for the types to load, and here refuses "name". A skipped record
        // counts as success: the call returns true, the type is still reported, and the address
        // book stays empty. The wallet's lock is not held here, unlike for the form that takes a
        // scan state.
        EXPECT_TRUE(ReadKeyValue(&wallet, k, v, type, error, [](const std::string& t) { return t != DBKeys::NAME; }));
        EXPECT_EQ(type, DBKeys::NAME);
        EXPECT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.m_address_book.empty()));
    }
    {
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        record(k, v);
        std::string type, error;
        // The same record without a filter now reaches the wallet, which shows that the empty
        // address book before was the filter's doing.
        EXPECT_TRUE(ReadKeyValue(&wallet, k, v, type, error));
        LOCK(wallet.cs_wallet);
        ASSERT_EQ(wallet.m_address_book.size(), 1u);
        EXPECT_EQ(wallet.m_address_book.begin()->second.GetLabel(), "bob");
        // An address book entry that was given a label is not taken for change.
        EXPECT_FALSE(wallet.m_address_book.begin()->second.IsChange());
    }
    {
        // A key with no type string at all.
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        std::string type, error;
        // Both streams are empty, so reading the type string already fails. The failure must come
        // back as false with a message, not as an exception, and the message says that there was
        // no type to name.
        EXPECT_FALSE(ReadKeyValue(&wallet, k, v, type, error));
        // rfind with position 0 tests whether the message starts with the text. The end is left
        // open because the standard library may add its own words to the text of a stream error.
        // The same test is used for messages throughout.
        EXPECT_EQ(error.rfind("Error reading wallet database: a record without a type could not be read: "
                              "CDataStream::read(): end of data",
                              0),
                  0u)
            << error;
    }
}

// A damaged record is named by its type and its key (a transaction's id, a
// key's id, the key's bytes), never by anything of its value: a
// transaction cut short, a key whose private part does not match, key
// metadata cut short, an address-book entry cut short.
TEST(WalletLoadRecords, DamagedRecordsAreNamed)
{
    SelectParams(CBaseChainParams::REGTEST);
    CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
    const CKey key = NewKey();
    const CPubKey pubkey = key.GetPubKey();
    const std::string key_id = HexStr(pubkey.GetID());
    // A second, unrelated key, whose private part is stored below under the public key of the
    // first.
    const CKey other = NewKey();
    const uint256 txid = GetRandHash();
    const std::string address = EncodeDestination(PKHash(pubkey));
    struct Case {
        const char* name;
        // Fills the key stream and the value stream. The key is whole in each case and the damage
        // lies in the value, so the record can still be named.
        std::function<void(CDataStream&, CDataStream&)> write;
        std::string expected;
    };
    // Each expected text is the beginning of the message. Where it ends in "could not be read: ",
    // what follows is the text of the stream error, which is not compared.
    const std::string PREFIX = "Error reading wallet database: ";
    const std::vector<Case> cases{
        {"transaction cut short",
         [&](CDataStream& k, CDataStream& v) {
             k << DBKeys::TX << txid;
             // Two bytes are far too few for a transaction, so reading runs out of data.
             v << uint8_t{2} << uint8_t{0};
         },
         PREFIX + "tx record " + txid.ToString() + " could not be read: "},
        {"key of another private key",
         [&](CDataStream& k, CDataStream& v) {
             // No checksum follows the private key, so the mismatch has to be found by comparing
             // the private key with the public key.
             k << DBKeys::KEY << pubkey;
             v << other.GetPrivKey();
         },
         PREFIX + "key record of key " + key_id + " could not be read: CPrivKey corrupt"},
        {"key metadata cut short",
         [&](CDataStream& k, CDataStream& v) {
             k << DBKeys::KEYMETA << pubkey;
             // The value ends after these four bytes, before the rest of the metadata.
             v << int32_t{12};
         },
         PREFIX + "keymeta record of key " + key_id + " could not be read: "},
        {"address book entry cut short",
         [&](CDataStream& k, CDataStream& v) {
             // The type is read off the key first; what is left is the address as stored, one
             // length byte and then its characters. The expected hex is built the same way: an
             // address of 34 characters would begin with 22. One byte is enough for the length as
             // long as the address is shorter than 253 characters.
             k << std::make_pair(DBKeys::NAME, address);
             // Read as the length of a string: 40 characters are announced and none follow.
             v << uint8_t{40};
         },
         PREFIX + "name record " + HexStr(MakeUCharSpan(std::string(1, char(address.size())) + address)) +
             " could not be read: "},
    };
    for (const Case& c : cases) {
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        c.write(k, v);
        // Fresh for each case, as the scan state would otherwise carry over what earlier records
        // left in it.
        CWalletScanState wss;
        std::string type, error;
        LOCK(wallet.cs_wallet);
        EXPECT_FALSE(ReadKeyValue(&wallet, k, v, wss, type, error)) << c.name;
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
        // Nothing of the private key.
        EXPECT_EQ(error.find(HexStr(key.GetPrivKey())), std::string::npos) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Whole wallets over a real chain.

class WalletLoadTest : public ::testing::Test
{
protected:
    // Each test starts with a real chain of height 3. The wallets are created over m_chain, and
    // the heights expected in the tests below follow from these three blocks.
    void SetUp() override
    {
        m_fixture = std::make_unique<test::ChainFixture>();
        m_chain = interfaces::MakeChain(m_node);
        m_fixture->MineBlocks(3);
    }
    void TearDown() override
    {
        // Must name each option that a test here sets, and "-rescan", which a load may also turn
        // on by itself. The settings are global: one left behind would change the wallets of later
        // tests.
        for (const char* arg : {"-mintxfee", "-maxapsfee", "-fallbackfee", "-discardfee", "-paytxfee", "-maxtxfee",
                                "-addresstype", "-changetype", "-txconfirmtarget", "-walletrbf", "-rescan"}) {
            ClearArg(arg);
        }
        // The hook is global and may hold references to variables of the test that set it, so it
        // must not outlive that test.
        TEST_g_storage_fault = nullptr;
        // A test that stopped early leaves its wallets loaded.
        wallet_test::UnloadAllWallets();
        // Goes after the wallets, which were given this chain when they were created or loaded,
        // and before the fixture with the blocks underneath.
        m_chain.reset();
        m_fixture.reset();
    }

    // A relative name is placed in the wallets directory, an absolute one is returned unchanged.
    fs::path WalletPath(const std::string& name) { return fs::absolute(fs::path(name), GetWalletDir()); }

    // `options` is a copy, so the flag set here does not reach the caller, who can pass the same
    // options again for a second attempt. Warnings are dropped. Returns null on failure, with the
    // reason in `status` and `error`.
    std::shared_ptr<CWallet> Create(const std::string& name, DatabaseOptions options, DatabaseStatus& status, bilingual_str& error)
    {
        std::vector<bilingual_str> warnings;
        options.require_create = true;
        return CreateWallet(*m_chain, name, std::nullopt, options, status, error, warnings);
    }
    // Opens an existing wallet and does not create a missing one. The caller's warnings are
    // replaced, not added to, and are filled in after a failed load as well. Returns null on
    // failure, with the reason in `status` and `error`.
    std::shared_ptr<CWallet> Load(const std::string& name, DatabaseStatus& status, bilingual_str& error,
                                  std::vector<bilingual_str>* warnings_out = nullptr)
    {
        std::vector<bilingual_str> warnings;
        DatabaseOptions options;
        options.require_existing = true;
        auto wallet = LoadWallet(*m_chain, name, std::nullopt, options, status, error, warnings);
        if (warnings_out) *warnings_out = warnings;
        return wallet;
    }
    // Removes the wallet from the list of loaded ones first, then hands the caller's pointer over
    // to be released. The caller must not use the pointer again before assigning a new wallet to
    // it, and references taken from the wallet end here as well.
    static void Unload(std::shared_ptr<CWallet>& wallet)
    {
        ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));
        UnloadWallet(std::move(wallet));
    }

    // A payment of 1,500 to the wallet's stealth address at index 2, made
    // outside the wallet: `tx`, and the wallet's coin it makes.
    static void PayTheWallet(CWallet& wallet, CTransactionRef& tx, mw::Coin& coin)
    {
        // The amounts balance: the 1,600 put in cover the 1,500 paid and the 100 passed next to
        // it. Being a void function, it can use fatal assertions, but they end this function
        // alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        LOCK(wallet.cs_wallet);
        StealthAddress address;
        ASSERT_TRUE(wallet.GetMWWallet()->GetStealthAddress(2, address));
        std::vector<mw::Coin> created;
        const auto zode_tx = TxBuilder::BuildTx({}, {{1'500, address}}, {}, CAmount{1'600}, 100, created);
        ASSERT_EQ(created.size(), 1u);
        coin = created[0];
        // The transaction has no ordinary inputs or outputs; all it carries is the extension-block
        // part.
        CMutableTransaction mtx;
        mtx.zode_tx = ZODE::Tx(zode_tx);
        tx = MakeTransactionRef(CTransaction(mtx));
    }

    // Declared first and so destroyed last: m_chain was made from it.
    NodeContext m_node;
    std::unique_ptr<test::ChainFixture> m_fixture;
    std::unique_ptr<interfaces::Chain> m_chain;
};

// A created wallet, unloaded and loaded again, keeps its keys, flags,
// version, address book and transactions, on both back ends.
TEST_F(WalletLoadTest, RoundTripKeepsEverything)
{
    for (const DatabaseFormat format : BACKENDS) {
        SCOPED_TRACE(format == DatabaseFormat::BERKELEY ? "BDB" : "SQLite");
        // Both wallets go into the same wallets directory, so each format needs its own name.
        const std::string name = format == DatabaseFormat::BERKELEY ? "rt_bdb" : "rt_sqlite";
        DatabaseOptions options;
        options.require_format = format;
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> wallet = Create(name, options, status, error);
        ASSERT_TRUE(wallet) << error.original;
        ASSERT_EQ(status, DatabaseStatus::SUCCESS);

        const auto wtx = StoredTx(SomeTx(7), 0);
        std::set<CKeyID> keys;
        CKeyID seed_id;
        uint64_t flags;
        int version;
        {
            // The name and the transaction are written straight to the file, past the wallet in
            // memory. Finding them after the reload proves that they were read from the file. The
            // scope ends the lock and the batch before the wallet is unloaded.
            LOCK(wallet->cs_wallet);
            WalletBatch batch(wallet->GetDatabase());
            ASSERT_TRUE(batch.WriteName(EncodeDestination(PKHash(NewKey().GetPubKey())), "carol"));
            ASSERT_TRUE(batch.WriteTx(*wtx));
            LegacyScriptPubKeyMan* legacy = wallet->GetLegacyScriptPubKeyMan();
            ASSERT_TRUE(legacy);
            // Copies, to be compared after the reload; the wallet they come from is gone by then.
            keys = legacy->GetKeys();
            seed_id = legacy->GetHDChain().seed_id;
            flags = wallet->m_wallet_flags;
            version = wallet->nWalletVersion;
        }
        EXPECT_FALSE(keys.empty()) << "a new wallet has its first keys";
        EXPECT_EQ(version, int{FEATURE_LATEST});
        Unload(wallet);

        std::vector<bilingual_str> warnings;
        wallet = Load(name, status, error, &warnings);
        ASSERT_TRUE(wallet) << error.original;
        EXPECT_TRUE(warnings.empty());
        {
            LOCK(wallet->cs_wallet);
            LegacyScriptPubKeyMan* legacy = wallet->GetLegacyScriptPubKeyMan();
            ASSERT_TRUE(legacy);
            EXPECT_EQ(legacy->GetKeys(), keys);
            EXPECT_EQ(legacy->GetHDChain().seed_id, seed_id);
            // The first load completes the key metadata and says so.
            EXPECT_EQ(uint64_t{wallet->m_wallet_flags}, flags | WALLET_FLAG_KEY_ORIGIN_METADATA);
            EXPECT_EQ(wallet->nWalletVersion, version);
            ASSERT_EQ(wallet->m_address_book.size(), 1u);
            EXPECT_EQ(wallet->m_address_book.begin()->second.GetLabel(), "carol");
            EXPECT_EQ(wallet->mapWallet.count(wtx->GetHash()), 1u);
            // The reloaded wallet stands at the tip, the three blocks mined in SetUp.
            EXPECT_EQ(wallet->GetLastBlockHeight(), 3);
        }
        Unload(wallet);
    }
}

// A payment to the wallet inside the extension block whose coin record never
// reached the file (a failed write): the next load finds the coin again from
// the stored transaction and writes its record, so it keeps its worth.
TEST_F(WalletLoadTest, LoadFindsExtensionCoinsMissingFromTheFile)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet = Create("coins", DatabaseOptions{}, status, error);
    ASSERT_TRUE(wallet) << error.original;
    CTransactionRef tx;
    mw::Coin created;
    ASSERT_NO_FATAL_FAILURE(PayTheWallet(*wallet, tx, created));
    // Kept to look the coin up again once the wallet has been reloaded.
    const mw::Hash output_id = created.output_id;
    {
        LOCK(wallet->cs_wallet);
        // Stored in the file alone: the wallet in memory is not told about the transaction.
        const CWalletTx wtx(wallet.get(), tx);
        ASSERT_TRUE(WalletBatch(wallet->GetDatabase()).WriteTx(wtx));
        mw::Coin none;
        // The starting point of the test. If the wallet already knew the coin, finding it after
        // the load would prove nothing.
        ASSERT_FALSE(wallet->GetMWWallet()->GetCoin(output_id, none));
    }
    Unload(wallet);

    wallet = Load("coins", status, error);
    ASSERT_TRUE(wallet) << error.original;
    LOCK(wallet->cs_wallet);
    mw::Coin coin;
    ASSERT_TRUE(wallet->GetMWWallet()->GetCoin(output_id, coin));
    // Amount and address index are those PayTheWallet used. With the spend key present the coin
    // can also be spent, not just counted.
    EXPECT_EQ(coin.amount, 1'500);
    EXPECT_EQ(coin.address_index, 2u);
    EXPECT_TRUE(coin.spend_key.has_value());
    mw::Coin stored;
    // Asks the database and not the wallet: a coin rebuilt in memory alone would have to be found
    // anew at each load.
    EXPECT_TRUE(wallet->GetDatabase().MakeBatch(false)->Read(std::make_pair(DBKeys::COIN, output_id), stored));
    EXPECT_EQ(stored.amount, 1'500);
    Unload(wallet);
}

// A record the wallet made from a block of a coin alone, stored beside the
// transaction that made the coin (its erase never reached the file): the
// load drops it, from memory and from the file, and the coin counts once.
TEST_F(WalletLoadTest, LoadDropsWhatABlockShowedOfAHeldTransaction)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet = Create("block_record", DatabaseOptions{}, status, error);
    ASSERT_TRUE(wallet) << error.original;
    uint256 payment_id;
    uint256 block_record_id;
    CTransactionRef tx;
    mw::Coin created;
    ASSERT_NO_FATAL_FAILURE(PayTheWallet(*wallet, tx, created));
    const mw::Hash output_id = created.output_id;
    {
        LOCK(wallet->cs_wallet);
        const CWalletTx payment(wallet.get(), tx);
        ASSERT_FALSE(payment.IsFromBlockOnly());
        payment_id = payment.GetHash();
        // Holds an empty transaction and, beside it, the coin as a block would show it. Its id
        // therefore differs from the payment's although both stand for the same coin.
        const CWalletTx block_record(wallet.get(), MakeTransactionRef(), ZODE::WalletTxInfo(created));
        ASSERT_TRUE(block_record.IsFromBlockOnly());
        block_record_id = block_record.GetHash();
        // With equal ids the second write would replace the first record, and the file would not
        // hold the two that the load has to sort out.
        ASSERT_NE(block_record_id, payment_id);
        WalletBatch batch(wallet->GetDatabase());
        ASSERT_TRUE(batch.WriteTx(payment));
        ASSERT_TRUE(batch.WriteTx(block_record));
    }
    Unload(wallet);

    wallet = Load("block_record", status, error);
    ASSERT_TRUE(wallet) << error.original;
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->mapWallet.count(payment_id), 1u);
        EXPECT_EQ(wallet->mapWallet.count(block_record_id), 0u);
        // Memory was checked just above; this looks into the file, where the dropped record would
        // otherwise come back with the next load. The payment's record must survive the cleaning.
        EXPECT_FALSE(wallet->GetDatabase().MakeBatch(false)->Exists(std::make_pair(DBKeys::TX, block_record_id)));
        EXPECT_TRUE(wallet->GetDatabase().MakeBatch(false)->Exists(std::make_pair(DBKeys::TX, payment_id)));
        // The coin is the payment's.
        EXPECT_EQ(wallet->FindWalletTxLocked(OutputIndex(output_id)), &wallet->mapWallet.at(payment_id));
    }
    Unload(wallet);
}

// The loader's verdicts as a load reports them.
TEST_F(WalletLoadTest, VerdictsBecomeMessages)
{
    struct Case {
        const char* name;
        std::function<void(WalletBatch&)> write;
        bool loads;
        std::string message; // the error, or the one warning
    };
    // Each record is written into the file of a wallet that is already loaded, so it has no effect
    // until the next load. The first two verdicts refuse the wallet, the third loads it with a
    // warning.
    const Case cases[] = {
        {"corrupt", [](WalletBatch& b) { b.GetBatch().Write(DBKeys::DEFAULTKEY, CPubKey()); }, false, "Wallet corrupted"},
        {"too_new", [](WalletBatch& b) { b.GetBatch().Write(DBKeys::FLAGS, uint64_t{1} << 40); }, false, "Wallet requires newer version of Quorvalenton Core"},
        {"noncritical", [](WalletBatch& b) { b.GetBatch().Write(std::make_pair(DBKeys::OLD_KEY, uint8_t{1}), uint8_t{0}); }, true,
         "All keys read correctly, but transaction data or address book entries might be missing or incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> wallet = Create(c.name, DatabaseOptions(), status, error);
        ASSERT_TRUE(wallet) << error.original;
        {
            // The batch is closed before the wallet, whose database it uses, is unloaded.
            WalletBatch batch(wallet->GetDatabase());
            c.write(batch);
        }
        Unload(wallet);

        std::vector<bilingual_str> warnings;
        wallet = Load(c.name, status, error, &warnings);
        if (c.loads) {
            ASSERT_TRUE(wallet) << error.original;
            // Checked before the element is read, and it also rules out further warnings.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].original.find(c.message), std::string::npos) << warnings[0].original;
            Unload(wallet);
        } else {
            EXPECT_FALSE(wallet);
            EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
            EXPECT_EQ(error.original.rfind("Wallet loading failed. Error loading ", 0), 0u) << error.original;
            EXPECT_NE(error.original.find(c.message), std::string::npos) << error.original;
            // The failed wallet let go of its file: it loads once repaired.
            {
                // Opens the file directly, without loading the wallet, which would fail again. The
                // scope matters: batch and database are closed at its end, before the load that
                // follows opens the same file.
                DatabaseOptions options;
                options.require_existing = true;
                DatabaseStatus s;
                bilingual_str e;
                auto db = MakeWalletDatabase(c.name, options, s, e);
                ASSERT_TRUE(db) << e.original;
                WalletBatch batch(*db);
                // One repair serves both failing cases: erasing the default key undoes the first,
                // resetting the flags the second. For the other case each step changes nothing
                // that the load objects to.
                batch.GetBatch().Erase(DBKeys::DEFAULTKEY);
                batch.GetBatch().Write(DBKeys::FLAGS, uint64_t{0});
            }
            wallet = Load(c.name, status, error);
            ASSERT_TRUE(wallet) << error.original;
            Unload(wallet);
        }
    }
}

// The wallet options: checks, warnings and the values they set.
TEST_F(WalletLoadTest, Options)
{
    {
        // One wallet serves all cases; the options are read anew at each load, so it need not be
        // created again.
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> wallet = Create("opts", DatabaseOptions(), status, error);
        ASSERT_TRUE(wallet) << error.original;
        Unload(wallet);
    }
    struct Case {
        // Set together before the load and taken back together after it.
        std::vector<std::pair<std::string, std::string>> args;
        std::string error;                     // empty: loads
        std::string warning;                   // empty: none
        std::function<void(const CWallet&)> check;
    };
    // Amounts are given in coins and checked in units of 1/100,000,000: 0.02 becomes 2,000,000,
    // 0.0005 becomes 50,000 and 2 becomes 200,000,000. Zero is not treated alike everywhere: it is
    // refused for -mintxfee and -paytxfee, but for -fallbackfee it is accepted and switches the
    // fallback off. For -maxapsfee, -1 is a valid value and is kept as -1, while -2 is refused.
    const Case cases[] = {
        {{{"-mintxfee", "0"}}, "Invalid amount for -mintxfee=<amount>: '0'", "", nullptr},
        {{{"-mintxfee", "0.02"}}, "", "-mintxfee is set very high! This is the minimum transaction fee you pay on every transaction.",
         [](const CWallet& w) { EXPECT_EQ(w.m_min_fee.GetFeePerK(), 2000000); }},
        {{{"-fallbackfee", "0"}}, "", "", [](const CWallet& w) { EXPECT_FALSE(w.m_allow_fallback_fee); }},
        {{{"-fallbackfee", "abc"}}, "Invalid amount for -fallbackfee=<amount>: 'abc'", "", nullptr},
        {{{"-maxapsfee", "-1"}}, "", "", [](const CWallet& w) { EXPECT_EQ(w.m_max_aps_fee, -1); }},
        {{{"-maxapsfee", "-2"}}, "Invalid amount for -maxapsfee=<amount>: '-2'", "", nullptr},
        {{{"-paytxfee", "0"}}, "Invalid amount for -paytxfee=<amount>: '0' (must be at least", "", nullptr},
        {{{"-paytxfee", "0.0005"}}, "", "", [](const CWallet& w) { EXPECT_EQ(w.m_pay_tx_fee.GetFeePerK(), 50000); }},
        {{{"-maxtxfee", "0.00000001"}}, "Invalid amount for -maxtxfee=<amount>: '0.00000001' (must be at least the minrelay fee of", "", nullptr},
        {{{"-maxtxfee", "2"}}, "", "-maxtxfee is set very high! Fees this large could be paid on a single transaction.",
         [](const CWallet& w) { EXPECT_EQ(w.m_default_max_tx_fee, 200000000); }},
        {{{"-discardfee", "x"}}, "Invalid amount for -discardfee=<amount>: 'x'", "", nullptr},
        {{{"-addresstype", "zode"}, {"-changetype", "legacy"}}, "", "", [](const CWallet& w) {
             // The two types are set independently; the change type does not follow the address
             // type when it is given.
             EXPECT_EQ(w.m_default_address_type, OutputType::ZODE);
             EXPECT_EQ(w.m_default_change_type, OutputType::LEGACY);
         }},
        {{{"-addresstype", "p2wsh"}}, "Unknown address type 'p2wsh'", "", nullptr},
        {{{"-changetype", "p2wsh"}}, "Unknown change type 'p2wsh'", "", nullptr},
        {{{"-txconfirmtarget", "12"}, {"-walletrbf", "1"}}, "", "", [](const CWallet& w) {
             EXPECT_EQ(w.m_confirm_target, 12u);
             EXPECT_TRUE(w.m_signal_rbf);
         }},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [k, v] : c.args) trace += k + "=" + v + " ";
        SCOPED_TRACE(trace);
        for (const auto& [k, v] : c.args) gArgs.ForceSetArg(k, v);
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> wallet = Load("opts", status, error, &warnings);
        // Done right after the load, before any check can leave the loop or the test, so no option
        // reaches the next case. The checks below still see the values, as the wallet took them
        // over while loading.
        for (const auto& [k, v] : c.args) ClearArg(k);
        if (!c.error.empty()) {
            EXPECT_FALSE(wallet);
            // Just the beginning is compared, since some of the messages go on with an amount that
            // the table leaves out.
            EXPECT_EQ(error.original.rfind("Wallet loading failed. " + c.error, 0), 0u) << error.original;
            // There is no wallet to unload. That the next case can load the same name shows that
            // the refused load released it.
            continue;
        }
        ASSERT_TRUE(wallet) << error.original;
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].original, c.warning);
        }
        if (c.check) c.check(*wallet);
        Unload(wallet);
    }
}

// Refusals of CreateWallet, and failures after the file was made: nothing is
// left behind, and the same name can be created afterwards.
TEST_F(WalletLoadTest, FailedCreationsLeaveNothing)
{
    const SecureString passphrase{"correct horse"};
    {
        DatabaseOptions options;
        // Refused before anything is written, so the path must not exist afterwards.
        options.create_flags = WALLET_FLAG_DESCRIPTORS;
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Create("d", options, status, error));
        EXPECT_EQ(status, DatabaseStatus::FAILED_CREATE);
        EXPECT_EQ(error.original, "Descriptor wallets not supported. ");
        EXPECT_FALSE(fs::exists(WalletPath("d")));
    }
    {
        DatabaseOptions options;
        // The two options contradict each other: a passphrase protects private keys, and this
        // wallet would have none.
        options.create_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS;
        options.create_passphrase = passphrase;
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Create("p", options, status, error));
        EXPECT_EQ(status, DatabaseStatus::FAILED_CREATE);
        EXPECT_EQ(error.original.rfind("Passphrase provided but private keys are disabled.", 0), 0u);
        EXPECT_FALSE(fs::exists(WalletPath("p")));
    }
    // Each name is a step of creating an encrypted wallet at which storage is made to fail, after
    // the file exists. Failures in the first two steps are reported as failed encryption, a
    // failure in the last as failed creation.
    for (const char* step : {"create.encrypt", "create.unlock", "create.keys"}) {
        SCOPED_TRACE(step);
        const std::string name = std::string("enc_") + step;
        DatabaseOptions options;
        options.create_passphrase = passphrase;
        DatabaseStatus status;
        bilingual_str error;
        // The hook is asked with the name of each step and makes the one fail for which it returns
        // true. It holds `step` by reference, so it is taken back before the loop moves on, and
        // before the second attempt, which would otherwise fail too.
        TEST_g_storage_fault = [&](const std::string& s) { return s == step; };
        EXPECT_FALSE(Create(name, options, status, error));
        TEST_g_storage_fault = nullptr;
        EXPECT_EQ(status, std::string(step) == "create.keys" ? DatabaseStatus::FAILED_CREATE : DatabaseStatus::FAILED_ENCRYPT);
        EXPECT_FALSE(fs::exists(WalletPath(name))) << "the failed wallet's files are gone";

        // Same name and same options as the failed attempt. A leftover file or a name still
        // registered would make this fail.
        std::shared_ptr<CWallet> wallet = Create(name, options, status, error);
        ASSERT_TRUE(wallet) << error.original;
        EXPECT_EQ(status, DatabaseStatus::SUCCESS);
        EXPECT_TRUE(wallet->HasEncryptionKeys());
        // A new encrypted wallet is handed over locked, even though it had to be unlocked to make
        // its keys.
        EXPECT_TRUE(wallet->IsLocked());
        Unload(wallet);
    }
}

// Wallet names: a directory part leading to a regular file is refused, a
// bare file name in the wallets directory is accepted; a name being loaded
// cannot be loaded a second time.
TEST_F(WalletLoadTest, NamesAndConcurrentLoads)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet = Create("named", DatabaseOptions(), status, error);
    ASSERT_TRUE(wallet) << error.original;
    Unload(wallet);

    DatabaseOptions options;
    options.require_existing = true;
    // "named" is a directory, and the wallet.dat in it a regular file; a wallet may not be
    // addressed through its directory to the file.
    EXPECT_FALSE(MakeWalletDatabase("named/wallet.dat", options, status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_BAD_PATH);
    EXPECT_EQ(error.original.rfind("Invalid -wallet path 'named/wallet.dat'.", 0), 0u) << error.original;

    // A Berkeley DB file lying in the wallets directory, by its bare name.
    fs::copy_file(WalletPath("named") / "wallet.dat", WalletPath("plainfile.dat"));
    wallet = Load("plainfile.dat", status, error);
    ASSERT_TRUE(wallet) << error.original;
    Unload(wallet);

    // An absolute name is the operator's choice.
    wallet = Load(WalletPath("named").string(), status, error);
    ASSERT_TRUE(wallet) << error.original;
    Unload(wallet);

    // Puts the name into the set by hand, as if another thread were in the middle of loading it;
    // this needs no second thread and no timing. The entry must be erased again below, as the set
    // is global and would block the name for later loads.
    WITH_LOCK(g_loading_wallet_mutex, g_loading_wallet_set.insert("named"));
    EXPECT_FALSE(Load("named", status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
    EXPECT_EQ(error.original, "Wallet already being loading.");
    WITH_LOCK(g_loading_wallet_mutex, g_loading_wallet_set.erase("named"));
    // None of the refused names left a wallet in the list of loaded ones.
    EXPECT_TRUE(GetWallets().empty());
}

// A name the file system cannot hold is refused before it is used as a path:
// at a NUL byte the system would cut it (and "lab\0x" would create "lab"); a
// part longer than a file name would fail only once the parts before it were
// created. A control character would reach file names and the log as it is
// (a line break forging a log line). Nothing is created, and the message
// carries no NUL.
TEST_F(WalletLoadTest, NamesThatCannotBePaths)
{
    const std::string nul = "Invalid wallet name: it holds a NUL byte, which no file name can hold";
    const std::string long_part = "Invalid wallet name: a part of it is 256 bytes long, a file name at most 255";
    const std::string control = "Invalid wallet name: it holds the control character ";
    // Names with a NUL are built with an explicit length, since a plain literal would end at the
    // NUL. "forged" stands in a literal of its own because its "f" would otherwise be read as part
    // of the hex escape before it. The two-byte names are UTF-8: c2 85 decodes to 2 * 64 + 5 =
    // 0x85, hence U+0085. The long part is tried both as the last and as the first part of a path.
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string("lab\0x", 5), nul},
        {std::string("\0", 1), nul},
        {std::string("sub/w\0", 7), nul},
        {"d/" + std::string(256, 'a'), long_part},
        {std::string(256, 'a') + "/w", long_part},
        {"line1\n2026-12-17T00:00:00Z forged", control + "0x0a"},
        {"cr\r", control + "0x0d"},
        {"\x01", control + "0x01"},
        {"sub/\x1f", control + "0x1f"},
        {"del\x7f", control + "0x7f"},
        {"nel\xc2\x85", control + "U+0085"},
        {"csi\xc2\x9b", control + "U+009B"},
        {"ls\xe2\x80\xa8" "forged", "Invalid wallet name: it holds the line separator U+2028"},
        {"sub/ps\xe2\x80\xa9", "Invalid wallet name: it holds the paragraph separator U+2029"},
    };
    // Lists all paths below the wallets directory, at any depth, so that a directory created for
    // the first part of a refused name is found too.
    const auto entries = [] {
        std::set<fs::path> found;
        for (fs::recursive_directory_iterator it(GetWalletDir()), end; it != end; ++it) found.insert(it->path());
        return found;
    };
    const std::set<fs::path> before = entries();
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(message);
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Create(name, DatabaseOptions(), status, error));
        // The whole message is compared, length included, so a NUL or a piece of the refused name
        // in it would be noticed.
        EXPECT_EQ(error.original, "Wallet file verification failed. " + message);
        // Loading must refuse the name for the same reason, and not because no such wallet exists.
        EXPECT_FALSE(Load(name, status, error));
        EXPECT_EQ(status, DatabaseStatus::FAILED_BAD_PATH);
        EXPECT_EQ(error.original, "Wallet file verification failed. " + message);
    }
    // Taken once after all cases. As the sets must be equal, a removed file would show as well.
    EXPECT_EQ(entries(), before) << "a refused name created something";
    // 255 bytes are a file name; printable UTF-8 next to the C1 range
    // (U+00A0, U+00E9, U+0100) is no control character, nor are the
    // neighbours of the separators (U+2027, U+202A).
    for (const std::string& name : {std::string(255, 'a'), std::string("nbsp\xc2\xa0 \xc3\xa9 \xc4\x80"),
                                    std::string("\xe2\x80\xa7 \xe2\x80\xaa")}) {
        DatabaseStatus status;
        bilingual_str error;
        // Really creates the wallet instead of just checking the name, so the file system has to
        // accept it too.
        std::shared_ptr<CWallet> wallet = Create(name, DatabaseOptions(), status, error);
        ASSERT_TRUE(wallet) << error.original;
        Unload(wallet);
    }
}

// A new wallet starts at the tip and is not rescanned; "-rescan" rescans an
// existing one.
TEST_F(WalletLoadTest, StartsAtTheTip)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet = Create("tip", DatabaseOptions(), status, error);
    ASSERT_TRUE(wallet) << error.original;
    // The height of the chain made in SetUp, which the wallet takes over without having looked at
    // the blocks.
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetLastBlockHeight()), 3);
    {
        CBlockLocator locator;
        // The position is also in the file, so a later load knows where to go on. The stored
        // locator is turned back into a height through the chain.
        ASSERT_TRUE(WalletBatch(wallet->GetDatabase()).ReadBestBlock(locator));
        EXPECT_EQ(m_chain->findLocatorFork(locator), 3);
    }
    Unload(wallet);

    // Mined while the wallet is unloaded: the chain is now at 3 + 2 = 5, but the file still says
    // 3.
    m_fixture->MineBlocks(2);
    gArgs.ForceSetArg("-rescan", "1");
    wallet = Load("tip", status, error);
    // Taken back before the first assertion, so that a failure does not leave it set.
    ClearArg("-rescan");
    ASSERT_TRUE(wallet) << error.original;
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetLastBlockHeight()), 5);
    {
        CBlockLocator locator;
        ASSERT_TRUE(WalletBatch(wallet->GetDatabase()).ReadBestBlock(locator));
        EXPECT_EQ(m_chain->findLocatorFork(locator), 5) << "the rescan wrote the tip";
    }
    Unload(wallet);
}

} // namespace
