/*
 * Exercises the input side of a scan with real files: which recordings a path resolves to, which
 * names are refused, and how a transport stream gives way to its MP4. The folder tests build a
 * small tree, call resolve_input_files and compare the relative list or the error text. The
 * runtime log path is shared state, so the fixture points it into the test folder and clears it
 * afterwards. The last test follows one recording in order: convert the file, hand its library
 * entry over, then read the database and the log.
 */
#include "processor/app/scan_inputs.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/regex.hpp"

namespace orvane::processor::app {
namespace {

namespace fs = std::filesystem;

// The scanned tree lives under media, while the log, the databases, the pipe and the link targets
// sit beside it, so a walk of root() does not pick them up by accident.
class ScanInputsTest : public ::testing::Test {
protected:
    void SetUp() override { set_runtime_log_path(dir_.path() / "logs" / "desktop.log"); }
    void TearDown() override { set_runtime_log_path({}); }

    // The content is a single x, not video data, so a listing that includes these files shows that
    // the walk goes by name and does not reject them for what they hold.
    fs::path touch(const fs::path& relative) {
        const fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    [[nodiscard]] fs::path root() const { return dir_.path() / "media"; }

    //! The listed paths relative to the scanned folder.
    std::vector<std::string> relative(const std::vector<fs::path>& paths) const {
        std::vector<std::string> out;
        // This is purely textual: a file reached through a link keeps the link's name, as in
        // other/e.mp4. Resolving links here would hide which route the walk took.
        for (const auto& path : paths) out.push_back(path.lexically_relative(root()).string());
        return out;
    }

    std::string log_text() const {
        std::ifstream in(dir_.path() / "logs" / "desktop.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Counts occurrences of the marker, resuming one character past each hit, so the total equals
    // the number of scan lines as long as a line carries the marker once.
    std::size_t scan_lines() const {
        const std::string log = log_text();
        std::size_t count = 0;
        for (auto at = log.find("[processor.scan]"); at != std::string::npos; at = log.find("[processor.scan]", at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir dir_ = orvane::testing::make_test_dir();
};

TEST_F(ScanInputsTest, FolderWalkListsRecordingsInByteOrderOfTheirPaths) {
    // Eleven files are created and six are expected. The dropped ones are the three names starting
    // with "._", the bare ".ts", which has no stem, and notes.txt. Because b.MP4 and B.mp4 differ
    // only by case, the test needs a case-sensitive file system; elsewhere the second would
    // overwrite the first.
    for (const char* name : {"b.MP4", "a.ts", "._a.ts", "notes.txt", "c/x.avi", "B.mp4", ".ts", "clip.TS", "._",
                             "c/._y.mp4", "d.mp4/inside.avi"}) {
        touch(name);
    }
    auto files = resolve_input_files(root(), std::nullopt);
    ASSERT_TRUE(files) << files.error();
    // Upper case sorts before lower case; "/" sorts before letters; a folder
    // named like a recording is walked, not listed.
    EXPECT_EQ(relative(*files),
              (std::vector<std::string>{"B.mp4", "a.ts", "b.MP4", "c/x.avi", "clip.TS", "d.mp4/inside.avi"}));
    EXPECT_EQ(files->front(), root() / "B.mp4");
}

TEST_F(ScanInputsTest, NameFilterAppliesToFileNamesOfTheWalk) {
    touch("apple.mp4");
    touch("sub/banana.mp4");
    touch("sub/avocado.ts");
    // The pattern is matched against the last path component: sub/avocado.ts passes although its
    // relative path starts with "s", and sub/banana.mp4 is dropped.
    auto files = resolve_input_files(root(), std::string("^a"));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(relative(*files), (std::vector<std::string>{"apple.mp4", "sub/avocado.ts"}));

    // The open group makes the pattern invalid. Only the prefix of the message is compared, which
    // leaves the regex engine's own wording free to differ.
    auto bad = resolve_input_files(root(), std::string("(unclosed"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid --scan-match-regex pattern '(unclosed': ")) << bad.error();

    // A single file is taken as it is, whatever the filter says.
    auto single = resolve_input_files(root() / "sub" / "banana.mp4", std::string("^a"));
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->size(), 1u);
}

TEST_F(ScanInputsTest, LinkLoopIsWalkedOnceAndOtherLinkedFoldersAreFollowed) {
    touch("a.mp4");
    touch("sub/b.mp4");
    // The link points back at its own ancestor, so a walk that did not remember visited folders
    // would descend through sub/loop/sub/loop and so on, listing a.mp4 again at each level.
    fs::create_directory_symlink(root(), root() / "sub" / "loop");
    fs::create_directories(dir_.path() / "elsewhere");
    std::ofstream(dir_.path() / "elsewhere" / "e.mp4") << "x";
    fs::create_directory_symlink(dir_.path() / "elsewhere", root() / "other");
    // Two links now lead to one folder. The expected list pins the winner to "other", so e.mp4
    // must not show up a second time as sub/same/e.mp4.
    fs::create_directory_symlink(dir_.path() / "elsewhere", root() / "sub" / "same");

    auto files = resolve_input_files(root(), std::nullopt);
    ASSERT_TRUE(files) << files.error();
    // The second link to the same folder is not walked again either.
    EXPECT_EQ(relative(*files), (std::vector<std::string>{"a.mp4", "other/e.mp4", "sub/b.mp4"}));
}

TEST_F(ScanInputsTest, InputPathErrors) {
    touch("notes.txt");
    touch("._clip.mp4");
    touch("clip.mkv");
    fs::create_directories(root() / "empty-ish");
    std::ofstream(root() / "empty-ish" / "readme.md") << "x";
    // A pipe exists but is neither a regular file nor a folder. Resolving it must not open it for
    // reading, because that would block with no writer on the other end.
    const fs::path fifo = dir_.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Each path fails for a different reason. A path below notes.txt gives "Not a directory"
    // rather than a missing file, so it has a text of its own, and the sidecar check must win over
    // the extension check, since ._clip.mp4 ends in a supported extension.
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {root() / "missing", "Input path does not exist: " + (root() / "missing").string()},
        {root() / "notes.txt" / "x", "Input path is not reachable: " + (root() / "notes.txt" / "x").string() +
                                         " (Not a directory)"},
        {root() / "._clip.mp4",
         "Input file appears to be a macOS sidecar file, not a supported video: " + (root() / "._clip.mp4").string()},
        {root() / "clip.mkv", "Input file must use one of the supported extensions (.mp4, .avi, .ts) for this POC: " +
                                  (root() / "clip.mkv").string()},
        {root() / "empty-ish", "No supported video files found in directory: " + (root() / "empty-ish").string() +
                                   " (supported extensions: .mp4, .avi, .ts)"},
        {fifo, "Input path must be a file or directory: " + fifo.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto files = resolve_input_files(c.path, std::nullopt);
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error(), c.error);
    }
}

TEST_F(ScanInputsTest, UnreadableSubfolderEndsTheWalk) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    touch("a.mp4");
    touch("locked/b.mp4");
    fs::permissions(root() / "locked", fs::perms::none);
    auto files = resolve_input_files(root(), std::nullopt);
    // Access is restored before the assertions, because a failing ASSERT leaves the test at once
    // and the locked folder could then not be emptied during cleanup.
    fs::permissions(root() / "locked", fs::perms::owner_all);
    ASSERT_FALSE(files);
    // The readable a.mp4 is not returned as a partial result: one unreadable subfolder fails the
    // whole scan and is named in the error.
    EXPECT_EQ(files.error(), "Failed reading directory '" + (root() / "locked").string() + "': Permission denied");
}

TEST(ScanInputNames, ExtensionsAndProviderNames) {
    // Only the last extension counts, in either case, so x.tar.avi is supported. A name that is
    // nothing but a dot and letters has no extension, "clip." has an empty one, and "/m/ts/" ends
    // without a file name.
    struct Case {
        const char* path;
        bool supported;
        bool ts;
    } cases[] = {
        {"clip.TS", true, true},   {"/m/a.Mp4", true, false}, {"x.tar.avi", true, false}, {".ts", false, false},
        {"/m/.mp4", false, false}, {"clip.", false, false},   {"clip.mkv", false, false}, {"clip", false, false},
        {"/m/..", false, false},   {"/m/ts/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(has_supported_video_extension(c.path), c.supported);
        EXPECT_EQ(has_ts_extension(c.path), c.ts);
    }

    EXPECT_EQ(normalize_provider_name("  gemini \n").value(), "gemini");
    EXPECT_EQ(normalize_provider_name("local_pi").value(), "local_pi");
    EXPECT_EQ(normalize_provider_name("twelvelabs").value(), "twelvelabs");
    // Surrounding blanks are trimmed, but the rest must match exactly: a capital letter or a
    // longer name is refused. The error quotes the trimmed name, so the added blank does not
    // appear in it.
    for (const char* name : {"Gemini", "", "gemini-pro"}) {
        auto refused = normalize_provider_name(std::string(" ") + name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "Unsupported provider '" + std::string(name) + "'. Currently supported: gemini, local_pi, twelvelabs");
    }
}

TEST_F(ScanInputsTest, TransportStreamIsReplacedByItsMp4AndItsLibraryEntryHandedOver) {
    fs::create_directories(root());
    // The conversion needs a decodable stream, so this is a real one-second clip of ten frames and
    // not a touched file.
    const fs::path ts = root() / "flight.ts";
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-t", "1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", "-f", "mpegts", ts.string()});
    const std::string db = (dir_.path() / "library.db").string();
    // Each call opens a new session, so it sees what was committed to the file. Any failure gives
    // -1, which cannot be mistaken for the expected counts of 0 and 1.
    const auto query_count = [&](const std::string& sql) -> std::int64_t {
        auto session = persistence::open_session(db, std::nullopt);
        auto rows = session ? session->connection->query(sql) : Result<std::unique_ptr<persistence::Statement>>(fail("x"));
        if (!rows || !(*rows)->step().value_or(false)) return -1;
        return (*rows)->read_int64(0).value_or(-1);
    };
    {
        // The inner block ends this session before the calls below open the same database for
        // themselves.
        auto session = persistence::open_session(db, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(persistence::ensure_run_persistence_schema(*session->connection));
        ASSERT_TRUE(session->connection->execute(
            "INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) "
            "VALUES ('vid-old', ?1, 'flight.ts', '1', '1')",
            {persistence::Value(ts.string())}));
        ASSERT_TRUE(session->connection->execute(
            "INSERT INTO video_manual_overrides (video_id, drone_name, updated_at) VALUES ('vid-old', 'Quad', '1')"));
    }

    auto mp4 = replace_ts_input_with_mp4(ts);
    ASSERT_TRUE(mp4) << mp4.error();
    EXPECT_EQ(*mp4, root() / "flight.mp4");
    EXPECT_TRUE(fs::is_regular_file(*mp4));
    EXPECT_FALSE(fs::exists(ts));

    persistence::PersistOptions persist;
    persist.database_url = db;
    remove_replaced_ts_library_entry(ts, *mp4, "vid-old", persist);
    const std::string new_id = persistence::derive_video_id_for_input(*mp4).value();
    EXPECT_NE(log_text().find("[processor.scan] removed replaced ts library entry file='" + ts.string() +
                              "' video_id=vid-old edits_to_video_id=" + new_id + "\n"),
              std::string::npos)
        << log_text();
    // The old video row goes and none is added for the MP4; the manual edit already waits under
    // the id derived from the MP4 path.
    EXPECT_EQ(query_count("SELECT count(*) FROM videos"), 0);
    EXPECT_EQ(query_count("SELECT count(*) FROM video_manual_overrides WHERE video_id = '" + new_id + "'"), 1);
    // Nothing left to remove, or no database location (even with
    // TURSO_DATABASE_URL set): no further line of the scan.
    remove_replaced_ts_library_entry(ts, *mp4, "vid-old", persist);
    orvane::testing::ScopedEnv env("TURSO_DATABASE_URL", db);
    remove_replaced_ts_library_entry(ts, *mp4, "vid-old", persistence::PersistOptions{});
    EXPECT_EQ(scan_lines(), 1u) << log_text();

    // A failing removal is only logged.
    persist.database_url = (dir_.path() / "no-such-folder" / "x.db").string();
    // The parent folder does not exist, so the database cannot be opened. The call still returns
    // normally, and the log line is the evidence of the failure.
    remove_replaced_ts_library_entry(ts, *mp4, "vid-old", persist);
    EXPECT_NE(log_text().find("[processor.scan] failed removing replaced ts library entry file='" + ts.string() +
                              "' error='"),
              std::string::npos)
        << log_text();
}

}  // namespace
}  // namespace orvane::processor::app
