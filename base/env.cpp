/*
 * Reads and changes the process environment under one mutex and reports successful changes to a
 * single hook. set and unset check their input, make the change, release the lock and then notify,
 * so a failed call reports nothing. The hook has a mutex of its own, and the two locks are never
 * held together.
 */
#include "base/env.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace base::env {

namespace {

// getenv/setenv are not safe against each other across threads; every access
// made through this module takes this lock.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

// Shared ownership lets a call in progress keep its hook alive while set_change_hook replaces it.
std::shared_ptr<const ChangeHook>& hook_slot() {
  static std::shared_ptr<const ChangeHook> hook;
  return hook;
}

void check_name(std::string_view name) {
  if (name.empty() || name.find('=') != name.npos || name.find('\0') != name.npos)
    throw std::invalid_argument("invalid environment variable name: '" + std::string(name) + "'");
}

void notify(const std::string& name, const std::optional<std::string>& value) {
  std::shared_ptr<const ChangeHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  // Outside the locks: the hook may itself read the environment.
  if (hook && *hook) (*hook)(name, value);
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  // Unlike set, a bad name is simply not found, so dotenv's resolve can look up whatever stands in
  // a reference, even the empty name of "${}".
  if (name.empty() || name.find('=') != name.npos || name.find('\0') != name.npos) return std::nullopt;
  std::string key(name);
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(key.c_str());
  if (!v) return std::nullopt;
  // Copied while the lock is held, because a later setenv may invalidate the pointer.
  return std::string(v);
}

bool is_set(std::string_view name) { return get(name).has_value(); }

void set(std::string_view name, std::string_view value) {
  check_name(name);
  if (value.find('\0') != value.npos)
    throw std::invalid_argument("environment variable value holds a NUL byte: " + std::string(name));
  std::string key(name), val(value);
  {
    std::lock_guard lock(env_mutex());
    if (::setenv(key.c_str(), val.c_str(), 1) != 0) throw std::runtime_error("setenv failed for " + key);
  }
  notify(key, val);
}

void unset(std::string_view name) {
  check_name(name);
  std::string key(name);
  {
    std::lock_guard lock(env_mutex());
    // Removing a variable that is not set succeeds, so the hook is told in that case too.
    if (::unsetenv(key.c_str()) != 0) throw std::runtime_error("unsetenv failed for " + key);
  }
  notify(key, std::nullopt);
}

void set_change_hook(ChangeHook hook) {
  // An empty function is stored as a null pointer, which notify skips.
  auto p = hook ? std::make_shared<const ChangeHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(p);
}

}  // namespace base::env
