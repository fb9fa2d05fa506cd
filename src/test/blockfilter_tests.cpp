// Compact block filters: the Golomb-coded set's byte form and its rejection
// of malformed bytes, matching, the elements of the basic filter (the
// integrating transaction and the extension block included), the filter type
// names, and the published BIP158 vectors byte for byte.

#include <blockfilter.h>

#include <crypto/siphash.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/script.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>
#include <test/serialize_test_helpers.h>
#include <undo.h>
#include <util/strencodings.h>
#include <version.h>

#include <util/golombrice.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using consensus_test::Filled;
using consensus_test::KernelParts;
using consensus_test::MakeKernel;

namespace {

using Element = GCSFilter::Element;

// The value an element takes in the filter, derived here from the
// definition: SipHash-2-4 of the bytes, scaled into [0, F) by the upper half
// of a 128-bit product.
uint64_t Hashed(const GCSFilter::Params& params, uint64_t F, const Element& element)
{
    const uint64_t x = CSipHasher(params.m_siphash_k0, params.m_siphash_k1).Write(element.data(), element.size()).Finalize();
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * F) >> 64);
}

Element RandomElement(FastRandomContext& rng, size_t max_len = 40)
{
    return rng.randbytes(1 + rng.randrange(max_len));
}

GCSFilter::Params BasicParams(uint8_t tag)
{
    const uint256 block_hash(tag);
    return GCSFilter::Params(block_hash.GetUint64(0), block_hash.GetUint64(1), BASIC_FILTER_P, BASIC_FILTER_M);
}

GCSFilter BuiltFilter(size_t n, FastRandomContext& rng)
{
    GCSFilter::ElementSet elements;
    while (elements.size() < n) elements.insert(RandomElement(rng));
    return GCSFilter(BasicParams(7), elements);
}

CScript ScriptOfBytes(std::vector<unsigned char> bytes) { return CScript(bytes.begin(), bytes.end()); }

CScript KeyHashScript(uint8_t tag)
{
    return CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, tag) << OP_EQUALVERIFY << OP_CHECKSIG;
}

CMutableTransaction Spending(std::vector<CScript> outputs, int inputs, uint8_t tag)
{
    CMutableTransaction tx;
    for (int i = 0; i < inputs; ++i) tx.vin.emplace_back(COutPoint(uint256(tag), i));
    for (CScript& script : outputs) tx.vout.emplace_back(1000, std::move(script));
    return tx;
}

CMutableTransaction Coinbase(std::vector<CScript> outputs)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint());
    tx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
    for (CScript& script : outputs) tx.vout.emplace_back(5000, std::move(script));
    return tx;
}

CBlock BlockOf(const std::vector<CMutableTransaction>& txs)
{
    CBlock block;
    block.nTime = 1700000000;
    block.nBits = 0x207fffff;
    for (const CMutableTransaction& tx : txs) block.vtx.push_back(MakeTransactionRef(tx));
    return block;
}

CTxUndo UndoOf(const std::vector<CScript>& spent)
{
    CTxUndo undo;
    for (const CScript& script : spent) undo.vprevout.emplace_back(CTxOut(700, script), 5, false);
    return undo;
}

// The encoding built the plain way, for checking the filter's own builder:
// hash every distinct element into the range, sort the values, and write the
// deltas through the byte-at-a-time bit writer.
std::vector<unsigned char> ReferenceEncoding(const GCSFilter::Params& params, const std::set<Element>& elements)
{
    std::vector<unsigned char> out;
    CVectorWriter stream(GCS_SER_TYPE, GCS_SER_VERSION, out, 0);
    WriteCompactSize(stream, elements.size());
    const uint64_t F = elements.size() * uint64_t{params.m_M};
    std::vector<uint64_t> values;
    for (const Element& element : elements) values.push_back(Hashed(params, F, element));
    std::sort(values.begin(), values.end());
    BitStreamWriter<CVectorWriter> bits(stream);
    uint64_t last = 0;
    for (const uint64_t value : values) {
        GolombRiceEncode(bits, params.m_P, value - last);
        last = value;
    }
    bits.Flush();
    return out;
}

