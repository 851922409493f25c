/*
 * Finds the telemetry sidecar beside a recording, reduces its raw bytes to recognisable text
 * tokens and asks a Gemini text model for the latest values. Control runs through
 * extract_sidecar_context_for_input, which fills one context record step by step and returns early
 * with a status and a warning when a step fails. The token text made by the normalizer serves
 * three times: as the stored excerpt, as the end of the prompt and as the source from which a
 * missing drone name or transmitter type is filled in. Nothing is kept between calls but the two
 * compiled patterns.
 */
#include "processor/sidecar_telemetry.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "processor/prompts.hpp"
#include "processor/providers/gemini.hpp"
#include "util/file_io.hpp"
#include "util/json_reader.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A sidecar larger than this is not read.
constexpr std::uintmax_t kMaxSidecarBytes = 1ull << 30;

// Verbose and case-insensitive; "xx" makes white space insignificant inside
// bracket classes too, so a drone name holds no space.
constexpr std::string_view kOsdTokenPattern = R"((?xxi)
    [A-Z0-9][A-Z0-9 _-]{2,}\s+WS
  |
    ON\s+TIME\s*:\s*\d{2}:\d{2}
  |
    TOTAL\s+ARM\s*:\s*\d{2}:\d{2}
  |
    MIN\s+BATTERY\s*:\s*\d+\.\d+
  |
    BATTERY\s*:\s*\d+\.\d+
  |
    MIN\s+RSSI\s*:\s*\d+%
  |
    MAX\s+CURRENT\s*:\s*\d+
  |
    USED\s+MAH\s*:\s*\d+
)";

// Whole lines; the class here does admit a space.
constexpr std::string_view kDroneNameTokenPattern = R"((?i)^[A-Z0-9][A-Z0-9 _-]{2,}\s+WS$)";

// Comes after the base prompt in the request, so these rules apply whether that prompt is the
// caller's or the built-in one. The field names have to agree with sidecar_response_schema and
// OsdSidecarParsed, and "null" works as an answer because both accept it.
constexpr std::string_view kSidecarInstructions =
    "You are given normalized telemetry tokens extracted from a Walksnail .osd sidecar file.\n"
    "Extract the latest observed telemetry snapshot from the stream.\n"
    "Return JSON only, no markdown.\n"
    "Use null for fields that are missing or unclear.\n"
    "Rules:\n"
    "- vtx_type must be one of: analog, digital_dji, digital_walksnail, digitil_hdzero, action_camera, or null.\n"
    "- min_rssi is a numeric percentage value without the % symbol (0-100).\n"
    "- min_battery and battery are numeric voltage values.\n"
    "- max_current and used_mah are numeric values.\n"
    "- confidence is a number in [0, 1].\n"
    "Do not guess values not present in the stream.";

// Compiled on first use and then shared; the language guarantees that a local static is
// initialised once even when threads arrive together.
const Regex& osd_token_regex() {
    static const Regex regex = Regex::compile_or_abort(kOsdTokenPattern, "OSD token pattern");
    return regex;
}

const Regex& drone_name_token_regex() {
    static const Regex regex = Regex::compile_or_abort(kDroneNameTokenPattern, "drone-name token pattern");
    return regex;
}

