// The compact forms of amounts and scripts. They are stored in the coin
// database, the snapshot file and the undo files, so every byte is fixed.
//
// Expected values were derived with python3 from the compression formulas
// (amounts, VARINT bytes) and from `openssl ecparam -name secp256k1
// -param_enc explicit -text` (the generator point, the field prime for its
// negation and for an x coordinate with no point on the curve).

#include <clientversion.h>
#include <coins.h>
#include <compressor.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/serialize_test_helpers.h>
#include <test/util/amount_cases.h>
#include <undo.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The generator, and its negation (same x, odd y).
const std::string G_UNCOMPRESSED =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string NEG_G_UNCOMPRESSED =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777";
// The generator with y + 1: not on the curve.
const std::string G_BAD_Y =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b9";
const std::string G_X = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// x = 5: x^3 + 7 is not a square modulo the field prime.
const std::string X_OFF_CURVE = "0000000000000000000000000000000000000000000000000000000000000005";
const std::string HASH20 = "00112233445566778899aabbccddeeff01234567";

CScript ScriptFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    return CScript(bytes.begin(), bytes.end());
}

std::string Hex(const CDataStream& ss)
{
    return HexStr(MakeUCharSpan(ss));
}

std::string WriteScript(const CScript& script)
{
    CDataStream ss(SER_DISK, PROTOCOL_VERSION);
    ss << Using<ScriptCompression>(script);
    return Hex(ss);
}

CScript ReadScript(const std::string& hex, CScript script = CScript())
{
    CDataStream ss(ParseHex(hex), SER_DISK, PROTOCOL_VERSION);
    ss >> Using<ScriptCompression>(script);
    EXPECT_TRUE(ss.empty()) << hex;
    return script;
}

//! A compressed amount in decimal.
std::string Dec(CompressedAmount x)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
        x /= 10;
    } while (x != 0);
    return digits;
}

std::string Repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(AmountCompression, KnownValuesAndInverse)
{
    const struct {
        uint64_t amount;
        uint64_t compressed;
    } cases[] = {
        {0, 0},
        {1, 1},
        {9, 81},
        {10, 2},
        {50, 42},
        {1234, 11101},
        {100000000, 9},                      // one coin
        {999999999, 8999999991},
        {1000000000, 10},                    // nine zeros: the e = 9 branch
        {10000000000, 100},
        {5000000000, 50},
        {123456789, 1111111101},
        {2100000000000000, 21000000},
        {7500000000100000000, 675000000009},  // MAX_MONEY
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(Dec(CompressAmount(c.amount)), std::to_string(c.compressed));
        EXPECT_EQ(DecompressAmount(c.compressed), c.amount);
    }

    // The form is a bijection: every compressed value names exactly one
    // amount, which compresses back to it; at the small end, around 2^64 / 9
    // where the 64-bit computation began to wrap, and at the top of the
    // 64-bit amounts.
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    for (const uint64_t from : {uint64_t{0}, max / 9 - 50000, max - 100000}) {
        for (uint64_t n = from; n - from <= 100000; ++n) {
            ASSERT_EQ(DecompressAmount(CompressAmount(n)), n) << n;
        }
    }
    // Every small compressed value names an amount; around 2^64 those with
    // a large exponent digit name amounts above 2^64 - 1 and are refused.
    for (const CompressedAmount from : {CompressedAmount{0}, CompressedAmount{max} - 50000}) {
        size_t refused = 0;
        for (CompressedAmount x = from; x - from < 100000; ++x) {
            const std::optional<uint64_t> n = DecompressAmount(x);
            if (!n) {
                ++refused;
                continue;
            }
            ASSERT_EQ(Dec(CompressAmount(*n)), Dec(x));
        }
        EXPECT_EQ(refused > 0, from != 0) << Dec(from);
        EXPECT_LT(refused, 100000u);
    }
}

