// Result types shared by every layer: a value or an error text.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace orvane {

template <class T>
using Result = tl::expected<T, std::string>;

//! Success or an error text.
using Status = Result<void>;

//! The error side of a Result, for `return fail("...")`.
inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

}  // namespace orvane
