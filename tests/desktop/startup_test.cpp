/*
 * Runs decide_startup on made-up inputs and checks both the plan or exit it returns and what it
 * did on disk, such as folders created and old files moved. StartupFixture lays out a home, a
 * working folder and a data folder in a temporary folder; a test edits the inputs and files first
 * and then decides, since the decision works from what it finds at that moment. Environment edits
 * come back in the plan as a list, read here through changed(), and messages are collected there
 * in order. Only report_startup, tested last, prints and logs them.
 */
#include "desktop/startup.hpp"

#include "processor/app/env_files.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using processor::persistence::open_session;

// Compared as one string, so the order of the folders counts as well as their presence.
constexpr const char* kSevenDefaults = "/opt/homebrew/bin:/usr/local/bin:/opt/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

using testing::read_text;

// Returns void because the ASSERT macros need that. A failed write therefore ends this helper but
// not the test that called it.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomically(path, text, 0644));
}

//! A fake home, working folder and source tree in a temporary folder.
struct StartupFixture {
    // Members are initialised in the order they are declared, and each path is built from one
    // above it, so this order has to stay.
    TempDir dir = testing::make_test_dir("orvane-startup-");
    fs::path root = dir.path();
    fs::path home = root / "home";
    fs::path work = root / "work";
    // Deliberately not created here: tests check whether start-up creates it, and with which
    // permissions.
    fs::path data = root / "xdg" / "orvane";
    StartupInputs in;

    StartupFixture() {
        fs::create_directories(home);
        fs::create_directories(work);
        // XDG_DATA_HOME decides the data folder in these tests; HOME is set beside it but yields
        // to it.
        in.environment = {{"HOME", home.string()}, {"XDG_DATA_HOME", (root / "xdg").string()}};
        in.working_directory = work;
        // Nothing exists at this path. It only has to differ from the running test binary for
        // start-up to treat the program as installed.
        in.executable = root / "opt" / "orvane" / "bin" / "orvane";  // an installed program
        in.source_root = root / "source";
    }
    // Uses the path of the test binary itself. Whether that counts as a development build depends
    // on where the binary was built, so a test asks is_development_build() first and skips if it
    // does not.
    void development_build() { in.executable = processor::app::current_executable_path(); }
    [[nodiscard]] bool is_development_build() const { return processor::app::development_source_root().has_value(); }

    StartupPlan decide() {
        auto decided = decide_startup(in);
        if (auto* exit = std::get_if<StartupExit>(&decided)) {
            // ADD_FAILURE marks the test as failed without stopping it, so the caller goes on with
            // an empty plan. Tests that expect an exit call decide_startup themselves.
            ADD_FAILURE() << "start-up ended with " << exit->status << ": " << exit->err;
            return {};
        }
        return std::get<StartupPlan>(std::move(decided));
    }
};

// The value the plan would set for a name, the last one if the name is listed twice. No value
// means that the plan leaves the variable alone, not that the variable is unset.
std::optional<std::string> changed(const StartupPlan& plan, const std::string& name) {
    std::optional<std::string> value;
    for (const auto& [n, v] : plan.environment_changes) {
        if (n == name) value = v;
    }
    return value;
}

