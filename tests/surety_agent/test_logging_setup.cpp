/*
 * Pins the text of the JSON log lines, the effect of the level setting, and when a Logger writes
 * at all. Lines are compared byte for byte with the format of Python's json.dumps. The level test
 * changes the logger shared through get_logger; the sink test uses one of its own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "surety_agent/logging_setup.hpp"

namespace sa = surety_agent;
using Json = sa::Json;

namespace {

// What Python's json.dumps (ensure_ascii) writes for a value, asked of CPython.
std::string python_dumps(const std::string& py_expr) {
  // The expression stands between single quotes for the shell, so it must not contain one.
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " -c 'import json,sys; sys.stdout.write(json.dumps(" + py_expr + "))'";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// level and event from extra replace the values at the front and keep that place; _private,
// thread, exc_info and stack_info are dropped.
TEST(LogLine, FieldOrderReservedNamesAndReplacement) {
  Json extra = Json::object();
  extra["session_id"] = "s1";
  extra["_private"] = 1;
  extra["thread"] = 5;
  extra["event"] = "renamed";
  // Exception details are reserved record attributes: no trace in the line.
  extra["exc_info"] = "Traceback (most recent call last)";
  extra["stack_info"] = "Stack (most recent call last)";
  extra["n"] = 2;
  extra["level"] = "loud";
  EXPECT_EQ(sa::format_log_line(sa::LogLevel::warning, "agent_start", extra),
            R"({"level": "loud", "event": "renamed", "session_id": "s1", "n": 2})");
}

TEST(LogLine, NonAsciiIsEscapedAsPythonDoes) {
  Json extra = {{"v", "caf\xc3\xa9 \xf0\x9f\x98\x80"}};
  // Python escapes keep the command itself ASCII. The emoji comes out as a surrogate pair, two
  // escapes.
  EXPECT_EQ(sa::format_log_line(sa::LogLevel::info, "\xc3\xa9v", extra),
            python_dumps("{\"level\": \"info\", \"event\": \"\\u00e9v\", \"v\": \"caf\\u00e9 \\U0001F600\"}"));
}

TEST(LogLevelSetting, OnlyDebugInAnyCaseLowersTheThreshold) {
  struct Case {
    const char* setting;
    bool debug_on;
  } cases[] = {{"debug", true}, {"DeBuG", true}, {"info", false}, {"warning", false}, {"", false}, {"verbose", false}};
  for (const auto& c : cases) {
    sa::configure_logging(c.setting);
    EXPECT_EQ(sa::get_logger().enabled_for(sa::LogLevel::debug), c.debug_on) << c.setting;
    EXPECT_TRUE(sa::get_logger().enabled_for(sa::LogLevel::warning)) << c.setting;
  }
}

// A second sink added to the first would double the line. The early message is dropped, not held
// back until a sink exists.
TEST(Logger, OneSinkAfterReconfiguringAndNothingBeforeASink) {
  sa::Logger log;
  std::string out;
  log.info("before");
  log.set_sink([&](std::string_view l) { out += l; });
  log.set_sink([&](std::string_view l) { out += l; });
  log.info("agent_start", {{"session_id", "s"}});
  log.debug("hidden");
  EXPECT_EQ(out, "{\"level\": \"info\", \"event\": \"agent_start\", \"session_id\": \"s\"}\n");
}

}  // namespace
