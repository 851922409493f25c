#include "processor/persistence/name_key.hpp"

#include <array>

#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

// The separators, each as a code point: the list both forms are built from.
// It stays short because every entry nests one more replace() in the SQL, and
// SQLite's parser refuses expressions nested much deeper than this inside the
// library's queries: ASCII white space, the no-break space and the
// ideographic space, which keyboards and goggles' file names produce.
constexpr std::array<char32_t, 10> kSeparators = {
    U'_', U'-', U' ', 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xA0, 0x3000,
};

bool is_separator(char32_t code_point) {
    for (char32_t separator : kSeparators) {
        if (separator == code_point) return true;
    }
    return false;
}

std::string sql_char(char32_t code_point) {
    if (code_point == U'_') return "'_'";
    if (code_point == U'-') return "'-'";
    return "char(" + std::to_string(static_cast<unsigned>(code_point)) + ")";
}

}  // namespace

std::optional<std::string> name_key(std::string_view value) {
    // The key is never longer than the value: a run of separators becomes at most one space.
    std::string out(value.size(), '\0');
    std::size_t length = 0;
    bool pending_separator = false;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = pos;
        const auto lead = static_cast<unsigned char>(value[pos]);
        bool separator = false;
        if (lead < 0x80) {
            ++pos;
            separator = lead == '_' || lead == '-' || lead == ' ' || (lead >= 0x09 && lead <= 0x0D);
        } else {
            separator = is_separator(decode_utf8(value, pos));
        }
        if (separator) {
            pending_separator = true;
            continue;
        }
        if (pending_separator && length != 0) out[length++] = ' ';
        pending_separator = false;
        // The original bytes, so that an invalid sequence passes as SQL sees it.
        for (std::size_t i = start; i < pos; ++i) {
            const char c = value[i];
            out[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (length == 0) return std::nullopt;
    out.resize(length);
    return out;
}

std::string name_key_sql(std::string_view column) {
    // Every separator becomes a space...
    std::string expression = "COALESCE(" + std::string(column) + ", '')";
    auto replace_with_space = [&](char32_t code_point) {
        if (code_point != U' ') expression = "replace(" + expression + ", " + sql_char(code_point) + ", ' ')";
    };
    for (char32_t separator : kSeparators) replace_with_space(separator);
    // ...then each run of spaces one space: every space becomes tab + line feed,
    // each line feed + tab between two of them goes, and the pair left becomes
    // one space. Tabs and line feeds are separators, so none is left before.
    expression = "replace(replace(replace(" + expression +
                 ", ' ', char(9) || char(10)), char(10) || char(9), ''), char(9) || char(10), ' ')";
    return "lower(trim(" + expression + "))";
}

}  // namespace orvane::processor::persistence
