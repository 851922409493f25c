/*
 * Turns mount table text into entries, finds the entry that governs a path and builds the URL for
 * mounting that share again. Text goes from the reader to the parser, and the resulting vector is
 * passed to the lookup, which touches no files itself and so answers for the moment the table was
 * read. The URL comes from the mount's source field, except under gvfs, where the first folder
 * below the mount point supplies it. A mount that is no known share gives an empty optional, not
 * an error.
 */
#include "platform/volumes.hpp"

#include <algorithm>

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

//! mountinfo writes space, tab, newline and backslash inside a field as three octal digits.
std::string decode_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        // All three digits are checked before decoding, so a backslash at the end of a field or
        // before other characters is copied as it stands.
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For \040 this gives (0 << 6) | (4 << 3) | 0 = 32, a space.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The fields are views into the line, so its text has to outlive them. Repeated spaces give no
// empty fields.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

//! The path part after "host:", without the host; none when the source has no ":/".
std::optional<std::pair<std::string_view, std::string_view>> split_host_path(std::string_view source) {
    const size_t colon = source.find(":/");
    // An empty host is refused; "nas:/clips" gives "nas" and "/clips", the slash staying with the
    // path.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return std::pair{source.substr(0, colon), source.substr(colon + 1)};
}

constexpr std::string_view kGvfsType = "fuse.gvfsd-fuse";

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        const size_t newline = std::min(text.find('\n'), text.size());
        const std::vector<std::string_view> fields = split_fields(text.substr(0, newline));
        // The line is stepped over before it is judged; otherwise the continue below would meet
        // the same line again without end.
        text.remove_prefix(std::min(newline + 1, text.size()));
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fixed fields have to precede the dash, and type and source have to follow it, since
        // both are dereferenced below.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
        mounts.push_back(MountEntry{decode_mount_field(fields[4]), decode_mount_field(*(dash + 1)),
                                    decode_mount_field(*(dash + 2))});
    }
    return mounts;
}

Result<std::vector<MountEntry>> read_mountinfo(const fs::path& file) {
    std::string text;
    {
        // A procfs file reports no size, so it is read as a stream.
        std::FILE* in = std::fopen(file.c_str(), "re");
        if (in == nullptr) return fail("Failed to read " + file.string());
        char buffer[16384];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        std::fclose(in);
    }
    return parse_mountinfo(text);
}

bool path_lies_under(const fs::path& path, const fs::path& root) {
    const auto components = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            // A trailing slash yields an empty last component; dropping it makes "/mnt/a/" equal
            // to "/mnt/a".
            if (!part.empty()) out.push_back(part.string());
        }
        return out;
    };
    const auto path_parts = components(path);
    const auto root_parts = components(root);
    // An empty root would count as a prefix of everything. The size test also keeps std::equal
    // from reading past path_parts.
    if (root_parts.empty() || root_parts.size() > path_parts.size()) return false;
    return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

std::optional<std::string> remount_url_for_mount(const MountEntry& mount) {
    const std::string_view type = mount.fs_type;
    const std::string_view source = mount.source;
    if (type == "cifs" || type == "smb3") {
        if (source.size() < 3 || !source.starts_with("//")) return std::nullopt;
        return "smb:" + std::string(source);
    }
    if (type == "nfs" || type == "nfs4") {
        const auto parts = split_host_path(source);
        if (!parts) return std::nullopt;
        return "nfs://" + std::string(parts->first) + std::string(parts->second);
    }
    if (type == "fuse.sshfs") {
        const auto parts = split_host_path(source);
        if (!parts) return std::nullopt;
        return "sftp://" + std::string(parts->first) + std::string(parts->second);
    }
    return std::nullopt;
}

std::optional<std::string> remount_url_for_gvfs_folder(std::string_view folder_name) {
    constexpr std::string_view prefix = "smb-share:";
    if (!folder_name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = folder_name.substr(prefix.size());
    // Pairs may come in any order; unknown names are skipped and a repeated name keeps its last
    // value.
    std::string server, share, user;
    while (!rest.empty()) {
        const size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view pair = rest.substr(0, comma);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = pair.substr(0, equals);
        const std::string value(pair.substr(equals + 1));
        if (name == "server") server = value;
        if (name == "share") share = value;
        if (name == "user") user = value;
    }
    if (server.empty() || share.empty()) return std::nullopt;
    return "smb://" + (user.empty() ? std::string() : user + "@") + server + "/" + share;
}

std::optional<NetworkShare> network_share_of(const fs::path& real_path, const std::vector<MountEntry>& mounts) {
    const MountEntry* best = nullptr;
    size_t best_depth = 0;
    for (const MountEntry& mount : mounts) {
        if (!path_lies_under(real_path, mount.mount_point) && mount.mount_point != "/") continue;
        // Both iterators of one path: two temporaries' iterators never meet.
        const fs::path mount_point(mount.mount_point);
        // Counts components, the root included: "/" is 1 and "/mnt/nas" is 3.
        const size_t depth = static_cast<size_t>(std::distance(mount_point.begin(), mount_point.end()));
        // Later lines mount over earlier ones at the same point.
        if (best == nullptr || depth >= best_depth) {
            best = &mount;
            best_depth = depth;
        }
    }
    if (best == nullptr) return std::nullopt;
    if (best->fs_type == kGvfsType) {
        const fs::path relative = real_path.lexically_relative(best->mount_point);
        // For the mount point itself the relative path is ".", which names no share folder.
        if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return std::nullopt;
        const std::string folder = relative.begin()->string();
        auto url = remount_url_for_gvfs_folder(folder);
        if (!url) return std::nullopt;
        return NetworkShare{(fs::path(best->mount_point) / folder).string(), std::move(*url)};
    }
    // A local file system mounted inside a share is deeper, so it wins and gives none; there is no
    // falling back to the share above it.
    auto url = remount_url_for_mount(*best);
    if (!url) return std::nullopt;
    return NetworkShare{best->mount_point, std::move(*url)};
}

}  // namespace orvane::platform
