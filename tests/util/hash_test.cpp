/*
 * Compares SHA-256, Base64 and SipHash-1-3 results with fixed reference values, then checks that
 * different ways of feeding the same data agree. Hashers that take input in pieces must give the
 * one-shot result wherever the cuts fall, and the digest of a file must equal that of its bytes in
 * memory. The Base64 cases run in both directions and also cover text that the decoder must
 * refuse.
 */
#include "util/hash.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane {
namespace {

// Digests from FIPS 180-2 and the common empty-input vector.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Cuts the label to 20 characters, as one input is a million characters long.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

TEST(Sha256, IncrementalAndFileDigestsMatchOneShot) {
    std::string data(200000, '\0');
    // The cast keeps the low byte of i * 31, so the data runs through all 256 byte values before
    // it repeats.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    Sha256 hasher;
    // SHA-256 works on 64-byte blocks and 777 is 12 * 64 + 9, so pieces end inside a block and the
    // hasher has to carry the rest over. substr shortens the last piece to the 311 bytes that
    // remain.
    for (size_t i = 0; i < data.size(); i += 777) hasher.update(std::string_view(data).substr(i, 777));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex(data));

    auto dir = testing::make_test_dir();
    auto path = dir.path() / "blob.bin";
    ASSERT_TRUE(write_file_atomically(path, data));
    EXPECT_EQ(sha256_file_hex(path).value(), sha256_hex(data));
    EXPECT_FALSE(sha256_file_hex(dir.path() / "missing"));
}

TEST(Base64, EncodesAndDecodesWithPadding) {
    // The last plain text contains a zero byte, so its length of 4 is given; built from the bare
    // literal, the string would end after two bytes.
    struct Case {
        std::string plain;
        const char* encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64_encode(c.plain), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded).value(), c.plain);
    }
}

TEST(Base64, AppendingWholeGroupsJoinsWithoutPadding) {
    std::string out = "prefix:";
    // Three bytes fill a group and encode to four characters without padding, so the next append
    // can follow directly. The two bytes of "ba" need a "=", which is valid only at the end.
    base64_encode_append("foo", out);
    base64_encode_append("ba", out);
    EXPECT_EQ(out, "prefix:Zm9vYmE=");
}

TEST(Base64, RejectsMalformedText) {
    // In order: a length that is no multiple of four, a line break, padding inside a group, a
    // character outside the alphabet, and nothing but padding.
    for (const char* bad : {"Zg=", "Zm9v\n", "Z=g=", "Zm9*", "===="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

// Zero keys over the bytes 0, 1, ..., n-1. The values come from two independent
// implementations: Rust's std DefaultHasher (SipHash-1-3, zero keys, `write` then `finish`)
// and CPython 3.11's bytes hash under PYTHONHASHSEED=0 (which zeroes its SipHash-1-3 key;
// CPython maps the empty input to 0, so that row is Rust's alone).
TEST(SipHash13, MatchesReferenceValuesForLengthsZeroToTwenty) {
    const std::uint64_t expected[] = {
        0xd1fba762150c532cULL, 0x68a914128e01e473ULL, 0x010bac45c41e3669ULL, 0x4d4c9a4a8ef6e0adULL,
        0x7cc43f98813e4dbdULL, 0x5abe2169dff36275ULL, 0xe3c25f87624f1cdbULL, 0x2f098ab0c751325aULL,
        0xead411e67ebe2eeaULL, 0x75927f9d95124362ULL, 0xaf9f77a65ab51a1dULL, 0xfe64ce8b6617fcffULL,
        0xa6baf4fb0f9fe1c2ULL, 0xa0cf3211850f8e0dULL, 0x7f86049379fbfe67ULL, 0xf30eb725bb91c9eaULL,
        0x8972188433a5c5b7ULL, 0x4883c49a2c009c1dULL, 0xadc2c0b63044067dULL, 0x091f4a3329f87d19ULL,
        0x639e355ae68c0100ULL,
    };
    std::string input;
    for (size_t n = 0; n <= 20; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(siphash13(input), expected[n]);
        // Grows the input after the check, so pass n hashes exactly n bytes and matches row n of
        // the table.
        input.push_back(static_cast<char>(n));
    }
}

TEST(SipHash13, IncrementalWritesAtAnySplitMatchOneShot) {
    std::string data;
    for (int i = 0; i < 37; ++i) data.push_back(static_cast<char>(i * 7 + 3));
    const std::uint64_t whole = siphash13(data, 1, 2);
    // Includes both ends: split 0 sends all 37 bytes through update_byte, and split 37 sends them
    // all through update.
    for (size_t split = 0; split <= data.size(); ++split) {
        SCOPED_TRACE(split);
        SipHash13 hasher(1, 2);
        hasher.update(std::string_view(data).substr(0, split));
        for (size_t i = split; i < data.size(); ++i) hasher.update_byte(static_cast<std::uint8_t>(data[i]));
        EXPECT_EQ(hasher.finish(), whole);
        EXPECT_EQ(hasher.finish(), whole) << "finish leaves the state alone";
    }
    EXPECT_NE(siphash13(data, 0, 0), whole) << "the key takes part";
}

}  // namespace
}  // namespace orvane