//! The part after the last ".", unless that "." is the first character.
std::optional<std::string> extension_of(const std::string& name) {
    // A dot at position 0 marks a hidden file, so ".osd" has no extension. "clip." does have one,
    // the empty text, which is different from nullopt.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

//! The name up to its last "."; a name whose only "." is its first character is its own stem.
std::string stem_of(const std::string& name) {
    // Cuts at the last dot alone: "flight.02.osd" gives "flight.02" and so pairs with
    // "flight.02.mp4", not with "flight.mp4".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<std::string_view> token_lines(std::string_view token_text) { return split_lines(token_text); }

bool is_drone_name_token(std::string_view line) { return drone_name_token_regex().is_match(line); }

// Stops at `count` lines; a shorter text comes back whole, without padding.
std::string first_lines(std::string_view text, std::size_t count) {
    std::vector<std::string> lines;
    for (auto line : token_lines(text)) {
        if (lines.size() == count) break;
        lines.emplace_back(line);
    }
    return join(lines, "\n");
}

// Lists the members of OsdSidecarParsed under the same names. STRING and NUMBER must match what
// its reader expects for each, or a reply that obeys the schema would end as "parse_error".
std::shared_ptr<const ordered_json> sidecar_response_schema() {
    static constexpr std::pair<const char*, const char*> kFields[] = {
        {"drone_name", "STRING"},  {"on_time", "STRING"},  {"total_arm", "STRING"},   {"min_battery", "NUMBER"},
        {"battery", "NUMBER"},     {"min_rssi", "NUMBER"}, {"max_current", "NUMBER"}, {"used_mah", "NUMBER"},
        {"vtx_type", "STRING"},    {"confidence", "NUMBER"},
    };
    return std::make_shared<const ordered_json>(providers::gemini::build_nullable_fields_schema(kFields));
}

bool blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

}  // namespace

// The status moves from "discovered" to "parsed" or to the name of the step that failed. What was
// gathered before a failure stays in the record, so a "model_error" still carries the line count
// and the excerpt.
std::optional<SidecarContext> extract_sidecar_context_for_input(const fs::path& input_path,
                                                                const std::string& provider, const std::string& model,
                                                                std::uint64_t timeout_secs,
                                                                const std::optional<std::string>& osd_prompt,
                                                                const RateLimitRetryCallback& on_rate_limit,
                                                                const StopCheck& stop_check) {
    auto sidecar = find_matching_sidecar(input_path, "osd");
    if (!sidecar) return std::nullopt;
    OsdSidecarContext context;
    context.path = path_text(*sidecar);
    context.status = "discovered";
    // Moves the context out, so it may be called once and just as the return value; `context` must
    // not be read afterwards.
    auto done = [&context] { return SidecarContext{std::move(context)}; };

    // Tested after the search, so that the path of the sidecar is still reported for a provider
    // that cannot read it.
    if (provider != "gemini") {
        context.status = "unsupported_provider";
        context.warning = "Text-sidecar extraction currently supports provider=gemini only (got " + provider + ").";
        return done();
    }

    auto tokens = normalize_osd_tokens_from_file(*sidecar, kSidecarMaxTokens);
    if (!tokens) {
        context.status = "normalize_error";
        context.warning = tokens.error();
        return done();
    }
    // Counts the tokens kept after the cap, not those in the file: a sidecar with 300 tokens gives
    // 240 here.
    context.normalized_lines = token_lines(*tokens).size();
    context.normalized_excerpt = first_lines(*tokens, kSidecarExcerptLines);

    // A prompt made of white space counts as no prompt and gives way to the built-in one.
    std::string base = blank(osd_prompt) ? prompts::effective_prompt_value(prompts::kOsdPromptSlot, nullptr)
                                         : std::string(trim(*osd_prompt));
    providers::gemini::GeminiTextRequest request;
    request.model = model;
    request.prompt = base + "\n\n" + std::string(kSidecarInstructions) + "\n\nNormalized OSD token stream:\n" + *tokens;
    request.timeout_secs = timeout_secs;
    request.response_schema = sidecar_response_schema();
    request.on_rate_limit = on_rate_limit;
    request.stop_check = stop_check;
    auto reply = providers::gemini::analyze_text(request);
    // Set after the request has been made, so a record without a model means that none was asked.
    context.model = model;
    if (!reply) {
        context.status = "model_error";
        context.warning = reply.error();
        return done();
    }

    // The reply has to be a JSON document that the reader accepts; anything else ends as
    // "parse_error".
    auto parsed =
        json_read_document(*reply, [](JsonReader& reader) { return OsdSidecarParsed::deserialize(reader); });
    if (!parsed) {
        context.status = "parse_error";
        context.warning = "Failed parsing sidecar model JSON: " + parsed.error();
        return done();
    }
    // The model's own answer wins; the tokens fill in a value that is absent or blank. The full
    // token text is searched, not the 16-line excerpt.
    if (blank(parsed->drone_name)) parsed->drone_name = extract_drone_name_from_tokens(*tokens);
    if (blank(parsed->vtx_type)) parsed->vtx_type = infer_vtx_type_from_tokens(*tokens);
    context.status = "parsed";
    context.parsed = std::move(*parsed);
    return done();
}

// Collects and sorts the whole folder before testing a name, so the result does not depend on the
// order in which the file system lists it. A path without a folder part, such as "clip.mp4", finds
// nothing.
std::optional<fs::path> find_matching_sidecar(const fs::path& video_path, std::string_view extension) {
    const fs::path directory = video_path.parent_path();
    const std::string file_name = video_path.filename().string();
    if (directory.empty() || file_name.empty()) return std::nullopt;
    const std::string stem = stem_of(file_name);
    if (!is_valid_utf8(stem)) return std::nullopt;
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    const std::string wanted = to_ascii_lower(extension);

    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<std::string, fs::path>> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path path = directory / it->path().filename();
        entries.emplace_back(path_text(path), path);
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop; this
    // test tells that case from a complete listing.
    if (ec) return std::nullopt;
    // With both "clip.OSD" and "clip.osd" present the first is taken, since capitals sort before
    // small letters in byte order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [text, path] : entries) {
        const std::string name = path.filename().string();
        // macOS writes "._" companion files on foreign volumes; they carry the extension of the
        // real file but none of its content.
        if (name.starts_with("._")) continue;
        auto ext = extension_of(name);
        if (!ext || !is_valid_utf8(*ext) || !equals_ignore_ascii_case(*ext, wanted)) continue;
        if (stem_of(name) != stem) continue;
        std::error_code type_ec;
        // A folder or a dangling link with a fitting name is passed over and the search goes on.
        if (!fs::is_regular_file(path, type_ec)) continue;
        return path;
    }
    return std::nullopt;
}

