/*
 * Names videos and runs, writes a run's artifact once, and tracks the small files around it. A
 * payload goes into a temporary file beside its target, is synced, and is then renamed without
 * replacing; a file already at the target is compared by checksum instead. Pending marks are
 * sibling files whose names alone tell which runs still wait, so listing and clearing them share
 * one folder scan. The clean-up recognises leftovers by name, which ties it to the form that
 * temp_artifact_path builds. Nothing is kept in memory between calls; the folders are the only
 * record.
 */
#include "processor/persistence/artifacts.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "processor/persistence/artifact_fields.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::int64_t unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis < 0 ? 0 : millis;
}

// The replay rule: same bytes (by checksum) is a replay, anything else an error.
Result<bool> compare_existing(const std::filesystem::path& artifact_path, std::string_view checksum_sha256) {
    auto existing = read_regular_file(artifact_path, kMaxArtifactFileBytes);
    if (!existing) {
        return fail("Failed reading existing artifact '" + artifact_path.string() + "': " + existing.error());
    }
    if (sha256_hex(*existing) == checksum_sha256) return true;
    return fail("Artifact path '" + artifact_path.string() + "' already exists with different content checksum.");
}

// write may take fewer bytes than offered, so the loop offers the rest: of 10 bytes with 4
// written, 6 remain. An interrupted call is repeated, and a transfer of 0 is an error because the
// loop might otherwise never end. An empty view succeeds without a write.
Status write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (n == 0) return fail("write transferred no bytes");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail("Failed opening artifact dir '" + folder.string() + "': " + errno_text(errno));
    Status synced;
    if (::fsync(dir) != 0) synced = fail("Failed syncing artifact dir '" + folder.string() + "': " + errno_text(errno));
    ::close(dir);
    return synced;
}

// Creates, fills and syncs the temporary file; removes it again on failure.
Status write_temp_file(const std::filesystem::path& temp_path, std::string_view payload) {
    // O_EXCL makes the call fail when the name is taken, and that early return skips the unlink
    // below, so another writer's temporary file is left alone.
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Failed creating temp artifact '" + temp_path.string() + "': " + errno_text(errno));
    Status status;
    if (auto written = write_whole(fd, payload); !written) {
        status = fail("Failed writing temp artifact '" + temp_path.string() + "': " + written.error());
    } else if (::fsync(fd) != 0) {
        status = fail("Failed syncing temp artifact '" + temp_path.string() + "': " + errno_text(errno));
    }
    // close can report a write error that came late. It only counts when writing and syncing went
    // well, so the first failure keeps its message.
    if (::close(fd) != 0 && status) {
        status = fail("Failed writing temp artifact '" + temp_path.string() + "': " + errno_text(errno));
    }
    if (!status) ::unlink(temp_path.c_str());
    return status;
}

}  // namespace

// Two spellings of one existing path, such as one through a link, give the same id because the
// resolved path is hashed. The id is 4 + 16 = 20 characters long.
Result<std::string> derive_video_id_for_input(const std::filesystem::path& input_path) {
    if (input_path.native().find('\0') != std::string::npos) {
        std::string shown = utf8_lossy(input_path.native());
        std::replace(shown.begin(), shown.end(), '\0', '?');
        return fail("Input path '" + shown + "' contains a NUL character and cannot be stored.");
    }
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(input_path, error);
    const std::string& raw = error ? input_path.native() : canonical.native();
    return "vid-" + sha256_hex(utf8_lossy(raw)).substr(0, 16);
}

std::string run_id_at(std::chrono::system_clock::time_point now) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return "run-" + std::to_string(millis < 0 ? 0 : millis);
}

std::string new_run_id() { return run_id_at(std::chrono::system_clock::now()); }

Status check_path_id(std::string_view label, std::string_view id) {
    if (id.empty() || id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos ||
        id.find("..") != std::string_view::npos) {
        return fail(std::string(label) + " '" + utf8_lossy(id) + "' cannot be used in an artifact path.");
    }
    return {};
}

Result<std::filesystem::path> artifact_path_for_run(const std::filesystem::path& artifact_root,
                                                    std::string_view video_id, std::string_view run_id) {
    if (auto checked = check_path_id("Video id", video_id); !checked) return fail(checked.error());
    if (auto checked = check_path_id("Run id", run_id); !checked) return fail(checked.error());
    return artifact_root / std::string(video_id) / (std::string(run_id) + ".json");
}

std::filesystem::path temp_artifact_path(const std::filesystem::path& artifact_path, std::int64_t unix_millis) {
    std::string extension = artifact_path.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || !is_valid_utf8(extension)) extension = "json";
    std::filesystem::path temp = artifact_path;
    // replace_extension takes off ".json" and puts a dot before the new text, so "run-5.json" at
    // 1700 becomes "run-5.json.tmp-1700". The file stays in the target's folder, since a rename
    // needs one file system, and is_persist_temporary_name looks for this form.
    temp.replace_extension(extension + ".tmp-" + std::to_string(unix_millis));
    return temp;
}

