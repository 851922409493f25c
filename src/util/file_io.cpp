/*
 * Writes files by way of a temporary sibling, reads regular files up to a size limit, and owns
 * temporary files and folders that vanish with their objects. The writers fill and sync the
 * sibling, rename it over the target or only into a free name, then sync the folder. Temporary
 * objects share one locked registry of paths: creation adds a path, while destruction or release
 * takes it out. At exit the registry is closed and emptied, and the paths still in it are removed
 * from disk.
 */
#include "util/file_io.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

// Call it straight after the failing call, since a later library call may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// Every TempFile and TempDir alive in the process, so that the ones of workers
// left running at exit can still be removed; once closed, none is made.
struct LiveTemporaries {
    std::mutex mutex;
    std::unordered_set<std::string> paths;
    bool closed = false;
};

LiveTemporaries& live_temporaries() {
    // Never destroyed: worker threads may still drop temporaries while the process exits.
    static auto* live = new LiveTemporaries;
    return *live;
}

// Erasing a path that is not registered does nothing, so this may also run after the exit sweep
// has emptied the set.
void forget_temporary(const std::filesystem::path& path) {
    auto& live = live_temporaries();
    std::lock_guard lock(live.mutex);
    live.paths.erase(path.native());
}

constexpr const char* kClosedText = "no temporary files are made while the application quits";

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        // write() may take fewer bytes than asked: if 4 of 10 go out, the next round sends the
        // other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A rename is recorded in the folder, so the folder needs its own fsync to survive a power loss.
// This is best effort: failures are not reported, as the file is already in place.
void sync_parent(const std::filesystem::path& target) {
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Writes a complete temporary file beside `target`; returns its path.
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target, std::string_view bytes,
                                                unsigned mode) {
    auto parent = target.parent_path();
    // A bare file name has no parent; "a.txt" then gives the pattern "./.a.txt.tmp-XXXXXX".
    // Staying in the target's folder matters because rename() cannot cross file systems.
    if (parent.empty()) parent = ".";
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-XXXXXX";
    std::string pattern = (parent / name).string();
    // mkostemp replaces the X's in place, so from here on `pattern` is the real path.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file beside " + target.string() + ": " + errno_text());
    auto status = write_all(fd, bytes);
    // Each step runs only if the ones before it succeeded, so `status` keeps the first error.
    // fchmod is needed because mkostemp creates the file with mode 0600, and unlike a creation
    // mode it is not reduced by the umask.
    if (status && ::fchmod(fd, mode) != 0) status = fail(errno_text());
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (status && ::fsync(fd) != 0) status = fail(errno_text());
    if (::close(fd) != 0 && status) status = fail(errno_text());
    if (!status) {
        ::unlink(pattern.c_str());
        return fail("cannot write " + target.string() + ": " + status.error());
    }
    return std::filesystem::path(pattern);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    auto temp = write_temp_beside(target, bytes, mode);
    if (!temp) return fail(temp.error());
    if (::rename(temp->c_str(), target.c_str()) != 0) {
        // Saved first because unlink() may change errno.
        std::string cause = errno_text();
        ::unlink(temp->c_str());
        return fail("cannot replace " + target.string() + ": " + cause);
    }
    sync_parent(target);
    return {};
}

// True means moved, false means `to` already existed and both paths are untouched; an error is any
// other failure.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These codes can mean that the kernel or file system does not support the no-replace flag, so
    // the link() way is tried. Any other code is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno_text());
    // link() fails with EEXIST instead of replacing, on every local file system.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return fail(errno_text());
    }
    ::unlink(from.c_str());
    return true;
}

Result<bool> write_file_atomically_no_replace(const std::filesystem::path& target, std::string_view bytes,
                                              unsigned mode) {
    auto temp = write_temp_beside(target, bytes, mode);
    if (!temp) return fail(temp.error());
    auto renamed = rename_no_replace(*temp, target);
    // After a successful rename the temporary name no longer exists; in the other two cases it is
    // still there and must be removed.
    if (!renamed || !*renamed) ::unlink(temp->c_str());
    if (!renamed) return fail("cannot create " + target.string() + ": " + renamed.error());
    if (*renamed) sync_parent(target);
    return *renamed;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, so the type check below
    // gets its chance to refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail("cannot open " + path.string() + ": " + errno_text());
    struct stat st {};
    // Asking the descriptor rather than the path ties the checks to the very file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        std::string cause = errno_text();
        ::close(fd);
        return fail("cannot read " + path.string() + ": " + cause);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path.string() + " is not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string cause = errno_text();
            ::close(fd);
            return fail("cannot read " + path.string() + ": " + cause);
        }
        if (n == 0) break;
        // The limit is tested again on the bytes actually read, since a file may grow after fstat,
        // or report size 0 and still have contents, as many under /proc do.
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::filesystem::path system_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

Result<TempFile> TempFile::create(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
    std::string pattern = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    auto& live = live_temporaries();
    // Held from the closed test to the insertion, so the exit sweep either finds the new path in
    // the set or has already closed it to creation.
    std::lock_guard lock(live.mutex);
    if (live.closed) return fail("cannot create a temporary file in " + dir.string() + ": " + kClosedText);
    // The suffix length tells mkostemps where the X's end: with ".txt" they stand before the last
    // 4 characters.
    int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file in " + dir.string() + ": " + errno_text());
    ::close(fd);
    live.paths.insert(pattern);
    return TempFile(std::filesystem::path(pattern));
}

Result<TempFile> TempFile::create_in_temp(std::string_view prefix, std::string_view suffix) {
    return create(system_temp_dir(), prefix, suffix);
}

// A moved-from path has an unspecified value; clearing it leaves one owner, so the file is not
// unlinked twice.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The file owned so far is removed and forgotten before its path is overwritten, as
        // nothing else would do it until exit.
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            forget_temporary(path_);
        }
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        forget_temporary(path_);
    }
}

// Hands the file to the caller: it stays on disk, and neither the destructor nor the exit sweep
// will remove it.
std::filesystem::path TempFile::release() {
    auto out = std::move(path_);
    path_.clear();
    if (!out.empty()) forget_temporary(out);
    return out;
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    auto& live = live_temporaries();
    // Same rule as for files: creation and registration happen under one lock.
    std::lock_guard lock(live.mutex);
    if (live.closed) return fail("cannot create a temporary folder in " + parent.string() + ": " + kClosedText);
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail("cannot create a temporary folder in " + parent.string() + ": " + errno_text());
    live.paths.insert(pattern);
    return TempDir(std::filesystem::path(pattern));
}

Result<TempDir> TempDir::create_in_temp(std::string_view prefix) { return create(system_temp_dir(), prefix); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            forget_temporary(path_);
        }
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        // The error_code form reports file system errors through `ec` instead of throwing, which
        // would end the program in a destructor.
        std::filesystem::remove_all(path_, ec);
        forget_temporary(path_);
    }
}

std::size_t remove_live_temporaries_for_exit() {
    std::unordered_set<std::string> paths;
    {
        auto& live = live_temporaries();
        std::lock_guard lock(live.mutex);
        live.closed = true;
        // Taking the whole set lets the slow removal run without the lock. Owners destroyed later
        // find their path already gone and unregistered, which their destructors tolerate.
        paths.swap(live.paths);
    }
    std::size_t removed = 0;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (std::filesystem::remove_all(path, ec) > 0) ++removed;
    }
    return removed;
}

// File names on Linux are bytes and need not be UTF-8, hence the conversion before a path is used
// as text.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace orvane