// Every amount through the amount form, the coin record and the undo
// record: the bytes of the shared table, the same bytes as before wherever
// the 64-bit form was right, and a form that a 64-bit reader refuses where
// it wrapped.
TEST(AmountCompression, WholeRangeInEveryRecord)
{
    const CScript p2pkh = ScriptFromHex("76a914" + HASH20 + "88ac");
    for (const test::AmountCase& c : test::AMOUNT_CASES) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(Dec(CompressAmount(c.amount)), c.compressed);

        // The amount form, for an unsigned amount and for a signed one (by
        // its bit pattern, as the coin records hold it).
        CDataStream ss(SER_DISK, PROTOCOL_VERSION);
        ss << Using<AmountCompression>(c.amount);
        EXPECT_EQ(Hex(ss), c.stored);
        uint64_t back = 0;
        ss >> Using<AmountCompression>(back);
        EXPECT_EQ(back, c.amount);
        const CAmount value = static_cast<CAmount>(c.amount);
        ss << Using<AmountCompression>(value);
        EXPECT_EQ(Hex(ss), c.stored);
        CAmount value_back = 0;
        ss >> Using<AmountCompression>(value_back);
        EXPECT_EQ(value_back, value);

        // A reader bounded to 64 bits reads the bytes that stayed and
        // refuses the longer form of the ones that wrapped.
        CDataStream old_reader(ParseHex(c.stored), SER_DISK, PROTOCOL_VERSION);
        uint64_t compressed64 = 0;
        if (std::string(c.stored) == c.wrapped) {
            old_reader >> VARINT(compressed64);
            EXPECT_EQ(std::to_string(compressed64), c.compressed);
        } else {
            EXPECT_FAILURE(old_reader >> VARINT(compressed64), "ReadVarInt(): size too large");
        }

        // The coin record: code (height 100), amount, script. The amount
        // 2^64 - 1 is the bit pattern of -1, the spent coin's null value,
        // which has no stored coin.
        const Coin coin(CTxOut(value, p2pkh), 100, false);
        if (!coin.IsSpent()) {
            CDataStream record(SER_DISK, PROTOCOL_VERSION);
            record << coin;
            EXPECT_EQ(Hex(record), "8048" + std::string(c.stored) + "00" + HASH20);
            Coin coin_back;
            record >> coin_back;
            EXPECT_TRUE(record.empty());
            EXPECT_EQ(coin_back.out, coin.out);
            EXPECT_EQ(coin_back.nHeight, 100u);
        }

        // The undo record, read as the undo-file reader does: its presence
        // rule for the extension-block part re-encodes what it read, so
        // the size computer must count the long form exactly too.
        CBlockUndo undo;
        undo.vtxundo.emplace_back();
        undo.vtxundo[0].vprevout.push_back(coin);
        CDataStream record(SER_DISK, CLIENT_VERSION);
        record << undo;
        EXPECT_EQ(Hex(record), "0101" "8048" "00" + std::string(c.stored) + "00" + HASH20);
        CSizeComputer size(CLIENT_VERSION);
        size << undo;
        EXPECT_EQ(size.size(), record.size());
        CBlockUndo undo_back;
        UnserializeBlockUndo(undo_back, record, size.size());
        EXPECT_TRUE(record.empty());
        ASSERT_EQ(undo_back.vtxundo.size(), 1u);
        ASSERT_EQ(undo_back.vtxundo[0].vprevout.size(), 1u);
        EXPECT_EQ(undo_back.vtxundo[0].vprevout[0].out, coin.out);
        EXPECT_FALSE(undo_back.mwundo);
    }
}

