// Text helpers shared by every layer: Unicode white space, ASCII and Unicode
// case, UTF-8 repair, strict number reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

//! True for the code points of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t code_point);

//! Removes Unicode white space at both ends of UTF-8 text.
//! Whether `part` occurs in `text`.
bool contains(std::string_view text, std::string_view part);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

//! ASCII capitals turned into lower case; every other byte unchanged.
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

//! Full Unicode lower-case mapping (root locale, context-sensitive final
//! sigma); invalid UTF-8 sequences become U+FFFD first.
std::string to_unicode_lower(std::string_view text);
//! Full Unicode upper-case mapping (root locale); may lengthen the text, as
//! for "\u00df".
std::string to_unicode_upper(std::string_view text);

//! Runs of Unicode white space reduced to one space, none at either end.
std::string collapse_whitespace(std::string_view text);

//! The whole of `text` read as a decimal floating-point number: optional sign,
//! digits with an optional fraction, optional exponent. No white space, no
//! hexadecimal, no "inf" or "nan". Magnitudes beyond double give +-infinity or
//! +-0 as correct rounding would.
std::optional<double> parse_float_strict(std::string_view text);

//! True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

//! `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

//! Decodes the code point at `pos` (advancing it); U+FFFD for an invalid sequence.
char32_t decode_utf8(std::string_view text, size_t& pos);

//! Appends the UTF-8 form of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

//! Lines split at "\n"; a "\r" before the "\n" belongs to the break; a last
//! line without a break counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

//! `text` with every occurrence of `secret` (an API key, an auth token) replaced
//! by `mask`, so that no error text carries it, even one a server echoed back.
//! An empty secret leaves the text as it is.
std::string redact_secret(std::string text, std::string_view secret, std::string_view mask = "[redacted]");

//! Why a reply that had to be JSON could not be read, in the application's words: empty, a
//! web page, or other text, with the first characters it holds.
std::string describe_non_json_reply(std::string_view body);

//! `parts` joined by `separator`.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace orvane