// Where two encodings first differ (their common length when one is the
// other's start), or -1 when they are equal: a readable failure for
// encodings of many kilobytes.
long FirstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a == b) return -1;
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<long>(diff.first - a.begin());
}

std::string ReadTextFile(const std::string& relative)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// ---------------------------------------------------------------------------
// The Golomb-coded set

TEST(GCSFilterTest, EmptyFilterIsOneZeroByte)
{
    const GCSFilter by_default;
    EXPECT_EQ(by_default.GetEncoded(), std::vector<unsigned char>{0x00});
    EXPECT_EQ(by_default.GetN(), 0u);

    const GCSFilter from_set(BasicParams(1), GCSFilter::ElementSet{});
    EXPECT_EQ(from_set.GetEncoded(), std::vector<unsigned char>{0x00});
    EXPECT_FALSE(from_set.Match(Element{1, 2, 3}));
    EXPECT_FALSE(from_set.MatchAny(GCSFilter::ElementSet{{1}, {2}}));

    // The empty block filter and its hash. Expected value from python3:
    // hashlib.sha256(hashlib.sha256(b'\x00').digest()).digest()[::-1].hex()
    const BlockFilter filter(BlockFilterType::BASIC, uint256(9), std::vector<unsigned char>{0x00});
    EXPECT_EQ(filter.GetFilter().GetN(), 0u);
    EXPECT_EQ(filter.GetHash().GetHex(), "9a538906e6466ebd2617d321f71bc94e56056ce213d366773699e28158e00614");
}

// The bit layout: a CompactSize count, then per value a unary quotient, a
// zero bit and P remainder bits, most significant first, the last byte padded
// with zero bits.
TEST(GCSFilterTest, EncodingOfSmallSets)
{
    FastRandomContext rng(/*fDeterministic=*/true);

    // One element below 2^19: 01, then "0" + 19 bits + "0000" in 3 bytes.
    const GCSFilter::Params params = BasicParams(3);
    Element single;
    uint64_t value;
    do {
        single = RandomElement(rng);
        value = Hashed(params, BASIC_FILTER_M, single);
    } while (value >= (uint64_t{1} << 19));
    const GCSFilter one(params, GCSFilter::ElementSet{single});
    const uint32_t bits = static_cast<uint32_t>(value << 4);
    EXPECT_EQ(one.GetEncoded(), (std::vector<unsigned char>{0x01, uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)}));
    EXPECT_TRUE(one.Match(single));

    // The padding bits behind the last value may hold anything.
    std::vector<unsigned char> stray = one.GetEncoded();
    stray.back() |= 0x05;
    const GCSFilter adopted(params, stray);
    EXPECT_EQ(adopted.GetN(), 1u);
    EXPECT_TRUE(adopted.Match(single));

    // Two elements with one value (M = 1 leaves only the values 0 and 1):
    // the second delta is 0, a zero bit and 19 zero bits. 02, then 40 bits.
    const GCSFilter::Params narrow(11, 12, 19, 1);
    Element a = RandomElement(rng), b;
    do {
        b = RandomElement(rng);
    } while (b == a || Hashed(narrow, 2, b) != Hashed(narrow, 2, a));
    const uint64_t shared = Hashed(narrow, 2, a);
    const GCSFilter two(narrow, GCSFilter::ElementSet{a, b});
    EXPECT_EQ(two.GetN(), 2u);
    // "0" + 19 bits of the value, then "0" + 19 zero bits: the value sits in
    // bits 20..38 of the 40, counted from the right.
    const uint64_t word = shared << 20;
    std::vector<unsigned char> expected{0x02};
    for (int shift = 32; shift >= 0; shift -= 8) expected.push_back(uint8_t(word >> shift));
    EXPECT_EQ(two.GetEncoded(), expected);
    EXPECT_TRUE(two.Match(a));
    EXPECT_TRUE(two.Match(b));
}

