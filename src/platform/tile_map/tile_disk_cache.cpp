/*
 * Keeps map tiles on disk as an image file and a small text file per tile, in folders by z and x,
 * and works out from HTTP headers how long a tile stays fresh. The text file holds the expiry and
 * the values sent back to the server for revalidation. read returns an expired tile as well,
 * leaving that check to the caller; write stores both files, and write_meta renews the text file
 * alone. If either file cannot be read, the tile counts as a miss. prune works on a folder tree,
 * not on an instance, and removes the oldest tiles first.
 */
#include "platform/tile_map/tile_disk_cache.hpp"

#include "util/env.hpp"
#include "util/file_io.hpp"
#include "util/http_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMetaValueBytes = 256;
constexpr std::uintmax_t kMaxMetaBytes = 4096;

// Creates every missing folder of `path` with mode 0700.
Status create_private_folders(const fs::path& path) {
    fs::path current;
    // The path is built up part by part, starting at the root for an absolute path. EEXIST is
    // normal here, and folders already there keep their mode.
    for (const auto& part : path) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot create " + current.string() + ": " + std::strerror(errno));
        }
    }
    return {};
}

// Header values go back to the server in revalidation requests: printable text only.
std::string header_safe(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Dropping control characters also keeps a value on one line of the meta file, so a line
        // break in an etag cannot start a new field there.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        out += c;
        if (out.size() == kMaxMetaValueBytes) break;
    }
    return out;
}

// Writes through a temporary file beside `target` and a rename, so a reader never sees half a
// tile. No fsync: a cache file lost in a crash is fetched again, and a damaged one fails to
// decode and is replaced.
Status write_cache_file(const fs::path& target, std::string_view bytes) {
    auto temp = TempFile::create(target.parent_path(), ".tile-", ".tmp");  // mode 0600
    if (!temp) return fail(temp.error());
    {
        std::ofstream out(temp->path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return fail("cannot write " + temp->path().string());
    }
    std::error_code ec;
    fs::rename(temp->path(), target, ec);
    if (ec) return fail("cannot replace " + target.string() + ": " + ec.message());
    (void)temp->release();
    return {};
}

// Returns the first match, ignoring case as HTTP does for header names. The view points into
// `headers` and is valid only while they live unchanged.
std::optional<std::string_view> header_value(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return std::string_view(h.value);
        }
    }
    return std::nullopt;
}

// Text after the digits is ignored, so "3600 " gives 3600; no digits or a value out of range gives
// nothing.
std::optional<long long> parse_integer(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Takes the first usable max-age. In "public, max-age=3600" the first directive is too short to
// match; the second loses its leading space, matches on its first 8 characters and gives 3600.
// Other directives are passed over.
std::optional<long long> max_age_seconds(std::string_view cache_control) {
    for (size_t at = 0; at < cache_control.size();) {
        size_t end = cache_control.find(',', at);
        if (end == std::string_view::npos) end = cache_control.size();
        std::string_view directive = cache_control.substr(at, end - at);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        if (directive.size() > 8) {
            std::string lower(directive.substr(0, 8));
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower == "max-age=") {
                if (auto v = parse_integer(directive.substr(8)); v && *v >= 0) return v;
            }
        }
        at = end + 1;
    }
    return std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto comma = text.find(", ");
    // Without the ", " after a weekday there is no date to read, so the common "Expires: 0" ends
    // here.
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 2);
    // With the weekday removed, "06 Nov 1994 08:49:37 GMT" is exactly 24 long: day at 0, month at
    // 3, year at 7, then the time at 12, 15 and 18. The fixed offsets below rely on this check.
    if (text.size() < 24 || text.substr(20) != " GMT") return std::nullopt;
    std::tm tm{};
    auto number = [&](size_t at, size_t len) -> std::optional<int> {
        int v = 0;
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
        if (ec != std::errc() || end != text.data() + at + len) return std::nullopt;
        return v;
    };
    const auto day = number(0, 2), year = number(7, 4), hour = number(12, 2), minute = number(15, 2),
               second = number(18, 2);
    if (!day || !year || !hour || !minute || !second) return std::nullopt;
    int month = -1;
    for (int m = 0; m < 12; ++m) {
        if (text.substr(3, 3) == months[m]) month = m;
    }
    if (month < 0) return std::nullopt;
    tm.tm_mday = *day;
    tm.tm_mon = month;
    tm.tm_year = *year - 1900;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    const time_t t = ::timegm(&tm);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

std::string format_meta(const CachedTileMeta& meta) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(meta.expires_at.time_since_epoch()).count();
    std::string text = "expires " + std::to_string(seconds) + "\n";
    if (!meta.etag.empty()) text += "etag " + header_safe(meta.etag) + "\n";
    if (!meta.last_modified.empty()) text += "last-modified " + header_safe(meta.last_modified) + "\n";
    return text;
}

std::optional<CachedTileMeta> parse_meta(std::string_view text) {
    CachedTileMeta meta;
    bool has_expiry = false;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, space), value = line.substr(space + 1);
        if (name == "expires") {
            const auto seconds = parse_integer(value);
            if (!seconds) return std::nullopt;
            meta.expires_at = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
            has_expiry = true;
        } else if (name == "etag") {
            meta.etag = header_safe(value);
        } else if (name == "last-modified") {
            meta.last_modified = header_safe(value);
        }
    }
    // Without an expiry the caller could not judge freshness, so the tile counts as a miss. Lines
    // with unknown names were simply skipped.
    if (!has_expiry) return std::nullopt;
    return meta;
}

}  // namespace

