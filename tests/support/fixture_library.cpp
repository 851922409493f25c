#include "support/fixture_library.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filter_canonicalization.hpp"
#include "processor/analytics.hpp"
#include "processor/analytics/datetime.hpp"
#include "processor/analytics/drone_name.hpp"
#include "processor/analytics/event_taxonomy.hpp"
#include "processor/osd_frames.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/corrections.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/index_rows.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "processor/video_tools.hpp"
#include "support/fixture_library_version.hpp"
#include "support/fixture_media.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace analytics = processor::analytics;
namespace persistence = processor::persistence;
namespace manual = processor::persistence::videos::manual_overrides;
namespace cuts = processor::persistence::videos::saved_cuts;
namespace locations = processor::persistence::locations;
namespace canonical = core::filter_canonicalization;

using processor::AnalyticsRecord;

// ---- Deterministic randomness ----

// SplitMix64: the same seed gives the same stream on every platform; the
// standard distributions do not promise that.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    //! lo to hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    template <class T>
    const T& pick(std::span<const T> items) {
        return items[below(items.size())];
    }
    //! An index drawn with the given weights.
    std::size_t weighted(std::span<const int> weights) {
        int total = 0;
        for (int w : weights) total += w;
        int at = between(0, total - 1);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i]) return i;
            at -= weights[i];
        }
        return weights.size() - 1;
    }

private:
    std::uint64_t state_;
};

//! A stream of its own for one part of the library, so that changing how
//! one part draws leaves the others as they were.
Random stream(std::uint64_t seed, std::initializer_list<std::uint64_t> parts) {
    std::uint64_t state = seed;
    for (std::uint64_t part : parts) state = Random(state ^ (part * 0xD1B54A32D192ED03ULL)).next();
    return Random(state);
}

double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// ---- What a pilot's library is made of ----

constexpr std::string_view kDji = "digital_dji";
constexpr std::string_view kWalksnail = "digital_walksnail";
constexpr std::string_view kHdzero = "digitil_hdzero";
constexpr std::string_view kAnalog = "analog";
constexpr std::string_view kActionCamera = "action_camera";

struct FleetDrone {
    std::string_view display_name;
    std::array<std::string_view, 4> spellings;  //!< as the analysis writes the name; "" unused
    std::string_view vtx;
    std::string_view osd_name;  //!< the craft name on the OSD; "" when it shows none
    int weight;
    int cells;  //!< battery cells
};

constexpr std::array<FleetDrone, 7> kFleet = {{
    {"Quad A", {"Quad A", "quad_a", "QuadA", "QUAD A"}, kDji, "QUAD A", 30, 4},
    {"Cinelog 35", {"Cinelog 35", "CineLog35", "cinelog 35", ""}, kDji, "CINELOG35", 10, 4},
    {"Bee 2", {"Bee 2", "bee2", "Bee-2", ""}, kWalksnail, "BEE 2", 18, 4},
    {"Apex 5", {"Apex 5", "APEX5", "apex-5", ""}, kHdzero, "APEX5", 14, 6},
    {"Nazgul Evoque F5", {"Nazgul Evoque F5", "nazgul evoque f5", "Nazgul F5", ""}, kAnalog, "NAZGUL", 12, 4},
    {"Meteor75", {"Meteor75", "meteor 75", "", ""}, kAnalog, "", 6, 1},
    {"Chimera 7", {"Chimera 7", "chimera7", "", ""}, kActionCamera, "", 10, 6},
}};

std::span<const std::string_view> spellings_of(const FleetDrone& drone) {
    std::size_t count = 0;
    while (count < drone.spellings.size() && !drone.spellings[count].empty()) ++count;
    return std::span<const std::string_view>(drone.spellings.data(), count);
}

struct Place {
    std::string_view label;
    double latitude;
    double longitude;
    std::string_view primary_location;
    std::string_view other_location;
    std::array<std::string_view, 4> objects;
    std::string_view setting;  //!< for summaries: "over the meadow"
};

// The first two are the pilot's home spots.
constexpr std::array<Place, 12> kPlaces = {{
    {"Backyard", 47.55962, 7.58858, "backyard", "outdoor", {"cat", "kid", "swimming pool", "big tree"}, "around the garden"},
    {"Birkenfeld meadow", 47.39021, 8.04507, "field", "outdoor", {"big tree", "hill", "highway", "white car"}, "over the meadow"},
    {"Old brickworks", 48.13513, 11.58198, "bando", "indoors", {"in house", "gate", "big tree", "white car"}, "through the brickworks"},
    {"Pine ridge", 46.94797, 7.44745, "forest", "outdoor", {"big tree", "hill", "river", "gate"}, "along the pine ridge"},
    {"Lakeside beach", 47.26921, 11.40410, "beach", "outdoor", {"woman", "kid", "swimming pool", "big tree"}, "along the lakeshore"},
    {"Sports hall", 50.11092, 8.68213, "indoors", "", {"basketball", "in house", "kid", "gate"}, "inside the sports hall"},
    {"Озеро Светлое", 55.75583, 37.61730, "lake", "forest", {"big tree", "river", "woman", "hill"}, "over the lake"},
    {"Όρος Υμηττός", 37.94840, 23.80800, "mountain", "outdoor", {"hill", "big tree", "highway", "white car"}, "down the mountain"},
    {"多摩川河川敷", 35.57730, 139.65930, "riverbank", "field", {"river", "highway", "kid", "white car"}, "along the riverbank"},
    {"Col de la Forclaz", 46.05680, 7.00170, "mountain", "forest", {"hill", "big tree", "highway", "woman"}, "over the pass"},
    {"Highway overpass field", 47.49790, 19.04020, "field", "outdoor", {"highway", "white car", "hill", "big tree"}, "past the overpass"},
    {"Skatepark", 52.52000, 13.40500, "park", "outdoor", {"kid", "gate", "in house", "woman"}, "around the skatepark"},
}};

// Tricks most flights show; the rest of the vocabulary turns up now and then.
constexpr std::array<std::string_view, 20> kCommonTricks = {
    "flip",       "roll",       "power_loop",  "split_s",   "dive",       "orbit",      "proximity_flying",
    "gap_flying", "matty_flip", "barrel_roll", "yaw_spin",  "s_turns",    "climb",      "lines",
    "bando_dive", "juicy_flick", "rubiks_cube", "trippy_spin", "knife_edge", "wall_ride",
};

// What a pilot retypes an analysed event as.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEventRetypes = {{
    {"roll", "barrel_roll"},
    {"flip", "power_flip"},
    {"dive", "bando_dive"},
    {"orbit", "helix"},
    {"lines", "proximity_flying"},
    {"climb", "power_loop"},
}};

constexpr std::array<std::string_view, 5> kManualEventTypes = {"Power Loop", "Matty Flip", "Gap flying", "Split-S",
                                                               "Dive"};

struct Provider {
    std::string_view name;
    std::string_view model;
};
constexpr Provider kGemini{"gemini", "gemini-2.5-flash"};
constexpr Provider kGeminiPro{"gemini", "gemini-2.5-pro"};
constexpr Provider kTwelveLabs{"twelvelabs", "pegasus1.2"};
constexpr Provider kLocalPi{"local_pi", "qwen2.5-vl-7b-instruct"};

// How the goggles, cameras and the pilot name recordings.
enum class Naming {
    DjiGoggles,     // DJI_20240314092653_0001_D.mp4: date and VTX from the name
    HdzeroRemuxed,  // 20240314-092653.mp4 remuxed from the .ts beside it
    AnalogDvr,      // DVR_20240314_092653.ts
    Cyrillic,       // a renamed file with the date only
    Walksnail,      // 20240314_AvatarG0112.mp4: a 5-minute serial
    Cjk,
    GoProFolder,  // GX010123.MP4 in a "2024-03" folder
    Greek,
    AccentedLong,
    HdzeroTs,      // 20240314-092653.ts, not remuxed
    AnalogAvi,     // 20240314_VID0112.avi
    DjiFolder,     // DJIG0042.mp4 in a "2024-03" folder
    GoProNoDate,   // GOPR0123.MP4: no date anywhere
    NoDate,        // an edit without a date
    HdzeroSerial,  // 20240314_hdz_112.ts
};
constexpr std::size_t kNamingCount = 15;
// The first videos show every naming once, in this order (the media videos first).
constexpr std::array<int, kNamingCount> kNamingWeights = {22, 6, 8, 4, 14, 3, 6, 3, 3, 6, 4, 8, 3, 3, 3};

std::string_view naming_vtx(Naming naming) {
    switch (naming) {
        case Naming::DjiGoggles:
        case Naming::DjiFolder: return kDji;
        case Naming::Walksnail: return kWalksnail;
        case Naming::HdzeroRemuxed:
        case Naming::HdzeroTs:
        case Naming::HdzeroSerial: return kHdzero;
        case Naming::AnalogDvr:
        case Naming::AnalogAvi: return kAnalog;
        case Naming::GoProFolder:
        case Naming::GoProNoDate: return kActionCamera;
        default: return "";
    }
}

FixtureContainer container_for(Naming naming) {
    switch (naming) {
        case Naming::HdzeroRemuxed: return FixtureContainer::RemuxedTs;
        case Naming::AnalogDvr:
        case Naming::HdzeroTs:
        case Naming::HdzeroSerial: return FixtureContainer::Ts;
        default: return FixtureContainer::Mp4;
    }
}

