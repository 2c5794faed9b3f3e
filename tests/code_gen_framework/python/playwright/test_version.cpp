/*
 * Checks how a version string picks one of two strategies, and the helpers and defaults around
 * that choice. The text helpers are compared with literal results, and the surrogate rewrite is
 * also evaluated by Python, which settles whether two differently spelled literals mean the same
 * text. The last test covers what V4 answers where V3 has behaviour of its own.
 */
#include "code_gen_framework/python/playwright/version.hpp"

#include "code_gen_framework/python/playwright/version_v3.hpp"
#include "code_gen_framework/python/playwright/version_v4.hpp"
#include "test_version_harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace pw = code_gen_framework::python::playwright;
namespace ast = abstract_syntax_tree::node;

TEST(ForVersion, OnlyExactlyV3SelectsTheOlderStrategy) {
  EXPECT_NE(dynamic_cast<pw::PellanV3*>(pw::for_version("v3").get()), nullptr);
  for (const char* other : {"v4", "V3", " v3", "v3 ", "", "v2"}) {
    const auto strategy = pw::for_version(other);
    EXPECT_NE(dynamic_cast<pw::PellanV4*>(strategy.get()), nullptr) << other;
    EXPECT_EQ(strategy->version(), "v4");
  }
  EXPECT_EQ(pw::for_version(std::optional<std::string>{})->version(), "v4");
  EXPECT_EQ(pw::for_version(std::optional<std::string>{"v3"})->version(), "v3");
  // Both temporaries live until the end of the statement, so different addresses prove two
  // separate objects and not one address used twice.
  EXPECT_NE(pw::for_version("v3").get(), pw::for_version("v3").get());
}

TEST(RenderContext, DefaultsBesideTheMode) {
  const pw::RenderContext ctx{.mode = "export"};
  EXPECT_EQ(ctx.page_expr, "page");
  EXPECT_FALSE(ctx.use_vision_api);
  EXPECT_EQ(ctx.profile_id, "default");
  EXPECT_EQ(ctx, (pw::RenderContext{"export", "page", false, "default"}));
  EXPECT_NE(ctx, (pw::RenderContext{.mode = "replay"}));
}

TEST(IndentBlock, IndentsEveryLineAndKeepsEmptyBlocksValid) {
  // Python does not allow an empty block, so no lines become a single pass at the requested
  // indent.
  EXPECT_EQ(pw::_indent_block({}), std::vector<std::string>{"    pass"});
  EXPECT_EQ(pw::_indent_block({}, "\t"), std::vector<std::string>{"\tpass"});
  EXPECT_EQ(pw::_indent_block({"a", ""}), (std::vector<std::string>{"    a", "    "}));
}

TEST(RecombineSurrogateLiteral, RewritesOnlyTextsBeyondTheBasicPlane) {
  // The pair is joined into one code point: (0xd83c - 0xd800) * 0x400 + (0xdfe5 - 0xdc00) +
  // 0x10000 = 0x1f3e5.
  EXPECT_EQ(pw::_recombine_surrogate_literal(R"("\ud83c\udfe5")"), R"('\U0001f3e5')");
  EXPECT_EQ(pw::_recombine_surrogate_literal(R"("caf\u00e9 \ud83c\udfe5")"), R"('caf\xe9 \U0001f3e5')");
  EXPECT_EQ(pw::_recombine_surrogate_literal(R"("it's \ud83c\udfe5")"), R"("it's \U0001f3e5")");
  // Returned as they came: texts without a full pair, a lone half, and input that is not exactly
  // one JSON string.
  for (const char* unchanged : {R"("plain")", R"("\u00e9")", R"("\ud83c")", "42", "\"", "'\\ud83c\\udfe5'",
                                R"("broken)", R"("a" + "b")", "", "name"}) {
    EXPECT_EQ(pw::_recombine_surrogate_literal(unchanged), unchanged) << unchanged;
  }
}

// The rewritten literal must denote, in Python, what the JSON text denotes.
TEST(RecombineSurrogateLiteral, DenotesTheDecodedTextInPython) {
  // Includes a pair followed by a lone half and the highest code point, U+10FFFF, besides control
  // characters and both quotes.
  const std::vector<std::string> literals = {
      R"("\ud83c\udfe5")", R"("x\ud83d\ude00y\t\"q\"\\ \u0001 \u007f \u00ff \u0100")",
      R"("\ud83d\ude00 '\"")", R"("\ud83d\ude00\ud83c")", R"("\udbff\udfff")"};
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& l : literals) input.push_back({{"json", l}, {"python", pw::_recombine_surrogate_literal(l)}});
  const auto same = codegen_test::ask_python(R"PY(
import ast, json, sys
out = []
for c in json.load(open(sys.argv[1], encoding="utf-8")):
    py = c["python"]
    out.append(py.isascii() and ast.literal_eval(py) == json.loads(c["json"]))
print(json.dumps(out))
)PY", input);
  for (std::size_t i = 0; i < literals.size(); ++i) EXPECT_TRUE(same[i].get<bool>()) << literals[i];
}

TEST(PellanVersionDefaults, AreKeptByTheNewerStrategy) {
  const pw::PellanV4 v4;
  const pw::RenderContext ctx{.mode = "binding"};
  const ast::FunctionCallNode call{.args = {ast::Value("text")}};
  EXPECT_EQ(v4.coerce_keyboard_type_text(call, "text"), "text");
  // V4 leaves the pair as it is, where V3 rewrites the same text.
  EXPECT_EQ(v4.set_var_value("\"\\ud83c\\udfe5\""), "\"\\ud83c\\udfe5\"");
  EXPECT_EQ(v4.selector_bound_gesture("_loc_1", ast::ValueMap{{"kind", "right_click"}}, {}), std::nullopt);
  ast::ProgramNode program;
  program.main.statements.push_back(ast::StatementNode{.expression = ast::JsDialogNode{}});
  EXPECT_EQ(v4.dialog_preamble(ctx, program, "page"), std::nullopt);
  try {
    v4.js_dialog(ctx, ast::JsDialogNode{}, "page");
    FAIL() << "no error";
  } catch (const pw::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "JS_DIALOG codegen is V3-only");
  }
  EXPECT_EQ(pw::PellanV3{}.step_instruction_id(ast::StatementNode{.instruction_id = "i-1"}), std::nullopt);
}

}  // namespace
