#include "code_gen_framework/python/playwright/python_syntax_check.hpp"

#include <memory>
#include <mutex>

namespace code_gen_framework::python::playwright {

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const PythonSyntaxCheck> check;
};

Installed& installed() {
  static Installed* slot = new Installed;  // never destroyed: checks may run during exit
  return *slot;
}

std::shared_ptr<const PythonSyntaxCheck> current() {
  Installed& slot = installed();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.check;
}

}  // namespace

void set_python_syntax_check(PythonSyntaxCheck check) {
  auto next = check ? std::make_shared<const PythonSyntaxCheck>(std::move(check)) : nullptr;
  Installed& slot = installed();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.check = std::move(next);
}

bool has_python_syntax_check() { return current() != nullptr; }

std::optional<PythonSyntaxIssue> check_python_syntax(std::string_view source) {
  // A copy of the handle, so that a check installed meanwhile cannot pull
  // this one away while it runs.
  const std::shared_ptr<const PythonSyntaxCheck> check = current();
  if (!check) {
    throw NoPythonSyntaxCheck(
        "no Python syntax check is installed: generated code cannot be verified "
        "(the embedding program installs one with set_python_syntax_check)");
  }
  return (*check)(source);
}

}  // namespace code_gen_framework::python::playwright
