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
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::string Sha256::finish_hex() {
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
        if (got > 0) hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
    if (in.bad()) return fail("cannot read " + path.string());
    return hasher.finish_hex();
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
    if (text.find('=') < text.size() - padding) return fail("invalid base64 padding");
    std::string out;
    out.resize(3 * (text.size() / 4));
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return fail("invalid base64");
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

}  // namespace orvane