constexpr std::string_view kUnpluggedDrive = "/media/fixture-pilot/FPV-SSD";

constexpr std::int64_t kDay = 86'400;
//! The newest recording is flown before 2025-12-20 16:00 UTC; the oldest about two years earlier.
constexpr std::int64_t kLibraryEnd = 1'766'188'800 + 16 * 3600;
constexpr std::int64_t kLibraryDays = 730;

struct Civil {
    int year, month, day, hour, minute, second;
};

// Days since the epoch to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_unix(std::int64_t unix_seconds) {
    const std::int64_t days = unix_seconds >= 0 ? unix_seconds / kDay : (unix_seconds - kDay + 1) / kDay;
    const std::int64_t secs = unix_seconds - days * kDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {static_cast<int>(y),         static_cast<int>(m),        static_cast<int>(d),
            static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

template <class... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

//! "MM:SS", as the model writes event times.
std::string clock_text(double seconds) {
    const auto whole = static_cast<long>(std::max(seconds, 0.0));
    return format("%02ld:%02ld", whole / 60, whole % 60);
}

std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// ---- The plan ----

struct RunExtras {
    bool osd = false;
    bool sidecar = false;
    std::optional<double> processed_fps;
    std::optional<std::uint32_t> processed_height;
    std::string drone_name_source;
};

struct VideoExtras {
    Naming naming = Naming::DjiGoggles;
    const FleetDrone* drone = nullptr;  //!< nullptr: the analysis found no name
    double hue = 0.0;
    FixtureContainer container = FixtureContainer::Mp4;
    bool audio = false;
    fs::path media_path;  //!< the file to make: the .ts of a remuxed recording
    std::vector<RunExtras> runs;
    std::optional<std::string> typed_vtx;  //!< the manual VTX text as the pilot typed it
};

struct CorrectionPlan {
    std::size_t video = 0;
    std::string original_run_id;
    std::optional<std::string> reanalysis_run_id;  //!< set: the reanalysis succeeded
    std::optional<std::string> error_text;         //!< set: it failed
    std::int64_t created_at = 0;
    std::int64_t completed_at = 0;
    std::string wrong_notes;
    std::string expected_notes;
};

struct ClipPlan {
    std::size_t video = 0;
    std::string surface;
    std::string label;
    double anchor = 0.0;
};

struct CutPlan {
    std::string cut_id;
    std::string name;
    std::vector<ClipPlan> clips;
};

struct Plan {
    FixtureLibrary library;
    std::vector<VideoExtras> extras;
    std::vector<CorrectionPlan> corrections;
    std::vector<CutPlan> cuts;
};

struct Flight {
    std::int64_t start = 0;
    double duration = 0.0;
    std::size_t session = 0;
    std::size_t place = 0;
    std::size_t position = 0;  //!< order within the session, 0 first
    std::int64_t scanned_at = 0;
};

double draw_duration(Random& rng) {
    const double u = rng.uniform(0.0, 1.0);
    const double seconds = u < 0.12 ? rng.uniform(20.0, 59.5) : (u < 0.72 ? rng.uniform(60.0, 300.0) : rng.uniform(300.0, 900.0));
    return round_to(seconds, 3);
}

// Sessions of one to six flights spread over two years, newest first; several
// sessions of a day get time slots of their own.
std::vector<Flight> lay_out_flights(std::uint64_t seed, int videos) {
    Random rng = stream(seed, {1});
    std::vector<int> sizes;
    int total = 0;
    while (total < videos) {
        const int size = std::min(rng.between(1, 6), videos - total);
        sizes.push_back(size);
        total += size;
    }
    const std::size_t sessions = sizes.size();
    std::map<std::int64_t, int> slots_per_day;
    std::vector<Flight> flights;
    flights.reserve(static_cast<std::size_t>(videos));
    for (std::size_t s = 0; s < sessions; ++s) {
        const auto days_back = static_cast<std::int64_t>((static_cast<double>(s) + rng.uniform(0.0, 1.0)) *
                                                         static_cast<double>(kLibraryDays) / static_cast<double>(sessions));
        const std::int64_t day = kLibraryEnd / kDay - days_back;
        const int slot = slots_per_day[day]++;
        const std::int64_t minute_of_day = (7 * 60 + slot * 150 + rng.between(0, 60)) % (24 * 60);
        std::int64_t start = day * kDay + minute_of_day * 60 + rng.between(0, 59);
        if (start > kLibraryEnd - 3 * 3600) start -= kDay;
        const std::size_t place = rng.chance(0.3) ? rng.below(2) : rng.below(kPlaces.size());
        std::int64_t t = start;
        const std::size_t first = flights.size();
        for (int k = 0; k < sizes[s]; ++k) {
            Flight flight;
            flight.start = t;
            flight.duration = draw_duration(rng);
            flight.session = s;
            flight.place = place;
            flight.position = static_cast<std::size_t>(k);
            flights.push_back(flight);
            t += static_cast<std::int64_t>(std::ceil(flight.duration)) + rng.between(120, 900);
        }
        const std::int64_t scanned_at = t + rng.between(3600, 40 * 3600);
        for (std::size_t i = first; i < flights.size(); ++i) flights[i].scanned_at = scanned_at;
    }
    std::stable_sort(flights.begin(), flights.end(), [](const Flight& a, const Flight& b) { return a.start > b.start; });
    return flights;
}

const FleetDrone* draw_drone(Random& rng, Naming naming) {
    const std::string_view vtx = naming_vtx(naming);
    std::array<int, kFleet.size()> weights{};
    for (std::size_t i = 0; i < kFleet.size(); ++i) {
        weights[i] = (vtx.empty() || kFleet[i].vtx == vtx) ? kFleet[i].weight : 0;
    }
    return &kFleet[rng.weighted(weights)];
}

//! 1 "a", 26 "z", 27 "aa", and so on.
std::string letters(int n) {
    std::string text;
    for (; n > 0; n = (n - 1) / 26) text.insert(text.begin(), static_cast<char>('a' + (n - 1) % 26));
    return text;
}

std::string file_name_for(Naming naming, const Civil& c, int counter, int variant) {
    const int serial = (c.hour * 60 + c.minute) / 5 + variant;
    const int second = (c.second + variant) % 60;
    // Letters, not digits, tell renamed files of one day apart: a digit would read as part of the date.
    const std::string suffix = variant == 0 ? "" : " (" + letters(variant) + ")";
    switch (naming) {
        case Naming::DjiGoggles:
            return format("DJI_%04d%02d%02d%02d%02d%02d_%04d_D.mp4", c.year, c.month, c.day, c.hour, c.minute, second,
                          counter);
        case Naming::HdzeroRemuxed:
            return format("%04d%02d%02d-%02d%02d%02d.mp4", c.year, c.month, c.day, c.hour, c.minute, second);
        case Naming::AnalogDvr:
            return format("DVR_%04d%02d%02d_%02d%02d%02d.ts", c.year, c.month, c.day, c.hour, c.minute, second);
        case Naming::Cyrillic:
            return format("Утренний полёт над озером — тренировка %04d%02d%02d%s.mp4", c.year, c.month, c.day,
                          suffix.c_str());
        case Naming::Walksnail: return format("%04d%02d%02d_AvatarG%04d.mp4", c.year, c.month, c.day, serial);
        case Naming::Cjk:
            return format("夕方のフリースタイル練習_%04d%02d%02d_%02d%02d%02d.mp4", c.year, c.month, c.day, c.hour,
                          c.minute, second);
        case Naming::GoProFolder: return format("GX01%04d.MP4", (counter + variant) % 10000);
        case Naming::Greek:
            return format("Πτήση στο βουνό %04d-%02d-%02d %02d-%02d-%02d.mp4", c.year, c.month, c.day, c.hour,
                          c.minute, second);
        case Naming::AccentedLong:
            return format("Rückflug über den Großen Ahornboden – ruhige Cinematic-Linie über Almhütten, Bergsee und "
                          "Gipfelkreuz, Café-Pause inklusive %04d%02d%02d%s.mp4",
                          c.year, c.month, c.day, suffix.c_str());
        case Naming::HdzeroTs:
            return format("%04d%02d%02d-%02d%02d%02d.ts", c.year, c.month, c.day, c.hour, c.minute, second);
        case Naming::AnalogAvi: return format("%04d%02d%02d_VID%04d.avi", c.year, c.month, c.day, serial);
        case Naming::DjiFolder: return format("DJIG%04d.mp4", (counter + variant) % 10000);
        case Naming::GoProNoDate: return format("GOPR%04d.MP4", (counter + variant) % 10000);
        case Naming::NoDate: return "bando dive rooftop FINAL final" + suffix + ".mp4";
        case Naming::HdzeroSerial: return format("%04d%02d%02d_hdz_%03d.ts", c.year, c.month, c.day, serial);
    }
    return "recording.mp4";
}

fs::path folder_for(Naming naming, const Civil& c, const Place& place) {
    const std::string year_month = format("%04d-%02d", c.year, c.month);
    switch (naming) {
        case Naming::DjiGoggles: return "DJI/DCIM/100MEDIA";
        case Naming::DjiFolder: return fs::path("DJI Goggles 2") / year_month;
        case Naming::Walksnail: return "Walksnail/DVR";
        case Naming::HdzeroRemuxed:
        case Naming::HdzeroTs:
        case Naming::HdzeroSerial: return "HDZero/DVR";
        case Naming::AnalogDvr:
        case Naming::AnalogAvi: return "Analog DVR";
        case Naming::GoProFolder: return fs::path("GoPro") / year_month;
        case Naming::GoProNoDate: return "GoPro/DCIM/100GOPRO";
        default: return fs::path("Edits") / std::string(place.label);
    }
}

std::vector<std::pair<std::string, double>> draw_events(Random& rng, double duration) {
    const std::size_t count = rng.chance(0.06) ? 0 : static_cast<std::size_t>(rng.between(1, 8));
    const auto keys = analytics::closed_event_keys();
    std::vector<double> offsets;
    for (std::size_t i = 0; i < count; ++i) offsets.push_back(std::floor(rng.uniform(1.5, std::max(duration - 1.5, 2.0))));
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::pair<std::string, double>> events;
    for (double offset : offsets) {
        const std::string_view key = rng.chance(0.75) ? rng.pick(std::span<const std::string_view>(kCommonTricks))
                                                      : keys[rng.below(keys.size())];
        events.emplace_back(std::string(key), offset);
    }
    return events;
}

std::optional<std::string_view> retype_of(std::string_view key) {
    for (const auto& [from, to] : kEventRetypes) {
        if (from == key) return to;
    }
    return std::nullopt;
}

// The runs of one video: the first analysis, then reanalyses weeks apart.
void plan_runs(Random& rng, FixtureVideo& video, VideoExtras& extras, const Flight& flight) {
    const int run_count = video.has_media ? rng.between(1, 2) : static_cast<int>(1 + rng.weighted(std::array{78, 17, 5}));
    std::int64_t created = flight.scanned_at + static_cast<std::int64_t>(flight.position) * 47;
    Provider provider = std::array{kGemini, kTwelveLabs, kLocalPi}[rng.weighted(std::array{70, 15, 15})];
    for (int r = 0; r < run_count; ++r) {
        FixtureRun run;
        RunExtras run_extras;
        if (r > 0) {
            created += rng.between(1, 90) * kDay + rng.between(0, static_cast<int>(kDay) - 1);
            run.analysis_mode = rng.chance(0.6) ? "deep_reanalysis" : "shallow_reanalysis";
            if (run.analysis_mode == "deep_reanalysis" && rng.chance(0.5)) provider = kGeminiPro;
        } else {
            run.analysis_mode = "initial";
        }
        run.created_at = created;
        run.run_id = "run-" + std::to_string(created * 1000 + static_cast<std::int64_t>((video.index * 131 + r * 17) % 1000));
        run.provider = provider.name;
        run.model = provider.model;

        const FleetDrone* drone = extras.drone;
        run_extras.osd = run.provider == "gemini" && drone != nullptr && drone->vtx != kActionCamera && rng.chance(0.85);
        run_extras.sidecar = drone != nullptr && (drone->vtx == kWalksnail || drone->vtx == kAnalog) && rng.chance(0.06);
        if (rng.chance(0.85)) run_extras.processed_fps = std::array{1.0, 2.0, 5.0}[rng.below(3)];
        if (rng.chance(0.85)) run_extras.processed_height = std::array{360U, 480U, 720U}[rng.below(3)];
        if (drone != nullptr) {
            if (run_extras.osd && !drone->osd_name.empty() && rng.chance(0.7)) {
                run.drone_name = std::string(drone->osd_name);
                run_extras.drone_name_source = analytics::kDroneNameFromOsd;
            } else {
                run.drone_name = std::string(rng.pick(spellings_of(*drone)));
                run_extras.drone_name_source =
                    rng.chance(0.8) ? analytics::kDroneNameFromProviderJson : analytics::kDroneNameFromText;
            }
        }

        if (r == 0 || run.analysis_mode == "deep_reanalysis") {
            auto drawn = draw_events(rng, video.duration_seconds);
            if (r > 0) {
                // A deep reanalysis keeps most of what the first one found.
                std::vector<std::pair<std::string, double>> kept;
                for (const auto& event : video.runs.back().events) {
                    if (rng.chance(0.7)) kept.push_back(event);
                }
                for (std::size_t i = 0; i < drawn.size() && i < 2; ++i) kept.push_back(drawn[i]);
                std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
                drawn = std::move(kept);
            }
            run.events = std::move(drawn);
        } else {
            run.events = video.runs.back().events;
            for (auto& [key, offset] : run.events) {
                if (auto retyped = retype_of(key); retyped && rng.chance(0.3)) key = std::string(*retyped);
            }
        }
        video.runs.push_back(std::move(run));
        extras.runs.push_back(std::move(run_extras));
    }
}

AnalyticsRecord build_run_record(const FixtureVideo& video, const VideoExtras& extras, std::size_t run_index,
                                 std::uint64_t seed);

void plan_videos(Plan& plan) {
    FixtureLibrary& library = plan.library;
    const FixtureLibraryOptions& options = library.options;
    const std::vector<Flight> flights = lay_out_flights(options.seed, options.videos);
    std::set<std::string> used_paths;
    std::array<int, kNamingCount> counters{};
    for (std::size_t i = 0; i < flights.size(); ++i) {
        const Flight& flight = flights[i];
        Random rng = stream(options.seed, {2, i});
        FixtureVideo video;
        VideoExtras extras;
        video.index = i;
        video.session = flight.session;
        video.recorded_at = flight.start;
        video.duration_seconds = flight.duration;
        const Place& place = kPlaces[flight.place];
        video.place = {std::string(place.label), place.latitude, place.longitude};
        video.has_media = i < static_cast<std::size_t>(options.media_videos);

        extras.naming = i < kNamingCount ? static_cast<Naming>(i) : static_cast<Naming>(rng.weighted(kNamingWeights));
        if (video.has_media && extras.naming == Naming::AnalogAvi) extras.naming = Naming::AnalogDvr;
        const double unnamed = extras.naming == Naming::GoProFolder || extras.naming == Naming::GoProNoDate ? 0.4 : 0.08;
        extras.drone = (i == 6 || rng.chance(unnamed)) ? nullptr : draw_drone(rng, extras.naming);
        extras.hue = rng.uniform(0.0, 360.0);
        if (i == 4 && !video.has_media) video.duration_seconds = 38.5;  // under the default minimum run duration
        if (video.has_media) {
            video.duration_seconds = static_cast<double>(rng.between(64, 75));
            extras.container = container_for(extras.naming);
            extras.audio = extras.naming == Naming::DjiGoggles || extras.naming == Naming::GoProFolder;
        }

        const Civil civil = civil_from_unix(flight.start);
        const fs::path root = video.has_media ? library.media_dir : fs::path(kUnpluggedDrive);
        const int counter = 1 + (counters[static_cast<std::size_t>(extras.naming)]++ * 7 + static_cast<int>(i)) % 9999;
        fs::path path;
        for (int variant = 0;; ++variant) {
            path = root / folder_for(extras.naming, civil, place) / file_name_for(extras.naming, civil, counter, variant);
            if (used_paths.insert(path.string()).second) break;
        }
        if (extras.naming == Naming::HdzeroRemuxed) {
            fs::path ts = path;
            ts.replace_extension(".ts");
            video.remuxed_from = ts.string();
            extras.media_path = ts;
        } else {
            extras.media_path = path;
        }
        video.input_path = path.string();
        video.input_file_name = path.filename().string();
        video.video_id = persistence::derive_video_id_for_input(path);
        const auto capture = analytics::derive_capture_datetime(path);
        if (capture.datetime) video.capture_ts = persistence::parse_extracted_datetime_to_unix_seconds(*capture.datetime);

        plan_runs(rng, video, extras, flight);
        library.videos.push_back(std::move(video));
        plan.extras.push_back(std::move(extras));
    }
}

// Corrections the pilot made by hand; each later run of the video gets them again.
void plan_edits(Plan& plan) {
    FixtureLibrary& library = plan.library;
    const std::uint64_t seed = library.options.seed;
    constexpr std::size_t kMaxManualEvents = 80;
    std::size_t manual_event_videos = 0;
    std::size_t manual_event_count = 0;
    for (std::size_t i = 0; i < library.videos.size(); ++i) {
        FixtureVideo& video = library.videos[i];
        VideoExtras& extras = plan.extras[i];
        Random rng = stream(seed, {3, i});
        const FixtureRun& latest = video.latest_run();
        if (extras.drone != nullptr && latest.drone_name && *latest.drone_name != extras.drone->display_name &&
            rng.chance(0.04)) {
            video.manual_drone_name = std::string(extras.drone->display_name);
        } else if (extras.drone == nullptr && rng.chance(0.1)) {
            video.manual_drone_name = "Quad A";
        }
        if (naming_vtx(extras.naming) == kActionCamera && rng.chance(0.5)) {
            extras.typed_vtx = "GoPro action camera";
        } else if (naming_vtx(extras.naming) == kHdzero && !extras.runs.back().osd && rng.chance(0.5)) {
            extras.typed_vtx = "HD Zero";
        }
        if (extras.typed_vtx) video.manual_vtx_type = manual::normalize_manual_vtx_type(*extras.typed_vtx);
        if (i == 1 && video.has_media) video.manual_keyframe = clock_text(std::min(42.0, video.duration_seconds / 2));
        if (!latest.events.empty()) {
            const std::string& first = latest.events.front().first;
            if (auto retyped = retype_of(first); retyped && rng.chance(0.05)) {
                video.event_type_overrides.emplace_back(first, std::string(*retyped));
            } else if (rng.chance(0.01)) {
                video.event_type_overrides.emplace_back(first, "");
            }
        }
        if ((i == 0 || rng.chance(0.025)) && manual_event_videos < kMaxManualEvents) {
            ++manual_event_videos;
            const int count = rng.between(1, 2);
            for (int k = 0; k < count; ++k) {
                FixtureManualEvent event;
                event.event_type = std::string(rng.pick(std::span<const std::string_view>(kManualEventTypes)));
                event.event_key = manual::normalize_event_type_key(event.event_type).value_or("");
                event.offset_seconds = std::floor(rng.uniform(1.0, video.duration_seconds - 1.0));
                event.added_at = latest.created_at + 3600 + k;
                event.manual_event_id = "manual-event-" + std::to_string(event.added_at * 1'000'000'000LL) + "-" +
                                        std::to_string(manual_event_count++);
                video.manual_events.push_back(std::move(event));
            }
        }
    }

    // Places: the first flight of a session saved by hand (the others of the
    // session take it over), or a suggestion waiting for review.
    std::size_t sessions = 0;
    for (const auto& video : library.videos) sessions = std::max(sessions, video.session + 1);
    const double saved_share = std::min(0.4, 120.0 / static_cast<double>(sessions));
    const double suggested_share = std::min(0.12, 30.0 / static_cast<double>(sessions));
    // The newest session always has a saved place and the one before it a suggestion.
    const std::size_t newest_session = library.videos.front().session;
    std::optional<std::size_t> suggested_session;
    std::map<std::size_t, std::size_t> first_flight;  // session to the index of its earliest flight
    for (const auto& video : library.videos) {
        first_flight[video.session] = video.index;
        if (!suggested_session && video.session != newest_session) suggested_session = video.session;
    }
    for (const auto& [session, index] : first_flight) {
        Random rng = stream(seed, {4, session});
        const double u = rng.uniform(0.0, 1.0);
        auto& kind = library.videos[index].location;
        if (session == newest_session || (session != suggested_session && u < saved_share)) {
            kind = FixtureLocationKind::Saved;
        } else if (session == suggested_session || u < saved_share + suggested_share) {
            kind = FixtureLocationKind::Suggested;
        }
    }
}

void plan_corrections(Plan& plan) {
    constexpr std::size_t kMaxCorrections = 40;
    const auto& videos = plan.library.videos;
    for (std::size_t i = 0; i < videos.size() && plan.corrections.size() < kMaxCorrections; ++i) {
        const auto& runs = videos[i].runs;
        for (std::size_t r = 1; r < runs.size(); ++r) {
            if (runs[r].analysis_mode != "deep_reanalysis") continue;
            CorrectionPlan correction;
            correction.video = i;
            correction.original_run_id = runs[r - 1].run_id;
            correction.reanalysis_run_id = runs[r].run_id;
            correction.created_at = runs[r].created_at - 300;
            correction.completed_at = runs[r].created_at + 4;
            correction.wrong_notes = "Missed the power loop over the gate and called the split S a dive.";
            correction.expected_notes = "Power loop at the gate, then a split S down the tree line.";
            plan.corrections.push_back(std::move(correction));
        }
    }
    // One reanalysis that failed and one still running, on single-run videos.
    int added = 0;
    for (std::size_t i = 0; i < videos.size() && added < 2; ++i) {
        if (videos[i].runs.size() != 1) continue;
        CorrectionPlan correction;
        correction.video = i;
        correction.original_run_id = videos[i].runs[0].run_id;
        correction.created_at = videos[i].runs[0].created_at + 3 * kDay;
        correction.completed_at = correction.created_at + 40;
        correction.wrong_notes = "The drone is the Bee 2, not Quad A.";
        if (added == 0) correction.error_text = "Gemini request failed: HTTP 503 (the model is overloaded).";
        plan.corrections.push_back(std::move(correction));
        ++added;
    }
    plan.library.corrections = plan.corrections.size();
}

void plan_saved_cuts(Plan& plan) {
    const auto& videos = plan.library.videos;
    const auto anchor_of = [&](std::size_t i) {
        const auto& events = videos[i].latest_run().events;
        return events.empty() ? std::min(10.0, videos[i].duration_seconds / 2) : events.front().second;
    };
    const auto label_of = [&](std::size_t i) {
        const auto& events = videos[i].latest_run().events;
        return events.empty() ? std::string("Current time")
                              : capitalized(analytics::closed_event_display_name(events.front().first));
    };
    const auto add_cut = [&](std::string name, std::vector<ClipPlan> clips) {
        if (clips.empty()) return;
        const std::size_t k = plan.cuts.size();
        CutPlan cut;
        cut.cut_id = "cut-" + std::to_string(1'766'100'000'000'000'000LL + static_cast<long long>(k) * 86'400'000'000'000LL) +
                     "-" + std::to_string(k);
        cut.name = std::move(name);
        cut.clips = std::move(clips);
        FixtureSavedCut summary;
        summary.cut_id = cut.cut_id;
        summary.name = cut.name;
        for (const auto& clip : cut.clips) summary.clip_videos.push_back(clip.video);
        plan.library.saved_cuts.push_back(std::move(summary));
        plan.cuts.push_back(std::move(cut));
    };

    std::vector<ClipPlan> best;
    for (std::size_t i = 0; i < videos.size() && i < 3; ++i) {
        if (videos[i].has_media) best.push_back({i, "video_library", label_of(i), anchor_of(i)});
    }
    if (best.empty()) best.push_back({0, "video_library", label_of(0), anchor_of(0)});
    add_cut("Best of the season", std::move(best));

    std::vector<ClipPlan> loops;
    for (std::size_t i = 0; i < videos.size() && loops.size() < 5; ++i) {
        for (const auto& [key, offset] : videos[i].latest_run().events) {
            if (key != "power_loop") continue;
            loops.push_back({i, "maneuvers", "Power loop", offset});
            break;
        }
    }
    add_cut("Power loops", std::move(loops));

    std::vector<ClipPlan> session;
    for (std::size_t i = 0; i < videos.size() && session.size() < 3; ++i) {
        if (videos[i].session == videos[0].session) session.push_back({i, "video_library", label_of(i), anchor_of(i)});
    }
    add_cut("Backyard session", std::move(session));

    for (std::size_t i = 0; i < videos.size(); ++i) {
        if (plan.extras[i].naming != Naming::Cyrillic) continue;
        add_cut("Тренировка у озера", {{i, "video_library", label_of(i), anchor_of(i)}});
        break;
    }
}

void plan_library_settings(FixtureLibrary& library) {
    library.drone_groups = {
        {"Quad A", {"Quad A", "QuadA", "quad_a", "QUAD A"}},
        {"Bee 2", {"Bee 2", "bee2", "Bee-2"}},
        {"Apex 5", {"Apex 5", "APEX5", "apex-5"}},
    };
    library.prompt_context =
        "I fly 5-inch freestyle quads: \"Quad A\" on DJI O3, \"Apex 5\" on HDZero and the Nazgul on analog; "
        "\"Bee 2\" is my Walksnail cinewhoop. Count a split S only when the quad inverts fully, and call a "
        "dive off a building a bando dive.";
}

Result<Plan> make_plan(const fs::path& data_dir_in, const FixtureLibraryOptions& options) {
    if (auto valid = validate_fixture_options(options); !valid) return fail(valid.error());
    std::error_code error;
    fs::path data_dir = fs::weakly_canonical(fs::absolute(data_dir_in, error), error);
    if (error) return fail("Failed resolving fixture library folder '" + data_dir_in.string() + "': " + error.message());
    Plan plan;
    plan.library.options = options;
    plan.library.data_dir = data_dir;
    plan.library.media_dir = data_dir / "fixture-recordings";
    plan_videos(plan);
    plan_edits(plan);
    plan_corrections(plan);
    plan_saved_cuts(plan);
    plan_library_settings(plan.library);
    // The latest run as the library stores it: its own analysis, then the edits.
    for (std::size_t i = 0; i < plan.library.videos.size(); ++i) {
        FixtureVideo& video = plan.library.videos[i];
        const AnalyticsRecord latest = build_run_record(video, plan.extras[i], video.runs.size() - 1, options.seed);
        video.drone_name = video.manual_drone_name
                               ? video.manual_drone_name
                               : persistence::normalize_drone_name_field(
                                     latest.drone_name ? std::optional<std::string_view>(*latest.drone_name) : std::nullopt);
        video.vtx_type = video.manual_vtx_type ? video.manual_vtx_type : persistence::derive_run_vtx_type(latest);
    }
    return plan;
}

// ---- Records ----

processor::OsdMetadata osd_reading(Random& rng, const FleetDrone& drone, double progress) {
    processor::OsdMetadata m;
    if (!drone.osd_name.empty()) m.drone_name = std::string(drone.osd_name);
    const bool analog = drone.vtx == kAnalog;
    const double cells = drone.cells;
    m.drone_battery_level = round_to(cells * (4.2 - 0.75 * progress - rng.uniform(0.0, 0.12)), 2);
    m.goggles_battery_level = round_to(8.3 - 0.5 * progress - rng.uniform(0.0, 0.1), 1);
    if (analog || drone.vtx == kHdzero) {
        m.rssi = std::round(99.0 - 40.0 * progress * rng.uniform(0.4, 1.0));
    } else {
        m.rssi = std::round(-42.0 - 38.0 * progress * rng.uniform(0.4, 1.0));
    }
    m.link_quality = std::round(100.0 - 30.0 * progress * rng.uniform(0.0, 1.0));
    if (!analog) m.vtx_reception = std::round(100.0 - 35.0 * progress * rng.uniform(0.2, 1.0));
    m.vtx_type = std::string(drone.vtx);
    m.flight_mode = std::string(drone.cells == 1 ? "ANGL" : "ACRO");
    m.throttle_level = std::round(progress < 0.5 ? rng.uniform(0.0, 6.0) : rng.uniform(8.0, 42.0));
    m.temperature = std::round(26.0 + 36.0 * progress * rng.uniform(0.6, 1.0));
    return m;
}

processor::OsdAnalysis osd_block(Random& rng, const FleetDrone& drone, double duration) {
    processor::OsdAnalysis osd;
    const std::array<std::pair<const char*, double>, 2> anchors = {{{"osd_start", 0.0}, {"osd_end", duration}}};
    for (const auto& [anchor, at] : anchors) {
        const double progress = at > 0.0 ? 1.0 : 0.0;
        for (const char* position : {"before", "after"}) {
            processor::OsdFrameSample sample;
            sample.anchor_event_type = anchor;
            sample.anchor_timestamp_seconds = at;
            sample.sample_position = position;
            sample.sample_timestamp_seconds = round_to(
                std::string_view(position) == "before" ? std::max(at - processor::kOsdSampleOffsetSeconds, 0.0)
                                                       : std::min(at + processor::kOsdSampleOffsetSeconds, duration),
                3);
            sample.metadata = osd_reading(rng, drone, progress);
            osd.samples.push_back(std::move(sample));
        }
    }
    osd.start = osd.samples.front().metadata;
    osd.end = osd.samples.back().metadata;
    if (osd.end->drone_battery_level && *osd.end->drone_battery_level / drone.cells < 3.5) {
        osd.anomalies.emplace_back("battery_end_low");
    }
    if (osd.end->link_quality && *osd.end->link_quality <= 72.0) osd.anomalies.emplace_back("link_quality_low_end");
    return osd;
}

processor::SidecarContext sidecar_block(Random& rng, const FixtureVideo& video, const FleetDrone& drone) {
    processor::OsdSidecarParsed parsed;
    if (!drone.osd_name.empty()) parsed.drone_name = std::string(drone.osd_name);
    parsed.on_time = clock_text(video.duration_seconds);
    parsed.total_arm = clock_text(rng.uniform(600.0, 3599.0));
    parsed.min_battery = round_to(rng.uniform(3.3, 3.6), 2);
    parsed.battery = round_to(rng.uniform(3.7, 3.9), 2);
    parsed.min_rssi = std::round(rng.uniform(35.0, 70.0));
    parsed.max_current = round_to(rng.uniform(20.0, 80.0), 1);
    parsed.used_mah = std::round(rng.uniform(300.0, 1400.0));
    parsed.vtx_type = std::string(drone.vtx);
    parsed.confidence = round_to(rng.uniform(0.7, 0.95), 2);
    processor::OsdSidecarContext osd;
    fs::path path = video.input_path;
    path.replace_extension(".osd");
    osd.path = path.string();
    osd.status = "parsed";
    osd.model = std::string(kGemini.model);
    osd.normalized_lines = static_cast<std::uint64_t>(rng.between(240, 1800));
    osd.normalized_excerpt = (parsed.drone_name.value_or("CRAFT") + "\nON TIME: " + *parsed.on_time +
                              format("\nMIN BAT: %.2fV", *parsed.min_battery));
    osd.parsed = std::move(parsed);
    processor::SidecarContext context;
    context.osd = std::move(osd);
    return context;
}

std::string describe_event(Random& rng, std::string_view key, const std::vector<std::string>& objects) {
    std::string text = capitalized(analytics::closed_event_display_name(key));
    if (!objects.empty() && rng.chance(0.7)) {
        constexpr std::array<std::string_view, 4> kLinks = {" over the ", " past the ", " around the ", " next to the "};
        text += std::string(rng.pick(std::span<const std::string_view>(kLinks))) + objects[rng.below(objects.size())];
    }
    return text;
}

std::string summary_of(Random& rng, const FixtureVideo& video, const VideoExtras& extras, const Place& place,
                       const std::vector<processor::EventRecord>& tricks) {
    switch (extras.naming) {
        case Naming::Cyrillic: return "Утренний полёт над озером: петля, бочка и плавный пролёт вдоль берега.";
        case Naming::Greek: return "Πτήση στο βουνό με βουτιά από την κορυφή και γρήγορα περάσματα.";
        case Naming::Cjk: return "夕方の河川敷でフリースタイル練習。パワーループとスプリットSを披露。";
        case Naming::AccentedLong: return "Ruhiger Rückflug über den Bergsee, Almhütten im Tiefflug, sanfte Kurven.";
        default: break;
    }
    constexpr std::array<std::string_view, 5> kOpenings = {"Freestyle pack", "Cinematic cruise", "Proximity run",
                                                           "Fast session", "Chill flight"};
    std::string text = extras.drone != nullptr && extras.drone->cells == 1 ? std::string("Tiny whoop session")
                                                                           : std::string(rng.pick(std::span<const std::string_view>(kOpenings)));
    text += " " + std::string(place.setting);
    if (tricks.empty()) return text + " without any tricks.";
    text += " with ";
    for (std::size_t i = 0; i < tricks.size() && i < 3; ++i) {
        if (i > 0) text += i + 1 == std::min<std::size_t>(tricks.size(), 3) ? " and " : ", ";
        text += "a " + analytics::closed_event_display_name(tricks[i].event_type);
    }
    if (video.duration_seconds >= 600.0) text += ", flown for the whole pack";
    return text + ".";
}

AnalyticsRecord build_run_record(const FixtureVideo& video, const VideoExtras& extras, std::size_t run_index,
                                 std::uint64_t seed) {
    Random rng = stream(seed, {5, video.index, run_index});
    const FixtureRun& run = video.runs[run_index];
    const RunExtras& run_extras = extras.runs[run_index];
    const Place* place = &kPlaces[0];
    for (const auto& candidate : kPlaces) {
        if (candidate.label == video.place.label) place = &candidate;
    }

    AnalyticsRecord record;
    record.schema_version = processor::kRecordSchemaVersion;
    record.taxonomy_version = processor::kTaxonomyVersion;
    record.taxonomy_tags = analytics::closed_event_key_list();
    record.provider = run.provider;
    record.model = run.model;
    record.processed_fps = run_extras.processed_fps;
    record.processed_height = run_extras.processed_height;
    record.source.input_path = video.input_path;
    record.source.input_file_name = video.input_file_name;
    const auto capture = analytics::derive_capture_datetime(video.input_path);
    record.source.extracted_datetime = capture.datetime;
    record.source.extracted_datetime_source = capture.source;
    record.video_duration_seconds = video.duration_seconds;
    if (run.provider != "local_pi" && rng.chance(0.7)) {
        record.overall_flight_time_seconds = round_to(std::max(video.duration_seconds - rng.uniform(0.5, 4.0), 1.0), 1);
        record.overall_flight_time_source = "provider_json";
    } else {
        record.overall_flight_time_seconds = video.duration_seconds;
        record.overall_flight_time_source = "media_duration";
    }
    record.drone_name = run.drone_name;
    if (run.drone_name) record.drone_name_source = run_extras.drone_name_source;

    std::vector<std::string> objects;
    const std::size_t object_count = rng.below(5);
    for (std::size_t k = 0; k < object_count; ++k) {
        std::string key(place->objects[rng.below(place->objects.size())]);
        if (std::find(objects.begin(), objects.end(), key) != objects.end()) continue;
        record.objects.push_back({key, static_cast<std::int64_t>(rng.between(1, 4))});
        objects.push_back(std::move(key));
    }

    if (rng.chance(0.6)) {
        record.events.push_back({"takeoff", "flight_phase", std::string("00:01"), "Takeoff from the launch pad",
                                 {"flight_phase"}, 0.9, std::nullopt, std::nullopt});
    }
    std::vector<processor::EventRecord> tricks;
    for (const auto& [key, offset] : run.events) {
        processor::EventRecord event;
        event.event_type = key;
        event.event_kind = "trick";
        event.timestamp = clock_text(offset);
        event.description = describe_event(rng, key, objects);
        event.tags = {"trick", key};
        event.confidence = round_to(rng.uniform(0.55, 0.97), 2);
        if (!objects.empty() && rng.chance(0.6)) event.context = std::vector<std::string>{objects[rng.below(objects.size())]};
        if (rng.chance(0.2)) event.notes = std::string(rng.chance(0.5) ? "clean exit" : "slightly wobbly on the exit");
        record.closed_events.push_back({key, event.timestamp, event.description, event.confidence});
        tricks.push_back(event);
        record.events.push_back(std::move(event));
    }
    if (rng.chance(0.5)) {
        record.events.push_back({"landing", "flight_phase", clock_text(std::max(video.duration_seconds - 2.0, 0.0)),
                                 "Landing", {"flight_phase"}, 0.85, std::nullopt, std::nullopt});
    }
    std::vector<std::string> lines;
    for (const auto& closed : record.closed_events) lines.push_back("[" + *closed.timestamp + "] " + closed.description);
    record.timeline_text = join(lines, "\n");

    if (rng.chance(0.9)) {
        record.locations.push_back({std::string(place->primary_location), round_to(rng.uniform(0.75, 0.96), 2), true});
        if (!place->other_location.empty() && rng.chance(0.6)) {
            record.locations.push_back({std::string(place->other_location), round_to(rng.uniform(0.3, 0.7), 2), false});
        }
        record.primary_location = std::string(place->primary_location);
    }
    record.video_summary = summary_of(rng, video, extras, *place, tricks);
    record.keyframe_timestamp = tricks.empty() ? clock_text(std::min(video.duration_seconds / 10.0, 10.0))
                                               : *tricks[rng.below(tricks.size())].timestamp;

    if (run_extras.osd && extras.drone != nullptr) record.osd = osd_block(rng, *extras.drone, video.duration_seconds);
    if (run_extras.sidecar && extras.drone != nullptr) record.sidecar_context = sidecar_block(rng, video, *extras.drone);
    record.analysis_mode = run.analysis_mode;
    if (run_index > 0) record.source_run_id = video.runs[run_index - 1].run_id;
    return record;
}

// ---- Writing ----

Status make_folder(const fs::path& folder, fs::perms perms) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) fs::permissions(folder, perms, error);
    if (error) return fail("Failed creating fixture folder '" + folder.string() + "': " + error.message());
    return {};
}

