/*
 * Turns scroll nodes into Python source. Callers use generate, which hands the node to one emitter
 * per scroll type; the small structs carry text and numbers from the shared helpers to those
 * emitters. Generating can draw from the owner's counter even though the methods are const.
 */
#pragma once

#include "abstract_syntax_tree/node/base.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace code_gen_framework::python::playwright {

namespace ast = abstract_syntax_tree::node;

// Emits the Python lines of one scroll step. It keeps no state: numbering,
// element look-up, the export flag and the page expression all belong to
// the owning generator and are reached through its callbacks.
class ScrollGenerator {
 public:
  using Counter = std::function<int()>;
  using FindElement = std::function<std::string(const ast::Node&)>;
  using Flag = std::function<bool()>;
  using PageExpr = std::function<std::string(std::string_view)>;

  // Signed numbers kept as text, so that the negated int64 minimum, which no int64 can hold, still
  // has a form.
  struct Offsets {
    std::string x;
    std::string y;
  };
  struct WheelDelta {
    std::string axis;
    int sign;
  };
  // Both texts must be emitted, locator first, before a line that tests has_wheel_ plus
  // wheel_number; wheel_probe itself holds two lines.
  struct ElementSetup {
    std::string locator_line;
    std::string wheel_probe;
    std::string locator_name;
    int locator_number;
    int wheel_number;
  };

  ScrollGenerator(Counter get_variable_counter, FindElement generate_find_element, Flag is_export = {},
                  PageExpr page_expr = {});

  // Throws std::invalid_argument for an unknown scroll type.
  std::string generate(const ast::ScrollNode& scroll) const;

  std::string _generate_none(const ast::ScrollNode& scroll) const;
  std::string _generate_pixels(const ast::ScrollNode& scroll) const;
  std::string _generate_percentage(const ast::ScrollNode& scroll) const;
  std::string _generate_times(const ast::ScrollNode& scroll) const;
  std::string _generate_none_element(const ast::ScrollNode& scroll) const;
  std::vector<std::string> _generate_times_element(const ast::ScrollNode& scroll, ast::ScrollDirection direction,
                                                   const std::map<ast::ScrollDirection, Offsets>& deltas) const;
  ElementSetup _generate_element_setup(const ast::Node& find_element) const;
  static std::map<ast::ScrollDirection, WheelDelta> _get_scroll_deltas(ast::ScrollDirection direction);
  static std::map<ast::ScrollDirection, Offsets> _get_scroll_values_xy(ast::ScrollDirection direction,
                                                                       std::int64_t value);

 private:
  std::string visual_context(const std::string& locator) const;

  // Held by value, but whatever the callbacks capture by reference has to outlive the use of this
  // object.
  Counter _get_variable_counter;
  FindElement _generate_find_element;
  Flag _is_export;
  PageExpr _page_expr;
};

}  // namespace code_gen_framework::python::playwright
