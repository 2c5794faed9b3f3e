#pragma once
// The public face of the agent library: what a host needs to build, configure
// and run the agent graph over its own browser controller. The graph, model,
// checker and dispatcher headers join as they are built.

#include "agent/browser_protocol.hpp"
#include "agent/config.hpp"
#include "agent/logger_protocol.hpp"
#include "agent/store_protocol.hpp"
#include "agent/tool_dispatcher_protocol.hpp"

#if __has_include("agent/custom_event_dispatcher.hpp")
#include "agent/custom_event_dispatcher.hpp"
#endif
#if __has_include("agent/graph/builder.hpp")
#include "agent/graph/builder.hpp"
#endif
#if __has_include("agent/graph/state.hpp")
#include "agent/graph/state.hpp"
#endif
#if __has_include("agent/models/reasoning.hpp")
#include "agent/models/reasoning.hpp"
#endif
#if __has_include("agent/models/vision.hpp")
#include "agent/models/vision.hpp"
#endif
#if __has_include("agent/visibility/checker.hpp")
#include "agent/visibility/checker.hpp"
#endif
#if __has_include("agent/wait/checker.hpp")
#include "agent/wait/checker.hpp"
#endif
