#pragma once
// The small logger that self-contained Playwright scripts carry: its Python
// source, pasted as it stands. Step lines and pasted helpers call `log.info`;
// the pasted variable resolver picks up `variable_log` when it is present.

#include <string_view>

namespace code_gen_framework::python {

inline constexpr std::string_view kLoggerSource =
    "class Logger:\n"
    "    def __init__(self, prefix=\"\"):\n"
    "        self._prefix = f\"[{prefix}] \" if prefix else \"\"\n"
    "\n"
    "    def info(self, message):\n"
    "        print(f\"{self._prefix}{message}\")\n"
    "\n"
    "log = Logger()\n"
    "variable_log = Logger(\"Variable\")\n";

}  // namespace code_gen_framework::python
