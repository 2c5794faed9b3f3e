#pragma once

namespace ruvo_runner {

// Set when the program is built; the only version the runner reports.
inline constexpr const char* __version__ = "0.6.3";

}  // namespace ruvo_runner
