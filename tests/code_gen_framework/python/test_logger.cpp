/*
 * Feeds the Python logger text held in a C++ constant to the test interpreter and judges it by
 * what CPython makes of it. One test executes the text with calls appended and compares the
 * printed output; the other passes it as a file, parses it with the ast module and compares its
 * structure.
 */
#include "code_gen_framework/python/logger.hpp"

#include "test_python_oracle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cg = code_gen_framework::python;

// The pasted text runs as it stands and prints exactly prefix + message.
TEST(GeneratedCodeLogger, PrintsThePrefixThenTheMessage) {
  // The appended calls run at module level right behind the text, so they see its globals.
  // Logger(0) prints without brackets, which shows that the prefix is tested for truth and not
  // compared with an empty string.
  const std::string script = std::string(cg::kLoggerSource) + R"PY(
log.info("hello")
variable_log.info("x = 1")
Logger("A").info("b")
Logger().info(42)
Logger(prefix="").info([1, 'a'])
Logger(0).info("falsy prefix")
)PY";
  EXPECT_EQ(codegen_test::run_python(script, ""), "hello\n[Variable] x = 1\n[A] b\n42\n[1, 'a']\nfalsy prefix\n");
}

TEST(GeneratedCodeLogger, HasTheShapeThatPastedHelpersRelyOn) {
  // Unpacking tree.body into three names and cls.body into two makes the probe fail as soon as the
  // text gains or loses a top-level statement or a method.
  const std::string probe = R"PY(
import ast, json, sys
src = open(sys.argv[1], encoding="utf-8").read()
tree = ast.parse(src)
cls, log, var = tree.body
init, info = cls.body
print(json.dumps({
    "lines": src.rstrip("\n").split("\n").__len__(),
    "blank": [i + 1 for i, l in enumerate(src.split("\n")) if l == ""][:2],
    "class": [cls.name, len(cls.bases), ast.get_docstring(cls)],
    "init": [a.arg for a in init.args.args] + [d.value for d in init.args.defaults],
    "info": [a.arg for a in info.args.args],
    "globals": [ast.unparse(log), ast.unparse(var)],
    "doc": ast.get_docstring(tree),
}))
)PY";
  const auto shape =
      nlohmann::ordered_json::parse(codegen_test::run_python(probe, std::string(cg::kLoggerSource)));
  EXPECT_EQ(shape["lines"], 9);
  EXPECT_EQ(shape["blank"], nlohmann::ordered_json::parse("[4, 7]"));
  EXPECT_EQ(shape["class"], nlohmann::ordered_json::parse(R"(["Logger", 0, null])"));
  EXPECT_EQ(shape["init"], nlohmann::ordered_json::parse(R"(["self", "prefix", ""])"));
  EXPECT_EQ(shape["info"], nlohmann::ordered_json::parse(R"(["self", "message"])"));
  // ast.unparse writes strings in single quotes, so the quote style of the source does not matter
  // here.
  EXPECT_EQ(shape["globals"], nlohmann::ordered_json::parse(R"J(["log = Logger()", "variable_log = Logger('Variable')"])J"));
  EXPECT_TRUE(shape["doc"].is_null());
}

}  // namespace
