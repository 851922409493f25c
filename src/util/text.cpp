/*
 * Reads, checks and rewrites UTF-8 text held as byte strings, and reads numbers from it.
 * decode_utf8 is the centre: validation, repair, trimming and white-space collapsing step through
 * non-ASCII text with it, so they agree on where a character ends and on what is ill-formed. The
 * Unicode case functions take a byte-wise path for pure ASCII and go through ICU otherwise.
 * Trimming and line splitting return views into the caller's bytes, which must outlive them. No
 * state is kept between calls.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvane {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// pos must be below text.size(), as the first byte is read unchecked. Each call moves pos on by at
// least one byte, which is what ends the callers' loops.
char32_t decode_utf8(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuations: none of them can lead, so each is consumed alone as one U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // Each continuation adds six bits: E2 82 AC starts with cp 0x2, then becomes 0x82 and 0x20AC.
    // A break leaves i at the number of bytes that were acceptable.
    size_t i = 1;
    for (; i < length; ++i) {
        if (pos + i >= text.size() || (byte(pos + i) & 0xC0) != 0x80) break;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
        // Reject overlong, surrogate and out-of-range forms as early as the second byte.
        if (i == 1) {
            // These breaks leave i at 1, so only the lead is consumed and the second byte is
            // decoded afresh: the surrogate form ED A0 80 yields three U+FFFD.
            if (lead == 0xE0 && byte(pos + 1) < 0xA0) break;
            if (lead == 0xED && byte(pos + 1) > 0x9F) break;
            if (lead == 0xF0 && byte(pos + 1) < 0x90) break;
            if (lead == 0xF4 && byte(pos + 1) > 0x8F) break;
        }
    }
    // For E2 82 41 the loop stops with i at 2: two bytes become one U+FFFD and the next call reads
    // the "A".
    if (i < length || cp < min) {
        pos += i;  // the maximal invalid prefix becomes one U+FFFD
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

// Expects a code point such as decode_utf8 returns; the value is not checked. The lead byte takes
// the top bits and each later byte six more: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        char32_t cp = decode_utf8(bytes, pos);
        // A real U+FFFD in the text decodes to the same value as an error, so the bytes read tell
        // them apart.
        if (cp == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, decode_utf8(bytes, pos));
    return out;
}

namespace {

// Must agree with is_unicode_whitespace below 0x80, since the trim functions use it there instead
// of decoding.
bool is_ascii_whitespace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if (!is_ascii_whitespace(c)) break;
            ++pos;
            continue;
        }
        size_t next = pos;
        // Decodes through a copy of the position, so that a character that is not white space
        // stays in the result. Ill-formed bytes decode to U+FFFD and end the trimming too.
        if (!is_unicode_whitespace(decode_utf8(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Walk back one code point at a time; a sequence only counts when it decodes to exactly
    // the bytes up to the current end, as a forward walk would read it.
    size_t end = text.size();
    while (end > 0) {
        const auto c = static_cast<unsigned char>(text[end - 1]);
        if (c < 0x80) {
            if (!is_ascii_whitespace(c)) break;
            --end;
            continue;
        }
        // Steps back over continuation bytes to a possible lead, at most four bytes from the end,
        // the longest UTF-8 form.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t next = start;
        const char32_t cp = decode_utf8(text.substr(0, end), next);
        // In E2 80 83 80 the em space ends one byte before the end, so next differs from end and
        // the stray 80 stops the trimming.
        if (next != end || !is_unicode_whitespace(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Bytes of multi-byte characters are 0x80 or above and fall outside the letter range, so UTF-8
// text stays intact; the C locale plays no part.
std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string to_unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Correct only because the root locale maps ASCII letters as ASCII does; under Turkish rules
    // "I" would become a dotless i.
    if (ascii) return to_ascii_lower(text);
    // fromUTF8 substitutes U+FFFD for ill-formed sequences.
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string to_unicode_upper(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // The same shortcut as in to_unicode_lower, again relying on the root locale.
    if (ascii) return to_ascii_upper(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toUpper(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    bool pending_space = false;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = decode_utf8(text, pos);
        if (is_unicode_whitespace(cp)) {
            // The space is only noted here and written when a further character follows, so none
            // ends the result; with out still empty none is noted, so none begins it.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        // Copies the source bytes rather than encoding cp again, so ill-formed bytes pass through
        // unchanged.
        out.append(text.substr(start, pos - start));
    }
    return out;
}

namespace {

bool text_is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the leading significant digit of a syntactically valid
// number; used only to tell overflow from underflow.
long long leading_decimal_exponent(std::string_view mantissa, long long exponent) {
    size_t point = mantissa.find('.');
    std::string_view integer = mantissa.substr(0, point);
    size_t first = integer.find_first_not_of('0');
    if (first != std::string_view::npos) return exponent + static_cast<long long>(integer.size() - first) - 1;
    if (point == std::string_view::npos) return std::numeric_limits<long long>::min();
    std::string_view fraction = mantissa.substr(point + 1);
    size_t nonzero = fraction.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return std::numeric_limits<long long>::min();
    return exponent - static_cast<long long>(nonzero) - 1;
}

}  // namespace

std::optional<double> parse_float_strict(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        // The sign is taken off because from_chars refuses a leading "+", and put back at the end,
        // so that "-0" gives negative zero.
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Validate the grammar here: from_chars alone would also take "inf" and "nan".
    size_t i = 0, digits = 0;
    while (i < body.size() && text_is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && text_is_digit(body[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together: "5." and ".5" pass, "." does not.
    if (digits == 0) return std::nullopt;
    std::string_view mantissa = body.substr(0, i);
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) exponent_negative = body[i++] == '-';
        size_t exponent_start = i;
        while (i < body.size() && text_is_digit(body[i])) {
            // Further digits are ignored once the value reaches a billion, so it stays below ten
            // billion and cannot overflow, while still far outside double's range.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        // An "e" must be followed by a digit: "1e" and "1e+" are refused.
        if (i == exponent_start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // from_chars reports both directions with the same error and leaves value alone.
        // "0.0001e400" has leading exponent 396 and becomes infinity; "1e-400" has -400 and
        // becomes 0.
        value = leading_decimal_exponent(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A break at the very end leaves start at the size, so no empty line follows it: "a\r\nb\n"
    // gives "a" and "b", while "a\n\n" gives "a" and "".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string redact_secret(std::string text, std::string_view secret, std::string_view mask) {
    // An empty secret would be found at every position, and the loop below would insert masks
    // without end.
    if (secret.empty()) return text;
    // The search goes on behind the inserted mask, so a mask that itself contains the secret is
    // not replaced again.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
        text.replace(at, secret.size(), mask);
    }
    return text;
}

// Does not try to parse: the caller must already have failed to read body as JSON. The first
// character after trimming picks the message.
std::string describe_non_json_reply(std::string_view body) {
    const std::string_view text = trim(body);
    if (text.empty()) return "the reply was empty, not JSON";
    // The opening of the reply, on one line, cut at a character boundary.
    constexpr std::size_t kShown = 40;
    std::string opening;
    std::size_t pos = 0;
    std::size_t shown = 0;
    // The limit counts code points, not bytes, and decoding whole characters means that none is
    // cut in half.
    while (pos < text.size() && shown < kShown) {
        const char32_t c = decode_utf8(text, pos);
        // Control characters become spaces, which collapse_whitespace then merges; ill-formed
        // bytes become U+FFFD, so the message is valid UTF-8.
        append_utf8(opening, c < 0x20 || c == 0x7f ? U' ' : c);
        ++shown;
    }
    const std::string quoted = "\"" + collapse_whitespace(opening) + (pos < text.size() ? "...\"" : "\"");
    if (text.front() == '<') return "the reply was a web page, not JSON (it begins " + quoted + ")";
    if (text.front() == '{' || text.front() == '[') return "the reply was cut short or is broken JSON (it begins " + quoted + ")";
    return "the reply was not JSON (it begins " + quoted + ")";
}

}  // namespace orvane
