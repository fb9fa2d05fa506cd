// Hash writers, hash verifiers and the fixed hash helpers.
//
// Expected digests were computed with python3 hashlib (sha256, ripemd160)
// and are given in the byte order the hash produces them.

#include <hash.h>
#include <streams.h>
#include <uint256.h>

#include <gtest/gtest.h>
#include <test/serialize_test_helpers.h>
#include <univalue.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using serialize_test::Bytes;
using serialize_test::Hex;

namespace {

const std::vector<unsigned char> kAbc{'a', 'b', 'c'};

// Byte i is i * 31 + 7 modulo 256: 7, 38, 69 and so on, with i = 9 giving 286, stored as 30. Since
// 31 is odd, the values repeat only after 256 bytes, so data read a few bytes off its place gives
// a different digest.
std::vector<unsigned char> Sequence(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

}  // namespace

TEST(HashWriterTest, EmptyWriter)
{
    // python3: sha256(sha256(b"")).hexdigest(), sha256(b"").hexdigest()
    EXPECT_EQ(Hex(CHashWriter(SER_GETHASH, 0).GetHash()), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
    // GetHash applies SHA-256 twice and GetSHA256 once. Each digest gets a fresh writer, so
    // neither call meets state that the other has already finalised.
    EXPECT_EQ(Hex(CHashWriter(SER_GETHASH, 0).GetSHA256()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashWriterTest, SplitWritesHashLikeOneWrite)
{
    // python3: sha256(sha256(b"abc"))
    const std::string expected = "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358";
    CHashWriter whole(SER_GETHASH, 0);
    whole.write("abc", 3);
    // Three one-byte writes must leave the same state as one write of three bytes: the writer adds
    // no length or separator between calls.
    CHashWriter pieces(SER_GETHASH, 0);
    pieces.write("a", 1);
    pieces.write("b", 1);
    pieces.write("c", 1);
    EXPECT_EQ(Hex(whole.GetHash()), expected);
    EXPECT_EQ(Hex(pieces.GetHash()), expected);
    // The one-shot Hash must give the same digest for a vector, a span and a prevector, as only
    // the bytes count and not the container.
    EXPECT_EQ(Hex(Hash(kAbc)), expected);
    EXPECT_EQ(Hex(Hash(Span<const unsigned char>(kAbc))), expected);
    EXPECT_EQ(Hex(Hash(prevector<16, unsigned char>(kAbc.begin(), kAbc.end()))), expected);

    // The cheap hash is the first 8 bytes of the double hash, little-endian.
    CHashWriter cheap(SER_GETHASH, 0);
    cheap.write("abc", 3);
    // The double hash starts 4f 8b 42 c2 2d d3 72 9b, which reads little-endian as
    // 0x9b72d32dc2428b4f, the decimal number below.
    EXPECT_EQ(cheap.GetCheapHash(), 11201247416709974863ULL);
}

TEST(HashWriterTest, FixedHelpers)
{
    // python3: ripemd160(sha256(b"abc"))
    EXPECT_EQ(Hex(Hash160(kAbc)), "bb1be98c142444d7a56aa3981c3942a978e4dc33");

    std::vector<unsigned char> a(32), b(32);
    // a holds 0 to 31 and b holds 32 to 63, so a followed by b is bytes(range(64)). Hashing them
    // in the other order would give another digest.
    for (int i = 0; i < 32; i++) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(32 + i);
    }
    // python3: sha256(sha256(bytes(range(64)))), sha256(bytes(range(32)))
    EXPECT_EQ(Hex(Hash(uint256(a), uint256(b))), "01c9f464780a1b6af4eb400fe2f2896cfb2169f5a65701439e4c2c4e213903ef");
    // This helper hashes the 32 bytes once, unlike the two-argument Hash above, which hashes
    // twice.
    EXPECT_EQ(Hex(SHA256Uint256(uint256(a))), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");

    // Hashing a serialization equals hashing its bytes.
    const std::vector<std::string> obj{"abc", std::string(300, 'z')};
    // The nested object brings length prefixes into the hash: 02 for the vector, 03 for "abc" and
    // fd 2c 01 for the 300-character string, 308 bytes in all. Stream, SerializeHash and writer
    // must agree on them.
    CDataStream ss(SER_GETHASH, 0);
    ss << obj;
    EXPECT_EQ(SerializeHash(obj), Hash(MakeUCharSpan(ss)));
    CHashWriter w(SER_GETHASH, 0);
    w << obj;
    EXPECT_EQ(w.GetHash(), SerializeHash(obj));
}

TEST(HashWriterTest, TaggedHash)
{
    // python3: t = sha256(b"TapLeaf"); sha256(t + t + b"abc")
    CHashWriter writer = TaggedHash("TapLeaf");
    EXPECT_EQ(writer.GetType(), SER_GETHASH);
    EXPECT_EQ(writer.GetVersion(), 0);
    CHashWriter copy = writer;  // prepared writers are copied per use
    // The copy is written to and finalised before the original is used. If the two shared any
    // state, the original's digest below would no longer match.
    copy.write("abc", 3);
    EXPECT_EQ(Hex(copy.GetSHA256()), "83a56308a9c56f467e8df293da5ae5fdbc85b871952a83c4bf0575ee948ec230");
    writer.write("abc", 3);
    EXPECT_EQ(Hex(writer.GetSHA256()), "83a56308a9c56f467e8df293da5ae5fdbc85b871952a83c4bf0575ee948ec230");
}

TEST(HashVerifierTest, HashesEveryByteReadOrSkipped)
{
    const std::vector<unsigned char> data = Sequence(3000);
    CDataStream source(data, SER_DISK, 5);
    CHashVerifier<CDataStream> verifier(&source);
    EXPECT_EQ(verifier.GetType(), SER_DISK);
    EXPECT_EQ(verifier.GetVersion(), 5);
    char first[5];
    verifier.read(first, 5);
    verifier.ignore(2000);  // in steps of 1024 and 976
    EXPECT_EQ(source.size(), 995u);
    // 5 bytes read plus 2000 skipped make 2005, which leaves 995 of 3000 in the source. The digest
    // covers the skipped bytes as well, so ignore has to read them rather than seek past them.
    EXPECT_EQ(verifier.GetHash(), Hash(Span<const unsigned char>(data.data(), 2005)));
}

TEST(HashVerifierTest, SourceFailuresPassThrough)
{
    // Two bytes are too few both for the four-byte integer and for the three-byte skip. The skip
    // fails with the message of read() because the verifier reads the bytes it skips.
    CDataStream short_source(Bytes("0102"), SER_DISK, 0);
    CHashVerifier<CDataStream> mem(&short_source);
    uint32_t v;
    EXPECT_FAILURE(mem >> v, "CDataStream::read(): end of data");
    EXPECT_FAILURE(mem.ignore(3), "CDataStream::read(): end of data");

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CAutoFile file(f, SER_DISK, 0);
    file << std::string("abc");
    // Writing leaves the file position at the end, so it has to go back to the start before the
    // string can be read.
    std::rewind(file.Get());
    CHashVerifier<CAutoFile> from_file(&file);
    std::string s;
    from_file >> s;
    EXPECT_EQ(s, "abc");
    // The length byte 03 is read through the verifier too, so it is part of the hash along with
    // the three letters.
    EXPECT_EQ(from_file.GetHash(), Hash(Bytes("03616263")));
    uint8_t past;
    // A new verifier does not move the file: it goes on after the four bytes already read, where
    // nothing is left.
    CHashVerifier<CAutoFile> again(&file);
    EXPECT_FAILURE(again >> past, "CAutoFile::read: end of file");
}

TEST(MurmurHash3Test, EmptyInput)
{
    // With no input only the final mixing of the seed remains. It maps 0 to 0, so the second case
    // needs a nonzero seed to show that mixing takes place.
    EXPECT_EQ(MurmurHash3(0, {}), 0u);
    EXPECT_EQ(MurmurHash3(1, {}), 0x514e28b7u);
}

// Each step of the BIP32 test vectors: the right half of the child hash of
// the parent is the child's chain code. Hardened steps hash 00 || private
// key, normal steps the compressed public key.
TEST(BIP32HashTest, ChildChainCodesOfThePublishedVectors)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QRV_SOURCE_DIR is not set";
    std::ifstream in(std::string(root) + "/src/test/data/bip32.json");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    UniValue doc;
    ASSERT_TRUE(doc.read(text.str()));

    int checked = 0, hardened = 0;
    for (const UniValue& vector : doc["valid"].getValues()) {
        const std::vector<UniValue>& chains = vector["chains"].getValues();
        // Starts at 1 because each step needs the entry before it as the parent.
        for (size_t i = 1; i < chains.size(); i++) {
            const UniValue& parent = chains[i - 1]["decoded"];
            const UniValue& child = chains[i]["decoded"];
            ASSERT_EQ(child["depth"].get_int(), parent["depth"].get_int() + 1);
            // Read as 64 bits because hardened numbers start at 0x80000000 (2147483648), one more
            // than a 32-bit int can hold.
            const uint32_t index = static_cast<uint32_t>(child["child_number"].get_int64());
            const std::vector<unsigned char> chain_code = Bytes(parent["chain_code_hex"].get_str());
            std::vector<unsigned char> data;
            unsigned char header;
            if (index & 0x80000000u) {
                header = 0;
                data = Bytes(parent["private_key_hex"].get_str());
                hardened++;
            } else {
                const std::vector<unsigned char> pub = Bytes(parent["public_key_hex"].get_str());
                // The compressed key is 33 bytes: its first byte becomes the header and the other
                // 32 the data, the same split as 00 || private key.
                header = pub[0];
                data.assign(pub.begin() + 1, pub.end());
            }
            // BIP32Hash gets a bare pointer without a length, so the size must be right before the
            // call.
            ASSERT_EQ(data.size(), 32u);
            unsigned char out[64];
            BIP32Hash(uint256(chain_code), index, header, data.data(), out);
            EXPECT_EQ(Hex(std::vector<unsigned char>(out + 32, out + 64)), child["chain_code_hex"].get_str())
                << chains[i]["path"].get_str();
            checked++;
        }
    }
    // Without these counts an empty vector list would pass, as the loops would check nothing.
    EXPECT_GE(checked, 13);
    EXPECT_GT(hardened, 0);
}
