// SHA-256 digests, SipHash-1-3 keys and base64 (standard alphabet, padded).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvane {

//! Lowercase hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

//! Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);
    //! The digest as lowercase hex; the object cannot be updated afterwards.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

//! Incremental SipHash-1-3 (one compression round per 8-byte block, three finalisation
//! rounds) with a 128-bit key given as two 64-bit halves. Fixed size; allocates nothing.
class SipHash13 {
public:
    explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    void update(std::string_view data);
    void update_byte(std::uint8_t byte);
    //! The hash of everything written so far; the hasher stays usable.
    [[nodiscard]] std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // pending bytes, little-endian, not yet compressed
    std::uint64_t length_ = 0;   // bytes written in all
};

//! SipHash-1-3 of `data` with the key (k0, k1).
[[nodiscard]] std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

//! Lowercase hexadecimal SHA-256 of a file's bytes, read in pieces.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

std::string base64_encode(std::string_view data);
//! Appends the base64 of `data` to `out`, without an intermediate copy.
void base64_encode_append(std::string_view data, std::string& out);
//! Decodes padded standard base64; white space is not accepted.
Result<std::string> base64_decode(std::string_view text);

}  // namespace orvane
