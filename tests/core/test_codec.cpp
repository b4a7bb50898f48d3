// MD5 (RFC 1321) and Base64 (RFC 4648) encoders of our own.
#include "core/md5.h"
#include "core/utils.h"

#include <gtest/gtest.h>

#include <wx/base64.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Hashes every byte of the string, embedded NULs included, because the length comes from size()
// rather than a terminator; the length is narrowed to int for the call.
wxString Md5(const std::string& bytes)
{
    return CCUtil::GetMD5HexOfBuffer(bytes.data(), int(bytes.size()));
}

// Encodes the raw bytes with the same size()-based length as Md5, so NUL bytes inside the data are
// encoded too.
wxString B64(const std::string& bytes)
{
    return CCUtil::Base64Encode(bytes.data(), int(bytes.size()));
}

}  // namespace

TEST(MD5, Rfc1321TestSuite)
{
    const struct {
        const char* input;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.input);
        // Each input is a C string turned into std::string, which is enough here because none of
        // these inputs holds a NUL byte.
        EXPECT_EQ(Md5(v.input), wxString(v.digest));
    }
}

TEST(MD5, PaddingBoundariesLongInputAndHighBytes)
{
    // References from coreutils' md5sum: lengths around the 56-byte padding
    // limit and the 64-byte block.
    const struct {
        size_t length;
        const char* digest;
    } xs[] = {
        {55, "04364420e25c512fd958a70738aa8f72"},  {56, "668a72d5ba17f08e62dabcafad6db14b"},
        {57, "693037871c4a9d3d8685018905cb530a"},  {63, "7dc2ca208106a2f703567bdff99d8981"},
        {64, "c1bb4f81d892b2d57947682aeb252456"},  {65, "1bc932052302d074bdec39795fe00cf6"},
        {119, "ab347a5f68c8a443cfcddc633f12c24f"}, {120, "fb98667f98096de92620b64f46e1c5b5"},
        {128, "d69cb61a6ee87200676eb0d4b90edbcb"},
    };
    for (const auto& x : xs) {
        SCOPED_TRACE(x.length);
        // std::string(length, 'x') repeats one letter, so only the length differs from case to
        // case and the padding path is what changes.
        EXPECT_EQ(Md5(std::string(x.length, 'x')), wxString(x.digest));
    }
    // A million bytes runs through many full 64-byte blocks before the final padding.
    EXPECT_EQ(Md5(std::string(1000000, 'a')), wxT("7707d6ae4e027c70eea2a935c2296f21"));
    // A single byte with the high bit set, passed as a raw byte rather than as text.
    EXPECT_EQ(Md5("\xe9"), wxT("3406877694691ddd1dfb0aca54681407"));
}

TEST(MD5, IncrementalFeedingGivesTheOneShotDigest)
{
    // A fixed seed gives the same 1000 bytes on every run, so a failing chunk size can be
    // reproduced.
    std::mt19937 rng(1321);
    std::string data(1000, '\0');
    for (char& c : data)
        c = char(rng() & 0xff);

    // These sizes fall on both sides of the 64-byte block, so some updates leave partial blocks
    // buffered; with 63, for example, 15 full chunks cover 945 bytes and std::min trims the last
    // one to 55.
    for (size_t chunk : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(200)}) {
        SCOPED_TRACE(chunk);
        orvMD5 md5;
        for (size_t pos = 0; pos < data.size(); pos += chunk)
            md5.Update(data.data() + pos, std::min(chunk, data.size() - pos));
        // Final fills DigestSize bytes, and %02x lower-cases them the way Md5 prints, so the two
        // strings can be compared directly.
        unsigned char digest[orvMD5::DigestSize];
        md5.Final(digest);
        wxString hex;
        for (unsigned char b : digest)
            hex += wxString::Format(wxT("%02x"), b);
        EXPECT_EQ(hex, Md5(data));
    }
}

