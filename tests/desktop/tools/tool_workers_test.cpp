// The custom context and drone-name group workers on a SQLite file: one reply each, carrying
// what is stored or the database's error.
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/prompts.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace prompts = processor::persistence::prompts;

// Bounds each wait for a reply, so a worker that gives no answer fails the test after ten seconds
// instead of hanging the run.
constexpr std::chrono::milliseconds kWait{10'000};

// A library file of its own in a temporary directory, with "old rules" already stored as the
// custom context. That seed lets a test tell a row left alone ("old rules") from one written or
// removed. `dir` has to stay declared before `database`, whose initializer reads its path.
struct ContextFixture {
    TempDir dir = testing::make_test_dir("orvane-user-context-");
    std::string database = (dir.path() / "library.db").string();

    // EXPECT rather than ASSERT, because a constructor cannot use the `return` that gtest's ASSERT
    // macros expand to.
    ContextFixture() { EXPECT_TRUE(prompts::save_user_prompt_context(database, std::nullopt, "old rules", "manual")); }

    // Runs raw SQL, here triggers, over a session of its own. The method returns void because the
    // ASSERT macros need that.
    void execute(std::string_view sql) {
        auto session = processor::persistence::open_session(database, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(session->connection->execute_batch(sql));
    }
    //! Runs the worker on its own thread and returns its one reply; the channel then closes.
    UserContextSaveReply save(std::string text) {
        // This method returns a value, so its checks are EXPECTs and a missing reply has to be
        // handled at the end.
        auto channel = make_channel<UserContextSaveReply>();
        UserContextSaveRequest request;
        request.text = std::move(text);
        request.database = database;
        // The sender moves into the request and the request into the worker, so no sender stays
        // behind in the test. Only then can the channel close when the worker is done, which the
        // last check relies on.
        request.sender = std::move(channel.sender);
        // The lambda is mutable because the worker takes the request by moving it out of the
        // capture.
        EXPECT_TRUE(spawn_worker([request = std::move(request)]() mutable { user_context_thread(std::move(request)); }));
        auto reply = channel.receiver.recv_timeout(kWait);
        EXPECT_TRUE(reply) << "one reply";
        // An empty second receive alone could also mean that the wait ran out; `disconnected()`
        // below shows that the sender is really gone.
        EXPECT_FALSE(channel.receiver.recv_timeout(kWait)) << "and no second";
        EXPECT_TRUE(channel.receiver.disconnected());
        // Without a reply the caller gets a default one, so the failure is reported by the EXPECT
        // above and nothing empty is dereferenced.
        return reply ? std::move(*reply) : UserContextSaveReply{};
    }
};

TEST(UserContextThread, RepliesWithWhatIsStoredAfterTheSave) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    // `typed` goes into the request; `stored` is what both the reply and the database must hold
    // afterwards.
    const Case cases[] = {
        {"", ""},                                  // the slot goes
        {" \n\t ", ""},                            // blank counts as empty
        {"  I own HDZero only  \n", "I own HDZero only"},  // stored trimmed, shown as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new fixture for each case, so every save starts from "old rules" and not from the text
        // of the case before.
        ContextFixture f;
        const UserContextSaveReply reply = f.save(c.typed);
        // The failure message travels in the reply even when the save succeeds; the outcome
        // variant alone says which of the two happened.
        EXPECT_EQ(reply.failed_message, "User Custom Context save failed");
        EXPECT_FALSE(reply.reload_corrections);
        const auto* saved = std::get_if<UserContextSaveReply::Saved>(&reply.outcome);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->message, "User Custom Context saved");
        EXPECT_EQ(saved->text, c.stored);
        // Read from the file again, so a reply that merely echoes the trimmed input is not enough.
        // A failed read turns into "?", which matches no expected text, while an emptied slot must
        // load as "".
        EXPECT_EQ(prompts::load_user_prompt_context(f.database, std::nullopt).value_or("?"), c.stored);
    }
}

TEST(UserContextThread, ADatabaseThatRefusesTheWriteRepliesFailedWithItsError) {
    // A new text and an empty one, since storing and clearing may reach the table through
    // different statements.
    for (const char* typed : {"new rules", ""}) {
        SCOPED_TRACE(typed);
        ContextFixture f;
        // One trigger for each kind of write, so the refusal does not depend on which statement
        // the save uses. RAISE(ABORT) undoes the statement and hands its message to the caller as
        // the error.
        f.execute(
            "CREATE TRIGGER refuse_insert BEFORE INSERT ON prompt_overrides BEGIN SELECT RAISE(ABORT, 'read-only "
            "library'); END;"
            "CREATE TRIGGER refuse_update BEFORE UPDATE ON prompt_overrides BEGIN SELECT RAISE(ABORT, 'read-only "
            "library'); END;"
            "CREATE TRIGGER refuse_delete BEFORE DELETE ON prompt_overrides BEGIN SELECT RAISE(ABORT, 'read-only "
            "library'); END;");
        const UserContextSaveReply reply = f.save(typed);
        const auto* failed = std::get_if<UserContextSaveReply::Failed>(&reply.outcome);
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->error.find("read-only library"), std::string::npos) << failed->error;
        EXPECT_EQ(reply.failed_message, "User Custom Context save failed");
        // The refused write leaves the seeded text in place, for the clearing case as well.
        EXPECT_EQ(prompts::load_user_prompt_context(f.database, std::nullopt).value_or("?"), "old rules");
    }
}

