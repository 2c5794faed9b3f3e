/*
 * Produces the Python text for snapshots, tab operations and until-loops, using plain Playwright
 * calls for opening and closing tabs and ondrel helpers for switching and condition checks.
 * tab_form reduces the context to one of three shapes, and the switch and close methods choose
 * their text by it. No state is kept between calls.
 */
#include "code_gen_framework/python/playwright/version_v4.hpp"

namespace code_gen_framework::python::playwright {

using version_detail::index_text;
using version_detail::join_lines;
using version_detail::profile_page;

namespace {

// The three ways a script takes over a new current page: _runtime_set_page, assignment to page, or
// set_page.
enum class TabForm { kReplay, kBinding, kMultiProfile };

// The page expression is tested first, so a multi-profile script keeps its form even in replay
// mode.
TabForm tab_form(const RenderContext& ctx) {
  if (ctx.page_expr != "page") return TabForm::kMultiProfile;
  return ctx.mode == "replay" ? TabForm::kReplay : TabForm::kBinding;
}

}  // namespace

std::string PellanV4::visaro_snapshot(const RenderContext&, const ast::VisaroScreenshotNode& node,
                                      std::string_view name_expr) const {
  return "await visaro_snapshot(" + profile_page(node.profile_id) + ", " + std::string(name_expr) + ")";
}

std::string PellanV4::new_tab(const RenderContext& ctx, const ast::NewTabNode&,
                              const std::optional<std::string>& url_expr) const {
  std::vector<std::string> lines;
  // In replay the page is handed over only after the navigation, so the runner's current page
  // changes once goto has finished. Without a url the tab is opened and left where it is.
  if (ctx.mode == "replay") {
    lines.emplace_back("new_page = await page.context.new_page()");
    if (url_expr) lines.push_back("await new_page.goto(" + *url_expr + ")");
    lines.emplace_back("_runtime_set_page(new_page)");
  } else {
    lines.emplace_back("page = await page.context.new_page()");
    if (url_expr) lines.push_back("await page.goto(" + *url_expr + ")");
  }
  return join_lines(lines);
}

std::string PellanV4::switch_tab(const RenderContext& ctx, const ast::SwitchTabNode& node) const {
  const std::string index = index_text(node.tab_index);
  switch (tab_form(ctx)) {
    case TabForm::kReplay: return "_runtime_set_page(await ondrel.switch_tab(page.context, " + index + "))";
    case TabForm::kBinding: return "page = await ondrel.switch_tab(page.context, " + index + ")";
    // Breaks out to the return after the switch, so each path returns a value.
    case TabForm::kMultiProfile: break;
  }
  return "set_page(await switchTab(" + profile_page(node.profile_id) + ".context, " + index + "))";
}

std::string PellanV4::close_tab(const RenderContext& ctx, const ast::CloseTabNode& node) const {
  const std::string index = index_text(node.tab_index);
  // Shared by all three forms, which is why each one defines _ctx before this line. pages[-1] is
  // read after the close and so reflects the remaining tabs.
  const std::string close = "await _ctx.pages[" + index + "].close()";
  switch (tab_form(ctx)) {
    case TabForm::kReplay:
      return join_lines({"_ctx = page.context", close, "_runtime_set_page(_ctx.pages[-1])",
                         "await _ctx.pages[-1].bring_to_front()"});
    case TabForm::kBinding:
      return join_lines({"_ctx = page.context", close, "page = _ctx.pages[-1]", "await page.bring_to_front()"});
    case TabForm::kMultiProfile: break;
  }
  return join_lines({"_ctx = " + profile_page(node.profile_id) + ".context", close, "set_page(_ctx.pages[-1])",
                     "await _ctx.pages[-1].bring_to_front()"});
}

std::string PellanV4::while_loop(const RenderContext&, const ast::WhileNode& node, const GenBlock& gen_block,
                                 std::string_view condition_literal) const {
  const std::string n = std::to_string(node.max_iterations);
  std::vector<std::string> lines{
      "_condition_met = False",
      "_until_retries = 0",
      "while _until_retries < " + n + ":",
      "    print(f\"[until-loop] iteration {_until_retries + 1}/" + n + "\")",
  };
  // The body comes before the check, so it runs at least once when max_iterations is above zero.
  for (std::string& line : _indent_block(gen_block(node.body))) lines.push_back(std::move(line));
  lines.push_back("    await page.wait_for_timeout(" + std::to_string(node.settle_ms) + ")");
  // The loop ends when the check is true, after the settle time has passed. The break skips the
  // increment, so success in the first iteration leaves the counter at 0 and reports 1.
  lines.push_back("    if await ondrel.check_until_condition(page, " + std::string(condition_literal) + "):");
  lines.emplace_back("        _condition_met = True");
  lines.emplace_back("        break");
  lines.emplace_back("    _until_retries += 1");
  lines.emplace_back(
      "set_var(\"__result__\", {\"condition_met\": _condition_met, \"retries\": _until_retries + 1})");
  return join_lines(lines);
}

const std::set<std::string>& PellanV4::blocked_import_modules(const RenderContext&) const {
  // An empty static set, so the returned reference outlives the call and no module is blocked.
  static const std::set<std::string> none;
  return none;
}

}  // namespace code_gen_framework::python::playwright
