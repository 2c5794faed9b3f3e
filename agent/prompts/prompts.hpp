#pragma once
// What the agent keeps of its prompts: the controller holds the prompt texts,
// so this side only pre-formats context sections (PromptFormat,
// PromptFormatter) and lists the full DOM for the analyzer
// (format_full_dom_for_prompt). The tool-call parsers live in tools/, the
// task-skill reader in skills.hpp.

#include "agent/prompts/analyzer.hpp"
#include "agent/prompts/formatter.hpp"
