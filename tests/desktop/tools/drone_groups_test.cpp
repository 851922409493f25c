// The drone group job against a SQLite file and a fake Gemini service on loopback, and its
// start guard and drain on the main view.
#include "desktop/tools/drone_groups.hpp"
#include "desktop/tools/drone_name_draft.hpp"

#include "core/filter_canonicalization.hpp"
#include "desktop/home/home.hpp"
#include "processor/persistence/database.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace orvane::desktop {
namespace {

namespace canon = core::filter_canonicalization;
namespace gemini = processor::providers::gemini;
using testing::FakeGeminiServer;
using Names = std::vector<std::string>;

constexpr const char* kKey = "AIzaDroneGroupsKey-0123456789abcdef";

// A library file of its own for each test. The helpers open it by location, as the job under test
// does, so they see what was really written.
struct Library {
    TempDir dir = testing::make_test_dir("orvane-drone-groups-");
    // Initialised from dir, so it has to be declared after it.
    core::DatabaseLocation location{(dir.path() / "library.db").string(), std::nullopt};

    void execute(std::string_view sql) {
        auto session = processor::persistence::open_session(location.url, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        auto done = session->connection->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // Groups saved here are marked "manual", which lets sources() tell them from those the job
    // writes as "ai".
    void save(std::string name, Names aliases) {
        auto saved = canon::save_canonical_group({"drone_name", std::move(name), std::move(aliases), "manual"}, location);
        ASSERT_TRUE(saved) << saved.error();
    }
    [[nodiscard]] std::vector<canon::CanonicalFilterGroup> groups() const {
        auto listed = canon::list_canonical_groups(location, "drone_name");
        EXPECT_TRUE(listed) << listed.error();
        // A failed listing has already been recorded by the EXPECT; the empty list just lets the
        // caller go on without reading a missing value.
        return listed.value_or(std::vector<canon::CanonicalFilterGroup>{});
    }
    //! The source of each active alias, "raw=source", by raw value.
    [[nodiscard]] Names sources() {
        Names out;
        auto session = processor::persistence::open_session(location.url, std::nullopt);
        EXPECT_TRUE(session);
        // Aliases without a group are left out. The order is by plain character value, so "APEX-5"
        // comes before "apex five".
        auto rows = session->connection->query(
            "SELECT raw_value, source FROM filter_value_aliases WHERE group_id IS NOT NULL ORDER BY raw_value");
        EXPECT_TRUE(rows) << rows.error();
        while ((*rows)->step().value_or(false)) {
            out.push_back((*rows)->read_text(0).value_or("?") + "=" + (*rows)->read_text(1).value_or("?"));
        }
        return out;
    }
};

std::string model_reply(const nlohmann::json& groups) {
    // The lists are created as explicit arrays, so a reply without groups holds [] and not null.
    nlohmann::json reply = {{"groups", nlohmann::json::array()}, {"ignored", nlohmann::json::array()},
                            {"needs_review", nlohmann::json::array()}};
    for (const auto& g : groups) {
        // Each entry of `groups` is a pair of name and alias list; the confidence and reason are
        // the same for all, since no test here depends on them.
        reply["groups"].push_back({{"canonical_name", g[0]}, {"aliases", g[1]}, {"confidence", 0.9}, {"reason", "r"}});
    }
    return reply.dump();
}

class DroneGroupJob : public ::testing::Test {
protected:
    void SetUp() override {
        // The client settings and the key are shared by the whole process. Pointing them at the
        // loopback server here sends the job's requests there without the job knowing.
        gemini::set_gemini_client_settings({fake.base_url(), clock});
        gemini::set_runtime_api_key_override(std::string(kKey));
    }
    void TearDown() override {
        // Reset before the members are destroyed, so the client doesn't keep the address of a
        // server that is gone.
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
    }
    // The existing groups are read from the library at this moment, so a test has to save its
    // groups before calling suggest().
    SuggestGroups suggest(Names raw) { return SuggestGroups{std::move(raw), lib.groups(), "gemini-3.5-flash"}; }

    Library lib;
    FakeGeminiServer fake;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
};

TEST_F(DroneGroupJob, SaveAndRemoveListTheGroupsAfterwards) {
    // The job is called directly on the test's thread, with no view or worker involved, so its
    // result can be checked at once.
    auto saved = run_drone_group_job(SaveGroup{"Apex 5", {"apex five", "APEX-5"}}, lib.location);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->status_text, "Drone name group saved");
    ASSERT_EQ(saved->groups.size(), 1u);
    EXPECT_EQ(saved->groups[0].display_name, "Apex 5");
    EXPECT_FALSE(saved->suggestions);
    // The job touches no view; this flag is how it asks the caller to reload the data.
    EXPECT_TRUE(saved->refresh);
    EXPECT_EQ(lib.sources(), (Names{"APEX-5=manual", "apex five=manual"}));

    // Uses the id the save returned, so the test doesn't build one itself.
    auto removed = run_drone_group_job(RemoveGroup{saved->groups[0].group_id}, lib.location);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->status_text, "Drone name group removed");
    EXPECT_TRUE(removed->groups.empty());