TEST(GCSFilterTest, AdoptsOnlyExactlyNValues)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    const GCSFilter built = BuiltFilter(50, rng);
    const std::vector<unsigned char>& good = built.GetEncoded();

    std::vector<unsigned char> excess = good;
    excess.push_back(0x00);
    std::vector<unsigned char> short_by_one(good.begin(), good.end() - 1);
    std::vector<unsigned char> count_only{0x05};
    // 0xfe and a count that fits in two bytes: not the shortest form.
    std::vector<unsigned char> non_canonical{0xfe, 0x05, 0x00, 0x00, 0x00};
    // A count above the reader's size limit (2^25 + 1).
    std::vector<unsigned char> too_large{0xfe, 0x01, 0x00, 0x00, 0x02};

    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {"one trailing byte", excess, "encoded_filter contains excess data"},
        {"one byte short", short_by_one, "VectorReader::read(): end of data"},
        {"count without values", count_only, "VectorReader::read(): end of data"},
        {"nothing at all", {}, "VectorReader::read(): end of data"},
        {"non-canonical count", non_canonical, "non-canonical ReadCompactSize()"},
        {"count too large", too_large, "ReadCompactSize(): size too large"},
        {"empty filter plus a byte", {0x00, 0x00}, "encoded_filter contains excess data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FAILURE(GCSFilter(built.GetParams(), c.bytes), c.error);
    }

    // The good bytes come back whole.
    const GCSFilter adopted(built.GetParams(), good);
    EXPECT_EQ(adopted.GetN(), 50u);
    EXPECT_EQ(adopted.GetEncoded(), good);
}

// The builder hashes, sorts (by buckets of the hash's top bits) and
// deduplicates the elements in place and writes whole words of bits; the
// plain reference path must give the same bytes for counts around the
// CompactSize and bucket boundaries, element lengths around SipHash's 8-byte
// words (the empty element included), parameters whose quotients run from
// none to thousands of bits, and ranges so narrow that distinct elements
// share values.
TEST(GCSFilterTest, BuildMatchesTheReferenceEncoding)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    const struct {
        const char* name;
        size_t n;
        uint8_t P;
        uint32_t M;
    } cases[] = {
        {"empty", 0, 19, 784931},
        {"one", 1, 19, 784931},
        {"below the bucket pass", 63, 19, 784931},
        {"first bucket pass", 64, 19, 784931},
        {"largest one-byte count", 252, 19, 784931},
        {"smallest three-byte count", 253, 19, 784931},
        {"a full block", 3000, 19, 784931},
        {"largest three-byte count", 65535, 19, 784931},
        {"smallest five-byte count, buckets capped", 65536, 19, 784931},
        {"shared values (F = N)", 300, 19, 1},
        {"shared values, no remainder bits", 300, 0, 1},
        {"unary only", 200, 0, 5},
        {"quotients of thousands of bits", 100, 4, 1u << 16},
        {"remainder of 31 bits", 200, 31, 0x7fffffff},
        {"remainder of 32 bits", 200, 32, 0xffffffff},
        {"remainder of 33 bits", 200, 33, 0xffffffff},
        {"remainder of 64 bits", 200, 64, 0xffffffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GCSFilter::Params params(rng.rand64(), rng.rand64(), c.P, c.M);
        std::set<Element> reference;
        GCSFilter::ElementSet elements;
        if (c.n > 0) {
            reference.insert(Element{});
            elements.insert(Element{});
        }
        while (reference.size() < c.n) {
            // Lengths 1 to 40 cover 7, 8, 9, 16 and 17 bytes many times.
            Element e = RandomElement(rng);
            reference.insert(e);
            elements.insert(std::move(e));
        }
        const GCSFilter built(params, elements);
        EXPECT_EQ(built.GetN(), c.n);
        ASSERT_EQ(FirstDifference(built.GetEncoded(), ReferenceEncoding(params, reference)), -1);
        const GCSFilter adopted(params, built.GetEncoded());
        EXPECT_EQ(adopted.GetN(), c.n);
    }

    // A Golomb-Rice parameter above 64 cannot be written: refused as the bit
    // writer refuses it, unless there is nothing to write.
    const GCSFilter::Params too_wide(1, 2, 65, 784931);
    EXPECT_THROW(GCSFilter(too_wide, GCSFilter::ElementSet{{1, 2}}), std::out_of_range);
    EXPECT_THROW(ReferenceEncoding(too_wide, {{1, 2}}), std::out_of_range);
    EXPECT_EQ(GCSFilter(too_wide, GCSFilter::ElementSet{}).GetEncoded(), std::vector<unsigned char>{0x00});
}

