/*
 * Compiles PCRE2 patterns and runs them over byte strings, giving back views into the caller's
 * subject. compile wraps the compiled pattern in a Code that the Regex owns; is_match, captures
 * and find_all each create their own match block, pass it to run_match and, where they need
 * positions, read the offset vector from it. Matching writes only to that block, so one Regex can
 * serve several threads at once. The returned views are valid only while the subject's bytes live.
 * A moved-from Regex holds no Code and must not be matched with.
 */
#include "util/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace orvane {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Sized from the pattern, so the offset vector has a pair for the whole match and for each group.
// A failed allocation leaves data null, which run_match reports as no match.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// Runs one match; the number of captured pairs, or 0 for no match (and for
// any matching error, such as an exhausted match limit).
int run_match(const pcre2_code* code, std::string_view subject, MatchData& match, PCRE2_SIZE start = 0) {
    if (match.data == nullptr) return 0;
    // start is an offset into the full subject, not a shortened subject, so that lookbehind and \b
    // still see the text before it.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, match.data,
                         nullptr);
    return rc > 0 ? rc : 0;
}

}  // namespace

Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
// Defaulted here, where Code is complete: unique_ptr cannot delete a type that is only declared.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets a subject hold ill-formed bytes: they match nothing, instead of
    // failing the whole call.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY,
                                     &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error_code, buffer, sizeof buffer);
        return fail(std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                    std::to_string(error_offset));
    }
    auto owned = std::make_unique<Code>();
    owned->code = code;
    return Regex(std::move(owned));
}

Regex Regex::compile_or_abort(std::string_view pattern, std::string_view what) {
    auto compiled = compile(pattern);
    if (!compiled) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), compiled.error().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

bool Regex::is_match(std::string_view subject) const {
    MatchData match(code_->code);
    return run_match(code_->code, subject, match) > 0;
}

std::optional<std::vector<std::optional<std::string_view>>> Regex::captures(std::string_view subject) const {
    MatchData match(code_->code);
    if (run_match(code_->code, subject, match) == 0) return std::nullopt;
    uint32_t group_count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &group_count);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    std::vector<std::optional<std::string_view>> groups;
    groups.reserve(group_count + 1);
    // Goes by the pattern's group count, not by run_match's result, which leaves out unused groups
    // at the end: "(a)|(b)" on "a" returns 2, yet three entries are due, the last one nullopt.
    for (uint32_t i = 0; i <= group_count; ++i) {
        PCRE2_SIZE start = ovector[2 * i];
        PCRE2_SIZE end = ovector[2 * i + 1];
        if (start == PCRE2_UNSET || end < start) {
            groups.emplace_back(std::nullopt);
        } else {
            groups.emplace_back(subject.substr(start, end - start));
        }
    }
    return groups;
}

std::vector<std::string_view> Regex::find_all(std::string_view subject) const {
    std::vector<std::string_view> found;
    MatchData match(code_->code);
    PCRE2_SIZE start = 0;
    // start may equal the size, so that an empty match at the very end counts: "a*" on "ba" gives
    // "", "a" and "".
    while (start <= subject.size() && run_match(code_->code, subject, match, start) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
        const PCRE2_SIZE begin = ovector[0];
        const PCRE2_SIZE end = ovector[1];
        if (end < begin) break;  // \K past the start; not used by our patterns
        found.push_back(subject.substr(begin, end - begin));
        if (end > begin) {
            start = end;
            continue;
        }
        // An empty match: step over one character (a UTF-8 lead byte and its continuations).
        start = end + 1;
        while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
    }
    return found;
}

}  // namespace orvane
