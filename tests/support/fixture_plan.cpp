/*
 * Plans a whole fixture library from a seed and options: flights, recordings, analysis runs, hand
 * edits, corrections and saved cuts. make_plan runs the steps in a fixed order over one shared
 * Plan: plan_videos fills the videos and, index for index, their extras; plan_edits changes them;
 * corrections and cuts then point at videos by index. The parts draw from random streams keyed by
 * the seed and their own numbers, so one part can change without shifting another.
 * build_run_record turns a planned run into a full record, and make_plan uses it to settle the
 * drone name and VTX type of the latest run.
 */
#include "support/fixture_plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "processor/analytics/datetime.hpp"
#include "processor/analytics/drone_name.hpp"
#include "processor/analytics/event_taxonomy.hpp"
#include "processor/osd_frames.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/text.hpp"

namespace orvane::testing::fixture {

// One quad of the pilot's fleet. `vtx` ties it to the naming styles of the same video system,
// `weight` counts relative to the other drones that fit the naming, and `spellings` must be filled
// from the front because spellings_of stops at the first empty entry.
struct FleetDrone {
    std::string_view display_name;
    std::array<std::string_view, 4> spellings;  //!< as the analysis writes the name; "" unused
    std::string_view vtx;
    std::string_view osd_name;  //!< the craft name on the OSD; "" when it shows none
    int weight;
    int cells;  //!< battery cells
};

// How the goggles, cameras and the pilot name recordings.
enum class Naming : int {
    // The values must run from 0 without gaps and in the order of kNamingWeights: plan_videos
    // casts a video index or a drawn weight index straight to Naming and uses the value as an
    // index into its counters.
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

namespace {

namespace fs = std::filesystem;
namespace analytics = processor::analytics;
namespace persistence = processor::persistence;
namespace manual = processor::persistence::videos::manual_overrides;

using processor::AnalyticsRecord;

// ---- Deterministic randomness ----

// SplitMix64: the same seed gives the same stream on every platform; the
// standard distributions do not promise that.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        // The state moves on by a fixed odd step and the lines below scramble a copy of it, so the
        // output does not feed back into the state. Changing a constant here would change each
        // planned library.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // With n = 0 this returns 0 without taking a draw, so the stream does not move on.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    //! lo to hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
    // The top 53 bits fit a double exactly and are scaled by 2 to the power -53, so the fraction
    // runs from 0 up to but not including 1. That makes chance(0.0) false and chance(1.0) true on
    // any draw.
    double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    template <class T>
    const T& pick(std::span<const T> items) {
        // `items` must not be empty: below(0) gives 0, and items[0] would then be out of range.
        return items[below(items.size())];
    }
    //! An index drawn with the given weights.
    std::size_t weighted(std::span<const int> weights) {
        // Walks the weights and subtracts those passed over. With 70, 15, 15 and a draw of 72, the
        // first is passed, 2 is left, and 2 < 15 picks index 1. A weight of 0 cannot be picked
        // while another is positive, which draw_drone relies on.
        int total = 0;
        for (int w : weights) total += w;
        int at = between(0, total - 1);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i]) return i;
            at -= weights[i];
        }
        // Reached when the weights add up to 0, as a draw below a positive total is caught inside
        // the loop.
        return weights.size() - 1;
    }

private:
    std::uint64_t state_;
};

//! A stream of its own for one part of the library, so that changing how
//! one part draws leaves the others as they were.
Random stream(std::uint64_t seed, std::initializer_list<std::uint64_t> parts) {
    // The parts are folded in one after another, so their order matters. The first part tells the
    // users apart: 1 flight layout, 2 videos, 3 edits, 4 places, 5 run records. A new use needs a
    // number of its own, or it would repeat another's draws.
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

// A VTX type that naming_vtx can return needs at least one drone with a positive weight here, or
// draw_drone would have nothing but zero weights to draw from. plan_edits and
// plan_library_settings repeat some of these names as literals.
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
    // Counts up to the first empty spelling, so "Meteor75" yields two and a random pick cannot
    // land on an empty name. The span points into the drone's own array, which for kFleet lives as
    // long as the program.
    std::size_t count = 0;
    while (count < drone.spellings.size() && !drone.spellings[count].empty()) ++count;
    return std::span<const std::string_view>(drone.spellings.data(), count);
}

// A spot the pilot flies at. Labels must be unique: a video keeps the label and coordinates, and
// build_run_record finds the rest of the entry again by comparing labels.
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
// clang-format off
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
// clang-format on

