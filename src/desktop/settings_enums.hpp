// Closed choices of the settings file that the provider helpers need: which AI provider
// analyses a scan, the TwelveLabs model and the Gemini effort class. Their written texts
// belong to the settings file's reader and writer.
#pragma once

#include <cstdint>

namespace orvane::desktop {

//! "gemini", "twelve_labs", "local_pi" (the local chat-model server); "unknown" is only a
//! reading result, turned into Gemini on load.
enum class AnalysisProvider : std::uint8_t { Gemini, TwelveLabs, LocalPi, Unknown };

//! "pegasus15", "pegasus12".
enum class ScanTwelveLabsModelMode : std::uint8_t { Pegasus15, Pegasus12 };

//! The Gemini model class of a scan: "fast", "normal", "max".
enum class ScanEffortMode : std::uint8_t { Fast, Normal, Max };

}  // namespace orvane::desktop
