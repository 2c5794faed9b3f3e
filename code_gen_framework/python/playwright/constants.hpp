#pragma once
// Tables that the Python Playwright generators share: the import heads of
// the scripts they write, and the maps from driver-style names to Playwright.

#include "code_gen_framework/python/constants.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace code_gen_framework::python::playwright {

using code_gen_framework::python::DEFAULT_PROFILE_ID;
using code_gen_framework::python::PAGE_CONTEXT;

using TextPair = std::pair<std::string_view, std::string_view>;

// The head of every self-contained script.
inline constexpr std::array<std::string_view, 3> DEFAULT_IMPORTS{
    "from playwright.async_api import async_playwright, Page, Locator, expect",
    "import asyncio",
    "import time",
};

// What an export script needs besides the defaults.
inline constexpr std::array<std::string_view, 3> EXPORT_IMPORTS{"import json", "import os", "import sys"};

// The head of every binding test file.
inline constexpr std::array<std::string_view, 4> BINDING_IMPORTS{
    "import os",
    "import ondrel",
    "from ondrel import expect, var, set_var",
    "from playwright.async_api import Page",
};

// Key token of a recorded step -> Playwright key name. The prefixed set is
// shorter: recorders never wrote Keys.RETURN, Keys.END or the page keys.
inline constexpr std::array<TextPair, 24> KEY_MAPPINGS{{
    {"RETURN", "Enter"},
    {"ENTER", "Enter"},
    {"TAB", "Tab"},
    {"ESCAPE", "Escape"},
    {"BACKSPACE", "Backspace"},
    {"DELETE", "Delete"},
    {"ARROW_DOWN", "ArrowDown"},
    {"ARROW_UP", "ArrowUp"},
    {"ARROW_LEFT", "ArrowLeft"},
    {"ARROW_RIGHT", "ArrowRight"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGE_UP", "PageUp"},
    {"PAGE_DOWN", "PageDown"},
    {"Keys.ENTER", "Enter"},
    {"Keys.TAB", "Tab"},
    {"Keys.ESCAPE", "Escape"},
    {"Keys.BACKSPACE", "Backspace"},
    {"Keys.DELETE", "Delete"},
    {"Keys.ARROW_DOWN", "ArrowDown"},
    {"Keys.ARROW_UP", "ArrowUp"},
    {"Keys.ARROW_LEFT", "ArrowLeft"},
    {"Keys.ARROW_RIGHT", "ArrowRight"},
    {"Keys.HOME", "Home"},
}};

// Driver-style method -> Playwright method ("submit" maps to a whole call).
inline constexpr std::array<TextPair, 5> METHOD_MAPPINGS{{
    {"get", "goto"},
    {"find_element", "locator"},
    {"send_keys", "type"},
    {"clear", "clear"},
    {"submit", "press(\"Enter\")"},
}};

// Methods whose calls are awaited in emitted code.
inline constexpr std::array<std::string_view, 16> ASYNC_METHODS{
    "goto",  "fill",          "click",   "clear",      "press",    "type",     "check", "uncheck",
    "select_option", "wait_for_selector", "wait_for_timeout", "screenshot", "evaluate", "content", "title",
    "visionAction",
};

// Driver attribute -> the page attribute text that reads it.
inline constexpr std::array<TextPair, 3> ATTRIBUTE_MAPPINGS{{
    {"current_url", "url"},
    {"title", "title()"},
    {"page_source", "content()"},
}};

// The row of `key` in a table of pairs, or null.
template <std::size_t N>
constexpr const std::string_view* lookup(const std::array<TextPair, N>& table, std::string_view key) {
  for (const auto& row : table) {
    if (row.first == key) return &row.second;
  }
  return nullptr;
}

bool is_async_method(std::string_view method);

}  // namespace code_gen_framework::python::playwright