TEST(UserContextThread, AFailedReadBackIsAFailureThoughTheTextIsStored) {
    // The seeded row matters here: the trigger below fires on UPDATE only, so the save has to find
    // an existing row to change.
    ContextFixture f;
    // The save also writes a row that cannot be read back as text.
    f.execute(
        "CREATE TRIGGER unreadable AFTER UPDATE ON prompt_overrides WHEN NEW.slot_key = 'user_rules' BEGIN "
        "INSERT OR REPLACE INTO prompt_overrides VALUES ('broken', X'00', 'manual', 'x'); END;");
    const UserContextSaveReply reply = f.save("new rules");
    const auto* failed = std::get_if<UserContextSaveReply::Failed>(&reply.outcome);
    ASSERT_TRUE(failed);
    // The error names the column that could not be read, which shows that the read-back failed and
    // not the write.
    EXPECT_NE(failed->error.find("prompt_text"), std::string::npos) << failed->error;
    auto session = processor::persistence::open_session(f.database, std::nullopt);
    ASSERT_TRUE(session);
    // Asks for the one row directly, so the blob in the 'broken' row plays no part in this check.
    auto statement = session->connection->query("SELECT prompt_text FROM prompt_overrides WHERE slot_key = 'user_rules'");
    ASSERT_TRUE(statement);
    ASSERT_TRUE((*statement)->step().value_or(false));
    EXPECT_EQ((*statement)->read_text(0).value_or("?"), "new rules");
}

// Looks only at how the worker uses the channel: one reply, then closed. Whether removing
// "group-1" succeeds is not checked.
TEST(DroneGroupThread, SendsOneReplyAndClosesTheChannel) {
    TempDir dir = testing::make_test_dir("orvane-drone-group-thread-");
    auto channel = make_channel<DroneGroupReply>();
    // The only sender moves through the lambda into the worker, as in `ContextFixture::save`.
    ASSERT_TRUE(spawn_worker([sender = std::move(channel.sender), db = (dir.path() / "library.db").string()]() mutable {
        drone_group_thread(std::move(sender), core::DatabaseLocation{db, std::nullopt}, RemoveGroup{"group-1"});
    }));
    EXPECT_TRUE(channel.receiver.recv_timeout(kWait));
    EXPECT_FALSE(channel.receiver.recv_timeout(kWait));
    EXPECT_TRUE(channel.receiver.disconnected());
}

// What the window reads while it opens lands in the editor and the group list, unless the
// pilot saved a context before it came back; a failed read says why and leaves the editor.
TEST(StartupLoads, FillTheEditorAndGroupsUnlessASaveCameFirst) {
    using Groups = std::vector<core::filter_canonicalization::CanonicalFilterGroup>;
    const Groups groups{{"g1", "drone_name", "Nazgul", {"nazgul5"}}};
    struct Case {
        const char* name;
        Result<std::string> loaded;
        bool saved_first;
        std::string editor;
        std::optional<std::string> detail;
    };
    // `editor` is expected in the input and in `saved_custom_context` alike; `detail` is the error
    // shown, if there is one.
    const Case cases[] = {
        {"loaded", std::string("stored rules"), false, "stored rules", std::nullopt},
        {"a save came first", std::string("stored rules"), true, "typed rules", std::nullopt},
        {"the read failed", fail("database is locked"), false, "", "database is locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TestAppContext t{ui::Size{200, 100}};
        auto view = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome{}; });
        view.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            auto channel = make_channel<StartupLoads>();
            h.startup_loads = std::move(channel.receiver);
            // Puts the view in the state a save leaves behind: the typed text is set and the flag
            // is up before the loaded text arrives, so "stored rules" must be dropped.
            if (c.saved_first) {
                h.set_user_context_text("typed rules");
                h.tools.custom_context_save_started = true;
            }
            // Sent before the drain, so the answer is already waiting when `drain_startup_loads`
            // looks.
            ASSERT_TRUE(channel.sender.send(StartupLoads{c.loaded, groups}));
            drain_startup_loads(h, cx);
            EXPECT_FALSE(h.startup_loads) << "the one answer releases the slot";
            EXPECT_EQ(h.inputs.user_context.state.text, c.editor);
            EXPECT_EQ(h.tools.saved_custom_context, c.editor);
            EXPECT_EQ(h.tools.analysis_status_detail, c.detail);
            // The groups arrive in all three cases; a dropped or failed context does not hold them
            // back.
            EXPECT_EQ(h.tools.drone_name_groups, groups);
        });
    }
}

}  // namespace
}  // namespace orvane::desktop
