// Place search of the location editor: the query read as "lat, lon" first, else sent to a
// Nominatim-compatible geocoding service. Blocking; runs on the place search worker only.
#pragma once

#include "desktop/map/map_actions.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

//! One element of the geocoding service's reply.
struct NominatimResult {
    std::string display_name;
    std::string lat;
    std::string lon;
};

inline constexpr std::string_view kDefaultGeocoderUrl = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kPlaceSearchUserAgent = "Orvane/0.1 (desktop video location search)";
inline constexpr std::chrono::milliseconds kPlaceSearchTimeout{30'000};
//! A reply longer than this is not read.
inline constexpr std::size_t kPlaceSearchMaxReplyBytes = std::size_t{4} << 20;

struct PlaceSearchOptions {
    std::string base_url = std::string(kDefaultGeocoderUrl);
    std::chrono::milliseconds timeout = kPlaceSearchTimeout;
};

//! The service ORVANE_GEOCODER_URL names (trimmed, "https://", or "http://" for a loopback
//! host, without a trailing "/"), else the default.
[[nodiscard]] PlaceSearchOptions place_search_options_from_environment();

//! `text` as one decimal coordinate: optional "+" or "-", digits, fraction, exponent; nothing else.
[[nodiscard]] std::optional<double> parse_coordinate_number(std::string_view text);
//! "lat, lon" (or "lat; lon") within range, labelled with five decimals each.
[[nodiscard]] std::optional<PlaceSearchResult> parse_coordinate_query(std::string_view query);
//! application/x-www-form-urlencoded: a space as "+", every byte but letters, digits and "*-._" escaped.
[[nodiscard]] std::string form_encode(std::string_view text);

//! Hits for `query`, or the error line to show.
[[nodiscard]] PlaceSearchOutcome search_place(const std::string& query, const PlaceSearchOptions& options);
//! The same against the configured service.
[[nodiscard]] PlaceSearchOutcome search_place(const std::string& query);

}  // namespace orvane::desktop
