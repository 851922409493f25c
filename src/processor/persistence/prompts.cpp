/*
 * Reads and writes the prompt_overrides table and merges its texts over the built-in defaults.
 * Operations that reach the database open their session through one helper, which ensures the
 * tables first, so callers need no set-up order. The reads build on each other: raw rows become a
 * map of non-blank texts, and both the user context and the effective map are taken from that map.
 * Errors travel up as results until the best-effort load, which drops them and keeps the defaults.
 */
#include "processor/persistence/prompts.hpp"

#include <array>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::prompts {
namespace {

constexpr std::string_view kUserRules = "user_rules";
constexpr std::string_view kOsdPrompt = "osd_prompt";
// The order is the priority: the first key with a stored text supplies osd_prompt.
// clear_built_in_prompt_overrides binds these entries by index, so a change in their number needs
// its SQL changed too.
constexpr std::array<std::string_view, 4> kOsdFallbackKeys = {
    "osd_metadata_prompt_specific",
    "osd_metadata_prompt_generic",
    "osd_metadata_context_guidance",
    "osd_sidecar_text_prompt",
};

Result<DatabaseSession> open_prompt_session(std::string_view location, const std::optional<std::string>& token) {
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    auto session = open_session(location, token_view);
    if (!session) return fail(session.error());
    // A write of another connection (a start-up refresh making its tables) is waited for.
    apply_local_pragmas_or_warn(*session->connection, location, "prompt overrides");
    if (auto ensured = ensure_schema_once(*session->connection, "prompt and correction tables",
                                          ensure_prompt_and_correction_tables);
        !ensured) {
        return fail(ensured.error());
    }
    return session;
}

class DatabasePromptStore final : public processor::prompts::PromptStore {
public:
    [[nodiscard]] PromptMap load_effective_prompt_map_best_effort(
        const std::optional<std::string>& database_url, const std::optional<std::string>& auth_token) const override {
        // The prompts:: qualifier picks the free function; the bare name would find this member
        // and recurse without end.
        return prompts::load_effective_prompt_map_best_effort(database_url, auth_token);
    }
};

}  // namespace

Result<std::vector<PromptOverrideRow>> load_prompt_overrides(std::string_view location,
                                                             const std::optional<std::string>& token) {
    auto session = open_prompt_session(location, token);
    if (!session) return fail(session.error());
    auto statement = session->connection->query(
        "SELECT slot_key, prompt_text, source, updated_at FROM prompt_overrides ORDER BY updated_at DESC, slot_key");
    if (!statement) return fail("Failed querying prompt_overrides: " + statement.error());
    std::vector<PromptOverrideRow> rows;
    while (true) {
        auto step = (*statement)->step();
        // A failure midway drops the rows read so far, so a caller gets the complete list or an
        // error.
        if (!step) return fail("Failed iterating prompt_overrides rows: " + step.error());
        if (!*step) break;
        const Statement& row = **statement;
        auto slot = row.read_text(0);
        if (!slot) return fail("Failed reading slot_key: " + slot.error());
        auto text = row.read_text(1);
        if (!text) return fail("Failed reading prompt_text: " + text.error());
        auto source = row.read_text(2);
        if (!source) return fail("Failed reading source: " + source.error());
        auto updated = row.read_text(3);
        if (!updated) return fail("Failed reading updated_at: " + updated.error());
        rows.push_back({std::move(*slot), std::move(*text), std::move(*source), std::move(*updated)});
    }
    return rows;
}

