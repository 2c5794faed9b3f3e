#pragma once
// ExternalToolSchema is declared with the tool dispatcher interface.

#include "agent/tool_dispatcher_protocol.hpp"