Status write_plain_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail("Failed writing fixture file '" + path.string() + "'");
    return {};
}

//! Runs `work(i)` for every i below `count` on a few threads; the first error wins.
Status parallel_for(std::size_t count, const std::function<Status(std::size_t)>& work) {
    // Mostly waiting on the artifact writer's syncs, so more threads than cores.
    constexpr std::size_t workers = 6;
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::optional<std::string> first_error;
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < std::min(workers, count); ++w) {
        threads.emplace_back([&] {
            while (true) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) return;
                {
                    std::lock_guard lock(error_mutex);
                    if (first_error) return;
                }
                Status done = work(i);
                if (!done) {
                    std::lock_guard lock(error_mutex);
                    if (!first_error) first_error = done.error();
                    return;
                }
            }
        });
    }
    threads.clear();
    if (first_error) return fail(*first_error);
    return {};
}

Status write_media(const Plan& plan) {
    const fs::path cache = fixture_cache_root() / "media";
    std::vector<std::size_t> media;
    for (std::size_t i = 0; i < plan.library.videos.size(); ++i) {
        if (plan.library.videos[i].has_media) media.push_back(i);
    }
    return parallel_for(media.size(), [&](std::size_t k) -> Status {
        const FixtureVideo& video = plan.library.videos[media[k]];
        const VideoExtras& extras = plan.extras[media[k]];
        FixtureClipSpec spec;
        spec.container = extras.container;
        spec.duration_seconds = static_cast<int>(video.duration_seconds);
        spec.hue = static_cast<int>(extras.hue);
        spec.audio = extras.audio;
        if (auto written = write_fixture_clip(spec, extras.media_path, cache); !written) return written;
        auto probed = processor::probe_media_duration_seconds(video.input_path);
        if (!probed) return fail(probed.error());
        if (std::fabs(*probed - video.duration_seconds) > 0.05) {
            return fail("Fixture recording '" + video.input_path + "' lasts " + std::to_string(*probed) +
                        " s instead of " + std::to_string(video.duration_seconds) + " s.");
        }
        return {};
    });
}