TEST(Startup, AnInstalledProgramGetsTheSevenDefaultsBeforeItsOwnPath) {
    struct Case {
        std::optional<std::string> path;
        std::string want;
    };
    // Entries are compared without trailing slashes: "/usr/bin" and "/usr/local/bin/" are already
    // among the defaults, so only "/custom/bin" is appended. With PATH unset the result is the
    // defaults with no colon after them, since an empty entry would mean the current folder.
    const Case cases[] = {
        {"/usr/bin:/custom/bin:/usr/local/bin/", std::string(kSevenDefaults) + ":/custom/bin"},
        {std::nullopt, kSevenDefaults},
        {"/sbin//:/opt/tools", std::string(kSevenDefaults) + ":/opt/tools"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(unset)"));
        StartupFixture f;
        if (c.path) f.in.environment["PATH"] = *c.path;
        EXPECT_EQ(changed(f.decide(), "PATH"), c.want);
    }
}

TEST(Startup, ADevelopmentBuildLeavesPathAloneAndReadsTheSourceTree) {
    StartupFixture f;
    if (!f.is_development_build()) GTEST_SKIP() << "not a development build";
    f.development_build();
    f.in.environment["PATH"] = "/usr/bin";
    // This file is read before the one at the top of the source tree, so ORVANE_TEST_PACKAGE keeps
    // "package" and only ORVANE_TEST_WORKSPACE comes from the second.
    write_text(f.in.source_root.value() / "src" / "desktop" / ".env", "ORVANE_TEST_PACKAGE=package\n");
    write_text(f.in.source_root.value() / ".env", "ORVANE_TEST_PACKAGE=workspace\nORVANE_TEST_WORKSPACE=workspace\n");
    write_text(f.data / ".env", "ORVANE_TEST_DATA=data\n");  // read only by an installed program
    StartupPlan plan = f.decide();
    EXPECT_EQ(changed(plan, "PATH"), std::nullopt);
    EXPECT_EQ(changed(plan, "ORVANE_TEST_PACKAGE"), "package");
    EXPECT_EQ(changed(plan, "ORVANE_TEST_WORKSPACE"), "workspace");
    EXPECT_EQ(changed(plan, "ORVANE_TEST_DATA"), std::nullopt);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(plan.messages.empty()) << plan.messages.front();
    // Start-up resolves symbolic links in the source root. The expected path has to do the same,
    // as the temporary folder may itself be reached through a link.
    EXPECT_EQ(plan.config.artifact_root, fs::canonical(f.in.source_root.value()) / ".orvane-artifacts");
    EXPECT_NE(plan.launch_line.find("launch bundle=false "), std::string::npos) << plan.launch_line;
}

TEST(Startup, EnvironmentFilesNeverOverrideAndTheDataFolderComesFirst) {
    StartupFixture f;
    f.in.environment["ORVANE_TEST_REAL"] = "real";
    write_text(f.data / ".env", "ORVANE_TEST_REAL=data\nORVANE_TEST_BOTH=data\n");
    write_text(f.root / ".env", "ORVANE_TEST_BOTH=work\nORVANE_TEST_WORK=work\n");  // found from work/ upwards
    StartupPlan plan = f.decide();
    // A name that already has a value is skipped, so the plan holds no change for it. By the same
    // rule ORVANE_TEST_BOTH keeps "data" from the file read first.
    EXPECT_EQ(changed(plan, "ORVANE_TEST_REAL"), std::nullopt);
    EXPECT_EQ(changed(plan, "ORVANE_TEST_BOTH"), "data");
    EXPECT_EQ(changed(plan, "ORVANE_TEST_WORK"), "work");
    ASSERT_EQ(plan.messages.size(), 2u);
    EXPECT_EQ(plan.messages[0], "[orvane-desktop] Loaded bundled app environment from '" + (f.data / ".env").string() + "'.");
    EXPECT_EQ(plan.messages[1], "[orvane-desktop] Loaded bundled app environment from current working directory.");
}

TEST(Startup, ABrokenDataFolderEnvKeepsTheLinesBeforeTheError) {
    StartupFixture f;
    // Lines take effect as they are read: the first is applied, the second has no '=' and ends the
    // reading, and the third is never reached.
    write_text(f.data / ".env", "ORVANE_TEST_FIRST=one\nthis is not an assignment\nORVANE_TEST_AFTER=two\n");
    StartupPlan plan = f.decide();
    EXPECT_EQ(changed(plan, "ORVANE_TEST_FIRST"), "one");
    EXPECT_EQ(changed(plan, "ORVANE_TEST_AFTER"), std::nullopt);
    // A file that fails partway gives the failure message alone, without a "Loaded" message for
    // the line that did apply.
    ASSERT_EQ(plan.messages.size(), 1u);
    EXPECT_EQ(plan.messages[0], "[orvane-desktop] Failed loading bundled app environment from '" +
                                    (f.data / ".env").string() + "': missing '=' on line 2");
}

TEST(Startup, TheOptionBeatsTheVariableAndARemoteDatabaseCreatesNoDbFolder) {
    StartupFixture f;
    f.in.environment["TURSO_DATABASE_URL"] = "libsql://from-env.example";
    f.in.environment["TURSO_AUTH_TOKEN"] = "env-token-123";
    // The URL carries a user, a password and a token in its query. The configuration must keep
    // them to connect, while the launch line may show only scheme, host and path.
    f.in.arguments = {"--turso-database-url", "libsql://user:pw@from-option.example/db?authToken=q-secret-9",
                      "--turso-auth-token", "option-token-456"};
    StartupPlan plan = f.decide();
    EXPECT_EQ(plan.config.database.url, "libsql://user:pw@from-option.example/db?authToken=q-secret-9");
    EXPECT_EQ(plan.config.database_url, plan.config.database.url);
    EXPECT_EQ(plan.config.auth_token, "option-token-456");
    EXPECT_EQ(plan.config.database.auth_token, "option-token-456");
    // The "db" folder is needed only for a local file, so a remote location must not bring it into
    // being.
    EXPECT_FALSE(fs::exists(f.data / "db"));
    EXPECT_NE(plan.launch_line.find("db='libsql://from-option.example/db'"), std::string::npos) << plan.launch_line;
    // "pw@" is searched for with its at sign, so that the letters "pw" in a random folder name
    // can't fail the test.
    for (const char* secret : {"option-token-456", "q-secret-9", "pw@"}) {
        EXPECT_EQ(plan.launch_line.find(secret), std::string::npos) << secret;
    }

    // Only the token given: the location comes from the variable.
    StartupFixture g;
    g.in.environment["TURSO_DATABASE_URL"] = "libsql://from-env.example";
    // The two options are independent: giving the token alone does not make start-up ignore the
    // variable for the location.
    g.in.arguments = {"--turso-auth-token", "t"};
    EXPECT_EQ(g.decide().config.database.url, "libsql://from-env.example");
}

TEST(Startup, TheDefaultDatabaseLivesInThePrivateDataFolder) {
    StartupFixture f;
    f.in.environment["TURSO_DATABASE_URL"] = std::string("\xff\xfe");  // not text: as if unset
    StartupPlan plan = f.decide();
    EXPECT_EQ(plan.config.database.url, (f.data / "db" / "orvane-local.db").string());
    EXPECT_EQ(plan.config.database.auth_token, std::nullopt);
    EXPECT_EQ(plan.config.env_path, f.data / ".env");
    EXPECT_EQ(plan.config.settings_path, f.data / "desktop-settings.json");
    EXPECT_EQ(plan.config.log_path, f.data / "logs" / "desktop.log");
    EXPECT_EQ(plan.config.artifact_root, f.data / "artifacts");
    // Both folders are checked, because creating the inner one must not leave its parent open to
    // other users.
    for (const fs::path& folder : {f.data, f.data / "db"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The whole line is compared, so the order of its fields, their quoting and the bundle flag
    // are all fixed here.
    EXPECT_EQ(plan.launch_line, "launch bundle=true env='" + (f.data / ".env").string() + "' settings='" +
                                    (f.data / "desktop-settings.json").string() + "' db='" +
                                    (f.data / "db" / "orvane-local.db").string() + "' artifacts='" +
                                    (f.data / "artifacts").string() + "' log='" +
                                    (f.data / "logs" / "desktop.log").string() + "'");
}

TEST(Startup, WithoutAHomeTheDataFolderIsRelative) {
    // An empty HOME counts as no home, which leaves a path relative to the current folder. The
    // next two cases show that a relative XDG_DATA_HOME is ignored in favour of the home passed as
    // second argument, and that an absolute one wins over HOME.
    EXPECT_EQ(app_data_dir({{"HOME", ""}}, std::nullopt), fs::path("./orvane"));
    EXPECT_EQ(app_data_dir({{"XDG_DATA_HOME", "relative/data"}}, fs::path("/home/pilot")),
              fs::path("/home/pilot/.local/share/orvane"));
    EXPECT_EQ(app_data_dir({{"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/home/pilot"}}, std::nullopt),
              fs::path("/srv/data/orvane"));
}

//! A local database whose last transaction is still in its "-wal" file: the writing
//! process ends without closing the connection, so nothing checkpoints it.
void make_database_with_uncheckpointed_wal(const fs::path& file) {
    // SQLite checkpoints the log and removes it when the last connection closes. A child that
    // leaves through _exit runs no destructors, so the connection is never closed and the log
    // stays behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto session = open_session(file.string(), std::nullopt);
        // Each step has its own exit status, which the parent prints, so a failure in the child
        // can be traced to its step.
        if (!session) ::_exit(1);
        auto& c = *session->connection;
        if (!processor::persistence::apply_local_pragmas(c, file.string())) ::_exit(2);
        if (!processor::persistence::ensure_run_persistence_schema(c)) ::_exit(3);
        // Zero switches off automatic checkpoints, so the insert that follows is not copied into
        // the main file when it commits.
        if (!c.execute_batch("PRAGMA wal_autocheckpoint = 0")) ::_exit(4);
        if (!c.execute("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) "
                       "VALUES ('vid-wal', '/v.mp4', 'v.mp4', '1', '1')")) {
            ::_exit(5);
        }
        ::_exit(0);
    }
    int status = 0;
    // The child must have ended before the files are moved, since its open connection and locks
    // end with it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exited with " << status;
    // Without content in the log the migration test would pass even if the log were left behind.
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
}

// Every failure gives -1, so a database that can't be read is told apart from one that opens but
// lacks the row, which gives 0.
std::int64_t count_videos(const fs::path& file) {
    auto session = open_session(file.string(), std::nullopt);
    if (!session) return -1;
    auto rows = session->connection->query("SELECT count(*) FROM videos WHERE video_id = 'vid-wal'");
    if (!rows || !(*rows)->step().value_or(false)) return -1;
    return (*rows)->read_int64(0).value_or(-1);
}

TEST(Startup, TheLegacyDatabaseMovesWithItsWriteAheadLog) {
    StartupFixture f;
    const fs::path legacy = f.work / ".orvane-local.db";
    make_database_with_uncheckpointed_wal(legacy);
    StartupPlan plan = f.decide();
    // The file loses its leading dot on the way. SQLite looks for the log under the database's
    // name plus "-wal", so the log has to be renamed along with it.
    const fs::path moved = f.data / "db" / "orvane-local.db";
    EXPECT_EQ(plan.config.database.url, moved.string());
    ASSERT_EQ(plan.messages.size(), 1u);
    EXPECT_EQ(plan.messages[0],
              "[orvane-desktop] Migrated local DB from '" + legacy.string() + "' to '" + moved.string() + "'.");
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(legacy.string() + "-wal"));
    EXPECT_EQ(count_videos(moved), 1) << "the transaction in the WAL came along";
}

TEST(Startup, TheLegacyDatabaseStaysWhenTheDefaultExistsOrItIsNotAFile) {
    {
        StartupFixture f;
        write_text(f.work / ".orvane-local.db", "legacy");
        // A database at the default location wins. The old one is neither merged nor deleted, and
        // no message is given.
        write_text(f.data / "db" / "orvane-local.db", "current");
        StartupPlan plan = f.decide();
        EXPECT_TRUE(plan.messages.empty());
        EXPECT_EQ(read_text(f.work / ".orvane-local.db"), "legacy");
        EXPECT_EQ(read_text(f.data / "db" / "orvane-local.db"), "current");
    }
    {
        StartupFixture f;
        // A folder in the place of the old database is reported and passed over, and start-up goes
        // on with the default path.
        fs::create_directories(f.work / ".orvane-local.db");
        StartupPlan plan = f.decide();
        ASSERT_EQ(plan.messages.size(), 1u);
        EXPECT_EQ(plan.messages[0], "[orvane-desktop] Ignoring legacy DB path because it is not a file: '" +
                                        (f.work / ".orvane-local.db").string() + "'");
        EXPECT_EQ(plan.config.database.url, (f.data / "db" / "orvane-local.db").string());
    }
}

TEST(Startup, AFailedMoveBringsBackWhatMovedAndUsesTheLegacyPathForThisRun) {
    StartupFixture f;
    const fs::path legacy = f.work / ".orvane-local.db";
    write_text(legacy, "db");
    write_text(legacy.string() + "-wal", "wal");
    write_text(legacy.string() + "-journal", "journal");
    // The journal cannot go where a folder of its name stands.
    fs::create_directories(f.data / "db" / "orvane-local.db-journal" / "x");
    StartupPlan plan = f.decide();
    // The old files are whole again after the rollback, so this run works on them and the user's
    // data stays in view.
    EXPECT_EQ(plan.config.database.url, legacy.string());
    ASSERT_EQ(plan.messages.size(), 1u);
    const std::string& m = plan.messages[0];
    // rfind with position 0 tests for a prefix. Only the two ends of the message are compared,
    // because the system's error text between them varies.
    EXPECT_EQ(m.rfind("[orvane-desktop] Failed migrating local DB from '" + legacy.string() + "' to '", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with(". Using legacy path for this run.")) << m;
    EXPECT_EQ(read_text(legacy.string() + "-wal"), "wal");
    EXPECT_EQ(read_text(legacy), "db");
    // No log may remain at the new place, where it would sit beside a database later created under
    // that name.
    EXPECT_FALSE(fs::exists(f.data / "db" / "orvane-local.db-wal"));
}

TEST(Startup, TheLegacyArtifactFolderMovesUnlessTheVariableNamesTheRoot) {
    {
        StartupFixture f;
        // The folder has content two levels down, so the test shows that the whole tree moves and
        // not just an empty folder.
        write_text(f.work / ".orvane-artifacts" / "vid-a" / "run-1.json", "{}");
        StartupPlan plan = f.decide();
        EXPECT_EQ(plan.config.artifact_root, f.data / "artifacts");
        EXPECT_TRUE(fs::exists(f.data / "artifacts" / "vid-a" / "run-1.json"));
        ASSERT_EQ(plan.messages.size(), 1u);
        EXPECT_EQ(plan.messages[0], "[orvane-desktop] Migrated artifact root from '" +
                                        (f.work / ".orvane-artifacts").string() + "' to '" +
                                        (f.data / "artifacts").string() + "'.");
    }
    {
        StartupFixture f;
        write_text(f.work / ".orvane-artifacts" / "vid-a" / "run-1.json", "{}");
        f.in.environment["ORVANE_ARTIFACT_ROOT"] = (f.root / "elsewhere").string();
        StartupPlan plan = f.decide();
        EXPECT_EQ(plan.config.artifact_root, f.root / "elsewhere");
        // With the root named by the variable, the old folder is left where it is, with its files,
        // and nothing is reported.
        EXPECT_TRUE(fs::exists(f.work / ".orvane-artifacts" / "vid-a" / "run-1.json"));
        EXPECT_TRUE(plan.messages.empty());
    }
    {
        StartupFixture f;
        write_text(f.work / ".orvane-artifacts", "not a folder");
        // An option naming the root is used as given, even though a plain file stands where the
        // old folder would be.
        f.in.arguments = {"--artifact-root", "/from/option"};
        EXPECT_EQ(f.decide().config.artifact_root, fs::path("/from/option"));
    }
}

TEST(Startup, HelpAndUsageErrorsEndBeforeAnyFolderIsCreated) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Requests for information end with 0 and usage errors with 2. The errors cover an unknown
    // option, a stray argument, an option without its value and one whose value is empty.
    for (const Case& c : {Case{{"--help"}, 0}, Case{{"--version"}, 0}, Case{{"-h"}, 0}, Case{{"-V"}, 0},
                          Case{{"--bogus"}, 2}, Case{{"stray"}, 2}, Case{{"--turso-database-url"}, 2},
                          Case{{"--artifact-root="}, 2}}) {
        SCOPED_TRACE(c.args.front());
        StartupFixture f;
        f.in.arguments = c.args;
        auto decided = decide_startup(f.in);
        ASSERT_TRUE(std::holds_alternative<StartupExit>(decided));
        EXPECT_EQ(std::get<StartupExit>(decided).status, c.status);
        EXPECT_FALSE(fs::exists(f.data)) << "nothing is created";
    }
}

TEST(Startup, ADataFolderThatCannotBeCreatedEndsWithStatusOne) {
    StartupFixture f;
    // A file in the way stops folder creation for any user, whereas missing permissions would not
    // stop root.
    write_text(f.root / "xdg", "a file where the data folder's parent should be");
    auto decided = decide_startup(f.in);
    ASSERT_TRUE(std::holds_alternative<StartupExit>(decided));
    const StartupExit& exit = std::get<StartupExit>(decided);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err.rfind("Failed creating desktop data directory '" + (f.data / "db").string() + "': ", 0), 0u)
        << exit.err;
}

