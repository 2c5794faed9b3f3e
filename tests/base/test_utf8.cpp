// CPython is the reference for every answer here: the corpus goes to a Python
// script once, as hex bytes so that lone surrogates and ill-formed bytes
// survive the trip, and each function's result is compared with Python's.

#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using nlohmann::json;
namespace u8 = base::utf8;

// Writes two lower-case digits per byte, high nibble first, the same form as Python's bytes.hex(),
// so results from both sides compare as plain strings. The loop variable is unsigned char because
// a byte such as 0xC3 held in a signed char would be negative, and so would the index into d;
// unsigned, it gives 12 and 3, hence "c3".
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Awkward but well-formed (generalised) texts.
const std::vector<std::string>& texts() {
  // A text's position here is its identity: the test parameter, the oracle's "texts" array and the
  // failure message all use it. A function-local static is built on first use, so the corpus
  // exists whenever test registration asks for its size.
  static const std::vector<std::string> t = {
      "",
      "plain ASCII 123",
      "café déjà vu",
      "e\u0301 combining vs \u00e9",
      "Straße ß ẞ",
      "İstanbul ıi",
      "ΣΊΣΥΦΟΣ ΟΔΟΣ Σ",
      "ﬁ ﬂ ﬀ ligatures",
      "Ｆｕｌｌｗｉｄｔｈ １２３",
      "Ⅻ ½ ² ³ ①",
      "٣٤٥ ๓ ߁",
      "一二三 萬",
      "日本語のテキスト",
      "😀👍🏽👨‍👩‍👧 flags 🇫🇷",
      "\x00\x01\x1f\x7f control",
      "tab\tnew\nline\r",
      "\xed\xa0\x80 lone high, lone low \xed\xb0\x80",
      "ŉ ǅ ǈ ᾳ ΐ",
      "ǅungla",
      "abc",
      "ABC",
      "123",
      "x²",
      "①②",
      "١٢٣",
      "ⅫⅣ",
      "a_b",
      "\u00a0",
      "\U0001E030\u0CF3 new in Unicode 15",  // unassigned for the interpreter's Unicode 14
      "\U0001E030",
  };
  return t;
}

// Byte strings, most of them ill-formed.
const std::vector<std::string>& raw_bytes() {
  // The mix holds stray continuation bytes, cut-off sequences, overlong forms, a value just above
  // U+10FFFF and encoded surrogates, with "ok" and a complete four-byte emoji as well-formed
  // controls.
  static const std::vector<std::string> b = {
      "ok",
      "\x80",
      "a\xc3",
      "\xc3\x28",
      "\xe2\x82",
      "\xe2\x82\x41",
      "\xe0\x80\xaf",
      "\xc0\xaf",
      "\xf4\x90\x80\x80",
      "\xf0\x9f\x98",
      "\xf0\x9f\x98\x80",
      "\xed\xa0\x80",
      "\xed\xa0\x80\xed\xb0\x80",
      "\xff\xfe",
      "mixed \xe9t\xe9 caf\xc3\xa9",
  };
  return b;
}

const std::vector<std::pair<std::optional<long>, std::optional<long>>>& slices() {
  // Bounds follow Python's s[a:b], counted in code points: nullopt is an omitted bound, a negative
  // one counts from the end, and one outside the text is clamped. On "abc", {1, -1} gives "b",
  // {-100, 100} gives the whole text and {5, 2} gives an empty one.
  static const std::vector<std::pair<std::optional<long>, std::optional<long>>> s = {
      {0, 3}, {2, std::nullopt}, {std::nullopt, -2}, {-3, std::nullopt}, {-100, 100}, {5, 2}, {3, 3}, {-1, -1},
      {1, -1}, {std::nullopt, std::nullopt}, {100, std::nullopt}, {-2, -5}};
  return s;
}

// Reads the corpus from argv[1] and writes its answers to argv[2]. The "lenient" handler first
// lets an encoded surrogate through and falls back to U+FFFD for other errors, so "keep" turns ED
// A0 80 into one code point, while "strict" yields three U+FFFD. The keys under "texts" must match
// those that here_text builds.
const char* kOracle = R"PY(
import codecs, json, sys, unicodedata
def lenient(e):
    try:
        return codecs.lookup_error("surrogatepass")(e)
    except UnicodeDecodeError:
        return codecs.lookup_error("replace")(e)