// The run's row as the run persistence fills it from the record and the payload.
Result<persistence::RunMetadataWrite> prepare_run(const FixtureLibrary& library, const FixtureVideo& video,
                                                 const VideoExtras& extras, std::size_t run_index) {
    const FixtureRun& run = video.runs[run_index];
    const AnalyticsRecord record = build_run_record(video, extras, run_index, library.options.seed);
    auto payload = processor::serialize_record(record, processor::OutputFormat::Json);
    if (!payload) return fail(payload.error());
    auto artifact = persistence::artifact_path_for_run(library.artifact_root(), video.video_id, run.run_id);
    if (!artifact) return fail(artifact.error());

    persistence::RunMetadataWrite row;
    row.database_url = library.database_path().string();
    row.video_id = video.video_id;
    row.run_id = run.run_id;
    row.created_at = std::to_string(run.created_at);
    row.status = "success";
    row.output_format = "json";
    row.artifact_uri = utf8_lossy(artifact->native());
    row.checksum_sha256 = sha256_hex(*payload);
    if (auto written = persistence::write_artifact_atomically(*artifact, *payload, row.checksum_sha256); !written) {
        return fail(written.error());
    }
    if (library.options.thumbnails) {
        const fs::path thumbnail = processor::thumbnail_path_for_artifact(*artifact);
        if (video.has_media) {
            auto extracted = processor::extract_thumbnail_for_artifact(video.input_path, *artifact,
                                                                       record.keyframe_timestamp,
                                                                       record.video_duration_seconds);
            if (!extracted) return fail(extracted.error());
            if (*extracted) row.thumbnail_uri = utf8_lossy((*extracted)->native());
        } else {
            auto jpeg = make_thumbnail_jpeg(extras.hue + 25.0 * static_cast<double>(run_index), video.index + 1);
            if (!jpeg) return fail(jpeg.error());
            if (auto written = write_plain_file(thumbnail, *jpeg); !written) return fail(written.error());
            row.thumbnail_uri = utf8_lossy(thumbnail.native());
        }
    }
    if (record.source.extracted_datetime) {
        row.extracted_ts = persistence::parse_extracted_datetime_to_unix_seconds(*record.source.extracted_datetime);
    }
    auto index_rows = persistence::derive_index_rows_from_json(*payload, row.extracted_ts);
    if (!index_rows) return fail("Failed deriving index rows from structured JSON payload: " + index_rows.error());
    row.index_rows = std::move(*index_rows);
    row.vtx_type = persistence::derive_run_vtx_type(record);
    row.input_path = record.source.input_path;
    row.input_file_name = record.source.input_file_name;
    row.schema_version = record.schema_version;
    row.provider = record.provider;
    row.model = record.model;
    row.video_summary = record.video_summary;
    row.processed_fps = record.processed_fps;
    row.processed_height = record.processed_height;
    row.keyframe_timestamp = record.keyframe_timestamp;
    row.drone_name = record.drone_name;
    row.extracted_datetime = record.source.extracted_datetime;
    row.extracted_datetime_source = record.source.extracted_datetime_source;
    row.video_duration_seconds = record.video_duration_seconds;
    return row;
}