TEST(Startup, MessagesGoToStandardErrorAndTheLogBeforeTheLaunchLine) {
    StartupFixture f;
    f.in.environment["TURSO_AUTH_TOKEN"] = "token-never-logged";
    // This file and the old database below give one message each, and the environment message
    // comes first.
    write_text(f.data / ".env", "ORVANE_TEST_X=1\n");
    write_text(f.work / ".orvane-local.db", "legacy");
    StartupPlan plan = f.decide();
    ASSERT_EQ(plan.messages.size(), 2u);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    report_startup(plan, err);
    // report_startup leaves the process-wide log pointing into this fixture's folder, so it is
    // reset before other tests run.
    processor::set_runtime_log_path({});
    // C requires repositioning between writing to a stream and reading from it; it also brings the
    // reading back to the start.
    std::rewind(err);
    // The buffer has to be larger than both messages together. It is then cut to the number of
    // bytes read.
    std::string err_text(4096, '\0');
    err_text.resize(std::fread(err_text.data(), 1, err_text.size(), err));
    std::fclose(err);
    EXPECT_EQ(err_text, plan.messages[0] + "\n" + plan.messages[1] + "\n");

    const std::string log = read_text(plan.config.log_path);
    const size_t first = log.find("[desktop.startup] " + plan.messages[0]);
    const size_t second = log.find("[desktop.startup] " + plan.messages[1]);
    const size_t launch = log.find("[desktop.startup] launch bundle=true ");
    // These have to be assertions that stop the test: npos is the largest size_t, so a missing
    // launch line would otherwise pass the order check below.
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_NE(launch, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, launch);
    EXPECT_EQ(log.find("token-never-logged"), std::string::npos);
    EXPECT_EQ(err_text.find("token-never-logged"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop
