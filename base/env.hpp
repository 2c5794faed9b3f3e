#pragma once
// The process environment, read and changed through one place so that a
// mirror (the embedded interpreter's os.environ) can follow every change.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base::env {

// The value of a variable; nullopt when it is not set (an empty value is "").
std::optional<std::string> get(std::string_view name);
bool is_set(std::string_view name);

// Sets or removes a variable, then tells the change hook. A name that is
// empty or holds '=' or a NUL byte throws std::invalid_argument, as do values
// with a NUL byte.
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// Called after every set (value) and unset (nullopt), on the calling thread.
// One hook at a time; an empty function removes it.
using ChangeHook = std::function<void(const std::string& name, const std::optional<std::string>& value)>;
void set_change_hook(ChangeHook hook);

}  // namespace base::env
