#pragma once
// Asks CPython (the project's interpreter) for the text forms that the tests
// compare against, through tests/base/pytext_data/oracle.py. Values cross as
// a small tagged encoding written with nlohmann's own writer, so the code
// under test never carries its own oracle's data.

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pytext_test {

using base::pytext::Json;
using Wire = nlohmann::json;

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Generalised UTF-8 of a code-point list (surrogates in three bytes).
inline std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The one byte form of the Python str that `bytes` stands for: each byte
// that starts no well-formed sequence (surrogates allowed) becomes the
// three-byte form of U+DC00 + byte. Written straight from the rule, apart from
// the library's own decoder, for results that are views into their input.
inline std::string canonical(std::string_view bytes) {
  std::u32string cps;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    char32_t cp = 0;
    if (ok) {
      cp = len == 1 ? b : b & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10FFFF;
    }
    if (ok) {
      cps.push_back(cp);
      i += len;
    } else {
      cps.push_back(0xDC00 + b);
      i += 1;
    }
  }
  return utf8(cps);
}

inline std::string float_bits(double d) {
  if (d != d) return "nan";
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
  return buf;
}

inline double from_bits(const std::string& h) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(h, nullptr, 16)));
}

inline Wire encode(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return Wire::array({"null"});
    case Json::value_t::boolean: return Wire::array({"bool", v.get<bool>()});
    case Json::value_t::number_integer: return Wire::array({"int", std::to_string(v.get<std::int64_t>())});
    case Json::value_t::number_unsigned: return Wire::array({"int", std::to_string(v.get<std::uint64_t>())});
    case Json::value_t::number_float: return Wire::array({"float", float_bits(v.get<double>())});
    case Json::value_t::string: return Wire::array({"str", hex(v.get<std::string>())});
    case Json::value_t::array: {
      Wire items = Wire::array();
      for (const auto& e : v) items.push_back(encode(e));
      return Wire::array({"list", items});
    }
    case Json::value_t::object: {
      Wire items = Wire::array();
      for (auto it = v.begin(); it != v.end(); ++it) items.push_back(Wire::array({hex(it.key()), encode(it.value())}));
      return Wire::array({"dict", items});
    }
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      return Wire::array({"bytes", hex(std::string(b.begin(), b.end()))});
    }
    default: throw std::logic_error("no wire form");
  }
}

// Runs the oracle over a list of jobs and returns its list of answers.
inline Wire ask_python(const Wire& jobs) {
  char path[] = "/tmp/pytext_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  const std::string text = jobs.dump();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write failed");
  close(fd);
  const std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + RUVO_SOURCE_DIR +
                          "/tests/base/pytext_data/oracle.py < " + path;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  unlink(path);
  if (status != 0) throw std::runtime_error("oracle failed with status " + std::to_string(status));
  return Wire::parse(out);
}

}  // namespace pytext_test

namespace pytext_test {

// Awkward strings: quotes, escapes, every control character, Unicode spaces
// and separators, unassigned and private-use code points, astral characters,
// lone surrogates and bytes that are not UTF-8 at all.
inline std::vector<std::string> awkward_strings() {
  std::vector<std::string> out = {
      "",
      "plain text",
      "it's",
      "say \"hi\"",
      "both ' and \"",
      "back\\slash \\n not a newline",
      std::string("nul\0inside", 10),
      "tab\tnewline\ncarriage\rbell\aback\bform\fvt\v",
      "\x7f",
      "/slash/",
      "esc \x1b[0m",
      "\x1c\x1d\x1e\x1f",
      "caf\xc3\xa9",
      "\xc2\xa0nbsp",
      "soft\xc2\xadhyphen",
      "line\xe2\x80\xa8sep\xe2\x80\xa9para",
      "zero\xe2\x80\x8bwidth",
      "\xef\xbb\xbf" "bom",
      "\xef\xbf\xbd\xef\xbf\xbf",
      "private \xee\x80\x80",
      "emoji \xf0\x9f\x98\x80 and \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "\xf4\x8f\xbf\xbf",
      "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xa3",
      "\xe4\xb8\xad\xe6\x96\x87 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a",
      "e\xcc\x81 combining",
      "\xcd\xb8 unassigned U+0378",
      "\xe3\x80\x80ideographic space\xe1\x9a\x80",
      // Assigned only after Unicode 14.0, so unassigned for Python 3.11.
      "\xf0\x9f\xa9\xb5 \xf0\xb1\x8d\x90",
      "\xc2\x80\xc2\x9f\xc2\x85",
      // Undecodable bytes: stray continuation, truncated, overlong, too large.
      "\xff",
      "a\x80" "b",
      "\xc3",
      "\xe2\x82",
      "\xc0\xaf",
      "\xe0\x80\x80",
      "\xf5\x80\x80\x80",
      "\xf4\x90\x80\x80",
      "\xed\xa0",
  };
  for (char c = 0; c < 0x20; ++c) out.push_back(std::string(1, c));
  // Lone surrogates, a surrogate pair written as two code points, and
  // surrogates next to letters.
  out.push_back(utf8(U"\xd800"));
  out.push_back(utf8(U"\xdbff"));
  out.push_back(utf8(U"\xdc00"));
  out.push_back(utf8(U"\xdfff"));
  out.push_back(utf8(std::u32string{0xD83D, 0xDE00}));
  out.push_back(utf8(std::u32string{'a', 0xD800, 'b', 0xDC80}));
  std::u32string controls;
  for (char32_t c = 0; c < 0x20; ++c) controls.push_back(c);
  controls += U"\x7f\x80\x9f\xa0\xff\x100";
  out.push_back(utf8(controls));
  return out;
}

}  // namespace pytext_test
