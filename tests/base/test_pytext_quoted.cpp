#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/pytext.hpp"
#include "tests/support/python_oracle.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Literals with a fixed quote must read back, under CPython, as the very text
// they were made from, whatever quotes, escapes or odd code points it holds.
TEST(PytextQuoted, LiteralsReadBackAsTheSameTextUnderCPython) {
  const std::vector<std::string> corpus = {
      "plain",  "it's",          "say \"hi\"",     "both ' and \"", "back\\slash", "\\'",
      "\\\"",   "line\nbreak\r", "tab\there",      std::string("nul\0x", 5), "\u2028 and \u00a0",
      "emoji \xF0\x9F\x98\x80", "lone \xED\xA0\x80 surrogate", "",          "'''", "\"\"\"",
  };
  Json literals = Json::array();
  for (char quote : {'\'', '"'}) {
    for (const auto& s : corpus) {
      std::string lit = base::pytext::repr_str_quoted(s, quote);
      ASSERT_GE(lit.size(), 2u);
      EXPECT_EQ(lit.front(), quote) << lit;
      EXPECT_EQ(lit.back(), quote) << lit;
      // The literal is plain ASCII or valid UTF-8 source text: no raw NUL, no raw surrogate.
      EXPECT_EQ(lit.find('\0'), std::string::npos) << lit;
      EXPECT_EQ(lit.find("\xED\xA0"), std::string::npos) << lit;
      literals.push_back(lit);
    }
  }
  std::string answer = test_support::run_python(
      "import ast, json, sys\n"
      "lits = json.load(sys.stdin)\n"
      "print(json.dumps([ast.literal_eval(l) for l in lits]))\n",
      base::pytext::dumps(literals));
  Json back = base::pytext::loads(answer);
  ASSERT_EQ(back.size(), corpus.size() * 2);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].get<std::string>(), corpus[i % corpus.size()]) << literals[i].get<std::string>();
  }
}

}  // namespace