codecs.register_error("lenient", lenient)
def text(h): return bytes.fromhex(h).decode("utf-8", "surrogatepass")
def enc(s): return s.encode("utf-8", "surrogatepass").hex()
data = json.load(open(sys.argv[1]))
out = {"texts": [], "raw": []}
for h in data["texts"]:
    s = text(h)
    def sl(a, b): return enc(s[a:b])
    out["texts"].append({
        "len": len(s),
        "utf16": len(s.encode("utf-16-le", "surrogatepass")) // 2,
        "lower": enc(s.lower()), "upper": enc(s.upper()), "casefold": enc(s.casefold()),
        "nfc": enc(unicodedata.normalize("NFC", s)), "nfkc": enc(unicodedata.normalize("NFKC", s)),
        "nfd": enc(unicodedata.normalize("NFD", s)), "nfkd": enc(unicodedata.normalize("NFKD", s)),
        "isalnum": s.isalnum(), "isalpha": s.isalpha(), "isdigit": s.isdigit(),
        "isdecimal": s.isdecimal(), "isnumeric": s.isnumeric(),
        "categories": [unicodedata.category(c) for c in s],
        "codepoints": [ord(c) for c in s],
        "slices": [sl(a, b) for a, b in data["slices"]],
        "truncate": [enc(s[:n]) for n in range(0, 6)],
    })
for h in data["raw"]:
    b = bytes.fromhex(h)
    keep = b.decode("utf-8", "lenient")
    strict = b.decode("utf-8", "replace")
    try:
        b.decode("utf-8"); valid_strict = True
    except UnicodeDecodeError:
        valid_strict = False
    try:
        b.decode("utf-8", "surrogatepass"); valid_keep = True
    except UnicodeDecodeError:
        valid_keep = False
    out["raw"].append({"keep": enc(keep), "strict": enc(strict), "len": len(keep),
                       "valid_keep": valid_keep, "valid_strict": valid_strict,
                       "codepoints": [ord(c) for c in keep]})
json.dump(out, open(sys.argv[2], "w"))
)PY";

// Runs the interpreter on the first call and keeps the parsed answer for the rest of the process,
// so the tests share one run.
const json& oracle() {
  static const json o = [] {
    // The process id keeps test processes running side by side out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("utf8_oracle_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    json in = {{"texts", json::array()}, {"raw", json::array()}, {"slices", json::array()}};
    for (auto& t : texts()) in["texts"].push_back(hex(t));
    for (auto& b : raw_bytes()) in["raw"].push_back(hex(b));
    // An omitted bound travels as JSON null, which Python loads as None and accepts in a slice.
    for (auto& [a, b] : slices()) in["slices"].push_back({a ? json(*a) : json(nullptr), b ? json(*b) : json(nullptr)});
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script is started.
    std::ofstream(dir / "oracle.py") << kOracle;
    std::ofstream(dir / "in.json") << in.dump();
    std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + (dir / "oracle.py").string() + " " +
                      (dir / "in.json").string() + " " + (dir / "out.json").string();
    int rc = std::system(cmd.c_str());
    json out;
    if (rc == 0) std::ifstream(dir / "out.json") >> out;
    std::filesystem::remove_all(dir);
    // Thrown only after the directory is gone, so a failed run leaves no files behind. An
    // exception here also leaves the static uninitialised, so the next caller tries again.
    if (rc != 0) throw std::runtime_error("the Python oracle failed: " + cmd);
    return out;
  }();
  return o;
}

// Builds the same object as the script's entry for one text, with equal keys and list orders.
// Strings go in as hex, since a lone surrogate could not be stored as valid JSON text.
json here_text(const std::string& s) {
  json cats = json::array(), cps = json::array(), sl = json::array(), tr = json::array();
  for (char32_t c : u8::code_points(s)) {
    cats.push_back(u8::general_category(c));
    cps.push_back(static_cast<std::uint32_t>(c));
  }
  for (auto& [a, b] : slices()) sl.push_back(hex(u8::slice(s, a, b)));
  // The limits 0 to 5 mirror range(0, 6) in the script; the two must change together.
  for (std::size_t n = 0; n < 6; ++n) tr.push_back(hex(u8::truncate(s, n)));
  return {{"len", u8::length(s)},
          {"utf16", u8::utf16_length(s)},
          {"lower", hex(u8::lower(s))},
          {"upper", hex(u8::upper(s))},
          {"casefold", hex(u8::casefold(s))},
          {"nfc", hex(u8::nfc(s))},
          {"nfkc", hex(u8::nfkc(s))},
          {"nfd", hex(u8::nfd(s))},
          {"nfkd", hex(u8::nfkd(s))},
          {"isalnum", u8::isalnum(s)},
          {"isalpha", u8::isalpha(s)},
          {"isdigit", u8::isdigit(s)},
          {"isdecimal", u8::isdecimal(s)},
          {"isnumeric", u8::isnumeric(s)},
          {"categories", cats},
          {"codepoints", cps},
          {"slices", sl},
          {"truncate", tr}};
}