Result<std::string> normalize_osd_tokens_from_file(const fs::path& path, std::size_t max_tokens) {
    auto bytes = read_regular_file(path, kMaxSidecarBytes);
    if (!bytes) return fail("Failed reading sidecar '" + path_text(path) + "': " + bytes.error());
    auto tokens = extract_osd_tokens_from_bytes(*bytes, max_tokens);
    // Treating "no tokens" as an error means a successful result is never an empty text, so no
    // request is made with an empty stream.
    if (tokens.empty()) return fail("No recognizable OSD tokens found in sidecar '" + path_text(path) + "'.");
    return join(tokens, "\n");
}

// Works in two passes: the bytes become plain text first, then the pattern picks the tokens out of
// that text.
std::vector<std::string> extract_osd_tokens_from_bytes(std::string_view bytes, std::size_t max_tokens) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Dropping zero bytes joins characters stored with zero padding: the bytes "W", 0, "S", 0
        // become "WS".
        if (byte == 0) continue;
        // Other bytes outside printable ASCII become line breaks. The pattern's \s also matches
        // those, so "ON TIME:", one such byte and "03:12" still match, and collapse_whitespace
        // turns the result into "ON TIME: 03:12".
        text.push_back(byte >= 0x20 && byte <= 0x7E ? c : '\n');
    }
    std::vector<std::string> tokens;
    for (std::string_view match : osd_token_regex().find_all(text)) {
        std::string token = collapse_whitespace(match);
        // Compares with the last kept token alone: A A B A becomes A B A, so a value that returns
        // later is still seen in its place.
        if (token.empty() || (!tokens.empty() && tokens.back() == token)) continue;
        tokens.push_back(std::move(token));
    }
    // Drops from the front, because the prompt asks for the latest snapshot: of 300 tokens with a
    // limit of 240 the first 60 go.
    if (tokens.size() > max_tokens) tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(max_tokens));
    return tokens;
}

std::optional<std::string> extract_drone_name_from_tokens(std::string_view token_text) {
    for (auto line : token_lines(token_text)) {
        auto trimmed = trim(line);
        if (is_drone_name_token(trimmed)) return std::string(trimmed);
    }
    return std::nullopt;
}

// Rests on the drone name alone, as no other token is looked at. The text is put in capitals first
// because the name pattern ignores case, so "Racer ws" counts as well.
std::optional<std::string> infer_vtx_type_from_tokens(std::string_view token_text) {
    for (auto line : token_lines(token_text)) {
        auto trimmed = trim(line);
        if (is_drone_name_token(trimmed) && to_ascii_upper(trimmed).find(" WS") != std::string::npos)
            return std::string("digital_walksnail");
    }
    return std::nullopt;
}

}  // namespace orvane::processor
