// ASN maps: reading the file, the well-formedness check and the interpreter,
// on maps assembled instruction by instruction.

#include <fs.h>
#include <netaddress.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>
#include <util/asmap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace net_test;

namespace {

// Assembles a map. Each number is written in the prefix code of its field:
// per size class, a 1 while the value does not fit, a 0 once it does (none
// for the last class), then the mantissa most significant bit first.
class MapBuilder
{
public:
    MapBuilder& Return(uint32_t asn) { return Type(0).Number(asn, 1, ASN_BITS); }
    MapBuilder& Jump(uint32_t distance) { return Type(1).Number(distance, 17, JUMP_BITS); }
    MapBuilder& Match(uint32_t pattern) { return Type(2).Number(pattern, 2, MATCH_BITS); }
    MapBuilder& Default(uint32_t asn) { return Type(3).Number(asn, 1, ASN_BITS); }
    MapBuilder& Bits(const std::vector<bool>& bits)
    {
        m_bits.insert(m_bits.end(), bits.begin(), bits.end());
        return *this;
    }

    size_t Size() const { return m_bits.size(); }
    // The map padded with zero bits to a whole byte, as a file holds it.
    std::vector<bool> Padded() const
    {
        std::vector<bool> bits = m_bits;
        while (bits.size() % 8) bits.push_back(false);
        return bits;
    }

private:
    static inline const std::vector<int> TYPE_BITS{0, 0, 1};
    static inline const std::vector<int> ASN_BITS{15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    static inline const std::vector<int> MATCH_BITS{1, 2, 3, 4, 5, 6, 7, 8};
    static inline const std::vector<int> JUMP_BITS{5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                                   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

    MapBuilder& Type(uint32_t code) { return Number(code, 0, TYPE_BITS); }

    MapBuilder& Number(uint32_t value, uint32_t minval, const std::vector<int>& classes)
    {
        uint64_t rest = value - minval;
        for (size_t k = 0; k < classes.size(); ++k) {
            const bool last = k + 1 == classes.size();
            if (!last && rest >= (uint64_t{1} << classes[k])) {
                m_bits.push_back(true);
                rest -= uint64_t{1} << classes[k];
                continue;
            }
            if (!last) m_bits.push_back(false);
            for (int b = classes[k] - 1; b >= 0; --b) m_bits.push_back((rest >> b) & 1);
            return *this;
        }
        ADD_FAILURE() << "value out of range";
        return *this;
    }

    std::vector<bool> m_bits;
};

std::vector<bool> KeyBits(const std::string& ipv6)
{
    const CNetAddr addr = ResolveIP(ipv6);
    const std::vector<unsigned char> bytes = addr.GetAddrBytes();
    std::vector<bool> bits;
    for (unsigned char byte : bytes) {
        for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
    }
    return bits;
}

class AsmapFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("asmap_test_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Write(const std::vector<unsigned char>& bytes)
    {
        const fs::path path = m_dir / "ip_asn.map";
        FILE* f = fsbridge::fopen(path, "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
        return path;
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(AsmapFile, ThreeZeroBytesMapEveryAddressToAS1)
{
    LogCapture log;
    // RETURN (bit 0), AS class 0 (bit 0), 15-bit mantissa 0, 7 bits padding.
    const fs::path path = Write({0x00, 0x00, 0x00});
    const std::vector<bool> asmap = DecodeAsmap(path);
    ASSERT_EQ(asmap.size(), 24u);
    EXPECT_TRUE(log.Contains("Opened asmap file " + tfm::format("%s", path) + " (3 bytes) from disk\n"));
    for (const char* ip : {"1.2.3.4", "2001:470::1", "2002:102:304::"}) {
        EXPECT_EQ(ResolveIP(ip).GetMappedAS(asmap), 1u) << ip;
        EXPECT_EQ(HexStr(ResolveIP(ip).GetGroup(asmap)), "0201000000") << ip;
    }
}

TEST_F(AsmapFile, RefusedFiles)
{
    const std::vector<std::vector<unsigned char>> refused{
        {},                        // no program
        {0x00, 0x00, 0x00, 0x00},  // 15 padding bits
        {0x00, 0x00, 0x80},        // a padding bit of 1
    };
    for (const auto& bytes : refused) {
        LogCapture log;
        const fs::path path = Write(bytes);
        EXPECT_TRUE(DecodeAsmap(path).empty()) << bytes.size();
        EXPECT_TRUE(log.Contains("Sanity check of asmap file " + tfm::format("%s", path) + " failed\n"));
    }

    LogCapture log;
    EXPECT_TRUE(DecodeAsmap(m_dir / "missing.map").empty());
    EXPECT_TRUE(log.Contains("Failed to open asmap file from disk\n"));
}

TEST(Asmap, JumpAndMatch)
{
    // The first key bit chooses: 0 falls through to AS 3, 1 jumps over it to
    // AS 2. RETURN 3 is 17 bits, the shortest possible jump.
    MapBuilder jump;
    jump.Jump(17).Return(3).Return(2);
    const std::vector<bool> jump_map = jump.Padded();
    ASSERT_TRUE(SanityCheckASMap(jump_map, 128));
    EXPECT_EQ(Interpret(jump_map, KeyBits("7fff::")), 3u);
    EXPECT_EQ(Interpret(jump_map, KeyBits("8000::")), 2u);
    EXPECT_EQ(ResolveIP("1.2.3.4").GetMappedAS(jump_map), 3u);  // ::ffff:1.2.3.4 starts with 0
    EXPECT_FALSE(SanityCheckASMap(jump_map, 0));                  // the jump needs a key bit

    // Eight key bits must all be 1 for AS 5; otherwise the default, 7.
    MapBuilder match;
    match.Default(7).Match(0x1FF).Return(5);
    const std::vector<bool> match_map = match.Padded();
    ASSERT_TRUE(SanityCheckASMap(match_map, 128));
    EXPECT_FALSE(SanityCheckASMap(match_map, 7));  // more bits matched than the key has
    EXPECT_EQ(Interpret(match_map, KeyBits("ff00::")), 5u);
    EXPECT_EQ(Interpret(match_map, KeyBits("fe00::")), 7u);
    EXPECT_EQ(Interpret(match_map, KeyBits("7f00::")), 7u);

    // A run of matches may hold one shorter than 8 bits.
    MapBuilder short_and_long;
    short_and_long.Match(0x1FF).Match(0x6).Return(1);
    EXPECT_TRUE(SanityCheckASMap(short_and_long.Padded(), 128));
    EXPECT_EQ(Interpret(short_and_long.Padded(), KeyBits("ff80::")), 1u);
    EXPECT_EQ(Interpret(short_and_long.Padded(), KeyBits("ffc0::")), 0u);  // no default set
}

TEST(Asmap, SanityCheckRefusals)
{
    struct Case {
        const char* what;
        MapBuilder map;
    };
    std::vector<Case> cases;
    cases.push_back({"RETURN right after DEFAULT", MapBuilder().Default(1).Return(2)});
    cases.push_back({"two DEFAULTs in a row", MapBuilder().Default(1).Default(2).Return(3)});
    cases.push_back({"two short matches in one run", MapBuilder().Match(0x6).Match(0x6).Return(1)});
    // The jump's target (17 bits on) lies inside the 18-bit MATCH.
    cases.push_back({"jump into the middle of an instruction", MapBuilder().Jump(17).Match(0x1FF).Return(3).Return(2)});
    cases.push_back({"jump one bit short of an instruction", MapBuilder().Jump(34).Match(0x1FF).Return(3).Return(2)});
    cases.push_back({"code after RETURN that no jump reaches", MapBuilder().Return(1).Return(2)});
    cases.push_back({"no final RETURN", MapBuilder().Match(0x1FF)});
    cases.push_back({"jump past the end", MapBuilder().Jump(1000).Return(1)});
    cases.push_back({"a truncated number", MapBuilder().Bits({false, true, true})});
    for (const Case& c : cases) {
        EXPECT_FALSE(SanityCheckASMap(c.map.Padded(), 128)) << c.what;
    }
    // The control: the same shape with the jump landing right after the
    // fall-through path (MATCH 18 bits, RETURN 17 bits), behind a DEFAULT.
    MapBuilder nested;
    nested.Jump(54).Default(4).Match(0x1FF).Return(3).Return(2);
    ASSERT_TRUE(SanityCheckASMap(nested.Padded(), 128));
    EXPECT_EQ(Interpret(nested.Padded(), KeyBits("::")), 4u);      // 0, then the match fails
    EXPECT_EQ(Interpret(nested.Padded(), KeyBits("7f80::")), 3u);  // 0, then eight ones
    EXPECT_EQ(Interpret(nested.Padded(), KeyBits("8000::")), 2u);  // 1: the jump
    EXPECT_TRUE(SanityCheckASMap(MapBuilder().Jump(35).Match(0x1FF).Return(3).Return(2).Padded(), 128));
}
