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
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

TEST(Sha256, IncrementalAndFileDigestsMatchOneShot) {
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    Sha256 hasher;
    for (size_t i = 0; i < data.size(); i += 777) hasher.update(std::string_view(data).substr(i, 777));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex(data));

    auto dir = testing::make_test_dir();
    auto path = dir.path() / "blob.bin";
    ASSERT_TRUE(write_file_atomically(path, data));
    EXPECT_EQ(sha256_file_hex(path).value(), sha256_hex(data));
    EXPECT_FALSE(sha256_file_hex(dir.path() / "missing"));
}

TEST(Base64, EncodesAndDecodesWithPadding) {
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
    base64_encode_append("foo", out);
    base64_encode_append("ba", out);
    EXPECT_EQ(out, "prefix:Zm9vYmE=");
}

TEST(Base64, RejectsMalformedText) {
    for (const char* bad : {"Zg=", "Zm9v\n", "Z=g=", "Zm9*", "===="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

}  // namespace
}  // namespace orvane