// A block's filter is built from its own scripts, each one once: the same
// elements as a set gathered by the rule, in blocks full of repeats (created
// in many transactions, created and spent, spent twice), empty scripts,
// created and spent scripts starting with 0x6a, and sizes on both sides of
// the CompactSize boundary.
TEST(BlockFilterTest, BlockBuildMatchesTheElementSet)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    for (const size_t distinct : {0, 1, 200, 251, 252, 253, 254, 1500}) {
        SCOPED_TRACE(distinct);
        std::vector<CScript> pool;
        for (size_t i = 0; i < distinct; ++i) {
            std::vector<unsigned char> bytes = RandomElement(rng, 30);
            if (i % 7 == 0) bytes[0] = 0x6a;
            pool.push_back(ScriptOfBytes(bytes));
        }
        pool.push_back(ScriptOfBytes({0x6a}));
        pool.push_back(CScript());
        auto pick = [&] { return pool[rng.randrange(pool.size())]; };

        std::vector<CMutableTransaction> txs{Coinbase({pick(), pick()})};
        CBlockUndo undo;
        for (size_t t = 0; t < 1 + distinct / 2; ++t) {
            std::vector<CScript> outputs;
            const size_t n_out = rng.randrange(4);
            for (size_t o = 0; o < n_out; ++o) outputs.push_back(pick());
            txs.push_back(Spending(outputs, 1, uint8_t(t)));
            std::vector<CScript> spent;
            const size_t n_in = 1 + rng.randrange(3);
            for (size_t i = 0; i < n_in; ++i) spent.push_back(pick());
            undo.vtxundo.push_back(UndoOf(spent));
        }
        const CBlock block = BlockOf(txs);

        GCSFilter::ElementSet expected;
        for (const CMutableTransaction& tx : txs) {
            for (const CTxOut& out : tx.vout) {
                if (!out.scriptPubKey.empty() && out.scriptPubKey[0] != 0x6a) {
                    expected.emplace(out.scriptPubKey.begin(), out.scriptPubKey.end());
                }
            }
        }
        for (const CTxUndo& tx_undo : undo.vtxundo) {
            for (const Coin& coin : tx_undo.vprevout) {
                if (!coin.out.scriptPubKey.empty()) {
                    expected.emplace(coin.out.scriptPubKey.begin(), coin.out.scriptPubKey.end());
                }
            }
        }

        const BlockFilter filter(BlockFilterType::BASIC, block, undo);
        GCSFilter::Params params;
        ASSERT_TRUE(filter.BuildParams(params));
        EXPECT_EQ(filter.GetFilter().GetN(), expected.size());
        EXPECT_EQ(FirstDifference(filter.GetEncodedFilter(), GCSFilter(params, expected).GetEncoded()), -1);
        EXPECT_EQ(FirstDifference(filter.GetEncodedFilter(),
                                  ReferenceEncoding(params, std::set<Element>(expected.begin(), expected.end()))),
                  -1);
    }
}

