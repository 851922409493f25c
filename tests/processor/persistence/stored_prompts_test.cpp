/*
 * Tests the stored prompt overrides through the public load, save and clear functions, each of
 * which takes a database location instead of an open connection. Rows are planted with plain SQL,
 * then read back either as the raw override list, as a map of usable overrides, or as the
 * effective map that lays overrides on top of the built-in defaults. Blank text is the recurring
 * edge case: it counts as no override even when a row for it exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library_fixture.hpp"
#include "processor/persistence/prompts.hpp"

namespace orvane::processor::persistence::prompts {
namespace {

using persistence::testing::LibraryFixture;

class StoredPromptsTest : public LibraryFixture {
protected:
    // Writes the row directly, past the trimming of the save function, so that blank and padded
    // texts can be stored. The values are pasted into the SQL and must not contain a single quote.
    void put(const std::string& slot, const std::string& text, const std::string& updated_at = "1") {
        exec("INSERT OR REPLACE INTO prompt_overrides VALUES ('" + slot + "', '" + text + "', 'test', '" +
             updated_at + "')");
    }
    PromptMap override_map() {
        auto map = load_prompt_override_map(location(), {});
        EXPECT_TRUE(map) << map.error();
        return map ? *map : PromptMap{};
    }
};

TEST_F(StoredPromptsTest, SavingTrimsAndABlankSaveDeletesTheCustomContext) {
    ASSERT_TRUE(save_user_prompt_context(location(), {}, "  Fly low.\n ", "  "));
    EXPECT_EQ(one("SELECT prompt_text, source FROM prompt_overrides WHERE slot_key = 'user_rules'"),
              "Fly low.|manual");
    EXPECT_EQ(*load_user_prompt_context(location(), {}), "Fly low.");
    EXPECT_EQ(load_effective_prompt_map_best_effort(location(), {}).at("user_rules"), "Fly low.");

    // Saving blank text removes the row instead of storing it, which lets the built-in user_rules
    // show through again.
    ASSERT_TRUE(save_user_prompt_context(location(), {}, " \t ", "manual"));
    EXPECT_TRUE(rows("SELECT * FROM prompt_overrides").empty());
    EXPECT_EQ(*load_user_prompt_context(location(), {}), "");
    EXPECT_EQ(load_effective_prompt_map_best_effort(location(), {}).at("user_rules"),
              processor::prompts::default_prompt_map().at("user_rules"));

    // A blank row that got in some other way is still listed, yet it reads as no context.
    put("user_rules", "   ");
    EXPECT_EQ(load_prompt_overrides(location(), {})->size(), 1u);
    EXPECT_EQ(*load_user_prompt_context(location(), {}), "");
}

TEST_F(StoredPromptsTest, AWriteOfAnotherConnectionIsWaitedForOnANewLibrary) {
    const std::string fresh = (dir_.path() / "fresh.db").string();
    auto holder = open_session(fresh, std::nullopt);
    ASSERT_TRUE(holder) << holder.error();
    // BEGIN IMMEDIATE takes the write lock at once, so the load below meets a locked, still empty
    // library and has to wait about 300 ms for the COMMIT.
    ASSERT_TRUE(holder->connection->execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(holder->connection->execute("CREATE TABLE other_tables (v)"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)holder->connection->execute("COMMIT");
    });
    const auto loaded = load_user_prompt_context(fresh, {});
    // Joined before the first ASSERT, because returning with a joinable std::thread would end the
    // process.
    release.join();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, "");
    EXPECT_TRUE(save_user_prompt_context(fresh, {}, "Fly low.", "manual"));
}

TEST_F(StoredPromptsTest, OsdPromptFallsBackToTheFirstStoredOsdKey) {
    put("osd_metadata_prompt_generic", " generic ");
    put("osd_sidecar_text_prompt", "sidecar");
    EXPECT_EQ(override_map().at("osd_prompt"), "generic");
    // A blank specific prompt is passed over, so the generic one stays the fallback ahead of the
    // sidecar text.
    put("osd_metadata_prompt_specific", "  ");
    EXPECT_EQ(override_map().at("osd_prompt"), "generic");
    EXPECT_EQ(override_map().count("osd_metadata_prompt_generic"), 1u);
    put("osd_prompt", " ");
    EXPECT_EQ(override_map().at("osd_prompt"), "generic");
    put("osd_prompt", "own");
    EXPECT_EQ(override_map().at("osd_prompt"), "own");

    const PromptMap effective = load_effective_prompt_map_best_effort(location(), {});
    EXPECT_EQ(effective.at("osd_prompt"), "own");
    EXPECT_EQ(effective.at("osd_metadata_prompt_generic"), "generic");
    EXPECT_EQ(effective.at("gemini_video_event_prompt"),
              processor::prompts::default_prompt_map().at("gemini_video_event_prompt"));
}

TEST_F(StoredPromptsTest, OverridesListNewestFirstAndCleanupKeepsUserSlots) {
    put("user_rules", "mine", "100");
    put("local_pi_event_flow_prompt", "pi", "200");
    put("osd_prompt", "osd", "200");
    put("gemini_video_event_prompt", "g", "050");
    put("osd_sidecar_text_prompt", "s", "050");
    auto listed = load_prompt_overrides(location(), {});
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> keys;
    for (const auto& row : *listed) keys.push_back(row.slot_key);
    // Newest first by updated_at; equal times are sorted by slot key, which puts
    // local_pi_event_flow_prompt before osd_prompt at "200".
    EXPECT_EQ(keys, (std::vector<std::string>{"local_pi_event_flow_prompt", "osd_prompt", "user_rules",
                                              "gemini_video_event_prompt", "osd_sidecar_text_prompt"}));
    EXPECT_EQ((*listed)[2], (PromptOverrideRow{"user_rules", "mine", "test", "100"}));

    ASSERT_TRUE(clear_built_in_prompt_overrides(location(), {}));
    // The second call finds nothing to delete and must still succeed.
    ASSERT_TRUE(clear_built_in_prompt_overrides(location(), {}));
    EXPECT_EQ(rows("SELECT slot_key FROM prompt_overrides ORDER BY slot_key"),
              (std::vector<std::string>{"local_pi_event_flow_prompt", "user_rules"}));
}

TEST_F(StoredPromptsTest, UnreachableDatabaseGivesTheBuiltInMap) {
    const auto defaults = processor::prompts::default_prompt_map();
    EXPECT_EQ(load_effective_prompt_map_best_effort(std::nullopt, {}), defaults);
    const std::string unreachable = (dir_.path() / "no" / "such" / "x.db").string();
    EXPECT_EQ(load_effective_prompt_map_best_effort(unreachable, {}), defaults);
    // rfind with position 0 tests for a prefix. The plain load reports the failure that the
    // best-effort map hides behind the defaults.
    EXPECT_EQ(load_user_prompt_context(unreachable, {}).error().rfind("Failed opening Turso database: ", 0), 0u);

    put("user_rules", "stored");
    const auto& store = database_prompt_store();
    EXPECT_EQ(store.load_effective_prompt_map_best_effort(location(), std::nullopt).at("user_rules"), "stored");
    EXPECT_EQ(store.load_effective_prompt_map_best_effort(std::nullopt, std::nullopt), defaults);
}

}  // namespace
}  // namespace orvane::processor::persistence::prompts
