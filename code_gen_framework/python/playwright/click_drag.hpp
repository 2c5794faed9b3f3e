#pragma once
// The press-move-release drag that coordinate drags call in generated
// scripts. Pasted whole into self-contained scripts and appended to the
// export side module.

#include <string_view>

namespace code_gen_framework::python::playwright {

inline constexpr std::string_view CLICK_DRAG_HELPER =
    "\n"
    "async def clickDrag(page, start_x, start_y, end_x, end_y, steps=20):\n"
    "    await page.mouse.move(start_x, start_y)\n"
    "    await page.mouse.down()\n"
    "    await page.mouse.move(end_x, end_y, steps=steps)\n"
    "    await page.mouse.up()\n";

}  // namespace code_gen_framework::python::playwright
