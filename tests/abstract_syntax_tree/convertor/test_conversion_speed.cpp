// Conversion is on the path of every step the runner performs, and exported
// runs are long: a 10,000-step program must convert and walk in well under
// the time a user notices.

#include "abstract_syntax_tree/convertor/convertor.hpp"
#include "abstract_syntax_tree/node/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace act = abstract_syntax_tree::action;
namespace ui_types = abstract_syntax_tree::ui_types;
using namespace abstract_syntax_tree::node;
using abstract_syntax_tree::convertor::ActionToASTConverter;

namespace {

// A mix shaped like recorded runs: mostly clicks and typing on elements with
// several candidate selectors, some navigation, waits, queries and steps
// inside frames or under failure conditions.
std::vector<act::Action> recorded_run(std::size_t steps) {
  const std::vector<act::Selector> selectors = {
      act::Selector(act::SelectorType::CSS, "form#login input[name='email']", 95, false),
      act::Selector(act::SelectorType::XPATH, "//form[@id='login']//input[1]", 80, true),
      act::Selector(act::SelectorType::TEXT, "Email address", 60, false)};
  const ui_types::FrameInfoList frame{{ui_types::FrameInfo{
      .type = ui_types::FrameType::IFRAME,
      .selectors = std::vector<ui_types::Selector>{{"iframe#pay", 100, false}},
      .boundingBox = std::nullopt}}};
  std::vector<act::Action> actions;
  actions.reserve(steps);
  for (std::size_t i = 0; actions.size() < steps; ++i) {
    act::ClickAction click;
    click.selector = selectors;
    click.coordinates = act::Point{100, 200};
    click.description = std::string("Click the sign-in button");
    actions.push_back(click);

    act::TypeAction type;
    type.selector = selectors;
    type.text = act::DataValue{std::nullopt, act::DataReference("email", std::nullopt, std::nullopt, "{{email}}")};
    type.description = std::string("Enter the email");
    type.failure_condition = "Warn but continue executing";
    actions.push_back(type);

    act::NavigateAction navigate;
    navigate.url = act::DataValue{"https://shop.test/items/" + std::to_string(i), std::nullopt};
    actions.push_back(navigate);

    act::HoverAction hover;
    hover.selector = selectors;
    hover.frame_info = frame;
    actions.push_back(hover);

    act::VisionQueryAction query;
    query.description = std::string("Total shown in the cart");
    query.output_variable_name = "total";
    actions.push_back(query);

    act::WaitAction wait;
    wait.timeout_ms = 500;
    actions.push_back(wait);

    act::ScrollAction scroll;
    scroll.value = 300;
    actions.push_back(scroll);

    act::SendKeysAction keys;
    keys.button = std::string("Enter");
    actions.push_back(keys);
  }
  actions.resize(steps, act::RefreshAction{});
  return actions;
}

TEST(ConversionSpeed, TenThousandStepsConvertAndWalkQuickly) {
  const std::vector<act::Action> actions = recorded_run(10000);
  std::vector<double> millis;
  std::size_t nodes = 0;
  std::size_t statements = 0;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ActionToASTConverter converter;
    const ProgramNode program = converter.convert_actions_to_program(actions);
    nodes = 0;
    walk(program, [&](NodeRef) {
      ++nodes;
      return WalkStep::kContinue;
    });
    const auto stop = std::chrono::steady_clock::now();
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    statements = program.main.statements.size();
  }
  std::sort(millis.begin(), millis.end());
  const double median = millis[millis.size() / 2];
  std::printf("convert + walk of %zu steps (%zu statements, %zu nodes): median %.2f ms, best %.2f ms\n",
              actions.size(), statements, nodes, median, millis.front());
  EXPECT_GT(statements, actions.size());
  EXPECT_GT(nodes, 3 * statements);
  // The target is 50 ms on the project's machines; the bound leaves room
  // for loaded CI runs and unoptimised builds.
  EXPECT_LT(median, 250.0);
}

}  // namespace