std::optional<fs::path> default_tile_cache_base() {
    // A relative path is treated as unset, so the cache's place does not depend on the working
    // folder.
    if (auto xdg = env_value("XDG_CACHE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / "orvane" / "tiles";
    }
    if (auto home = env_value("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".cache" / "orvane" / "tiles";
    }
    return std::nullopt;
}

std::chrono::system_clock::time_point tile_expiry_from_headers(const std::vector<HttpHeader>& headers,
                                                               std::chrono::system_clock::time_point now) {
    // Stays empty until a header gives a usable lifetime; a valid max-age wins over Expires, as
    // HTTP prescribes.
    std::optional<std::chrono::system_clock::duration> lifetime;
    if (auto cache_control = header_value(headers, "Cache-Control")) {
        if (auto seconds = max_age_seconds(*cache_control)) lifetime = std::chrono::seconds(*seconds);
    }
    if (!lifetime) {
        if (auto expires_text = header_value(headers, "Expires")) {
            if (auto expires = parse_http_date(*expires_text)) {
                // Measured against the server's own clock when it gives one.
                auto reference = now;
                if (auto date_text = header_value(headers, "Date")) reference = parse_http_date(*date_text).value_or(now);
                // Subtracting the server's Date cancels a difference between the clocks: with Date
                // 08:00, Expires 09:00 and a local clock at 08:10, the tile gets one hour and
                // lasts until 09:10 local time, unless the minimum is longer.
                lifetime = *expires - reference;
            }
        }
    }
    // One lower limit serves missing or unreadable headers, max-age=0 and an Expires in the past,
    // which gives a negative lifetime.
    const std::chrono::system_clock::duration floor = kMinTileFreshness;
    return now + std::max(lifetime.value_or(floor), floor);
}

fs::path TileDiskCache::tile_path(const TileKey& key) const {
    return root_ / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".png");
}

fs::path TileDiskCache::meta_path(const TileKey& key) const {
    return root_ / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".meta");
}

std::optional<CachedTile> TileDiskCache::read(const TileKey& key) const {
    if (root_.empty()) return std::nullopt;
    // The meta file comes first: without a valid one the tile is of no use, and its image is not
    // read.
    auto meta_text = read_regular_file(meta_path(key), kMaxMetaBytes);
    if (!meta_text) return std::nullopt;
    auto meta = parse_meta(*meta_text);
    if (!meta) return std::nullopt;
    auto bytes = read_regular_file(tile_path(key), kMaxTileBytes);
    if (!bytes) return std::nullopt;
    return CachedTile{std::move(*bytes), std::move(*meta)};
}

Status TileDiskCache::write(const TileKey& key, std::string_view bytes, const CachedTileMeta& meta) const {
    // An empty root switches the cache off: writing succeeds without storing anything, and read
    // finds nothing.
    if (root_.empty()) return {};
    const fs::path tile = tile_path(key);
    if (auto made = create_private_folders(tile.parent_path()); !made) return made;
    // The tile first: a meta file never describes a tile that is not there.
    if (auto written = write_cache_file(tile, bytes); !written) return written;
    return write_cache_file(meta_path(key), format_meta(meta));
}

// Creates no folders, so the tile must have been written before.
Status TileDiskCache::write_meta(const TileKey& key, const CachedTileMeta& meta) const {
    if (root_.empty()) return {};
    return write_cache_file(meta_path(key), format_meta(meta));
}

void TileDiskCache::remove(const TileKey& key) const {
    if (root_.empty()) return;
    std::error_code ec;
    // The meta file goes first: if only this step succeeds, read finds no meta file and reports a
    // miss.
    fs::remove(meta_path(key), ec);
    fs::remove(tile_path(key), ec);
}

void TileDiskCache::prune(const fs::path& base, std::uintmax_t limit_bytes) {
    struct Entry {
        fs::path tile;
        fs::file_time_type written;
        std::uintmax_t bytes = 0;
    };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code ec;
    // A base that does not exist sets ec and skips the loop, leaving nothing to remove.
    for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        if (it->path().extension() == ".tmp") {
            // Left by a write that never finished.
            if (it->last_write_time(entry_ec) < fs::file_time_type::clock::now() - std::chrono::minutes(10)) {
                fs::remove(it->path(), entry_ec);
            }
            continue;
        }
        if (it->path().extension() != ".png") continue;
        // Age is the image's write time. write_meta does not touch that file, so a renewed tile
        // still counts as old as its image.
        Entry entry{it->path(), it->last_write_time(entry_ec), it->file_size(entry_ec)};
        if (entry_ec) continue;
        fs::path meta = entry.tile;
        meta.replace_extension(".meta");
        const std::uintmax_t meta_bytes = fs::file_size(meta, entry_ec);
        if (!entry_ec) entry.bytes += meta_bytes;
        total += entry.bytes;
        entries.push_back(std::move(entry));
    }
    if (total <= limit_bytes) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.written < b.written; });
    // With a limit of 100 and tiles of 40, 50 and 30 from oldest to newest, the total of 120 drops
    // to 80 after the first removal and the loop stops.
    for (const Entry& entry : entries) {
        if (total <= limit_bytes) break;
        fs::path meta = entry.tile;
        meta.replace_extension(".meta");
        std::error_code remove_ec;
        fs::remove(meta, remove_ec);
        fs::remove(entry.tile, remove_ec);
        total -= std::min(total, entry.bytes);
    }
}

}  // namespace orvane::platform