// Tricks most flights show; the rest of the vocabulary turns up now and then.
constexpr std::array<std::string_view, 20> kCommonTricks = {
    "flip",       "roll",        "power_loop",  "split_s",     "dive",       "orbit",     "proximity_flying",
    "gap_flying", "matty_flip",  "barrel_roll", "yaw_spin",    "s_turns",    "climb",     "lines",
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

// Written the way a person types them; plan_edits stores this text and beside it the key that
// normalize_event_type_key makes of it.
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

// Must equal the number of Naming values: it sizes the weights and the counters, and it is how
// many of the first videos take their naming from their index.
constexpr std::size_t kNamingCount = 15;
// The first videos show every naming once, in this order (the media videos first).
constexpr std::array<int, kNamingCount> kNamingWeights = {22, 6, 8, 4, 14, 3, 6, 3, 3, 6, 4, 8, 3, 3, 3};

// An empty result means the name gives no hint of the video system, as with the edited and renamed
// files, and draw_drone then lets any drone of the fleet through.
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

// FixtureContainer has no AVI, so AnalogAvi would fall to Mp4 here; plan_videos avoids that by
// turning an AnalogAvi video with media into an AnalogDvr one first.
FixtureContainer container_for(Naming naming) {
    switch (naming) {
        case Naming::HdzeroRemuxed: return FixtureContainer::RemuxedTs;
        case Naming::AnalogDvr:
        case Naming::HdzeroTs:
        case Naming::HdzeroSerial: return FixtureContainer::Ts;
        default: return FixtureContainer::Mp4;
    }
}

// Root of the paths of videos that get no media file, in place of the library's own media folder.
constexpr std::string_view kUnpluggedDrive = "/media/fixture-pilot/FPV-SSD";

constexpr std::int64_t kDay = 86'400;
//! The oldest recording is flown about two years before the newest.
constexpr std::int64_t kLibraryDays = 730;
//! The newest session is scanned at least this long before the library's clock.
constexpr std::int64_t kScanMargin = 2 * 3600;

// A date and time of day in UTC, as no time zone enters the conversion; months and days count from
// 1.
struct Civil {
    int year, month, day, hour, minute, second;
};

// Days since the epoch to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_unix(std::int64_t unix_seconds) {
    // Division in C++ rounds toward zero, so times before 1970 need the shift to round down:
    // second -1 gives day -1 and 86,399 seconds, which is 23:59:59 of the day before.
    const std::int64_t days = unix_seconds >= 0 ? unix_seconds / kDay : (unix_seconds - kDay + 1) / kDay;
    const std::int64_t secs = unix_seconds - days * kDay;
    // Counts days from 1 March of year 0, which puts the leap day at the end of a year so that
    // month lengths follow one formula. Day 19,796 gives z = 739,264, era 5, doe 8,779, yoe 24,
    // doy 13 and mp 0, which is 14 March 2024.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {static_cast<int>(y),
            static_cast<int>(m),
            static_cast<int>(d),
            static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60),
            static_cast<int>(secs % 60)};
}

// snprintf cuts the text at 511 bytes, and the arguments go to a C variadic function unchanged:
// their types must match the pattern, and a std::string has to be passed as c_str().
template <class... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// Changes ASCII a to z and nothing else, so the first byte of a multi-byte UTF-8 letter is left
// alone.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// ---- The plan ----

struct Flight {
    // Unix seconds, like `scanned_at`; `place` is an index into kPlaces, and `session` counts the
    // sessions in the order they are laid out.
    std::int64_t start = 0;
    double duration = 0.0;
    std::size_t session = 0;
    std::size_t place = 0;
    std::size_t position = 0;  //!< order within the session, 0 first
    std::int64_t scanned_at = 0;
};

// One draw picks the band and a second the length in it: 12 percent last 20 to 59.5 seconds, 60
// percent one to five minutes, and 28 percent five to fifteen.
double draw_duration(Random& rng) {
    const double u = rng.uniform(0.0, 1.0);
    const double seconds =
        u < 0.12 ? rng.uniform(20.0, 59.5) : (u < 0.72 ? rng.uniform(60.0, 300.0) : rng.uniform(300.0, 900.0));
    return round_to(seconds, 3);
}

// Sessions of one to six flights spread over two years before `end`, newest
// first; the newest session is flown within the last day. Several sessions of
// a day get time slots of their own.
std::vector<Flight> lay_out_flights(std::uint64_t seed, int videos, std::int64_t end) {
    Random rng = stream(seed, {1});
    std::vector<int> sizes;
    int total = 0;
    while (total < videos) {
        // The last session is cut to what is left, so the sizes add up to `videos` exactly: with 4
        // left and 6 drawn it gets 4.
        const int size = std::min(rng.between(1, 6), videos - total);
        sizes.push_back(size);
        total += size;
    }
    const std::size_t sessions = sizes.size();
    std::map<std::int64_t, int> slots_per_day;
    std::vector<Flight> flights;
    flights.reserve(static_cast<std::size_t>(videos));
    for (std::size_t s = 0; s < sessions; ++s) {
        // The 730 days are cut into one strip per session and the session falls at random within
        // its strip. With 100 sessions a strip is 7.3 days, so session 10 lies 73 to 80 days back.
        const auto days_back =
            static_cast<std::int64_t>((static_cast<double>(s) + rng.uniform(0.0, 1.0)) *
                                      static_cast<double>(kLibraryDays) / static_cast<double>(sessions));
        const std::int64_t day = end / kDay - days_back;
        const int slot = slots_per_day[day]++;
        // Slots start 150 minutes apart from 07:00, with up to an hour of play: the third session
        // of a day (slot 2) begins between 12:00 and 13:00. The remainder wraps a very full day
        // round midnight.
        const std::int64_t minute_of_day = (7 * 60 + slot * 150 + rng.between(0, 60)) % (24 * 60);
        std::int64_t start = day * kDay + minute_of_day * 60 + rng.between(0, 59);
        // A session in the last six hours moves back a day, which leaves time for its flights and
        // its scan.
        if (start > end - 6 * 3600) start -= kDay;
        // A session lasts at most about three hours, and is scanned before `end`.
        if (s == 0) start = end - 6 * 3600 - rng.between(0, 12 * 3600);
        // Three in ten sessions go straight to one of the two home spots and the rest draw from
        // all twelve, home spots included, so about 42 percent end up at home.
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
            // The next flight starts 2 to 15 minutes after this one lands, so flights of a session
            // do not overlap.
            t += static_cast<std::int64_t>(std::ceil(flight.duration)) + rng.between(120, 900);
        }
        // `t` now lies beyond the last flight. The scan follows 1 to 40 hours later but no later
        // than the margin before `end`, and the outer max keeps it from coming before the session
        // is over. All flights of the session share the time.
        const std::int64_t scanned_at = std::max(t, std::min(t + rng.between(3600, 40 * 3600), end - kScanMargin));
        for (std::size_t i = first; i < flights.size(); ++i) flights[i].scanned_at = scanned_at;
    }
    // The order here becomes the video index, so video 0 is the newest and, within a session,
    // later flights come first. The stable sort keeps flights with equal starts in layout order.
    std::stable_sort(flights.begin(), flights.end(),
                     [](const Flight& a, const Flight& b) { return a.start > b.start; });
    return flights;
}