// Builders on several threads at once each get their own working space.
TEST(GCSFilterTest, BuildsOnManyThreadsAtOnce)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    std::vector<GCSFilter::ElementSet> sets(8);
    std::vector<std::vector<unsigned char>> expected;
    for (size_t i = 0; i < sets.size(); ++i) {
        while (sets[i].size() < 500 + 300 * i) sets[i].insert(RandomElement(rng));
        expected.push_back(GCSFilter(BasicParams(uint8_t(i)), sets[i]).GetEncoded());
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (size_t i = 0; i < sets.size(); ++i) {
                    const size_t k = (i + t) % sets.size();
                    mismatches[t] += GCSFilter(BasicParams(uint8_t(k)), sets[k]).GetEncoded() != expected[k];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// No false negatives, ever; false positives at about 1/M.
TEST(GCSFilterTest, MatchNeverMissesAnElement)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    for (size_t n : {1, 2, 17, 300, 2000}) {
        SCOPED_TRACE(n);
        GCSFilter::ElementSet elements;
        while (elements.size() < n) elements.insert(RandomElement(rng, 60));
        const GCSFilter built(BasicParams(uint8_t(n)), elements);
        const GCSFilter adopted(built.GetParams(), built.GetEncoded());
        ASSERT_EQ(built.GetN(), n);

        for (const Element& element : elements) {
            ASSERT_TRUE(built.Match(element));
            ASSERT_TRUE(adopted.Match(element));
        }
        EXPECT_TRUE(built.MatchAny(elements));

        // Each member alone, hidden among 30 strangers, is found by MatchAny.
        GCSFilter::ElementSet strangers;
        while (strangers.size() < 30) {
            Element e = RandomElement(rng, 60);
            if (!elements.count(e)) strangers.insert(std::move(e));
        }
        int stranger_matches = 0;
        for (const Element& e : strangers) stranger_matches += built.Match(e);
        EXPECT_EQ(built.MatchAny(strangers), stranger_matches > 0);
        for (const Element& member : elements) {
            GCSFilter::ElementSet query = strangers;
            query.insert(member);
            ASSERT_TRUE(built.MatchAny(query));
            if (n > 50) break;
        }
        EXPECT_FALSE(built.MatchAny(GCSFilter::ElementSet{}));
    }

    // 20000 strangers against a 2000-element filter: about 0.025 false
    // positives expected at M = 784931; five would be a broken hash range.
    GCSFilter::ElementSet elements;
    while (elements.size() < 2000) elements.insert(RandomElement(rng, 60));
    const GCSFilter filter(BasicParams(99), elements);
    int false_positives = 0;
    for (int i = 0; i < 20000; ++i) {
        const Element e = RandomElement(rng, 60);
        if (!elements.count(e)) false_positives += filter.Match(e);
    }
    EXPECT_LT(false_positives, 5);
}

// ---------------------------------------------------------------------------
// The elements of the basic filter

TEST(BlockFilterTest, BasicElements)
{
    const CScript created = KeyHashScript(1);
    const CScript created_twice = KeyHashScript(2);
    const CScript op_return = CScript() << OP_RETURN << std::vector<unsigned char>(8, 0xab);
    const CScript bare_op_return = ScriptOfBytes({0x6a});
    const CScript spent = KeyHashScript(3);
    // A script starting with 0x6a counts when spent: only created ones are
    // left out as unspendable.
    const CScript spent_op_return = ScriptOfBytes({0x6a, 0x01, 0x02});

    const CBlock block = BlockOf({
        Coinbase({created, op_return, CScript()}),
        Spending({created_twice, bare_op_return}, 2, 0x51),
        Spending({created_twice}, 1, 0x52),
    });
    CBlockUndo undo;
    undo.vtxundo = {UndoOf({spent, CScript()}), UndoOf({spent_op_return})};

    const BlockFilter filter(BlockFilterType::BASIC, block, undo);
    EXPECT_EQ(filter.GetFilterType(), BlockFilterType::BASIC);
    EXPECT_EQ(filter.GetBlockHash(), block.GetHash());
    EXPECT_EQ(filter.GetFilter().GetN(), 4u);  // created, created_twice, spent, spent_op_return
    for (const CScript& script : {created, created_twice, spent, spent_op_return}) {
        EXPECT_TRUE(filter.GetFilter().Match(Element(script.begin(), script.end()))) << HexStr(script);
    }

    // The same script created and also spent is one element.
    CBlockUndo respent;
    respent.vtxundo = {UndoOf({created, spent}), UndoOf({spent_op_return})};
    EXPECT_EQ(BlockFilter(BlockFilterType::BASIC, block, respent).GetFilter().GetN(), 4u);

    // Only OP_RETURN outputs created and empty scripts spent: nothing at all.
    const CBlock nothing = BlockOf({Coinbase({op_return}), Spending({bare_op_return}, 1, 0x53)});
    CBlockUndo empty_spends;
    empty_spends.vtxundo = {UndoOf({CScript()})};
    const BlockFilter empty(BlockFilterType::BASIC, nothing, empty_spends);
    EXPECT_EQ(empty.GetFilter().GetN(), 0u);
    EXPECT_EQ(empty.GetEncodedFilter(), std::vector<unsigned char>{0x00});
}

// The integrating transaction's outputs and the coins it spends are elements
// like any other; the extension block and its undo record add nothing.
TEST(BlockFilterTest, IntegratingTransactionCountsExtensionBlockDoesNot)
{
    const CScript hog_addr = CScript() << OP_8 << std::vector<unsigned char>(32, 0xa1);
    const CScript prev_hog_addr = CScript() << OP_8 << std::vector<unsigned char>(32, 0xa0);
    const CScript pegin = CScript() << OP_9 << std::vector<unsigned char>(32, 0xb2);
    const CScript pegout = CScript() << OP_0 << std::vector<unsigned char>(20, 0xc3);
    const CScript pegout_in_kernel = CScript() << OP_0 << std::vector<unsigned char>(20, 0xd4);
    const CScript coinbase_out = KeyHashScript(9);

    CMutableTransaction hogex = Spending({hog_addr, pegout}, 2, 0x61);
    hogex.m_hogEx = true;
    CBlock block = BlockOf({Coinbase({coinbase_out}), Spending({pegin}, 1, 0x62), hogex});
    ASSERT_NE(block.GetHogEx(), nullptr);
    CBlockUndo undo;
    undo.vtxundo = {UndoOf({KeyHashScript(10)}), UndoOf({prev_hog_addr, pegin})};

    const BlockFilter plain(BlockFilterType::BASIC, block, undo);
    // coinbase_out, pegin (created and spent), hog_addr, pegout,
    // KeyHashScript(10), prev_hog_addr.
    EXPECT_EQ(plain.GetFilter().GetN(), 6u);
    for (const CScript& script : {hog_addr, prev_hog_addr, pegin, pegout}) {
        EXPECT_TRUE(plain.GetFilter().Match(Element(script.begin(), script.end()))) << HexStr(script);
    }

    // Now with an extension block (a kernel that pegs out to a script found
    // nowhere else) and its undo record.
    auto header = std::make_shared<const mw::Header>(5, Filled<32>(1), Filled<32>(2), Filled<32>(3),
                                                     BlindingFactor(Filled<32>(4)), BlindingFactor(Filled<32>(5)), 7, 8);
    KernelParts kernel;
    kernel.pegouts = {PegOutCoin(3000, pegout_in_kernel)};
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, TxBody({}, {}, {MakeKernel(kernel)})));
    undo.mwundo = std::make_shared<const mw::BlockUndo>(nullptr, std::vector<UTXO>{}, std::vector<mw::Hash>{Filled<32>(0x5a)});

    const BlockFilter with_extension(BlockFilterType::BASIC, block, undo);
    EXPECT_EQ(with_extension.GetBlockHash(), plain.GetBlockHash());
    EXPECT_EQ(with_extension.GetEncodedFilter(), plain.GetEncodedFilter());
}

