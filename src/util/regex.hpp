// Regular expressions compiled once and shared by all threads (PCRE2, UTF-8 with
// Unicode classes; "$" matches only at the very end of the subject).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane {

class Regex {
public:
    //! Compiles `pattern`; the error text is the compiler's message with its offset.
    static Result<Regex> compile(std::string_view pattern);

    //! Compiles `pattern` or stops the program with "<what>: <compiler message>";
    //! meant for fixed patterns, where a failure is a defect of the build.
    static Regex compile_or_abort(std::string_view pattern, std::string_view what);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    //! True when the pattern matches somewhere in `subject`.
    [[nodiscard]] bool is_match(std::string_view subject) const;

    //! The groups of the first match (index 0 is the whole match; a group that
    //! took no part is empty), or nothing when the pattern does not match.
    [[nodiscard]] std::optional<std::vector<std::optional<std::string_view>>> captures(
        std::string_view subject) const;

    //! Every non-overlapping match, left to right; at each position the first
    //! alternative that matches wins. An empty match moves on by one character.
    [[nodiscard]] std::vector<std::string_view> find_all(std::string_view subject) const;

private:
    struct Code;
    explicit Regex(std::unique_ptr<Code> code);
    std::unique_ptr<Code> code_;
};

}  // namespace orvane