const FleetDrone* draw_drone(Random& rng, Naming naming) {
    const std::string_view vtx = naming_vtx(naming);
    // Drones of another video system get weight 0 but keep their place, so the drawn index fits
    // kFleet. An analog naming leaves Nazgul Evoque F5 at 12 and Meteor75 at 6, a chance of two to
    // one.
    std::array<int, kFleet.size()> weights{};
    for (std::size_t i = 0; i < kFleet.size(); ++i) {
        weights[i] = (vtx.empty() || kFleet[i].vtx == vtx) ? kFleet[i].weight : 0;
    }
    return &kFleet[rng.weighted(weights)];
}

//! 1 "a", 26 "z", 27 "aa", and so on.
std::string letters(int n) {
    // Counts in base 26 without a zero digit, hence the n - 1: 28 gives (27 % 26) = 1, "b", then
    // 27 / 26 = 1, "a" in front, so "ab".
    std::string text;
    for (; n > 0; n = (n - 1) / 26) text.insert(text.begin(), static_cast<char>('a' + (n - 1) % 26));
    return text;
}

std::string file_name_for(Naming naming, const Civil& c, int counter, int variant) {
    // The number of the five-minute step in the day: 09:26 is minute 566, so serial 113. The last
    // step of a day is 287. `variant` is 0 on the first try and goes up each time plan_videos
    // finds the path taken.
    const int serial = (c.hour * 60 + c.minute) / 5 + variant;
    // The seconds wrap inside the minute, so second 58 with variant 3 becomes 1; hour and minute
    // stay those of the flight.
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
            return format("Πτήση στο βουνό %04d-%02d-%02d %02d-%02d-%02d.mp4", c.year, c.month, c.day, c.hour, c.minute,
                          second);
        case Naming::AccentedLong:
            return format(
                "Rückflug über den Großen Ahornboden – ruhige Cinematic-Linie über Almhütten, Bergsee und "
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
    // The year and month go into the folder for DjiFolder and GoProFolder, whose file names hold
    // just a counter, so that the path still shows when they were flown.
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
    // Offsets are whole seconds that stay at least 1.5 seconds clear of the end. The inner max
    // keeps the range from turning round for a recording shorter than 3.5 seconds.
    for (std::size_t i = 0; i < count; ++i)
        offsets.push_back(std::floor(rng.uniform(1.5, std::max(duration - 1.5, 2.0))));
    // Later steps count on this order: plan_edits and the saved cuts take the front event as the
    // earliest one.
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::pair<std::string, double>> events;
    for (double offset : offsets) {
        // Three in four events are common tricks; the rest come from the whole closed vocabulary,
        // so rare keys turn up too.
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
void plan_runs(Random& rng, FixtureVideo& video, VideoExtras& extras, const Flight& flight, std::int64_t end) {
    // Videos without media have one run in 78 percent of cases, two in 17 and three in 5. Those
    // with media have one or two.
    const int run_count =
        video.has_media ? rng.between(1, 2) : static_cast<int>(1 + rng.weighted(std::array{78, 17, 5}));
    // The videos of a session are analysed one after another, 47 seconds apart in flight order, so
    // the third flight comes 94 seconds after the scan.
    std::int64_t created = flight.scanned_at + static_cast<std::int64_t>(flight.position) * 47;
    // Lives outside the loop, so reanalyses stay with the first provider, and a switch to the pro
    // model below holds for the later runs as well.
    Provider provider = std::array{kGemini, kTwelveLabs, kLocalPi}[rng.weighted(std::array{70, 15, 15})];
    for (int r = 0; r < run_count; ++r) {
        FixtureRun run;
        RunExtras run_extras;
        if (r > 0) {
            const std::int64_t later = created + rng.between(1, 90) * kDay + rng.between(0, static_cast<int>(kDay) - 1);
            // A reanalysis comes 1 to 90 days after the run before, capped shortly before `end`.
            // The cap grows by a minute per run and the max asks for at least 60 seconds more, so
            // run times strictly rise even when two runs hit the cap.
            created = std::max(created + 60, std::min(later, end - kScanMargin + r * 60));
            run.analysis_mode = rng.chance(0.6) ? "deep_reanalysis" : "shallow_reanalysis";
            if (run.analysis_mode == "deep_reanalysis" && rng.chance(0.5)) provider = kGeminiPro;
        } else {
            run.analysis_mode = "initial";
        }
        run.created_at = created;
        // The creation time in milliseconds, with its last three digits taken from the video and
        // run numbers, which tells most runs of the same second apart: run 1 of video 3 ends in 3
        // * 131 + 17 = 410.
        run.run_id =
            "run-" + std::to_string(created * 1000 + static_cast<std::int64_t>((video.index * 131 + r * 17) % 1000));
        run.provider = provider.name;
        run.model = provider.model;

        const FleetDrone* drone = extras.drone;
        // chance comes last in these conditions and takes a draw only when the tests before it
        // hold. Reordering the operands would shift the rest of this video's stream.
        run_extras.osd =
            run.provider == "gemini" && drone != nullptr && drone->vtx != kActionCamera && rng.chance(0.85);
        run_extras.sidecar =
            drone != nullptr && (drone->vtx == kWalksnail || drone->vtx == kAnalog) && rng.chance(0.06);
        if (rng.chance(0.85)) run_extras.processed_fps = std::array{1.0, 2.0, 5.0}[rng.below(3)];
        if (rng.chance(0.85)) run_extras.processed_height = std::array{360U, 480U, 720U}[rng.below(3)];
        if (drone != nullptr) {
            // The name and its source must agree: the OSD craft name is used just where the run
            // has an OSD block and the drone shows a name there. Otherwise one of the drone's
            // spellings is drawn.
            if (run_extras.osd && !drone->osd_name.empty() && rng.chance(0.7)) {
                run.drone_name = std::string(drone->osd_name);
                run_extras.drone_name_source = analytics::kDroneNameFromOsd;
            } else {
                run.drone_name = std::string(rng.pick(spellings_of(*drone)));
                run_extras.drone_name_source =
                    rng.chance(0.8) ? analytics::kDroneNameFromProviderJson : analytics::kDroneNameFromText;
            }
        }

        // The first run and deep reanalyses draw fresh events, while a shallow one takes over
        // those of the run before and merely retypes some of them. `video.runs.back()` is that
        // earlier run, because the current one is pushed at the end of the loop.
        if (r == 0 || run.analysis_mode == "deep_reanalysis") {
            auto drawn = draw_events(rng, video.duration_seconds);
            if (r > 0) {
                // A deep reanalysis keeps most of what the first one found.
                std::vector<std::pair<std::string, double>> kept;
                for (const auto& event : video.runs.back().events) {
                    if (rng.chance(0.7)) kept.push_back(event);
                }
                // Adds at most the two earliest fresh events. They land behind the kept ones, so
                // the sort below has to restore the order by offset.
                for (std::size_t i = 0; i < drawn.size() && i < 2; ++i) kept.push_back(drawn[i]);
                std::stable_sort(kept.begin(), kept.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
                drawn = std::move(kept);
            }
            run.events = std::move(drawn);
        } else {
            run.events = video.runs.back().events;
            for (auto& [key, offset] : run.events) {
                if (auto retyped = retype_of(key); retyped && rng.chance(0.3)) key = std::string(*retyped);
            }
        }
        // `video.runs` and `extras.runs` grow together; build_run_record reads both with the same
        // run index.
        video.runs.push_back(std::move(run));
        extras.runs.push_back(std::move(run_extras));
    }
}

Status plan_videos(Plan& plan) {
    FixtureLibrary& library = plan.library;
    const FixtureLibraryOptions& options = library.options;
    // `now` is dereferenced, so make_plan has to fill it in before this step.
    const std::vector<Flight> flights = lay_out_flights(options.seed, options.videos, *options.now);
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
        // Media goes to the lowest indexes, which are the newest flights.
        video.has_media = i < static_cast<std::size_t>(options.media_videos);

        // The first fifteen videos take their naming from their index, without a draw; from the
        // sixteenth on it is drawn by weight.
        extras.naming = i < kNamingCount ? static_cast<Naming>(i) : static_cast<Naming>(rng.weighted(kNamingWeights));
        if (video.has_media && extras.naming == Naming::AnalogAvi) extras.naming = Naming::AnalogDvr;
        const double unnamed =
            extras.naming == Naming::GoProFolder || extras.naming == Naming::GoProNoDate ? 0.4 : 0.08;
        // Video 6, which is GoProFolder by its index, has no drone in any library large enough to
        // hold it. Elsewhere 40 percent of the GoPro recordings and 8 percent of the others go
        // without one.
        extras.drone = (i == 6 || rng.chance(unnamed)) ? nullptr : draw_drone(rng, extras.naming);
        extras.hue = rng.uniform(0.0, 360.0);
        if (i == 4 && !video.has_media) video.duration_seconds = 38.5;  // under the default minimum run duration
        if (video.has_media) {
            // Replaces the flight's length by a whole number of seconds, since FixtureClipSpec
            // holds the duration as an int.
            video.duration_seconds = static_cast<double>(rng.between(64, 75));
            extras.container = container_for(extras.naming);
            extras.audio = extras.naming == Naming::DjiGoggles || extras.naming == Naming::GoProFolder;
        }

        const Civil civil = civil_from_unix(flight.start);
        const fs::path root = video.has_media ? library.media_dir : fs::path(kUnpluggedDrive);
        // Steps by 7 for each earlier video of the same naming and adds the index, staying within
        // 1 to 9999: the third DjiGoggles video at index 20 gets 1 + (2 * 7 + 20) = 35.
        const int counter = 1 + (counters[static_cast<std::size_t>(extras.naming)]++ * 7 + static_cast<int>(i)) % 9999;
        fs::path path;
        // Tries variant 0 first and goes on until the whole path is new, so equal file names in
        // different folders do not count as a clash.
        for (int variant = 0;; ++variant) {
            path =
                root / folder_for(extras.naming, civil, place) / file_name_for(extras.naming, civil, counter, variant);
            if (used_paths.insert(path.string()).second) break;
        }
        // The library lists the .mp4, but write_fixture_clip expects the .ts as the destination of
        // a remuxed clip and puts the .mp4 beside it, so `media_path` differs from `input_path`
        // here.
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
        auto video_id = persistence::derive_video_id_for_input(path);
        if (!video_id) return fail(video_id.error());
        video.video_id = std::move(*video_id);
        // The capture time is read back from the path and not copied from the flight, so a video
        // in whose path no date is found keeps an empty `capture_ts`.
        const auto capture = analytics::derive_capture_datetime(path);
        if (capture.datetime)
            video.capture_ts = persistence::parse_extracted_datetime_to_unix_seconds(*capture.datetime);

        plan_runs(rng, video, extras, flight, *options.now);
        // Pushed as a pair, which keeps videos[i] and extras[i] the same recording; the later
        // steps rely on that.
        library.videos.push_back(std::move(video));
        plan.extras.push_back(std::move(extras));
    }
    return {};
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
        // A manual name is given where the latest run spelled the drone differently from its
        // display name. The draw comes last, so a video that fails the tests before it takes none.
        if (extras.drone != nullptr && latest.drone_name && *latest.drone_name != extras.drone->display_name &&
            rng.chance(0.04)) {
            video.manual_drone_name = std::string(extras.drone->display_name);
        } else if (extras.drone == nullptr && rng.chance(0.1)) {
            video.manual_drone_name = "Quad A";
        }
        // The pilot's own wording is kept in `typed_vtx` and the normalized form on the video.
        // HDZero videos qualify when their latest run has no OSD block.
        if (naming_vtx(extras.naming) == kActionCamera && rng.chance(0.5)) {
            extras.typed_vtx = "GoPro action camera";
        } else if (naming_vtx(extras.naming) == kHdzero && !extras.runs.back().osd && rng.chance(0.5)) {
            extras.typed_vtx = "HD Zero";
        }
        if (extras.typed_vtx) video.manual_vtx_type = manual::normalize_manual_vtx_type(*extras.typed_vtx);
        // Half the length keeps the keyframe inside a short clip: at 70 seconds the smaller of 42
        // and 35 gives "00:35".
        if (i == 1 && video.has_media) video.manual_keyframe = clock_text(std::min(42.0, video.duration_seconds / 2));
        if (!latest.events.empty()) {
            const std::string& first = latest.events.front().first;
            if (auto retyped = retype_of(first); retyped && rng.chance(0.05)) {
                video.event_type_overrides.emplace_back(first, std::string(*retyped));
            } else if (rng.chance(0.01)) {
                video.event_type_overrides.emplace_back(first, "");
            }
        }
        // The first video gets manual events in any library, others by a small chance until 80
        // videos have them.
        if ((i == 0 || rng.chance(0.025)) && manual_event_videos < kMaxManualEvents) {
            ++manual_event_videos;
            const int count = rng.between(1, 2);
            for (int k = 0; k < count; ++k) {
                FixtureManualEvent event;
                event.event_type = std::string(rng.pick(std::span<const std::string_view>(kManualEventTypes)));
                event.event_key = manual::normalize_event_type_key(event.event_type).value_or("");
                event.offset_seconds = std::floor(rng.uniform(1.0, video.duration_seconds - 1.0));
                event.added_at = latest.created_at + 3600 + k;
                // The time in nanoseconds still fits 64 bits, and the running count across the
                // library keeps ids apart when two events share a second.
                event.manual_event_id = "manual-event-" + std::to_string(event.added_at * 1'000'000'000LL) + "-" +
                                        std::to_string(manual_event_count++);
                video.manual_events.push_back(std::move(event));
            }
        }
    }

    // Places: the first flight of a session saved by hand (the others of the
    // session take it over), or a suggestion waiting for review. Each is a
    // write of its own with a sync, so large libraries get no more than about 100.
    std::size_t sessions = 0;
    for (const auto& video : library.videos) sessions = std::max(sessions, video.session + 1);
    // Shares shrink as the library grows. With 100 sessions they are 0.4 and 0.12, about 40 saved
    // places and 12 suggestions; with 400 they are 0.2 and 0.05, about 80 and 20.
    const double saved_share = std::min(0.4, 80.0 / static_cast<double>(sessions));
    const double suggested_share = std::min(0.12, 20.0 / static_cast<double>(sessions));
    // The newest session always has a saved place and the one before it a suggestion.
    const std::size_t newest_session = library.videos.front().session;
    std::optional<std::size_t> suggested_session;
    std::map<std::size_t, std::size_t> first_flight;  // session to the index of its earliest flight
    for (const auto& video : library.videos) {
        // Videos run newest first, so the last write for a session leaves its earliest flight.
        first_flight[video.session] = video.index;
        // Takes the first session met that is not the newest. With a single session it stays
        // empty, and the comparisons below then count as unequal.
        if (!suggested_session && video.session != newest_session) suggested_session = video.session;
    }
    for (const auto& [session, index] : first_flight) {
        Random rng = stream(seed, {4, session});
        // One draw settles both questions. With shares of 0.4 and 0.12, 0.3 means saved, 0.45
        // suggested and 0.6 neither; the two fixed sessions get their kind whatever the draw.
        const double u = rng.uniform(0.0, 1.0);
        auto& kind = library.videos[index].location;
        if (session == newest_session || (session != suggested_session && u < saved_share)) {
            kind = FixtureLocationKind::Saved;
        } else if (session == suggested_session || u < saved_share + suggested_share) {
            kind = FixtureLocationKind::Suggested;
            plan.extras[index].suggestion_confidence = static_cast<float>(round_to(rng.uniform(0.62, 0.93), 2));
            plan.extras[index].suggestion_evidence = rng.between(2, 6);
        } else {
            continue;
        }
        // A pin dropped by hand or suggested lands a little off the place's own coordinates.
        FixtureVideo& video = library.videos[index];
        // Copies the place first to keep its label, then moves the coordinates; 0.002 degrees of
        // latitude is about 220 metres.
        video.pin = video.place;
        video.pin.latitude = round_to(video.place.latitude + rng.uniform(-0.002, 0.002), 6);
        video.pin.longitude = round_to(video.place.longitude + rng.uniform(-0.002, 0.002), 6);
    }
}

void plan_corrections(Plan& plan) {
    constexpr std::size_t kMaxCorrections = 30;
    const auto& videos = plan.library.videos;
    // The limit is tested between videos, so a last video with two deep reanalyses can take the
    // list to 31.
    for (std::size_t i = 0; i < videos.size() && plan.corrections.size() < kMaxCorrections; ++i) {
        const auto& runs = videos[i].runs;
        for (std::size_t r = 1; r < runs.size(); ++r) {
            // Run r - 1 is the one being corrected, hence the start at 1; shallow reanalyses give
            // no correction.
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
        // Three days after the run, but not beyond ten minutes before the library's clock, unless
        // that would be less than a minute after the run itself.
        correction.created_at = std::min(videos[i].runs[0].created_at + 3 * kDay,
                                         std::max(videos[i].runs[0].created_at + 60, *plan.library.options.now - 600));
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
    // The first event of the latest run, or without events 10 seconds in, or half way through a
    // recording shorter than 20 seconds.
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
        // Taken before the push, so it is the index this cut will have. It moves the fixed base
        // time on by a day per cut: the second id is "cut-1766186400000000000-1".
        const std::size_t k = plan.cuts.size();
        CutPlan cut;
        cut.cut_id = "cut-" +
                     std::to_string(1'766'100'000'000'000'000LL + static_cast<long long>(k) * 86'400'000'000'000LL) +
                     "-" + std::to_string(k);
        cut.name = std::move(name);
        cut.clips = std::move(clips);
        // The summary is filled before `cut` is moved away, and both lists are pushed together so
        // that they stay in the same order.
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
    // Without media the newest video stands in, so this cut exists in any library; it needs at
    // least one video.
    if (best.empty()) best.push_back({0, "video_library", label_of(0), anchor_of(0)});
    add_cut("Best of the season", std::move(best));

    std::vector<ClipPlan> loops;
    for (std::size_t i = 0; i < videos.size() && loops.size() < 5; ++i) {
        for (const auto& [key, offset] : videos[i].latest_run().events) {
            if (key != "power_loop") continue;
            // One clip per video, at its first power loop. If no video has one, add_cut gets an
            // empty list and leaves the cut out without using up a number.
            loops.push_back({i, "maneuvers", "Power loop", offset});
            break;
        }
    }
    add_cut("Power loops", std::move(loops));

    std::vector<ClipPlan> session;
    for (std::size_t i = 0; i < videos.size() && session.size() < 3; ++i) {
        // Videos are newest first, so this takes up to three flights of the newest session, the
        // latest one first.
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
    // These spellings repeat those in kFleet by hand, so the two have to be changed together. The
    // other four drones get no group here.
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

// ---- Records ----

processor::OsdMetadata osd_reading(Random& rng, const FleetDrone& drone, double progress) {
    processor::OsdMetadata m;
    if (!drone.osd_name.empty()) m.drone_name = std::string(drone.osd_name);
    const bool analog = drone.vtx == kAnalog;
    const double cells = drone.cells;
    // `progress` is 0 at the start of the flight and 1 at the end. A cell then reads 4.08 to 4.2 V
    // at first and 3.33 to 3.45 V at last, so a 4-cell pack ends between 13.32 and 13.8 V, under
    // the 3.5 V per cell that osd_block tests for.
    m.drone_battery_level = round_to(cells * (4.2 - 0.75 * progress - rng.uniform(0.0, 0.12)), 2);
    m.goggles_battery_level = round_to(8.3 - 0.5 * progress - rng.uniform(0.0, 0.1), 1);
    // RSSI in dBm; VTX reception in bars out of 8.
    m.rssi = std::round((analog ? -38.0 : -42.0) - 38.0 * progress * rng.uniform(0.4, 1.0));
    m.link_quality = std::round(100.0 - 30.0 * progress * rng.uniform(0.0, 1.0));
    if (!analog) m.vtx_reception = std::round(8.0 - 5.0 * progress * rng.uniform(0.2, 1.0));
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
        // Gives four samples in time order: before and after the start, before and after the end.
        // The outer two are clamped to 0 and to the duration, so none lies outside the recording.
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
    // Takes the outermost samples, so `start` and `end` match the first and last entries exactly.
    // This must follow the loop that fills them.
    osd.start = osd.samples.front().metadata;
    osd.end = osd.samples.back().metadata;
    if (osd.end->drone_battery_level && *osd.end->drone_battery_level / drone.cells < 3.5) {
        osd.anomalies.emplace_back("battery_end_low");
    }
    // The end value is 100 minus up to 30, rounded, so 72 or less comes up about one time in
    // twelve.
    if (osd.end->link_quality && *osd.end->link_quality <= 72.0) osd.anomalies.emplace_back("link_quality_low_end");
    return osd;
}

processor::SidecarContext sidecar_block(Random& rng, const FixtureVideo& video, const FleetDrone& drone) {
    processor::OsdSidecarParsed parsed;
    if (!drone.osd_name.empty()) parsed.drone_name = std::string(drone.osd_name);
    parsed.on_time = clock_text(video.duration_seconds);
    // Stays below an hour, so the text keeps two digits for the minutes.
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
    // Reads `parsed` and so has to come before the move below; `on_time` and `min_battery` were
    // both set above.
    osd.normalized_excerpt = (parsed.drone_name.value_or("CRAFT") + "\nON TIME: " + *parsed.on_time +
                              format("\nMIN BAT: %.2fV", *parsed.min_battery));
    osd.parsed = std::move(parsed);
    processor::SidecarContext context;
    context.osd = std::move(osd);
    return context;
}

std::string describe_event(Random& rng, std::string_view key, const std::vector<std::string>& objects) {
    std::string text = capitalized(analytics::closed_event_display_name(key));
    // Without objects no draw is made here; with them, seven in ten descriptions name one of the
    // objects recorded for this run.
    if (!objects.empty() && rng.chance(0.7)) {
        constexpr std::array<std::string_view, 4> kLinks = {" over the ", " past the ", " around the ",
                                                            " next to the "};
        text += std::string(rng.pick(std::span<const std::string_view>(kLinks))) + objects[rng.below(objects.size())];
    }
    return text;
}

std::string summary_of(Random& rng, const FixtureVideo& video, const VideoExtras& extras, const Place& place,
                       const std::vector<processor::EventRecord>& tricks) {
    // Four namings return a fixed text in the language of their file name and take no draws; the
    // other summaries are put together from the flight.
    switch (extras.naming) {
        case Naming::Cyrillic: return "Утренний полёт над озером: петля, бочка и плавный пролёт вдоль берега.";
        case Naming::Greek: return "Πτήση στο βουνό με βουτιά από την κορυφή και γρήγορα περάσματα.";
        case Naming::Cjk: return "夕方の河川敷でフリースタイル練習。パワーループとスプリットSを披露。";
        case Naming::AccentedLong: return "Ruhiger Rückflug über den Bergsee, Almhütten im Tiefflug, sanfte Kurven.";
        default: break;
    }
    constexpr std::array<std::string_view, 5> kOpenings = {"Freestyle pack", "Cinematic cruise", "Proximity run",
                                                           "Fast session", "Chill flight"};
    std::string text = extras.drone != nullptr && extras.drone->cells == 1
                           ? std::string("Tiny whoop session")
                           : std::string(rng.pick(std::span<const std::string_view>(kOpenings)));
    text += " " + std::string(place.setting);
    if (tricks.empty()) return text + " without any tricks.";
    text += " with ";
    for (std::size_t i = 0; i < tricks.size() && i < 3; ++i) {
        // The last trick shown is joined with "and", those before it with a comma: three give "a
        // X, a Y and a Z", two give "a X and a Y". Tricks after the third are left out.
        if (i > 0) text += i + 1 == std::min<std::size_t>(tricks.size(), 3) ? " and " : ", ";
        text += "a " + analytics::closed_event_display_name(tricks[i].event_type);
    }
    if (video.duration_seconds >= 600.0) text += ", flown for the whole pack";
    return text + ".";
}

}  // namespace

std::string clock_text(double seconds) {
    const auto whole = static_cast<long>(std::max(seconds, 0.0));
    return format("%02ld:%02ld", whole / 60, whole % 60);
}

Result<Plan> make_plan(const fs::path& data_dir_in, const FixtureLibraryOptions& options) {
    if (auto valid = validate_fixture_options(options); !valid) return fail(valid.error());
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist yet, so the library
    // folder need not be there at planning time.
    fs::path data_dir = fs::weakly_canonical(fs::absolute(data_dir_in, error), error);
    if (error)
        return fail("Failed resolving fixture library folder '" + data_dir_in.string() + "': " + error.message());
    Plan plan;
    plan.library.options = options;
    // Settles the clock once, before the first step; the planners read this value, so their times
    // agree with one another.
    plan.library.options.now = fixture_library_now(options);
    plan.library.data_dir = data_dir;
    plan.library.media_dir = data_dir / "fixture-recordings";
    if (auto videos = plan_videos(plan); !videos) return fail(videos.error());
    plan_edits(plan);
    plan_corrections(plan);
    plan_saved_cuts(plan);
    plan_library_settings(plan.library);
    // The latest run as the library stores it: its own analysis, then the edits.
    for (std::size_t i = 0; i < plan.library.videos.size(); ++i) {
        FixtureVideo& video = plan.library.videos[i];
        // The record is drawn from the seed, the video index and the run index, so the one built
        // here equals a later one for the same run, and the names taken from it match. It has to
        // follow plan_edits, whose manual values win below.
        const AnalyticsRecord latest = build_run_record(video, plan.extras[i], video.runs.size() - 1, options.seed);
        video.drone_name =
            video.manual_drone_name
                ? video.manual_drone_name
                : persistence::normalize_drone_name_field(
                      latest.drone_name ? std::optional<std::string_view>(*latest.drone_name) : std::nullopt);
        video.vtx_type = video.manual_vtx_type ? video.manual_vtx_type : persistence::derive_run_vtx_type(latest);
    }
    return plan;
}

AnalyticsRecord build_run_record(const FixtureVideo& video, const VideoExtras& extras, std::size_t run_index,
                                 std::uint64_t seed) {
    // A stream per run, so records can be built in any order, or more than once, with the same
    // result.
    Random rng = stream(seed, {5, video.index, run_index});
    const FixtureRun& run = video.runs[run_index];
    const RunExtras& run_extras = extras.runs[run_index];
    // Starts with the first place, so an unknown label would give that one and not a null pointer.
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
    // A local_pi run gets the plain video duration and takes no draw. Other providers report in 70
    // percent of cases a flight time 0.5 to 4 seconds shorter, and not below 1 second.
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
        // A repeated object is skipped and not drawn again, so the list can be shorter than
        // `object_count`; the place has four objects to offer.
        if (std::find(objects.begin(), objects.end(), key) != objects.end()) continue;
        record.objects.push_back({key, static_cast<std::int64_t>(rng.between(1, 4))});
        objects.push_back(std::move(key));
    }

    if (rng.chance(0.6)) {
        record.events.push_back({"takeoff",
                                 "flight_phase",
                                 std::string("00:01"),
                                 "Takeoff from the launch pad",
                                 {"flight_phase"},
                                 0.9,
                                 std::nullopt,
                                 std::nullopt});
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
        if (!objects.empty() && rng.chance(0.6))
            event.context = std::vector<std::string>{objects[rng.below(objects.size())]};
        if (rng.chance(0.2)) event.notes = std::string(rng.chance(0.5) ? "clean exit" : "slightly wobbly on the exit");
        // `closed_events` holds the tricks alone, while `events` also has takeoff and landing; the
        // timeline text below is built from the former.
        record.closed_events.push_back({key, event.timestamp, event.description, event.confidence});
        // Copied before the move on the next line, because the summary and the keyframe still need
        // the tricks.
        tricks.push_back(event);
        record.events.push_back(std::move(event));
    }
    if (rng.chance(0.5)) {
        record.events.push_back({"landing",
                                 "flight_phase",
                                 clock_text(std::max(video.duration_seconds - 2.0, 0.0)),
                                 "Landing",
                                 {"flight_phase"},
                                 0.85,
                                 std::nullopt,
                                 std::nullopt});
    }
    std::vector<std::string> lines;
    for (const auto& closed : record.closed_events)
        lines.push_back("[" + *closed.timestamp + "] " + closed.description);
    record.timeline_text = join(lines, "\n");

    if (rng.chance(0.9)) {
        record.locations.push_back({std::string(place->primary_location), round_to(rng.uniform(0.75, 0.96), 2), true});
        if (!place->other_location.empty() && rng.chance(0.6)) {
            record.locations.push_back({std::string(place->other_location), round_to(rng.uniform(0.3, 0.7), 2), false});
        }
        record.primary_location = std::string(place->primary_location);
    }
    record.video_summary = summary_of(rng, video, extras, *place, tricks);
    // Without tricks the keyframe lies a tenth of the way in, at most 10 seconds: a 50-second
    // video gives "00:05". Otherwise it is the time of a random trick.
    record.keyframe_timestamp = tricks.empty() ? clock_text(std::min(video.duration_seconds / 10.0, 10.0))
                                               : *tricks[rng.below(tricks.size())].timestamp;

    if (run_extras.osd && extras.drone != nullptr) record.osd = osd_block(rng, *extras.drone, video.duration_seconds);
    if (run_extras.sidecar && extras.drone != nullptr)
        record.sidecar_context = sidecar_block(rng, video, *extras.drone);
    record.analysis_mode = run.analysis_mode;
    // Links a reanalysis to the run just before it, not to the first one, so three runs form a
    // chain.
    if (run_index > 0) record.source_run_id = video.runs[run_index - 1].run_id;
    return record;
}

}  // namespace orvane::testing::fixture
