// Element and page actions, tabs, frames, cookies, local storage, coordinate
// actions, drags and scrolling of the binding script generator.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

std::string PlaywrightBindingGenerator::_generate_wait(const ast::Node& wait) {
  return Base::_generate_wait(wait);
}

std::string PlaywrightBindingGenerator::_generate_click(const ast::Node& click) {
  return Base::_generate_click(click);
}

std::string PlaywrightBindingGenerator::_generate_fill(const ast::Node& node) {
  return Base::_generate_fill(node);
}

std::string PlaywrightBindingGenerator::_get_element_context(std::string_view profile_id) const {
  return Base::_get_element_context(profile_id);
}

std::string PlaywrightBindingGenerator::_generate_refresh(const ast::Node& node) {
  return Base::_generate_refresh(node);
}

std::string PlaywrightBindingGenerator::_generate_go_back(const ast::Node& node) {
  return Base::_generate_go_back(node);
}

std::string PlaywrightBindingGenerator::_generate_go_forward(const ast::Node& node) {
  return Base::_generate_go_forward(node);
}

std::string PlaywrightBindingGenerator::_generate_get_cookies(const ast::Node& node) {
  return Base::_generate_get_cookies(node);
}

std::string PlaywrightBindingGenerator::_generate_wait_for_load(const ast::Node& node) {
  return Base::_generate_wait_for_load(node);
}

std::string PlaywrightBindingGenerator::_generate_get_url(const ast::Node& node) {
  return Base::_generate_get_url(node);
}

std::string PlaywrightBindingGenerator::_generate_get_title(const ast::Node& node) {
  return Base::_generate_get_title(node);
}

std::string PlaywrightBindingGenerator::_generate_get_window_count(const ast::Node& node) {
  return Base::_generate_get_window_count(node);
}

std::string PlaywrightBindingGenerator::_generate_page_attribute(const ast::Node& attribute) {
  return Base::_generate_page_attribute(attribute);
}

std::string PlaywrightBindingGenerator::_generate_driver_attribute(const ast::Node& attribute) {
  return Base::_generate_driver_attribute(attribute);
}

std::string PlaywrightBindingGenerator::_generate_press_key(const ast::Node& node) {
  return Base::_generate_press_key(node);
}

std::string PlaywrightBindingGenerator::_generate_click_at_coordinate(const ast::Node& node) {
  return Base::_generate_click_at_coordinate(node);
}

std::string PlaywrightBindingGenerator::_generate_hover_at_coordinate(const ast::Node& node) {
  return Base::_generate_hover_at_coordinate(node);
}

std::string PlaywrightBindingGenerator::_generate_clear_at_coordinate(const ast::Node& node) {
  return Base::_generate_clear_at_coordinate(node);
}

std::string PlaywrightBindingGenerator::_generate_scroll_at_coordinate(const ast::Node& node) {
  return Base::_generate_scroll_at_coordinate(node);
}

std::string PlaywrightBindingGenerator::_generate_new_tab(const ast::Node& node) {
  return Base::_generate_new_tab(node);
}

std::string PlaywrightBindingGenerator::_generate_switch_tab(const ast::Node& node) {
  return Base::_generate_switch_tab(node);
}

std::string PlaywrightBindingGenerator::_generate_close_tab(const ast::Node& node) {
  return Base::_generate_close_tab(node);
}

void PlaywrightBindingGenerator::_generate_iframe_switch(std::vector<std::string>& statements, const abstract_syntax_tree::ui_types::Selector& selector_obj, std::string_view profile_id) {
  return Base::_generate_iframe_switch(statements, selector_obj, profile_id);
}

void PlaywrightBindingGenerator::_generate_shadow_switch(std::vector<std::string>& statements, const abstract_syntax_tree::ui_types::Selector& selector_obj, std::string_view profile_id) {
  return Base::_generate_shadow_switch(statements, selector_obj, profile_id);
}

std::string PlaywrightBindingGenerator::_generate_set_cookies(const ast::Node& node) {
  return Base::_generate_set_cookies(node);
}

std::string PlaywrightBindingGenerator::_generate_delete_cookies(const ast::Node& node) {
  return Base::_generate_delete_cookies(node);
}

std::string PlaywrightBindingGenerator::_generate_clear_cookies(const ast::Node& node) {
  return Base::_generate_clear_cookies(node);
}

std::string PlaywrightBindingGenerator::_generate_set_local_storage(const ast::Node& node) {
  return Base::_generate_set_local_storage(node);
}

std::string PlaywrightBindingGenerator::_generate_delete_local_storage(const ast::Node& node) {
  return Base::_generate_delete_local_storage(node);
}

std::string PlaywrightBindingGenerator::_generate_clear_local_storage(const ast::Node& node) {
  return Base::_generate_clear_local_storage(node);
}

std::string PlaywrightBindingGenerator::_generate_scroll(const ast::Node& scroll) {
  return Base::_generate_scroll(scroll);
}

std::string PlaywrightBindingGenerator::_generate_scroll_into_view(const ast::Node& node) {
  return Base::_generate_scroll_into_view(node);
}

std::string PlaywrightBindingGenerator::_generate_element_drag(const ast::Node& node) {
  return Base::_generate_element_drag(node);
}

std::string PlaywrightBindingGenerator::_generate_drag_drop_at_coordinate(const ast::Node& node) {
  return Base::_generate_drag_drop_at_coordinate(node);
}

}  // namespace code_gen_framework::python::playwright
