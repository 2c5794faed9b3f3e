#pragma once

namespace surety_agent {

// Set when the program is built; the only version the agent reports.
inline constexpr const char* __version__ = "0.6.3";

}  // namespace surety_agent
