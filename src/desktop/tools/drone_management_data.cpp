/*
 * Works out who owns each detected name, which suggestions belong to which drone, what the editor
 * lists and which names are still free. The steps build on one another and must keep their order:
 * ownership comes first because the suggestion steps use it to skip names held by another drone,
 * the confidences for the editor's drone feed its list, and that list feeds the assigned set. The
 * unassigned names are what is left after that set and the text filter. Two kinds of key are in
 * play and must not be mixed: normalized values for detected names, alphanumeric keys for drones.
 * The inputs are only read.
 */
#include "desktop/tools/drone_management_data.hpp"

#include "core/filters.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/text_keys.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace orvane::desktop {
namespace {

using core::filter_canonicalization::CanonicalFilterGroup;
using core::filters::normalize_filter_value;

//! The larger of the two; a NaN loses to the other value.
double nan_aware_max(double a, double b) {
    // Every comparison with a NaN is false, so std::max alone would give a result that depends on
    // the argument order. When both are NaN the result is NaN.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Keeps the highest value offered for a key. A NaN stored first gives way to the next real number.
void raise_to(std::unordered_map<std::string, double>& map, const std::string& key, double value) {
    auto [it, inserted] = map.try_emplace(key, value);
    if (!inserted) it->second = nan_aware_max(it->second, value);
}

//! A key whose signed order is the IEEE 754 total order of doubles.
std::int64_t total_order_key(double value) {
    // Non-negative doubles already sort by their bits. Negative ones sort backwards, so every bit
    // but the sign is flipped: -0.0 becomes -1, just under +0.0 at 0. A NaN gets a fixed place as
    // well, which a plain double comparison could not give it.
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

bool reaches_threshold(double value, float threshold) { return value >= static_cast<double>(threshold); }

DroneManagementData build_drone_management_data(const DroneManagementInputs& in) {
    static const std::vector<CanonicalFilterGroup> no_groups;
    static const std::vector<std::string> no_names;
    static const std::map<std::string, std::vector<std::string>> no_pending;
    const auto& groups = in.groups ? *in.groups : no_groups;
    const auto& draft_names = in.draft_names ? *in.draft_names : no_names;
    const auto& pending = in.pending_selections ? *in.pending_selections : no_pending;
    const auto& raw_names = in.raw_names ? *in.raw_names : no_names;
    const auto* suggestion_groups = in.suggestions ? &in.suggestions->groups : nullptr;
    const std::size_t suggestion_count = suggestion_groups ? suggestion_groups->size() : 0;

    DroneManagementData d;
    std::vector<std::string> group_keys;
    group_keys.reserve(groups.size());
    for (const auto& group : groups) group_keys.push_back(make_alphanumeric_key(group.display_name));
    // A remembered selection replaces the stored aliases as a whole, it is not merged with them.
    // An empty one therefore leaves the drone with no names, even if aliases are stored.
    const auto selection_of = [&](std::size_t j) -> const std::vector<std::string>& {
        if (const auto found = pending.find(group_keys[j]); found != pending.end()) return found->second;
        return groups[j].raw_values;
    };

    // 1. Owners: the drone names in order (their pending selection, else their aliases), then
    // the remaining pending selections. The drone names' normal forms are kept for step 6.
    std::size_t selected_total = 0;
    for (std::size_t j = 0; j < groups.size(); ++j) selected_total += selection_of(j).size();
    std::vector<std::string> selection_normalized;
    selection_normalized.reserve(selected_total);
    d.alias_owner.reserve(selected_total + pending.size());
    const auto claim = [&](const std::string& name, const std::string& owner) {
        if (auto n = normalize_filter_value(name)) d.alias_owner.try_emplace(std::move(*n), owner);
    };
    for (std::size_t j = 0; j < groups.size(); ++j) {
        for (const auto& name : selection_of(j)) {
            auto n = normalize_filter_value(name);
            if (!n) continue;
            d.alias_owner.try_emplace(*n, group_keys[j]);
            selection_normalized.push_back(std::move(*n));
        }
    }
    // For a key that belongs to a saved drone this changes nothing, since the loop above has
    // already tried the same names. It only adds owners for drones that are remembered but not
    // saved.
    for (const auto& [key, names] : pending) {
        for (const auto& name : names) claim(name, key);
    }

    // 2. Suggestions matched to the first drone name whose own key, or one of whose stored
    // aliases' keys, the suggestion names.
    std::unordered_map<std::string, std::size_t> first_group_of_key;
    // Visiting the drones in order lets the earlier one keep a shared key: an alias of drone 0
    // beats the display name of drone 1. The stored aliases are used here, not the remembered
    // selection, so editing a draft does not detach its suggestions.
    for (std::size_t j = 0; j < groups.size(); ++j) {
        if (!group_keys[j].empty()) first_group_of_key.try_emplace(group_keys[j], j);
        for (const auto& alias : groups[j].raw_values) {
            std::string key = make_alphanumeric_key(alias);
            if (!key.empty()) first_group_of_key.try_emplace(std::move(key), j);
        }
    }
    d.suggestion_matches.assign(suggestion_count, std::nullopt);
    for (std::size_t i = 0; i < suggestion_count; ++i) {
        const auto& s = (*suggestion_groups)[i];
        std::optional<std::size_t> match;
        const auto consider = [&](std::string_view text) {
            const std::string key = make_alphanumeric_key(text);
            if (key.empty()) return;
            if (const auto found = first_group_of_key.find(key); found != first_group_of_key.end()) {
                // A suggestion may touch several drones; the lowest index wins, whichever of its
                // names led there.
                if (!match || found->second < *match) match = found->second;
            }
        };
        consider(s.canonical_name);
        for (const auto& alias : s.aliases) consider(alias);
        if (!match) continue;
        const std::size_t j = *match;
        d.suggestion_matches[i] = j;
        // Several suggestions can attach to one drone and share this list. The entry is created
        // even if each alias is then skipped as held by another drone or already listed.
        auto& additions = d.suggested_additions[j];
        for (const auto& alias : s.aliases) {
            const auto n = normalize_filter_value(alias);
            if (!n) continue;
            if (const auto owner = d.alias_owner.find(*n); owner != d.alias_owner.end() && owner->second != group_keys[j]) {
                continue;
            }
            if (std::any_of(additions.begin(), additions.end(),
                            [&](const std::string& held) { return equals_ignore_ascii_case(held, alias); })) {
                continue;
            }
            additions.push_back(alias);
        }
        auto [conf, inserted] = d.suggested_confidence.try_emplace(j, s.confidence);
        if (!inserted) conf->second = nan_aware_max(conf->second, s.confidence);
    }

    // 3. The drone name the editor holds.
    d.draft_key = make_alphanumeric_key(trim(in.drone_name_text));
    // An empty key must not be looked up: it would match a saved drone whose name has no ASCII
    // letters or digits.
    if (!d.draft_key.empty()) {
        const auto found = std::find(group_keys.begin(), group_keys.end(), d.draft_key);
        if (found != group_keys.end()) d.draft_group = static_cast<std::size_t>(found - group_keys.begin());
    }

    // 4. Suggestions for the editor's drone name.
    for (std::size_t i = 0; i < suggestion_count; ++i) {
        const auto& s = (*suggestion_groups)[i];
        std::string owner_key;
        // For a saved drone the matches of step 2 decide, and an unmatched suggestion never equals
        // the engaged index. For a name not yet saved only the suggestion's own canonical name
        // counts, not its aliases.
        if (d.draft_group) {
            if (d.suggestion_matches[i] != d.draft_group) continue;
            owner_key = group_keys[*d.draft_group];
        } else {
            if (d.draft_key.empty() || make_alphanumeric_key(s.canonical_name) != d.draft_key) continue;
            owner_key = d.draft_key;
        }
        for (const auto& alias : s.aliases) {
            auto n = normalize_filter_value(alias);
            if (!n) continue;
            if (const auto owner = d.alias_owner.find(*n); owner != d.alias_owner.end() && owner->second != owner_key) {
                continue;
            }
            raise_to(d.draft_suggestion_confidence, *n, s.confidence);
        }
    }

    // The detected names' normal forms, once.
    std::vector<std::optional<std::string>> raw_normalized;
    raw_normalized.reserve(raw_names.size());
    for (const auto& raw : raw_names) raw_normalized.push_back(normalize_filter_value(raw));
    const auto draft_confidence = [&](const std::string& n) -> std::optional<double> {
        if (d.draft_suggestion_confidence.empty()) return std::nullopt;
        const auto found = d.draft_suggestion_confidence.find(n);
        return found == d.draft_suggestion_confidence.end() ? std::nullopt : std::optional<double>(found->second);
    };

    // 5. The editor's list: the draft, then the auto-selected detected names, one per normal form.
    {
        std::unordered_set<std::string> seen;
        const auto add = [&](const std::string& name, std::optional<std::string> n) {
            // The set takes the normal form first, so a second spelling of a listed name is
            // dropped, as is a name that has no normal form.
            if (!n || !seen.insert(std::move(*n)).second) return;
            d.draft_list.push_back(name);
        };
        for (const auto& name : draft_names) add(name, normalize_filter_value(name));
        if (!d.draft_suggestion_confidence.empty()) {
            // Walking the detected names, not the aliases, means a suggested name that was never
            // detected is not auto-selected.
            for (std::size_t r = 0; r < raw_names.size(); ++r) {
                if (!raw_normalized[r]) continue;
                const auto conf = draft_confidence(*raw_normalized[r]);
                if (conf && reaches_threshold(*conf, in.threshold)) add(raw_names[r], raw_normalized[r]);
            }
        }
    }

    // 6. What counts as assigned.
    const auto assign = [&](const std::string& name) {
        if (auto n = normalize_filter_value(name)) d.assigned_names.insert(std::move(*n));
    };
    d.assigned_names.reserve(selection_normalized.size() + raw_names.size() / 4);
    for (auto& n : selection_normalized) d.assigned_names.insert(std::move(n));
    for (const auto& [j, additions] : d.suggested_additions) {
        const auto conf = d.suggested_confidence.find(j);
        // The drone's highest confidence speaks for all its additions: with suggestions at 0.9 and
        // 0.5 and a threshold near 0.8, the names of both count as assigned.
        if (!reaches_threshold(conf == d.suggested_confidence.end() ? 0.0 : conf->second, in.threshold)) continue;
        for (const auto& name : additions) assign(name);
    }
    for (const auto& [key, names] : pending) {
        for (const auto& name : names) assign(name);
    }
    // Suggestions attached to no saved drone are judged one by one, each by its own confidence.
    for (std::size_t i = 0; i < suggestion_count; ++i) {
        const auto& s = (*suggestion_groups)[i];
        if (d.suggestion_matches[i] || !reaches_threshold(s.confidence, in.threshold)) continue;
        for (const auto& name : s.aliases) assign(name);
    }
    for (const auto& name : d.draft_list) assign(name);

    // 7. The unassigned detected names that pass the filter, by confidence, then by text.
    const std::string query = to_ascii_lower(trim(in.filter_text));
    struct Kept {
        std::int64_t confidence;
        std::string lower;
        std::size_t index;
    };
    std::vector<Kept> kept;
    std::string lower;
    for (std::size_t r = 0; r < raw_names.size(); ++r) {
        const auto& n = raw_normalized[r];
        if (!n || d.assigned_names.contains(*n)) continue;
        lower.assign(raw_names[r]);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (!query.empty() && lower.find(query) == std::string::npos) continue;
        // The integer key keeps the comparison below consistent even for a NaN. Names without a
        // suggestion count as 0.0, so one suggested at 0.5, too low to be auto-selected, is
        // offered before them.
        kept.push_back({total_order_key(draft_confidence(*n).value_or(0.0)), lower, r});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return a.lower < b.lower;
    });
    d.unassigned_names.reserve(kept.size());
    // The index leads back to the detected spelling; the lower-cased copy served only for
    // filtering and sorting.
    for (const auto& k : kept) d.unassigned_names.push_back(raw_names[k.index]);

    // 8. Counts of the saved drone names and their stored aliases.
    d.drone_count = groups.size();
    // Counts stored aliases only; remembered selections and suggestions do not change it.
    for (const auto& group : groups) d.assigned_name_count += group.raw_values.size();
    return d;
}

// The pointers and text views borrow from `home` for the length of this call. The result holds its
// own strings, so it stays valid when the view changes later.
DroneManagementData build_drone_management_data(const DesktopHome& home) {
    DroneManagementInputs in;
    in.groups = &home.tools.drone_name_groups;
    in.draft_names = &home.tools.drone_name_draft_names;
    in.pending_selections = &home.tools.pending_drone_name_selections;
    in.suggestions = home.tools.drone_name_suggestions ? &*home.tools.drone_name_suggestions : nullptr;
    in.raw_names = home.filter_options ? &home.filter_options->raw_drone_names : nullptr;
    in.threshold = home.tools.drone_name_auto_select_threshold;
    in.drone_name_text = home.inputs.drone_name.state.text;
    in.filter_text = home.inputs.filter_names.state.text;
    return build_drone_management_data(in);
}

}  // namespace orvane::desktop