// The order matters: the contents are synced before the rename so that the final name does not
// stand for half-written data after a crash, and the folder is synced after it so that the new
// name itself lasts. The payload is not hashed here, so the caller must pass the checksum that
// belongs to it. False means that this call created the file.
Result<bool> write_artifact_atomically(const std::filesystem::path& artifact_path, std::string_view payload,
                                       std::string_view checksum_sha256) {
    const std::filesystem::path folder = artifact_path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail("Failed creating artifact directory '" + folder.string() + "': " + error.message());
        }
    }
    std::error_code missing;
    // symlink_status does not follow a link, so a dangling link at the target counts as something
    // there. When the lookup fails for another reason, the write goes on and rename_no_replace
    // settles the matter.
    if (std::filesystem::symlink_status(artifact_path, missing).type() != std::filesystem::file_type::not_found &&
        !missing) {
        return compare_existing(artifact_path, checksum_sha256);
    }

    const std::filesystem::path temp_path = temp_artifact_path(artifact_path, unix_millis_now());
    if (auto written = write_temp_file(temp_path, payload); !written) return fail(written.error());
    auto renamed = rename_no_replace(temp_path, artifact_path);
    if (!renamed || !*renamed) ::unlink(temp_path.c_str());
    if (!renamed) {
        return fail("Failed atomically renaming '" + temp_path.string() + "' -> '" + artifact_path.string() +
                    "': " + renamed.error());
    }
    // Another writer put the file there meanwhile: its content decides.
    if (!*renamed) return compare_existing(artifact_path, checksum_sha256);
    if (!folder.empty()) {
        if (auto synced = sync_folder(folder); !synced) return fail(synced.error());
    }
    return false;
}

namespace {

constexpr std::string_view kPendingSuffix = ".pending";

// The milliseconds of a "run-<digits>" identifier; nothing for another form.
std::optional<std::int64_t> run_millis(std::string_view run_id) {
    if (!run_id.starts_with("run-")) return std::nullopt;
    const std::string_view digits = run_id.substr(4);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars must use up the whole rest: "run-12a" stops at the a, "run-" has nothing to parse
    // and a number beyond 64 bits reports an error, so all three give nothing.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// "run-5.json" becomes "run-5.pending"; pending_artifacts reverses this by cutting the suffix and
// adding ".json".
std::filesystem::path pending_marker_path(const std::filesystem::path& artifact_path) {
    std::filesystem::path marker = artifact_path;
    marker.replace_extension(kPendingSuffix);
    return marker;
}

Status mark_artifact_pending(const std::filesystem::path& artifact_path, std::string_view input_path) {
    auto written = write_file_atomically(pending_marker_path(artifact_path), input_path);
    if (!written) return fail("Failed marking the analysis pending: " + written.error());
    return {};
}

// Marks are found by name and not opened, and the artifact itself is not looked for. A folder that
// cannot be opened gives an empty list; a scan that fails midway gives what was found up to then.
std::vector<std::filesystem::path> pending_artifacts(const std::filesystem::path& video_folder) {
    std::vector<std::pair<std::int64_t, std::filesystem::path>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(video_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (!name.ends_with(kPendingSuffix)) continue;
        const std::string run_id = name.substr(0, name.size() - kPendingSuffix.size());
        const auto millis = run_millis(run_id);
        if (!millis) continue;
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
        found.emplace_back(*millis, video_folder / (run_id + ".json"));
    }
    // The numbers are compared, not the names: in descending text order "run-9" would come ahead
    // of "run-10" although it is older.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> out;
    for (auto& entry : found) out.push_back(std::move(entry.second));
    return out;
}

// pending_artifacts returns its full list before the first removal, so the folder is not changed
// while it is being read. A mark that cannot be removed stays and is listed again.
void clear_pending_marks(const std::filesystem::path& video_folder) {
    for (const auto& artifact : pending_artifacts(video_folder)) {
        std::error_code ignored;
        std::filesystem::remove(pending_marker_path(artifact), ignored);
    }
}

bool is_persist_temporary_name(std::string_view name) {
    constexpr std::string_view kThumbnailPrefix = ".orvane-thumbnail-";
    if (name.starts_with(kThumbnailPrefix) && name.ends_with(".jpg")) return name.size() > kThumbnailPrefix.size() + 4;
    constexpr std::string_view kArtifactMarker = ".json.tmp-";
    if (!name.starts_with("run-")) return false;
    const size_t marker = name.rfind(kArtifactMarker);
    if (marker == std::string_view::npos) return false;
    const std::string_view millis = name.substr(marker + kArtifactMarker.size());
    return !millis.empty() && std::all_of(millis.begin(), millis.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t remove_stale_persist_temporaries(const std::filesystem::path& video_folder,
                                             std::chrono::seconds min_age) {
    // O_NOFOLLOW refuses a video folder that is itself a link, and holding it open ties the checks
    // and removals below to this one folder.
    const int dir = ::open(video_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return 0;
    std::size_t removed = 0;
    const auto now = std::chrono::system_clock::now();
    std::error_code error;
    for (std::filesystem::directory_iterator it(video_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (!is_persist_temporary_name(name)) continue;
        struct stat info {};
        // Relative to the opened folder and without following links: only our own regular files go.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        // A change time in the future gives a negative age, so such a file stays while min_age is
        // 0 or more. With the default of one hour, a file changed 59 minutes ago stays and one of
        // 60 minutes goes.
        if (now - changed < min_age) continue;
        if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    ::close(dir);
    return removed;
}

std::size_t remove_stale_persist_temporaries_under(const std::filesystem::path& artifact_root,
                                                   std::chrono::seconds min_age) {
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(artifact_root, error), end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        // is_directory follows links, so the second test is needed to keep the clean-up from
        // leaving the tree through a linked folder. Only direct subfolders are visited.
        if (it->is_directory(type_error) && !it->is_symlink(type_error)) {
            removed += remove_stale_persist_temporaries(it->path(), min_age);
        }
    }
    return removed;
}

}  // namespace orvane::processor::persistence