// The edits remembered per video, written before its runs so that the run
// write replays them as it does for every new run.
Status write_remembered_edits(persistence::Connection& connection, const FixtureVideo& video) {
    if (video.manual_drone_name) {
        if (auto done = manual::upsert_video_manual_override(connection, video.video_id, "drone_name",
                                                             *video.manual_drone_name);
            !done) {
            return done;
        }
    }
    if (video.manual_vtx_type) {
        if (auto done = manual::upsert_video_manual_override(connection, video.video_id, "vtx_type", *video.manual_vtx_type);
            !done) {
            return done;
        }
    }
    if (video.manual_keyframe) {
        if (auto done = manual::upsert_video_manual_override(connection, video.video_id, "keyframe_timestamp",
                                                             *video.manual_keyframe);
            !done) {
            return done;
        }
    }
    for (const auto& [source, target] : video.event_type_overrides) {
        if (auto done = manual::upsert_video_event_type_override(connection, video.video_id, source, target); !done) {
            return done;
        }
    }
    // The manual event writer derives every blank field of the whole library
    // from the artifacts before each insert, so the events are stored here and
    // reach the run through the replay.
    for (const auto& event : video.manual_events) {
        if (auto done = connection.execute(
                "INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
                "event_offset_seconds, description, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)",
                {video.video_id, event.manual_event_id, event.event_key,
                 manual::derive_event_display_name(event.event_type, event.event_key), event.offset_seconds,
                 std::to_string(event.added_at)});
            !done) {
            return fail("Failed writing manual timeline event: " + done.error());
        }
    }
    return {};
}

