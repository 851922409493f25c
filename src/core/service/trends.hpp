// Chart series over time buckets for the latest run of every video that
// passes the filters: runs, events of one key, OSD metric ranges and flight
// time. Counting happens in SQL; metric values are reduced in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/achievements.hpp"
#include "core/service.hpp"
#include "util/result.hpp"

namespace orvane::core {

using achievements::MetricAggregate;

//! The metric name that asks for run durations in minutes.
inline constexpr std::string_view kFlightTimeMetricName = "flight_time_duration";

struct EventTrendBucket {
    std::string bucket;  //!< "unknown" when the key is NULL or unreadable
    std::int64_t count = 0;

    friend bool operator==(const EventTrendBucket&, const EventTrendBucket&) = default;
};

struct MetricTrendPoint {
    std::string bucket;
    std::optional<double> min_value;
    std::optional<double> max_value;

    friend bool operator==(const MetricTrendPoint&, const MetricTrendPoint&) = default;
};

//! Without an event key the runs per bucket (at each run's earliest event
//! time, else its run time); with one, that key's events at their own times.
Result<std::vector<EventTrendBucket>> load_event_trend(const DatabaseLocation& location,
                                                       const LibraryFilterSelection& selection,
                                                       const std::optional<std::string>& event_key,
                                                       ChartBucket bucket);

//! The metric's minima and maxima per bucket, each reduced by `aggregate`;
//! flight_time_duration (any letter case) gives run durations in minutes.
Result<std::vector<MetricTrendPoint>> load_metric_trend(service::Connection& connection,
                                                        const LibraryFilterSelection& selection,
                                                        std::string_view metric_name, MetricAggregate aggregate,
                                                        ChartBucket bucket);

namespace service {

Result<std::vector<MetricTrendPoint>> fetch_metric_trend(const DatabaseLocation& location,
                                                         const LibraryFilterSelection& selection,
                                                         std::string_view metric_name, MetricAggregate aggregate,
                                                         ChartBucket bucket);

}  // namespace service
}  // namespace orvane::core