Result<PromptMap> load_prompt_override_map(std::string_view location, const std::optional<std::string>& token) {
    auto rows = load_prompt_overrides(location, token);
    if (!rows) return fail(rows.error());
    PromptMap map;
    for (const auto& row : *rows) {
        const std::string_view text = trim(row.prompt_text);
        // A blank row counts as no override: the default stays in force, and a blank osd_prompt
        // still lets the fallback below apply.
        if (text.empty()) continue;
        map[row.slot_key] = std::string(text);
    }
    if (!map.contains(std::string(kOsdPrompt))) {
        // The array's order decides, not updated_at: with the generic and the context guidance
        // keys both stored, the generic text is copied. The fallback key keeps its own entry as
        // well.
        for (std::string_view key : kOsdFallbackKeys) {
            if (auto it = map.find(std::string(key)); it != map.end()) {
                map[std::string(kOsdPrompt)] = it->second;
                break;
            }
        }
    }
    return map;
}

Result<std::string> load_user_prompt_context(std::string_view location, const std::optional<std::string>& token) {
    auto map = load_prompt_override_map(location, token);
    if (!map) return fail(map.error());
    auto it = map->find(std::string(kUserRules));
    // A missing row and a blank one look the same here, since the map has already dropped blanks.
    return it == map->end() ? std::string() : it->second;
}

Status save_user_prompt_context(std::string_view location, const std::optional<std::string>& token,
                                std::string_view text_in, std::string_view source_in) {
    const std::string text(trim(text_in));
    std::string source(trim(source_in));
    if (source.empty()) source = "manual";
    auto session = open_prompt_session(location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = connection.transaction();
    if (!transaction) return fail("Failed opening user prompt save transaction: " + transaction.error());
    if (!text.empty()) {
        // The upsert keeps one row per slot: saving twice overwrites text, source and time. ON
        // CONFLICT needs a unique constraint on slot_key, without which SQLite rejects the
        // statement.
        if (auto saved = connection.execute(
                "INSERT INTO prompt_overrides (slot_key, prompt_text, source, updated_at) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(slot_key) DO UPDATE SET prompt_text = excluded.prompt_text, source = excluded.source, "
                "updated_at = excluded.updated_at",
                {kUserRules, text, source, iso8601_utc_now()});
            !saved) {
            return fail("Failed saving user prompt context: " + saved.error());
        }
    } else if (auto cleared = connection.execute("DELETE FROM prompt_overrides WHERE slot_key = ?1", {kUserRules});
               !cleared) {
        return fail("Failed clearing saved user prompt context: " + cleared.error());
    }
    // The upsert and the delete both wait for this commit; the error returns above leave without
    // it.
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing user prompt save transaction: " + committed.error());
    }
    return {};
}

Status clear_built_in_prompt_overrides(std::string_view location, const std::optional<std::string>& token) {
    auto session = open_prompt_session(location, token);
    if (!session) return fail(session.error());
    // The user_rules key is not in the list, so the user's own context survives. Keys without a
    // row are simply not matched and cause no error.
    if (auto cleared = session->connection->execute(
            "DELETE FROM prompt_overrides WHERE slot_key IN (?1, ?2, ?3, ?4, ?5, ?6)",
            {"gemini_video_event_prompt", kOsdPrompt, kOsdFallbackKeys[0], kOsdFallbackKeys[1], kOsdFallbackKeys[2],
             kOsdFallbackKeys[3]});
        !cleared) {
        return fail("Failed clearing built-in prompt overrides: " + cleared.error());
    }
    return {};
}

PromptMap load_effective_prompt_map_best_effort(const std::optional<std::string>& location,
                                                const std::optional<std::string>& token) {
    PromptMap map = processor::prompts::default_prompt_map();
    if (!location) return map;
    // A failed read skips the merge and leaves the defaults untouched. An override replaces the
    // default of its key, and a key without a default is added.
    if (auto overrides = load_prompt_override_map(*location, token)) {
        for (auto& [key, text] : *overrides) map[key] = std::move(text);
    }
    return map;
}

const processor::prompts::PromptStore& database_prompt_store() {
    // Built on the first call, and once even with concurrent callers; the class has no fields, so
    // one shared object is enough.
    static const DatabasePromptStore store;
    return store;
}

}  // namespace orvane::processor::persistence::prompts
