// What every fuzz target shares: the input as text, and a check that aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace orvane::fuzz {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

//! Aborts (a finding) when `holds` is false.
inline void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace orvane::fuzz