Status ensure_schema(persistence::Connection& connection, const std::string& location) {
    if (auto pragmas = persistence::apply_local_pragmas(connection, location); !pragmas) return pragmas;
    if (auto done = persistence::ensure_run_persistence_schema(connection); !done) return done;
    if (auto done = persistence::ensure_saved_cut_tables(connection); !done) return done;
    if (auto done = persistence::ensure_video_locations_table(connection); !done) return done;
    if (auto done = persistence::ensure_location_anchor_tables(connection); !done) return done;
    return canonical::ensure_canonicalization_tables(connection);
}

// The rows of one table, read from a staging database to be copied.
struct TableRows {
    std::string table;
    int columns = 0;
    std::vector<persistence::Value> cells;  //!< row after row
};

// A chunk of videos with its artifacts written and its rows staged.
struct StagedChunk {
    std::vector<TableRows> tables;
};

constexpr std::size_t kChunkVideos = 128;
//! Staging runs on this many threads at once, each writing its chunk's files on a few more.
std::size_t staging_workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 6); }

// What a run write and the replay of the remembered edits fill.
constexpr std::array<std::string_view, 11> kLibraryTables = {
    "videos",
    "video_outputs",
    "run_event_extractions",
    "run_object_extractions",
    "run_location_extractions",
    "run_osd_metric_ranges",
    "run_keywords",
    "video_manual_overrides",
    "video_event_type_overrides",
    "video_manual_timeline_events",
    "event_definitions",
};
// What a run write fills for the run alone.
constexpr std::array<std::string_view, 6> kRunTables = {
    "video_outputs",            "run_event_extractions", "run_object_extractions",
    "run_location_extractions", "run_osd_metric_ranges", "run_keywords",
};