    // An id that matches no group is a failure, not a silent success, and the error names the id.
    auto missing = run_drone_group_job(RemoveGroup{"drone_name:gone"}, lib.location);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Canonical filter group 'drone_name:gone' was not found.");
}

TEST_F(DroneGroupJob, SuggestionsMergeIntoExistingGroupsAndSkipOwnedAndEmptyOnes) {
    lib.save("DJI O3", {"dji o3"});
    lib.save("Apex", {"apex5"});
    // The outer json::array matters: a bare list of pairs that start with a string would be read
    // as an object. Spellings are compared without case, blanks and punctuation, so "DJI_O3 " adds
    // nothing to "dji o3" and "Nazgul-5" nothing to "nazgul 5", while "_" has nothing left to
    // compare. From the first entry just "djio3 air" is new.
    fake.queue_generate(FakeGeminiServer::json_text_reply(model_reply(nlohmann::json::array({
        {"dji-o3", {"DJI_O3 ", "djio3 air", "apex5"}},  // a spelling of DJI O3; apex5 is Apex's
        {"   ", {"blank"}},                             // nameless: skipped, not the end
        {"Lonely", {"APEX5"}},                          // nothing of its own left: not saved
        {"Nazgul", {"nazgul 5", "Nazgul-5", "_"}},
    }))));
    auto reply = run_drone_group_job(suggest({"dji o3", "DJI_O3 ", "djio3 air", "apex5", "nazgul 5", "Nazgul-5"}),
                                     lib.location);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status_text, "AI drone groups saved");
    ASSERT_TRUE(reply->suggestions);
    // Four entries came from the model though three groups end up stored: the nameless one and
    // Lonely are still reported here.
    EXPECT_EQ(reply->suggestions->groups.size(), 4u) << "the model's whole reply travels back";

    // The expected order ignores case; by plain character value "Nazgul" would come before
    // "dji-o3".
    ASSERT_EQ(reply->groups.size(), 3u);
    EXPECT_EQ(reply->groups[0].display_name, "Apex");
    EXPECT_EQ(reply->groups[0].raw_values, (Names{"apex5"}));
    EXPECT_EQ(reply->groups[1].display_name, "dji-o3") << "the name as the model wrote it";
    EXPECT_EQ(reply->groups[1].raw_values, (Names{"dji o3", "djio3 air"})) << "the existing alias kept";
    EXPECT_EQ(reply->groups[2].display_name, "Nazgul");
    EXPECT_EQ(reply->groups[2].raw_values, (Names{"nazgul 5"}));
    // "dji o3" was saved as manual and turns to ai because the merge rewrote its group. Apex
    // wasn't touched, so apex5 stays manual.
    EXPECT_EQ(lib.sources(), (Names{"apex5=manual", "dji o3=ai", "djio3 air=ai", "nazgul 5=ai"}));

