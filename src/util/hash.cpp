/*
 * Turns bytes into digests and text: SHA-256 through OpenSSL's EVP interface, a SipHash-1-3
 * written out here, and base64 through OpenSSL's block coder. Both hashers are incremental, so
 * cutting the input into pieces at other places does not change the result. The one-shot functions
 * build a hasher, feed it and finish it; the file variant does so over a 64 KiB buffer. Finishing
 * SHA-256 ends its context, while finishing SipHash works on copies and can be repeated.
 */
#include "util/hash.hpp"

#include <algorithm>
#include <fstream>
#include <openssl/evp.h>

namespace orvane {
namespace {

std::string to_hex(const unsigned char* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes 'a' then '7'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

// Must stand after State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::string Sha256::finish_hex() {
    // Room for the largest digest OpenSSL has; SHA-256 fills 32 bytes, which gives 64 hex
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    return to_hex(digest, length);
}

std::string sha256_hex(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    Sha256 hasher;
    std::string buffer(1 << 16, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = in.gcount();
        // The last read is usually short and sets the fail bit, yet its bytes still count, so
        // gcount decides and not the stream state.
        if (got > 0) hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
    // Reaching the end also sets the fail bit, so only bad() tells a real read error apart.
    if (in.bad()) return fail("cannot read " + path.string());
    return hasher.finish_hex();
}

namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

// The block enters v3 before the round and v0 after it; both steps are part of the algorithm and
// their order matters.
void SipHash13::compress(std::uint64_t block) {
    v3_ ^= block;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

void SipHash13::update_byte(std::uint8_t byte) {
    // The low three bits of length_ say how many bytes wait in tail_. With 10 bytes written, 2 are
    // waiting and the next one is shifted left by 16.
    const unsigned filled = static_cast<unsigned>(length_ & 7);
    tail_ |= static_cast<std::uint64_t>(byte) << (8 * filled);
    ++length_;
    if (filled == 7) {
        compress(tail_);
        tail_ = 0;
    }
}

void SipHash13::update(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    size_t i = 0;
    const size_t n = data.size();
    // Top up a partial block, then take whole blocks straight from the input.
    while (i < n && (length_ & 7) != 0) update_byte(bytes[i++]);
    // Here either the input is used up or tail_ is empty, so blocks can bypass it. With 3 bytes
    // pending and 20 new ones, 5 top up the tail, 8 go straight through and 7 stay pending.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t block = 0;
        // Built by shifts, so the value matches update_byte on machines of either byte order.
        for (int b = 0; b < 8; ++b) block |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
        compress(block);
        length_ += 8;
    }
    while (i < n) update_byte(bytes[i++]);
}

std::uint64_t SipHash13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256: after 11
    // bytes it holds 0x0b above three tail bytes.
    const std::uint64_t last = tail_ | (length_ << 56);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    SipHash13 hasher(k0, k1);
    hasher.update(data);
    return hasher.finish();
}

std::string base64_encode(std::string_view data) {
    std::string out;
    base64_encode_append(data, out);
    return out;
}

void base64_encode_append(std::string_view data, std::string& out) {
    const size_t start = out.size();
    // EVP_EncodeBlock takes an int length: encode in pieces of whole 3-byte groups.
    constexpr size_t kPiece = size_t{3} << 28;
    // Every started group of 3 bytes takes 4 characters, so 4 bytes need 8. The zero byte
    // EVP_EncodeBlock adds is overwritten by the next piece or falls on the string's own
    // terminator.
    out.resize(start + 4 * ((data.size() + 2) / 3));
    size_t written = start;
    while (!data.empty()) {
        const size_t n = std::min(data.size(), kPiece);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                       reinterpret_cast<const unsigned char*>(data.data()),
                                                       static_cast<int>(n)));
        data.remove_prefix(n);
    }
    out.resize(written);
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("invalid base64 length");
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                  c == '=';
        if (!ok) return fail("invalid base64 character");
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // Padding may stand only at the very end: "A=B=" has one trailing sign but its first is at
    // index 1, below 3, so it fails. Without any sign, find returns npos and the test passes.
    if (text.find('=') < text.size() - padding) return fail("invalid base64 padding");
    std::string out;
    out.resize(3 * (text.size() / 4));
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return fail("invalid base64");
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" yields 3, and taking off 2 leaves the
    // single real byte.
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

}  // namespace orvane