// ---------------------------------------------------------------------------
// Filter types, parameters, hashes

TEST(BlockFilterTest, TypeNames)
{
    EXPECT_EQ(BlockFilterTypeName(BlockFilterType::BASIC), "basic");
    EXPECT_EQ(BlockFilterTypeName(BlockFilterType::INVALID), "");
    EXPECT_EQ(BlockFilterTypeName(static_cast<BlockFilterType>(7)), "");

    BlockFilterType type = BlockFilterType::INVALID;
    EXPECT_TRUE(BlockFilterTypeByName("basic", type));
    EXPECT_EQ(type, BlockFilterType::BASIC);
    for (const char* name : {"Basic", "basic ", "", "invalid"}) {
        type = BlockFilterType::INVALID;
        EXPECT_FALSE(BlockFilterTypeByName(name, type)) << name;
        EXPECT_EQ(type, BlockFilterType::INVALID) << name;
    }

    EXPECT_EQ(AllBlockFilterTypes(), std::set<BlockFilterType>{BlockFilterType::BASIC});
    EXPECT_EQ(ListBlockFilterTypes(), "basic");
    // Built once: the same object every call.
    EXPECT_EQ(&ListBlockFilterTypes(), &ListBlockFilterTypes());
}

TEST(BlockFilterTest, TypesWithoutParametersAreRefused)
{
    const CBlock block = BlockOf({Coinbase({KeyHashScript(1)})});
    for (BlockFilterType type : {BlockFilterType::INVALID, static_cast<BlockFilterType>(1)}) {
        try {
            BlockFilter(type, block, CBlockUndo());
            ADD_FAILURE() << "built a filter of type " << int(type);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unknown filter_type");
        }
        try {
            BlockFilter(type, uint256(), std::vector<unsigned char>{0x00});
            ADD_FAILURE() << "adopted a filter of type " << int(type);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unknown filter_type");
        }
        GCSFilter::Params params;
        EXPECT_FALSE(BlockFilter().BuildParams(params));
    }

    // The default filter: type INVALID, zero block hash, the empty filter.
    const BlockFilter none;
    EXPECT_EQ(none.GetFilterType(), BlockFilterType::INVALID);
    EXPECT_TRUE(none.GetBlockHash().IsNull());
    EXPECT_EQ(none.GetEncodedFilter(), std::vector<unsigned char>{0x00});
}

