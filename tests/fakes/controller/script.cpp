// Reading answer scripts from JSON, for the standalone program and for tests
// that keep their scripts as data.

#include "tests/fakes/controller/fake_controller.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace test_fakes {

using ordered_json = nlohmann::ordered_json;

namespace {

// Every key read by answer_of() or load_script() must be listed here, or load_script() refuses the
// entry that uses it.
const std::set<std::string> kKnownKeys = {
    "node", "sub_node", "chat", "default", "json", "body", "tool_calls", "hang", "status", "content_type",
    "headers", "delay_ms", "hold", "meet", "parties", "meet_timeout_ms", "credits_consumed"};

// A missing key gives the fallback, but a present one must be a string: an explicit null is
// refused, not treated as absent.
std::string text_of(const ordered_json& entry, const char* key, const std::string& fallback = "") {
  if (!entry.contains(key)) return fallback;
  if (!entry[key].is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text");
  return entry[key].get<std::string>();
}

// Numbers written with a fraction are refused, even 5.0, because they parse as floating point.
long long int_of(const ordered_json& entry, const char* key, long long fallback) {
  if (!entry.contains(key)) return fallback;
  if (!entry[key].is_number_integer()) throw std::invalid_argument(std::string("\"") + key + "\" must be an integer");
  return entry[key].get<long long>();
}

bool flag_of(const ordered_json& entry, const char* key) {
  if (!entry.contains(key)) return false;
  if (!entry[key].is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" must be true or false");
  return entry[key].get<bool>();
}

// Builds the base answer from its one kind, then lays headers, delay, hold and meeting over it.
// Errors are thrown without the entry's position, which load_script() adds.
Answer answer_of(const ordered_json& entry, bool chat) {
  int given = 0;
  // Presence counts, not the value, so "json": null is a valid kind of answer.
  for (const char* k : {"json", "body", "tool_calls", "hang"}) given += entry.contains(k) ? 1 : 0;
  if (given != 1) throw std::invalid_argument("needs exactly one of \"json\", \"body\", \"tool_calls\", \"hang\"");

  const int status = static_cast<int>(int_of(entry, "status", 200));
  Answer a;
  if (entry.contains("json")) {
    a = Answer::json(entry["json"], status);
  } else if (entry.contains("body")) {
    a = Answer::text(status, text_of(entry, "body"), text_of(entry, "content_type", "text/plain"));
  } else if (entry.contains("tool_calls")) {
    const auto& list = entry["tool_calls"];
    if (!list.is_array()) throw std::invalid_argument("\"tool_calls\" must be a list");
    std::vector<ToolCall> calls;
    for (const auto& c : list) {
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
        throw std::invalid_argument("each tool call needs a text \"name\"");
      ToolCall call{c["name"].get<std::string>(), "{}"};
      // Text is passed on as it stands and any other value is dumped, so {"x":1} and "{\"x\":1}"
      // give the same call. Without the key the arguments stay "{}".
      if (c.contains("arguments"))
        call.arguments_json = c["arguments"].is_string() ? c["arguments"].get<std::string>() : c["arguments"].dump();
      calls.push_back(std::move(call));
    }
    if (chat) {
      a = Answer::chat(calls);
    } else {
      double credits = 0.0;
      if (entry.contains("credits_consumed")) {
        if (!entry["credits_consumed"].is_number()) throw std::invalid_argument("\"credits_consumed\" must be a number");
        credits = entry["credits_consumed"].get<double>();
      }
      a = Answer::step(calls, credits);
    }
    // step() and chat() build a 200, so the scripted status is put in afterwards.
    a.status = status;
  } else {
    if (!flag_of(entry, "hang")) throw std::invalid_argument("\"hang\" can only be true");
    a = Answer::hang();
  }
  // The body branch has applied the key already, with text/plain as its fallback. The other kinds
  // keep their own type unless the key is given.
  if (entry.contains("content_type") && !entry.contains("body")) a.content_type = text_of(entry, "content_type");

  if (entry.contains("headers")) {
    if (!entry["headers"].is_object()) throw std::invalid_argument("\"headers\" must be an object");
    for (const auto& [name, value] : entry["headers"].items()) {
      if (!value.is_string()) throw std::invalid_argument("header values must be text");
      a = a.with_header(name, value.get<std::string>());
    }
  }
  const auto delay = int_of(entry, "delay_ms", 0);
  if (delay < 0) throw std::invalid_argument("\"delay_ms\" must not be negative");
  a = a.after(std::chrono::milliseconds(delay));
  if (flag_of(entry, "hold")) a = a.until_released();
  if (entry.contains("meet")) {
    // meet() itself refuses an empty name or fewer than one party, with the same exception type as
    // the checks here.
    a = a.meet(text_of(entry, "meet"), static_cast<int>(int_of(entry, "parties", 2)),
               std::chrono::milliseconds(int_of(entry, "meet_timeout_ms", 10000)));
  }
  return a;
}

}  // namespace

// Works in two passes: the first parses and checks the whole list into a local vector, the second
// hands the answers over. Entries with the same node and sub_node are answered in list order,
// after anything queued for them before.
void FakeController::load_script(const ordered_json& entries) {
  // Outside the loop's try block, so this message names no entry.
  if (!entries.is_array()) throw std::invalid_argument("script must be a list of entries");
  // Check every entry before scripting any, so a bad script changes nothing.
  struct Parsed {
    bool chat, is_default;
    std::string node, sub_node;
    Answer answer;
  };
  std::vector<Parsed> parsed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    try {
      if (!e.is_object()) throw std::invalid_argument("must be an object");
      for (const auto& [key, value] : e.items())
        if (!kKnownKeys.count(key)) throw std::invalid_argument("unknown key \"" + key + "\"");
      // Braced initialisers run from left to right, so of several badly typed keys the first in
      // this order is reported. The empty answer is filled in once the checks on key combinations
      // have passed.
      Parsed p{flag_of(e, "chat"), flag_of(e, "default"), text_of(e, "node"), text_of(e, "sub_node"), {}};
      if (p.chat && (e.contains("node") || e.contains("sub_node")))
        throw std::invalid_argument("a chat entry has no \"node\"");
      if (!p.chat && !p.is_default && !e.contains("node")) throw std::invalid_argument("needs \"node\"");
      if (!p.chat && p.is_default && (e.contains("node") || e.contains("sub_node")))
        throw std::invalid_argument("a default entry has no \"node\"");
      if (e.contains("credits_consumed") && !e.contains("tool_calls"))
        throw std::invalid_argument("\"credits_consumed\" goes with \"tool_calls\"");
      p.answer = answer_of(e, p.chat);
      parsed.push_back(std::move(p));
    } catch (const std::invalid_argument& err) {
      // Adds the position, counted from 0: a fault in the second entry reads "script entry 1:
      // ...".
      throw std::invalid_argument("script entry " + std::to_string(i) + ": " + err.what());
    }
  }
  // A chat entry with "default" is tested first, because each of the two flags alone leads to a
  // different setter.
  for (auto& p : parsed) {
    if (p.chat && p.is_default) set_chat_default(std::move(p.answer));
    else if (p.chat) script_chat(std::move(p.answer));
    else if (p.is_default) set_default(std::move(p.answer));
    else script(std::move(p.node), std::move(p.sub_node), std::move(p.answer));
  }
}

}  // namespace test_fakes
