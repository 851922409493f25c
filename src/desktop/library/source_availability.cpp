/*
 * Answers from memory whether source files can be reached, and gathers the paths it cannot answer
 * yet into one background batch. A path goes from `noted_` to `in_flight_` when a worker starts
 * and to `known_` in `drain`, or straight to `known_` through `record`. The worker uses copies and
 * touches no member; `generation_` separates answers for the current entries from those asked for
 * before `forget_all`.
 */
#include "desktop/library/source_availability.hpp"

#include "desktop/network_volume.hpp"
#include "platform/volumes.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

namespace orvane::desktop {
namespace {

SourceStatus look_up_with(std::string_view path, const std::optional<ScanPathNetworkVolume>& known,
                          const std::vector<platform::MountEntry>& mounts) {
    const std::string file(path);
    struct stat info {};
    SourceStatus status;
    // c_str() ends at the first NUL, so a path with one inside would be looked up as its shorter
    // front part; it counts as not present instead.
    status.present = file.find('\0') == std::string::npos && ::stat(file.c_str(), &info) == 0;
    status.network_share = path_lies_on_network_share(file, known, mounts);
    return status;
}

// A mount list that cannot be read counts as empty, so the lookup still gives a status.
std::vector<platform::MountEntry> current_mounts() {
    auto mounts = platform::read_mountinfo();
    return mounts ? std::move(*mounts) : std::vector<platform::MountEntry>{};
}

}  // namespace

SourceStatus look_up_source(std::string_view path, const std::optional<ScanPathNetworkVolume>& known) {
    return look_up_with(path, known, current_mounts());
}

std::optional<SourceStatus> SourceAvailability::status(std::optional<std::string_view> path) const {
    if (!path) return std::nullopt;
    const std::string_view trimmed = trim(*path);
    if (trimmed.empty()) return std::nullopt;
    std::string key(trimmed);
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    // The set keeps a path drawn in many frames from being noted twice; the vector keeps the
    // order.
    if (!in_flight_.contains(key) && noted_set_.insert(key).second) noted_.push_back(std::move(key));
    return std::nullopt;
}

// A path not looked up yet is not reported missing, but asking notes it through `status`.
bool SourceAvailability::missing(std::optional<std::string_view> path) const {
    const auto found = status(path);
    return found && !found->present;
}

void SourceAvailability::record(std::string_view path, SourceStatus status) {
    const std::string key(trim(path));
    if (key.empty()) return;
    const auto found = known_.find(key);
    // Only a change of `present` counts, not one of `network_share`. forget_all empties `known_`,
    // so `found` must not be used after it.
    if (found != known_.end() && found->second.present != status.present) forget_all();
    known_[key] = status;
    in_flight_.erase(key);
    if (noted_set_.erase(key) > 0) std::erase(noted_, key);
}

// Noted paths stay, as they still wait for a lookup. Dropping the receiver lets the next batch
// start without waiting for the old worker.
void SourceAvailability::forget_all() {
    known_.clear();
    in_flight_.clear();
    receiver_.reset();
    ++generation_;
}

void SourceAvailability::start_noted_lookups(const std::optional<ScanPathNetworkVolume>& known, WorkerWake wake) {
    if (receiver_ || noted_.empty()) return;
    std::vector<std::string> paths = std::move(noted_);
    noted_.clear();
    noted_set_.clear();
    const std::uint64_t generation = generation_;
    auto started = start_worker(
        receiver_,
        [paths, known, generation](Sender<SourceAvailabilityReport> sender) {
            SourceAvailabilityReport report{generation, {}};
            report.statuses.reserve(paths.size());
            const auto mounts = current_mounts();
            for (const auto& path : paths) report.statuses.emplace_back(path, look_up_with(path, known, mounts));
            (void)sender.send(std::move(report));
        },
        std::move(wake));
    if (!started) {
        // No thread now: the paths are noted again by the next frame that draws them.
        return;
    }
    // Marked only once the worker runs; after a failed start they would otherwise never be noted
    // again.
    in_flight_.insert(paths.begin(), paths.end());
}

bool SourceAvailability::drain() {
    auto drained = drain_worker_slot(receiver_);
    if (!drained) return false;
    bool changed = false;
    for (auto& report : drained->messages) {
        if (report.generation != generation_) continue;
        for (auto& [path, status] : report.statuses) {
            in_flight_.erase(path);
            auto [entry, inserted] = known_.try_emplace(path, status);
            if (!inserted) continue;  // a source check answered first
            changed = true;
        }
    }
    if (!drained->messages.empty() || drained->disconnected) {
        // One answer a worker: a worker that died answered nothing, and its paths are noted
        // again when drawn.
        receiver_.reset();
        in_flight_.clear();
    }
    return changed;
}

}  // namespace orvane::desktop