TEST(AmountCompression, StoredFormsThatNameNoAmount)
{
    // Derived with python3 (the script in test/util/amount_cases.h plus its
    // inverse): compressed values whose amount lies above 2^64 - 1, the
    // first of them fitting 64 bits (a 64-bit reader took it and wrapped),
    // and VARINTs beyond 128 bits.
    const struct {
        const char* name;
        const char* hex;
        const char* error;
    } cases[] = {
        {"18446744074 * 10^9, in 64 bits", "84ae97f68764", "DecompressAmount(): amount out of range"},
        {"2^64, one above the largest amount", "90fefefefefefefefe7d", "DecompressAmount(): amount out of range"},
        {"2^128 - 1", "82fefefefefefefefefefefefefefefefefe7f", "DecompressAmount(): amount out of range"},
        {"2^128", "82fefefefefefefefefefefefefefefefeff00", "ReadVarInt(): size too large"},
        {"far beyond 128 bits", "ffffffffffffffffffffffffffffffffffffffffff7f", "ReadVarInt(): size too large"},
        {"cut short", "90fefe", "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDataStream ss(ParseHex(c.hex), SER_DISK, PROTOCOL_VERSION);
        uint64_t amount = 0;
        EXPECT_FAILURE(ss >> Using<AmountCompression>(amount), c.error);
        CDataStream coin(ParseHex(std::string("8048") + c.hex), SER_DISK, PROTOCOL_VERSION);
        Coin back;
        EXPECT_FAILURE(coin >> back, c.error);
    }
}

TEST(AmountCompression, StreamForm)
{
    // VARINT of the compressed amount: one coin and 50 coins take one byte.
    const struct {
        int64_t amount;
        const char* hex;
    } cases[] = {
        {100000000, "09"},
        {5000000000, "32"},
        {9, "51"},
        {0, "00"},
    };
    for (const auto& c : cases) {
        CDataStream ss(SER_DISK, PROTOCOL_VERSION);
        ss << Using<AmountCompression>(c.amount);
        EXPECT_EQ(Hex(ss), c.hex);
        int64_t back = -1;
        ss >> Using<AmountCompression>(back);
        EXPECT_EQ(back, c.amount);
    }
}

TEST(ScriptCompression, WrittenForms)
{
    const struct {
        const char* name;
        std::string script;
        std::string stored;
    } cases[] = {
        {"key hash", "76a914" + HASH20 + "88ac", "00" + HASH20},
        {"script hash", "a914" + HASH20 + "87", "01" + HASH20},
        {"compressed key, even", "2102" + G_X + "ac", "02" + G_X},
        {"compressed key, odd", "2103" + G_X + "ac", "03" + G_X},
        {"uncompressed key, even y", "41" + G_UNCOMPRESSED + "ac", "04" + G_X},
        {"uncompressed key, odd y", "41" + NEG_G_UNCOMPRESSED + "ac", "05" + G_X},
        // Not a point: stored raw, VARINT(67 + 6) = 0x49.
        {"uncompressed key off the curve", "41" + G_BAD_Y + "ac", "49" "41" + G_BAD_Y + "ac"},
        // A key-hash script with a non-minimal push is not the template.
        {"non-minimal push", "76a94c14" + HASH20 + "88ac", "20" "76a94c14" + HASH20 + "88ac"},
        {"empty", "", "06"},
        // Only 02 and 03 are special at 35 bytes.
        {"35 bytes with 04", "2104" + G_X + "ac", "29" "2104" + G_X + "ac"},
        // 200 bytes: VARINT(206) is two bytes.
        {"long raw", Repeat("51", 200), "804e" + Repeat("51", 200)},
        {"one byte short of key hash", "76a914" + HASH20 + "88", "1e" "76a914" + HASH20 + "88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CScript script = ScriptFromHex(c.script);
        EXPECT_EQ(WriteScript(script), c.stored);
        EXPECT_EQ(ReadScript(c.stored), script);

        std::vector<unsigned char> special;
        const bool is_special = c.stored.size() == 42 || c.stored.size() == 66;
        EXPECT_EQ(CompressScript(script, special), is_special);
        if (!is_special) {
            EXPECT_TRUE(special.empty());
        }
    }
}

TEST(ScriptCompression, SpecialSizesAndBadPayloads)
{
    const unsigned int sizes[] = {20, 20, 32, 32, 32, 32, 0, 0};
    for (unsigned int kind = 0; kind < 8; ++kind) EXPECT_EQ(GetSpecialScriptSize(kind), sizes[kind]) << kind;
    EXPECT_EQ(GetSpecialScriptSize(0xffffffff), 0u);

    const CScript before = CScript() << OP_TRUE;
    CScript script = before;
    // An x with no point on the curve fails to decompress; the script stays.
    EXPECT_FALSE(DecompressScript(script, 4, ParseHex(X_OFF_CURVE)));
    EXPECT_FALSE(DecompressScript(script, 5, ParseHex(X_OFF_CURVE)));
    // Unknown kinds and payloads of the wrong size are refused, not read
    // past their end.
    EXPECT_FALSE(DecompressScript(script, 6, ParseHex(HASH20)));
    EXPECT_FALSE(DecompressScript(script, 0, ParseHex("0011")));
    EXPECT_FALSE(DecompressScript(script, 2, ParseHex(HASH20)));
    EXPECT_FALSE(DecompressScript(script, 4, {}));
    EXPECT_EQ(script, before);

    // The reader does not check: an undecodable key leaves the target as it
    // was (empty for a fresh one), and the 32 bytes are consumed.
    EXPECT_TRUE(ReadScript("04" + X_OFF_CURVE).empty());
    EXPECT_EQ(ReadScript("05" + X_OFF_CURVE, before), before);
}

TEST(ScriptCompression, OversizedAndTruncatedInput)
{
    // Exactly MAX_SCRIPT_SIZE bytes are kept; one more is replaced by a
    // lone OP_RETURN, and its bytes are still consumed.
    {
        CDataStream ss(SER_DISK, PROTOCOL_VERSION);
        ss << VARINT(uint32_t{MAX_SCRIPT_SIZE + 6}) << Span<const unsigned char>(std::vector<unsigned char>(MAX_SCRIPT_SIZE, 0x51));
        CScript script;
        ss >> Using<ScriptCompression>(script);
        EXPECT_EQ(script.size(), MAX_SCRIPT_SIZE);
        EXPECT_TRUE(ss.empty());
    }
    {
        // VARINT(10007) = cd 17, derived with python3.
        const std::string hex = "cd17" + Repeat("51", MAX_SCRIPT_SIZE + 1);
        EXPECT_EQ(ReadScript(hex), CScript() << OP_RETURN);
        // Into a script that already has bytes, OP_RETURN is appended.
        EXPECT_EQ(ReadScript(hex, CScript() << OP_TRUE), CScript() << OP_TRUE << OP_RETURN);
    }

    const struct {
        const char* name;
        std::string hex;
        std::string error;
    } bad[] = {
        {"nothing", "", "CDataStream::read(): end of data"},
        {"short key hash", "00" + HASH20.substr(0, 38), "CDataStream::read(): end of data"},
        {"short key", "02" + G_X.substr(0, 62), "CDataStream::read(): end of data"},
        {"short raw script", "20" "76a94c14", "CDataStream::read(): end of data"},
        {"short oversized skip", "cd17" + Repeat("51", 100), "CDataStream::ignore(): end of data"},
        // VARINT(2^31 + 6) = 86 fe fe ff 06: a skip count beyond int range.
        {"skip beyond int range", "86fefeff06", "CDataStream::ignore(): nSize negative"},
        // VARINT(2^32 - 1) fits; VARINT(2^32) does not fit the 32-bit size.
        {"size beyond 32 bits", "8efefeff00", "ReadVarInt(): size too large"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        CDataStream ss(ParseHex(c.hex), SER_DISK, PROTOCOL_VERSION);
        CScript script;
        try {
            ss >> Using<ScriptCompression>(script);
            ADD_FAILURE() << "no error";
        } catch (const std::ios_base::failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(TxOutCompression, AmountThenScript)
{
    // One coin to a key hash: amount 09, then the special form.
    const CTxOut out(100000000, ScriptFromHex("76a914" + HASH20 + "88ac"));
    CDataStream ss(SER_DISK, PROTOCOL_VERSION);
    ss << Using<TxOutCompression>(out);
    EXPECT_EQ(Hex(ss), "09" "00" + HASH20);
    CTxOut back;
    ss >> Using<TxOutCompression>(back);
    EXPECT_EQ(back, out);
    EXPECT_TRUE(ss.empty());
}
