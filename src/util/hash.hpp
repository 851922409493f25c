// SHA-256 digests and base64 (standard alphabet, padded).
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

//! Lowercase hexadecimal SHA-256 of a file's bytes, read in pieces.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

std::string base64_encode(std::string_view data);
//! Appends the base64 of `data` to `out`, without an intermediate copy.
void base64_encode_append(std::string_view data, std::string& out);
//! Decodes padded standard base64; white space is not accepted.
Result<std::string> base64_decode(std::string_view text);

}  // namespace orvane
