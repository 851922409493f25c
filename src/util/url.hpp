// URL handling on libcurl's URL parser: appending query pairs and reading a URL's scheme
// and origin. Error texts are the parser's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace orvane {

//! `url` with each pair appended to its query as "name=value" after any query it already
//! has, joined by "&", the value form-encoded (a space becomes "+").
Result<std::string> url_with_query_pairs(std::string_view url,
                                         const std::vector<std::pair<std::string, std::string>>& pairs);

//! The scheme of `url`, in lower case.
Result<std::string> url_scheme(std::string_view url);

//! The origin of `url` as the URL standard serialises it: scheme, "://", host, and ":" with
//! the port only when it is not the scheme's default; no trailing slash.
Result<std::string> url_origin(std::string_view url);

}  // namespace orvane
