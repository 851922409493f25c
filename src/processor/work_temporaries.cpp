/*
 * Sweeps leftovers out of a folder by walking its direct entries and deleting those that pass
 * every test: name prefix, owner, kind and age. The name test comes first because it needs no
 * system call, and the look inside a folder comes last because it costs the most. Filesystem
 * errors are not reported, and an entry that cannot be examined stays.
 */
#include "processor/work_temporaries.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file_io.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;

bool has_work_prefix(std::string_view name) {
    return std::any_of(kWorkTemporaryPrefixes.begin(), kWorkTemporaryPrefixes.end(),
                       [name](std::string_view prefix) { return name.size() > prefix.size() && name.starts_with(prefix); });
}

fs::file_time_type::clock::time_point newest_change(const fs::path& entry, const struct stat& info) {
    std::error_code ec;
    auto newest = fs::last_write_time(entry, ec);
    // An unreadable time counts as changed just now, which keeps the entry for any positive age
    // limit.
    if (ec) newest = fs::file_time_type::clock::now();
    if (!S_ISDIR(info.st_mode)) return newest;
    for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code child_ec;
        // last_write_time follows links, so a linked child would bring in the age of something
        // outside the folder.
        const auto changed = fs::symlink_status(it->path(), child_ec).type() == fs::file_type::symlink
                                 ? newest
                                 : fs::last_write_time(it->path(), child_ec);
        if (!child_ec) newest = std::max(newest, changed);
    }
    return newest;
}

}  // namespace

std::size_t remove_stale_work_temporaries(const fs::path& folder, std::chrono::seconds min_age) {
    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!has_work_prefix(name)) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
        if (now - newest_change(it->path(), info) < min_age) continue;
        std::error_code removal;
        // On failure remove_all returns the largest count, which is also above 0, so the error
        // code must be checked too.
        if (fs::remove_all(it->path(), removal) > 0 && !removal) ++removed;
    }
    return removed;
}

std::size_t remove_stale_work_temporaries() { return remove_stale_work_temporaries(system_temp_dir()); }

}  // namespace orvane::processor