    // What the model was asked.
    const auto sent = fake.recorded().back();
    EXPECT_EQ(sent.path, "/v1beta/models/gemini-3.5-flash:generateContent");
    const auto body = nlohmann::json::parse(sent.body);
    const std::string prompt = body["contents"][0]["parts"][0]["text"];
    // The 12 skips the marker itself, eleven characters and the line break, and leaves the JSON
    // that follows it.
    const auto input = nlohmann::json::parse(prompt.substr(prompt.find("Input JSON:\n") + 12));
    EXPECT_EQ(input["dimension"], "drone_name");
    EXPECT_EQ(input["values"][0]["raw"], "dji o3");
    EXPECT_EQ(input["values"][0]["count"], 1);
    // The default makes a missing "examples" key pass as well as an empty list.
    EXPECT_EQ(input["values"][0].value("examples", nlohmann::json::array()), nlohmann::json::array());
    // Index 1 because the groups are listed by name, Apex first. The name is still "DJI O3", as
    // the prompt was built before the merge renamed it.
    EXPECT_EQ(input["existing_groups"][1], (nlohmann::json{{"canonical_name", "DJI O3"}, {"aliases", {"dji o3"}}}));
}

TEST_F(DroneGroupJob, AReplyWithoutGroupsSavesNothingAndAFailureKeepsWhatWasSaved) {
    fake.queue_generate(FakeGeminiServer::json_text_reply(model_reply(nlohmann::json::array())));
    auto empty = run_drone_group_job(suggest({"a"}), lib.location);
    ASSERT_TRUE(empty) << empty.error();
    // The status is the same as after a real save: a model that proposes nothing is a success.
    EXPECT_EQ(empty->status_text, "AI drone groups saved");
    EXPECT_TRUE(empty->groups.empty());

    // The trigger refuses one name and lets others through, so the failure falls in the middle of
    // the job.
    lib.execute(
        "CREATE TRIGGER refuse_broken BEFORE INSERT ON filter_canonical_groups WHEN NEW.display_name = 'Broken' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the library'); END;");
    // Groups are saved one by one in the order of the reply and not in one transaction: First is
    // stored, Broken stops the job, Third isn't reached.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        model_reply(nlohmann::json::array({{"First", {"one"}}, {"Broken", {"two"}}, {"Third", {"three"}}}))));
    auto failed = run_drone_group_job(suggest({"one", "two", "three"}), lib.location);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("refused by the library"), std::string::npos) << failed.error();
    const auto kept = lib.groups();
    ASSERT_EQ(kept.size(), 1u) << "the earlier save stays, the later one never ran";
    EXPECT_EQ(kept[0].display_name, "First");

    // A service error fails the job before it has anything to save, and the message inside the
    // JSON body is passed on to the caller.
    fake.queue_generate({500, R"({"error":{"message":"model overloaded"}})", {}});
    auto refused = run_drone_group_job(suggest({"one"}), lib.location);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("model overloaded"), std::string::npos) << refused.error();
}

// Starting and draining on the main view ---------------------------------------------------

struct DroneGroupsHomeFixture {
    Library lib;
    ui::TestAppContext t;
    // The initialiser reads lib, which must therefore be declared above it.
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([this](ui::Context<DesktopHome>&) {
        DesktopHome h;
        h.database = lib.location;
        h.database_url = lib.location.url;
        h.settings_path = lib.dir.path() / "settings.json";
        return h;
    });

