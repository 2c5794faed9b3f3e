// Renders a program of 10,000 recorded statements as one binding test file,
// the embedded interpreter's syntax check of the whole text included, as a
// user does when exporting a long recording. The interpreter is started by
// a warm-up run, as in a runner that has already executed the test.
//
// Prints the median and p90 of the whole call, and the medians of the
// rendering alone and of the syntax check alone on the same text. The target
// holds for the rendering: the check is CPython's own compile of the file,
// which this program cannot make faster. Exits non-zero when a run fails or
// the rendering misses the target.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"
#include "ruvo_runner/browser/pw/syntax_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

namespace ast = abstract_syntax_tree::node;
namespace pw = code_gen_framework::python::playwright;

constexpr int kStatements = 10000;
constexpr int kWarmUp = 2;
constexpr int kRuns = 9;
constexpr double kTargetMs = 100.0;

ast::FindElementNode element(int i) {
  ast::FindElementNode find;
  find.selector = std::vector<ast::Selector>{
      ast::Selector(std::string("css"), "#form-" + std::to_string(i % 97) + " > button.primary", 100, false),
      ast::Selector(std::string("xpath"), "//form[@id='form-" + std::to_string(i % 97) + "']//button", 80, true),
  };
  find.description = "the submit button of form " + std::to_string(i % 97);
  return find;
}

ast::StatementNode statement(ast::Node expression, std::string description) {
  ast::StatementNode s;
  s.expression = std::move(expression);
  s.description = std::move(description);
  return s;
}

// A recorded session's mix: clicks and fills on located elements, key
// presses, waits, navigation and stored page reads; most statements open a
// step of their own.
ast::ProgramNode long_program() {
  ast::ProgramNode p;
  p.main.statements.reserve(kStatements);
  for (int i = 0; i < kStatements; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0:
        p.main.statements.push_back(
            statement(ast::ChainedCallNode{element(i), {ast::ClickNode{}}}, "Click the \"Submit\" button " + n));
        break;
      case 1: {
        p.main.statements.push_back(statement(ast::VariableNode{"element", element(i)}, "Find the e-mail field " + n));
        break;
      }
      case 2: {
        ast::FillNode fill;
        fill.text = ast::ExpressionNode{"\"user" + n + "@example.org\""};
        p.main.statements.push_back(statement(std::move(fill), "Type the user's e-mail address"));
        break;
      }
      case 3: {
        ast::PressKeyNode press;
        press.key = "ENTER";
        p.main.statements.push_back(statement(std::move(press), std::string()));
        break;
      }
      case 4:
        p.main.statements.push_back(statement(ast::WaitNode{500}, "Wait for the results " + n));
        break;
      case 5:
        p.main.statements.push_back(statement(ast::WaitForLoadNode{"domcontentloaded"}, "done"));
        break;
      case 6:
        p.main.statements.push_back(statement(ast::GetTitleNode{"title_" + n}, "Read the page title " + n));
        break;
      default: {
        ast::StatementNode s = statement(ast::RefreshNode{}, "Reload the page " + n);
        s.failure_condition = "warn";
        s.instruction_id = "i-" + n;
        p.main.statements.push_back(std::move(s));
        break;
      }
    }
  }
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[(v.size() * 9 + 9) / 10 - 1];
}

template <class F>
double time_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  try {
    pw::set_python_syntax_check(ruvo_runner::browser::pw::embedded_syntax_check());
    const ast::ProgramNode program = long_program();
    pw::PlaywrightBindingGenerator generator;
    std::string text;
    for (int i = 0; i < kWarmUp; ++i) text = generator.generate(program);

    std::vector<double> whole;
    std::vector<double> check;
    for (int i = 0; i < kRuns; ++i) {
      whole.push_back(time_ms([&] { text = generator.generate(program); }));
      check.push_back(time_ms([&] {
        if (pw::check_python_syntax(text)) throw std::runtime_error("the rendered file does not parse");
      }));
    }
    // The rendering alone, with a check that accepts everything.
    pw::set_python_syntax_check([](std::string_view) { return std::optional<pw::PythonSyntaxIssue>(); });
    std::vector<double> render;
    for (int i = 0; i < kRuns; ++i) render.push_back(time_ms([&] { text = generator.generate(program); }));
    const double rendering = median(render);
    std::printf(
        "binding script of %d statements (%zu KB): rendering median %.1f ms (target < %.0f ms); "
        "with the embedded parser's check median %.1f ms, p90 %.1f ms; the check alone %.1f ms\n",
        kStatements, text.size() / 1024, rendering, kTargetMs, median(whole), p90(whole), median(check));
    std::fflush(stdout);
    return rendering < kTargetMs ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_binding_render: %s\n", e.what());
    return 1;
  }
}