TEST(MD5, TextDigestIsOverUtf16LittleEndianUnits)
{
    // An empty wxString gives no bytes, so its digest must equal the digest of the empty input in
    // the RFC table.
    EXPECT_EQ(CCUtil::GetMD5Hex(wxString()), wxT("d41d8cd98f00b204e9800998ecf8427e"));
    // One character is two bytes, not one.
    EXPECT_EQ(CCUtil::GetMD5Hex(wxT("a")), Md5(std::string("a\0", 2)));
    // Hashing the one-byte narrow form must give a different digest, which shows the two-byte
    // units really take part.
    EXPECT_NE(CCUtil::GetMD5Hex(wxT("a")), Md5("a"));

    const struct {
        wxString text;
        std::string utf16le;
    } cases[] = {
        {wxT("/opt/orv/orvpanel"), std::string("/\0o\0p\0t\0/\0o\0r\0v\0/\0o\0r\0v\0p\0a\0n\0e\0l\0", 34)},
        {wxString(L"caf\u00e9 \u20ac"), std::string("c\0a\0f\0\xe9\0 \0\xac\x20", 12)},
        // Beyond the basic plane: a surrogate pair.
        {wxString(L"\U0001F600"), std::string("\x3d\xd8\x00\xde", 4)},
    };
    for (const auto& c : cases) {
        // The trace shows the text as UTF-8, so non-ASCII cases stay readable in a failure report.
        SCOPED_TRACE(std::string(c.text.utf8_str()));
        EXPECT_EQ(CCUtil::GetMD5Hex(c.text), Md5(c.utf16le));
    }
    EXPECT_EQ(CCUtil::GetMD5Hex(wxT("/opt/orv/orvpanel")), wxT("8b1c54833dda0a85a73d29db040cd344"));
    // Case is not folded here; the caller lower-cases first.
    EXPECT_NE(CCUtil::GetMD5Hex(wxT("/Opt/orv")), CCUtil::GetMD5Hex(wxT("/opt/orv")));
}

TEST(Base64, Rfc4648VectorsAndLengths)
{
    const struct {
        const char* in;
        const char* out;
    } vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.in);
        EXPECT_EQ(B64(v.in), wxString(v.out));
    }

    // High-bit bytes (UTF-8 of non-ASCII text) are bytes like any other.
    EXPECT_EQ(B64("\xff\xfe\xfd"), wxT("//79"));
    // Five bytes give 8 characters: one full group of three plus two leftover bytes, which need a
    // single '='.
    EXPECT_EQ(B64("\xc3\xa9t\xc3\xa9"), wxT("w6l0w6k="));
    // The explicit length keeps all three zero bytes; without it the string would be empty.
    EXPECT_EQ(B64(std::string("\0\0\0", 3)), wxT("AAAA"));

    // 100 bytes: one line of 136 characters.
    wxString hundred = B64(std::string(100, '\x80'));
    // (100 + 2) / 3 * 4 = 136, and 100 mod 3 = 1 leaves one byte in the last group, hence the two
    // '=' at the end.
    EXPECT_EQ(hundred.length(), 136u);
    EXPECT_EQ(hundred.find_first_of(wxT("\r\n")), wxString::npos);
    EXPECT_TRUE(hundred.EndsWith(wxT("gA==")));
}

TEST(Base64, MatchesTheToolkitsEncoderForAnyBytes)
{
    std::mt19937 rng(4648);
    // Lengths 0 to 299 cover every remainder modulo 3 many times; ASSERT stops at the first
    // mismatch, so the report names that length.
    for (size_t len = 0; len < 300; ++len) {
        std::string data(len, '\0');
        for (char& c : data)
            c = char(rng() & 0xff);
        ASSERT_EQ(B64(data), wxBase64Encode(data.data(), data.size())) << "length " << len;
        // Padded length is (len + 2) / 3 * 4; for len 4 that gives 8.
        ASSERT_EQ(B64(data).length(), (len + 2) / 3 * 4);
    }
}