    template <class F>
    auto with(F&& fn) {
        // Passes on what fn returns, which drain_until_idle() uses to get the running flag out of
        // the update.
        return home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& h() { return home.read(t.app()); }
    //! Drains until no job runs (about ten seconds at most).
    void drain_until_idle() {
        for (int i = 0; i < 1000; ++i) {
            // The flag is read in the same update as the drain. If the drain starts a waiting save
            // it is true again, so the loop goes on until that second job has ended too.
            if (!with([](DesktopHome& h, auto& cx) {
                    drain_filter_name_results(h, cx);
                    return h.tools.drone_group_job_running;
                })) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the job did not end";
    }
};

TEST(DroneGroupDrain, ARefusedSaveWaitsForTheRunningJobWhileRemoveAndSuggestAreDropped) {
    DroneGroupsHomeFixture f;
    // Everything up to the pending save happens in one update. Even if the worker finishes early,
    // its reply isn't drained in between, so the later starts do meet a running job.
    f.with([](DesktopHome& h, auto& cx) {
        // Switched off here so that the check at the end can see the refresh switch it on again.
        h.settings.selected_runs = false;
        h.tools.drone_management_error = "old";
        start_drone_group_job(h, SaveGroup{"Apex", {"apex"}}, cx);
        EXPECT_TRUE(h.tools.drone_group_job_running);
        EXPECT_EQ(h.tools.drone_management_status, "Saving drone name group...");
        EXPECT_FALSE(h.tools.drone_management_error);

        // A start that is refused changes the status but leaves the error alone, unlike an
        // accepted one, which has just cleared "old".
        h.tools.drone_management_error = "kept";
        start_drone_group_job(h, RemoveGroup{"drone_name:apex"}, cx);
        start_drone_group_job(h, SuggestGroups{}, cx);
        EXPECT_EQ(h.tools.drone_management_status, "Filter name update already in progress");
        EXPECT_FALSE(h.tools.drone_group_save_pending) << "only a save is kept for later";
        EXPECT_EQ(h.tools.drone_management_error, "kept");

        // The draft the pending save submits once the running job answers.
        h.inputs.drone_name.state.text = " Bolt ";
        // The text field above and these names together form the draft. Its blanks are trimmed on
        // saving, so " Bolt " ends up as the group "Bolt".
        h.tools.drone_name_draft_names = {"bolt 1"};
        start_drone_group_job(h, SaveGroup{"Bolt", {"bolt 1"}}, cx);
        EXPECT_TRUE(h.tools.drone_group_save_pending);
    });
    f.drain_until_idle();
    const DesktopHome& h = f.h();
    EXPECT_FALSE(h.tools.drone_group_save_pending);
    EXPECT_EQ(h.tools.drone_management_status, "Drone name group saved");
    // The second reply lists the whole library, so Apex from the first job is there as well.
    ASSERT_EQ(h.tools.drone_name_groups.size(), 2u) << "Apex, then the resubmitted Bolt";
    EXPECT_EQ(h.tools.drone_name_groups[1].display_name, "Bolt");
    EXPECT_TRUE(h.settings.selected_runs) << "no series was selected before the refresh";
    // The refresh may still be running or already be over by now, so either sign is accepted.
    EXPECT_TRUE(h.refresh_in_progress || h.refresh_generation > 0) << "a data refresh was asked for";
    EXPECT_FALSE(h.tools.drone_group_results);
}

TEST(DroneGroupDrain, FailuresKeepTheListsAndALostWorkerIsReported) {
    DroneGroupsHomeFixture f;
    const std::vector<canon::CanonicalFilterGroup> before = {{"drone_name:apex", "drone_name", "Apex", {"apex"}}};
    struct Case {
        const char* name;
        bool reply_failure;  // a failure reply, else no reply at all
        bool close;
        const char* error;
    };
    const Case cases[] = {
        {"a failure reply and the close", true, true, "Canonical filter group 'x' was not found."},
        {"the close alone", false, true, "Filter name worker disconnected unexpectedly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = make_channel<DroneGroupReply>();
        // Reply, close and drain share one update, so the drain finds both in the same call.
        f.with([&](DesktopHome& h, auto& cx) {
            h.tools.drone_name_groups = before;
            h.tools.drone_group_job_running = true;
            h.tools.drone_group_results = std::move(channel.receiver);
            // The channel carries results, so a job's error travels as a normal message and isn't
            // confused with a closed channel.
            if (c.reply_failure) (void)channel.sender.send(fail(std::string(c.error)));
            channel.sender = {};
            // In the first row the queued failure must be read before the close is noticed;
            // otherwise its error would be replaced by the one about the lost worker.
            drain_filter_name_results(h, cx);
            EXPECT_FALSE(h.tools.drone_group_job_running);
            EXPECT_FALSE(h.tools.drone_group_results);
            EXPECT_EQ(h.tools.drone_management_status, "Drone filter name update failed");
            EXPECT_EQ(h.tools.drone_management_error, c.error);
            // A failure brings no new list, so the groups already shown must stay.
            EXPECT_EQ(h.tools.drone_name_groups, before);
        });
    }
}

// Renaming a drone onto another drone's name is refused before anything is sent or filed; a
// save the library refuses files nothing under its name either, and later edits still save.
TEST(DroneGroupDrain, AnotherDronesNameIsRefusedAndAFailedSaveFilesNothing) {
    DroneGroupsHomeFixture f;
    f.lib.save("Apex 5", {"apex five", "apex5 hd"});
    f.lib.save("Bee 2", {"bee two"});
    // Two triggers because renaming can reach the table as an insert or as an update; either way
    // the name Zed is refused.
    f.lib.execute(
        "CREATE TRIGGER refuse_zed_insert BEFORE INSERT ON filter_canonical_groups WHEN NEW.display_name = 'Zed' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the library'); END;"
        "CREATE TRIGGER refuse_zed_update BEFORE UPDATE ON filter_canonical_groups WHEN NEW.display_name = 'Zed' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the library'); END;");
    const auto groups = f.lib.groups();
    f.with([&](DesktopHome& h, auto& cx) {
        h.tools.drone_name_groups = groups;
        open_drone_name_row(h, "Apex 5", {"apex five", "apex5 hd"}, cx);
        // Taken despite the leading blank and the small b, as names are compared by their
        // normalised form. The error quotes the stored spelling "Bee 2".
        h.inputs.drone_name.state.text = " bee 2";
        save_drone_name_draft(h, cx);
        EXPECT_FALSE(h.tools.drone_group_job_running) << "nothing is sent";
        EXPECT_EQ(h.tools.drone_management_status, "Drone name not saved");
        EXPECT_EQ(h.tools.drone_management_error, "A drone named \"Bee 2\" already exists.");
        // A name taken out of the draft under the other name is not filed there either.
        remove_detected_name_from_draft(h, "apex5 hd", cx);
        // Pending selections are keyed by the normalised name, so " bee 2" would appear as "bee2".
        // An entry there would hand Apex 5's names to the other drone.
        EXPECT_FALSE(h.tools.pending_drone_name_selections.contains("bee2"));
        open_drone_name_row(h, "Bee 2", {"bee two"}, cx);
        EXPECT_EQ(h.tools.drone_name_draft_names, Names{"bee two"}) << "Bee 2 opens with its own names";
        // The drone's own name in another case is no conflict.
        open_drone_name_row(h, "Apex 5", {"apex five", "apex5 hd"}, cx);
        // Opening the row again has restored both names to the draft, including the one just
        // removed.
        h.inputs.drone_name.state.text = "APEX 5";
        // The draft's names are passed along so that the drone can be told from the others: "APEX
        // 5" matches the group that owns them.
        EXPECT_FALSE(drone_name_taken_by_other(h.tools, "APEX 5", h.tools.drone_name_draft_names));
        h.inputs.drone_name.state.text = "Zed";
        save_drone_name_draft(h, cx);
        EXPECT_TRUE(h.tools.drone_group_job_running);
        EXPECT_TRUE(h.tools.pending_drone_name_selections.contains("zed")) << "filed while it is saved";
    });
    // The refusal comes from the library on the worker, so it is known only after the reply has
    // been drained.
    f.drain_until_idle();
    {
        const DesktopHome& h = f.h();
        EXPECT_NE(h.tools.drone_management_error.value_or("").find("refused by the library"), std::string::npos)
            << h.tools.drone_management_error.value_or("");
        // If the entry stayed, the names would remain filed under a drone that was never saved.
        EXPECT_FALSE(h.tools.pending_drone_name_selections.contains("zed")) << "the failed save is forgotten";
    }
    f.with([&](DesktopHome& h, auto& cx) {
        // The draft still holds both names after the failure, so a new text is all the next save
        // needs.
        h.inputs.drone_name.state.text = "Apex 6";
        save_drone_name_draft(h, cx);
    });
    f.drain_until_idle();
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.tools.drone_management_status, "Drone name group saved") << h.tools.drone_management_error.value_or("");
    const auto saved = f.lib.groups();
    // Searches the list because Bee 2 is in it too. Both names must be under Apex 6, which shows
    // that neither the refused rename nor the failed save lost one.
    EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const auto& g) {
        return g.display_name == "Apex 6" && g.raw_values == Names{"apex five", "apex5 hd"};
    })) << "the later edit saved";
}

}  // namespace
}  // namespace orvane::desktop