Result<persistence::DatabaseSession> open_staging() {
    auto session = persistence::open_session(":memory:", std::nullopt);
    if (!session) return fail(session.error());
    if (auto schema = persistence::ensure_run_persistence_schema(*session->connection); !schema) {
        return fail("Failed preparing staging schema: " + schema.error());
    }
    return session;
}

//! The table's rows, or those of one run.
Status read_rows(persistence::Connection& staging, std::string_view table, const std::optional<std::string>& video_id,
                 const std::optional<std::string>& run_id, StagedChunk& chunk) {
    TableRows rows;
    rows.table = std::string(table);
    auto statement = video_id ? staging.query("SELECT * FROM " + rows.table + " WHERE video_id = ?1 AND run_id = ?2",
                                              {*video_id, *run_id})
                              : staging.query("SELECT * FROM " + rows.table);
    if (!statement) return fail(statement.error());
    rows.columns = (*statement)->column_count();
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail(step.error());
        if (!*step) break;
        for (int column = 0; column < rows.columns; ++column) rows.cells.push_back((*statement)->column_value(column));
    }
    chunk.tables.push_back(std::move(rows));
    return {};
}

// Writes the chunk's artifacts and thumbnails, then each video's runs in order
// through the run writer into a staging database in memory, and reads back
// its rows: the videos rows, the latest runs with the edits replayed and,
// when asked for, each earlier run as it stood before the next replaced it.
Result<StagedChunk> stage_chunk(const Plan& plan, std::size_t begin) {
    const FixtureLibrary& library = plan.library;
    const std::size_t end = std::min(begin + kChunkVideos, library.videos.size());
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // (video, run), each video's runs oldest first
    for (std::size_t v = begin; v < end; ++v) {
        for (std::size_t r = 0; r < library.videos[v].runs.size(); ++r) runs.emplace_back(v, r);
    }
    std::vector<persistence::RunMetadataWrite> rows(runs.size());
    auto prepared = parallel_for(runs.size(), [&](std::size_t k) -> Status {
        const auto [video, run] = runs[k];
        auto row = prepare_run(library, library.videos[video], plan.extras[video], run);
        if (!row) return fail(row.error());
        rows[k] = std::move(*row);
        return {};
    });
    if (!prepared) return fail(prepared.error());

    auto staging = open_staging();
    if (!staging) return fail(staging.error());
    persistence::Connection& connection = *staging->connection;
    StagedChunk chunk;
    std::size_t previous_video = library.videos.size();
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto [index, run] = runs[k];
        const FixtureVideo& video = library.videos[index];
        if (index != previous_video) {
            previous_video = index;
            if (auto edits = write_remembered_edits(connection, video); !edits) {
                return fail("Failed remembering fixture edits: " + edits.error());
            }
        }
        if (auto written = persistence::write_run_metadata(connection, rows[k]); !written) {
            return fail("Failed writing fixture run " + rows[k].run_id + ": " + written.error());
        }
        // An earlier run is taken before the next run of the video replaces it.
        if (!library.options.earlier_runs_in_index || run + 1 == video.runs.size()) continue;
        for (std::string_view table : kRunTables) {
            if (auto read = read_rows(connection, table, video.video_id, rows[k].run_id, chunk); !read) {
                return fail(read.error());
            }
        }
    }
    for (std::string_view table : kLibraryTables) {
        if (auto read = read_rows(connection, table, std::nullopt, std::nullopt, chunk); !read) return fail(read.error());
    }
    return chunk;
}

// Copies staged rows into the library with one prepared insert per table.
class RowCopier {
public:
    explicit RowCopier(persistence::Connection& library) : library_(library) {}

    Status copy(const TableRows& rows) {
        if (rows.cells.empty()) return {};
        auto& statement = statements_[rows.table];
        if (!statement) {
            // Every staging database holds the seeded event definitions.
            std::string sql = (rows.table == "event_definitions" ? "INSERT OR IGNORE INTO " : "INSERT INTO ") +
                              rows.table + " VALUES (";
            for (int column = 1; column <= rows.columns; ++column) {
                sql += (column > 1 ? ", ?" : "?") + std::to_string(column);
            }
            auto prepared = library_.prepare(sql + ")");
            if (!prepared) return fail(prepared.error());
            statement = std::move(*prepared);
        }
        const auto row_size = static_cast<std::size_t>(rows.columns);
        const std::span<const persistence::Value> cells(rows.cells);
        for (std::size_t at = 0; at < cells.size(); at += row_size) {
            if (auto bound = statement->bind_all(cells.subspan(at, row_size)); !bound) return bound;
            if (auto stepped = statement->step(); !stepped) return fail(stepped.error());
            if (auto reset = statement->reset(); !reset) return reset;
        }
        return {};
    }

private:
    persistence::Connection& library_;
    std::map<std::string, std::unique_ptr<persistence::Statement>> statements_;
};

struct IndexDefinition {
    std::string name;
    std::string sql;
};

// The secondary indexes of the tables that the copy fills, with the statements
// that made them: they are dropped for the copy and built once after it.
Result<std::vector<IndexDefinition>> library_table_indexes(persistence::Connection& connection) {
    auto statement = connection.query(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    if (!statement) return fail(statement.error());
    std::vector<IndexDefinition> indexes;
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail(step.error());
        if (!*step) break;
        auto name = (*statement)->read_text(0);
        auto table = (*statement)->read_text(1);
        auto sql = (*statement)->read_text(2);
        if (!name || !table || !sql) return fail("Failed reading the fixture schema's indexes.");
        if (std::find(kLibraryTables.begin(), kLibraryTables.end(), *table) != kLibraryTables.end()) {
            indexes.push_back({std::move(*name), std::move(*sql)});
        }
    }
    return indexes;
}