class TextLikePython : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TextLikePython, EveryHelperAgreesWithCPython) {
  const std::string& s = texts()[GetParam()];
  const json& want = oracle()["texts"][GetParam()];
  json got = here_text(s);
  // The loop follows the oracle's keys: one that here_text lacks reads as null and fails, but a
  // key present only in here_text would go unnoticed.
  for (auto& [key, value] : want.items()) {
    EXPECT_EQ(got[key], value) << key << " of text #" << GetParam() << " (" << hex(s) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TextLikePython, ::testing::Range<std::size_t>(0, texts().size()));

class BytesLikePython : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BytesLikePython, IllFormedRunsAreReplacedAsPythonDoes) {
  const std::string& b = raw_bytes()[GetParam()];
  const json& want = oracle()["raw"][GetParam()];
  // The default policy keeps encoded surrogates and is checked against "keep"; Reject is checked
  // against "strict".
  EXPECT_EQ(hex(u8::to_valid(b)), want["keep"]) << hex(b);
  EXPECT_EQ(hex(u8::to_valid(b, u8::Surrogates::Reject)), want["strict"]) << hex(b);
  // Length counts a replaced run as one code point: E2 82 41 is a cut-off sequence followed by
  // "A", so the length is 2.
  EXPECT_EQ(u8::length(b), want["len"].get<std::size_t>()) << hex(b);
  EXPECT_EQ(u8::is_valid(b), want["valid_keep"].get<bool>()) << hex(b);
  EXPECT_EQ(u8::is_valid(b, u8::Surrogates::Reject), want["valid_strict"].get<bool>()) << hex(b);
  json cps = json::array();
  for (char32_t c : u8::decode(b)) cps.push_back(static_cast<std::uint32_t>(c));
  EXPECT_EQ(cps, want["codepoints"]) << hex(b);
  // Slicing keeps ill-formed bytes as they are: the pieces rebuild the input.
  std::string rebuilt;
  for (std::size_t i = 0; i < u8::length(b); ++i) rebuilt += u8::slice(b, static_cast<long>(i), static_cast<long>(i) + 1);
  EXPECT_EQ(hex(rebuilt), hex(b));
}

INSTANTIATE_TEST_SUITE_P(Corpus, BytesLikePython, ::testing::Range<std::size_t>(0, raw_bytes().size()));

TEST(Utf8, EncodeDecodeRoundTripsEveryKindOfCodePoint) {
  // The values sit on both sides of the places where the encoded length changes, and at the edges
  // of the surrogate range. Index 7 is 0xDBFF and index 8 is 0xDC00, the only high-low neighbours,
  // which UTF-16 joins into 0x10000 + (0x3FF << 10) = 0x10FC00; 0xD800 stays alone because another
  // high surrogate follows it.
  std::u32string cps = {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF,
                        0x10000, 0x1F600, 0x10FFFF};
  std::string bytes = u8::encode(cps);
  EXPECT_EQ(u8::decode(bytes), cps);
  // Through UTF-16 a lone high surrogate followed by a lone low one becomes
  // a pair, as in Python's utf-16 codec; apart from that the trip is exact.
  EXPECT_EQ(u8::from_utf16(u8::to_utf16(bytes)), u8::encode(std::u32string(cps).replace(7, 2, U"\U0010FC00")));
  EXPECT_EQ(u8::to_utf16("😀").size(), 2u);
  // One past the last code point cannot be encoded, so U+FFFD is written in its place.
  EXPECT_EQ(u8::encode(0x110000), "\xef\xbf\xbd");
  std::string lone = "\xed\xa0\x80";
  EXPECT_EQ(u8::to_utf16(lone), std::u16string(1, char16_t(0xD800)));
  EXPECT_EQ(u8::from_utf16(std::u16string(1, char16_t(0xDC00))), "\xed\xb0\x80");
}

TEST(Utf8, IteratorReportsByteOffsets) {
  std::string s = "aé😀b";
  std::vector<std::size_t> offsets;
  auto cps = u8::code_points(s);
  for (auto it = cps.begin(); it != cps.end(); ++it) offsets.push_back(it.offset());
  // The characters take 1, 2, 4 and 1 bytes, so they start at 0, 1, 3 and 7.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 7}));
  EXPECT_EQ(u8::byte_offset(s, 3), 7u);
  // An index past the end yields the byte size, 8 here, and not an error.
  EXPECT_EQ(u8::byte_offset(s, 99), s.size());
}

}  // namespace