// BIP158's published test vectors: blocks with the scripts of the coins they
// spend, their basic filters and filter headers, byte for byte.
TEST(BlockFilterTest, PublishedVectors)
{
    UniValue doc;
    ASSERT_TRUE(doc.read(ReadTextFile("src/test/data/bip158.json")));
    ASSERT_TRUE(doc.isArray());

    int checked = 0;
    for (size_t i = 1; i < doc.size(); ++i) {  // row 0 names the columns
        const UniValue& row = doc[i];
        SCOPED_TRACE("height " + row[0].getValStr());

        CBlock block;
        CDataStream stream(ParseHex(row[2].get_str()), SER_NETWORK, PROTOCOL_VERSION);
        stream >> block;
        ASSERT_TRUE(stream.empty());
        ASSERT_EQ(block.GetHash().GetHex(), row[1].get_str());

        // The spent scripts, one per input of each transaction after the
        // coinbase, in order.
        const std::vector<UniValue>& spent = row[3].getValues();
        CBlockUndo undo;
        size_t next = 0;
        for (size_t t = 1; t < block.vtx.size(); ++t) {
            CTxUndo& tx_undo = undo.vtxundo.emplace_back();
            for (size_t in = 0; in < block.vtx[t]->vin.size(); ++in) {
                ASSERT_LT(next, spent.size());
                const std::vector<unsigned char> script = ParseHex(spent[next++].get_str());
                tx_undo.vprevout.emplace_back(CTxOut(0, CScript(script.begin(), script.end())), 0, false);
            }
        }
        ASSERT_EQ(next, spent.size());

        const BlockFilter filter(BlockFilterType::BASIC, block, undo);
        EXPECT_EQ(HexStr(filter.GetEncodedFilter()), row[5].get_str());
        const uint256 prev_header = uint256S(row[4].get_str());
        EXPECT_EQ(filter.ComputeHeader(prev_header).GetHex(), row[6].get_str());

        // Read back from its bytes, it is the same filter.
        const BlockFilter adopted(BlockFilterType::BASIC, block.GetHash(), ParseHex(row[5].get_str()));
        EXPECT_EQ(adopted.GetHash(), filter.GetHash());
        EXPECT_EQ(adopted.GetFilter().GetN(), filter.GetFilter().GetN());
        ++checked;
    }
    EXPECT_EQ(checked, 10);
}