// Artifacts, thumbnails and every run row, in one transaction of the library.
// The run writer looks through the whole index for videos with several runs
// before each write, which grows with the library; so the runs are written a
// chunk of videos at a time into staging databases in memory, on a few
// threads, and their rows are copied unchanged into the library in chunk order.
Status write_runs(const Plan& plan) {
    const FixtureLibrary& library = plan.library;
    const std::string location = library.database_path().string();
    auto session = persistence::open_session(location, std::nullopt);
    if (!session) return fail(session.error());
    persistence::Connection& connection = *session->connection;
    if (auto schema = ensure_schema(connection, location); !schema) {
        return fail("Failed preparing fixture schema: " + schema.error());
    }
    // Room for every page the transaction changes: pages pushed out of a small
    // cache are written and read again.
    if (auto sized = connection.execute("PRAGMA cache_size = -524288"); !sized) {
        return fail("Failed sizing the fixture page cache: " + sized.error());
    }
    auto transaction = connection.transaction(persistence::TransactionMode::Immediate);
    if (!transaction) return fail("Failed opening fixture transaction: " + transaction.error());
    auto indexes = library_table_indexes(connection);
    if (!indexes) return fail("Failed reading the fixture schema: " + indexes.error());
    for (const IndexDefinition& index : *indexes) {
        if (auto dropped = connection.execute("DROP INDEX " + index.name); !dropped) {
            return fail("Failed dropping index " + index.name + ": " + dropped.error());
        }
    }

    std::deque<std::future<Result<StagedChunk>>> pending;
    std::size_t next_begin = 0;
    const auto launch_more = [&] {
        while (pending.size() < staging_workers() && next_begin < library.videos.size()) {
            pending.push_back(std::async(std::launch::async, stage_chunk, std::cref(plan), next_begin));
            next_begin += kChunkVideos;
        }
    };
    launch_more();
    RowCopier copier(connection);
    while (!pending.empty()) {
        auto chunk = pending.front().get();
        pending.pop_front();
        if (!chunk) return fail(chunk.error());
        launch_more();
        for (const TableRows& rows : chunk->tables) {
            if (auto copied = copier.copy(rows); !copied) {
                return fail("Failed copying staged " + rows.table + " rows: " + copied.error());
            }
        }
    }
    for (const IndexDefinition& index : *indexes) {
        if (auto built = connection.execute(index.sql); !built) {
            return fail("Failed building index " + index.name + ": " + built.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing fixture runs: " + committed.error());
    }
    return {};
}

persistence::CorrectionClocks clocks_at(std::int64_t unix_seconds) {
    persistence::CorrectionClocks clocks;
    clocks.wall_now = [unix_seconds] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    };
    return clocks;
}

Status write_corrections(const Plan& plan) {
    const std::string location = plan.library.database_path().string();
    for (const auto& correction : plan.corrections) {
        const FixtureVideo& video = plan.library.videos[correction.video];
        persistence::AnalysisCorrectionRequest request;
        request.video_id = video.video_id;
        request.original_run_id = correction.original_run_id;
        request.requested_downsample_fps = 2.0;
        request.requested_downscale_height = 720;
        request.wrong_notes = correction.wrong_notes;
        request.expected_notes = correction.expected_notes.empty() ? std::nullopt : std::optional(correction.expected_notes);
        request.rules_hints = "Count a split S only when the quad inverts fully.";
        auto id = persistence::create_analysis_correction(location, std::nullopt, request, clocks_at(correction.created_at));
        if (!id) return fail(id.error());
        Status marked;
        if (correction.reanalysis_run_id) {
            marked = persistence::mark_analysis_correction_success(location, std::nullopt, *id, *correction.reanalysis_run_id,
                                                                   clocks_at(correction.completed_at));
        } else if (correction.error_text) {
            marked = persistence::mark_analysis_correction_failed(location, std::nullopt, *id, *correction.error_text,
                                                                  clocks_at(correction.completed_at));
        }
        if (!marked) return marked;
    }
    return {};
}

Status write_locations(const FixtureLibrary& library) {
    const persistence::DatabaseLocation location = library.location();
    std::size_t skips = 0;
    for (const auto& video : library.videos) {
        Random rng = stream(library.options.seed, {6, video.index});
        const double latitude = round_to(video.place.latitude + rng.uniform(-0.002, 0.002), 6);
        const double longitude = round_to(video.place.longitude + rng.uniform(-0.002, 0.002), 6);
        const std::string& run_id = video.latest_run().run_id;
        if (video.location == FixtureLocationKind::Saved) {
            auto saved = locations::save_video_location(location, video.video_id, run_id, latitude, longitude, video.place.label);
            if (!saved) return fail(saved.error());
        } else if (video.location == FixtureLocationKind::Suggested) {
            locations::NewLocationSuggestion suggestion;
            suggestion.video_id = video.video_id;
            suggestion.run_id = run_id;
            suggestion.latitude = latitude;
            suggestion.longitude = longitude;
            suggestion.place_label = video.place.label;
            suggestion.confidence = static_cast<float>(round_to(rng.uniform(0.62, 0.93), 2));
            suggestion.evidence_count = rng.between(2, 6);
            auto saved = locations::save_location_suggestion(location, suggestion);
            if (!saved) return fail(saved.error());
        } else if (skips < 3 && video.index % 7 == 3) {
            ++skips;
            if (auto done = locations::record_location_match_skip(location, video.video_id, run_id,
                                                                  locations::LocationMatchSkipReason::NoAnchors,
                                                                  std::string("No location anchors are stored yet."));
                !done) {
                return done;
            }
        }
    }
    return {};
}

Status write_saved_cuts(const Plan& plan) {
    const std::string location = plan.library.database_path().string();
    for (std::size_t k = 0; k < plan.cuts.size(); ++k) {
        const CutPlan& cut = plan.cuts[k];
        cuts::SavedCutInput input;
        input.cut_id = cut.cut_id;
        input.name = cut.name;
        for (std::size_t c = 0; c < cut.clips.size(); ++c) {
            const ClipPlan& clip = cut.clips[c];
            const FixtureVideo& video = plan.library.videos[clip.video];
            const RunExtras& run = plan.extras[clip.video].runs.back();
            constexpr double kBefore = 3.0;
            constexpr double kAfter = 5.0;
            cuts::SavedCutClipInput entry;
            entry.clip_id = "cut-clip-" + std::to_string(1'766'100'000'000'000'000LL + static_cast<long long>(k * 100 + c)) +
                            "-" + std::to_string(k * 100 + c);
            entry.source_surface = clip.surface;
            entry.source_video_id = video.video_id;
            entry.source_run_id = video.latest_run().run_id;
            entry.source_path = video.input_path;
            entry.event_offset_seconds = clip.anchor;
            entry.start_offset_seconds = std::max(clip.anchor - kBefore, 0.0);
            entry.end_offset_seconds = std::min(clip.anchor + kAfter, video.duration_seconds);
            entry.before_seconds = static_cast<std::int64_t>(std::lround(clip.anchor - entry.start_offset_seconds));
            entry.after_seconds = static_cast<std::int64_t>(std::lround(entry.end_offset_seconds - clip.anchor));
            entry.source_label =
                clip.label + " [" + clock_text(entry.start_offset_seconds) + "-" + clock_text(entry.end_offset_seconds) + "]";
            entry.source_processed_fps = run.processed_fps;
            if (run.processed_height) entry.source_processed_height = static_cast<std::int64_t>(*run.processed_height);
            input.clips.push_back(std::move(entry));
        }
        auto saved = cuts::upsert_saved_cut(location, std::nullopt, std::move(input));
        if (!saved) return fail(saved.error());
    }
    return {};
}

Status write_library_settings(const FixtureLibrary& library) {
    for (std::size_t g = 0; g < library.drone_groups.size(); ++g) {
        const FixtureDroneGroup& group = library.drone_groups[g];
        canonical::SaveCanonicalGroupRequest request;
        request.dimension = std::string(canonical::kDroneNameDimension);
        request.display_name = group.display_name;
        request.raw_values = group.raw_values;
        request.source = g + 1 == library.drone_groups.size() ? "ai" : "manual";
        auto saved = canonical::save_canonical_group(request, library.location());
        if (!saved) return fail(saved.error());
    }
    return processor::persistence::prompts::save_user_prompt_context(library.database_path().string(), std::nullopt,
                                                                    library.prompt_context, "manual");
}

Status check_empty_target(const FixtureLibrary& library) {
    std::error_code error;
    if (fs::exists(library.database_path(), error)) {
        return fail("Fixture library folder already holds a library: " + library.data_dir.string());
    }
    if (fs::exists(library.artifact_root(), error) && !fs::is_empty(library.artifact_root(), error)) {
        return fail("Fixture library folder already holds artifacts: " + library.artifact_root().string());
    }
    return {};
}

// ---- The cache ----

class FileLock {
public:
    static Result<FileLock> acquire(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return fail("Failed opening fixture lock '" + path.string() + "': " + std::strerror(errno));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const std::string message = std::strerror(errno);
            ::close(fd);
            return fail("Failed locking fixture cache '" + path.string() + "': " + message);
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::string cache_key(const FixtureLibraryOptions& options) {
    return format("library-%dv-%dm-s%llu-%s%s-%s", options.videos, options.media_videos,
                  static_cast<unsigned long long>(options.seed), options.thumbnails ? "t" : "n",
                  options.earlier_runs_in_index ? "e" : "o", kFixtureGeneratorVersion);
}

constexpr std::string_view kCompleteMarker = "complete";

}  // namespace

std::size_t FixtureLibrary::run_count() const {
    std::size_t count = 0;
    for (const auto& video : videos) count += video.runs.size();
    return count;
}

Status validate_fixture_options(const FixtureLibraryOptions& options) {
    if (options.videos < kMinFixtureVideos || options.videos > kMaxFixtureVideos) {
        return fail("Fixture library needs between " + std::to_string(kMinFixtureVideos) + " and " +
                    std::to_string(kMaxFixtureVideos) + " videos.");
    }
    if (options.media_videos < 0 || options.media_videos > options.videos) {
        return fail("Fixture library media videos must be between 0 and the number of videos.");
    }
    return {};
}

Result<FixtureLibrary> plan_fixture_library(const fs::path& data_dir, const FixtureLibraryOptions& options) {
    auto plan = make_plan(data_dir, options);
    if (!plan) return fail(plan.error());
    return std::move(plan->library);
}

Result<FixtureLibrary> generate_fixture_library(const fs::path& data_dir, const FixtureLibraryOptions& options) {
    auto plan = make_plan(data_dir, options);
    if (!plan) return fail(plan.error());
    const FixtureLibrary& library = plan->library;
    if (auto empty = check_empty_target(library); !empty) return fail(empty.error());
    for (const auto& folder : {library.data_dir, library.database_path().parent_path(), library.artifact_root()}) {
        if (auto made = make_folder(folder, fs::perms::owner_all); !made) return fail(made.error());
    }
    if (auto media = write_media(*plan); !media) return fail(media.error());
    if (auto runs = write_runs(*plan); !runs) return fail(runs.error());
    // Held open so that the writers below, each with a connection of its own,
    // do not checkpoint and remove the write-ahead log every time they close.
    auto keeper = persistence::open_session(library.database_path().string(), std::nullopt);
    if (!keeper) return fail(keeper.error());
    if (auto done = write_corrections(*plan); !done) return fail("Failed writing corrections: " + done.error());
    if (auto done = write_locations(library); !done) return fail("Failed writing locations: " + done.error());
    if (auto done = write_saved_cuts(*plan); !done) return fail("Failed writing saved cuts: " + done.error());
    if (auto done = write_library_settings(library); !done) return fail("Failed writing library settings: " + done.error());
    return std::move(plan->library);
}

fs::path fixture_cache_root() {
    if (const char* tmp = std::getenv("ORVANE_TEST_TMP"); tmp != nullptr && *tmp != '\0') {
        return fs::path(tmp) / "fixture-libraries";
    }
    return system_temp_dir() / ("orvane-fixture-libraries-" + std::to_string(::getuid()));
}

Result<FixtureLibrary> fixture_library_cached(const FixtureLibraryOptions& options) {
    if (auto valid = validate_fixture_options(options); !valid) return fail(valid.error());
    const fs::path root = fixture_cache_root();
    if (auto made = make_folder(root, fs::perms::owner_all); !made) return fail(made.error());
    const std::string key = cache_key(options);
    auto lock = FileLock::acquire(root / (key + ".lock"));
    if (!lock) return fail(lock.error());
    const fs::path folder = root / key;
    const fs::path data_dir = folder / "orvane";
    std::error_code error;
    if (fs::exists(folder / kCompleteMarker, error)) return plan_fixture_library(data_dir, options);

    fs::remove_all(folder, error);
    if (error) return fail("Failed clearing fixture cache '" + folder.string() + "': " + error.message());
    auto library = generate_fixture_library(data_dir, options);
    if (!library) return library;
    if (auto marked = write_plain_file(folder / kCompleteMarker, key); !marked) return fail(marked.error());
    return library;
}

}  // namespace orvane::testing
