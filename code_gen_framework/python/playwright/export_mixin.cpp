/*
 * Builds the parts of an exported Python test script that stay the same from one program to the
 * next. The methods keep no state and work together only through Python names: the environment
 * lines define `resolution`, `capabilities` and the session dictionaries, the set-up lines fill
 * those dictionaries for each profile, and the teardown lines close what they hold. The
 * environment lines must therefore come first in the script. `main()` in the teardown text calls
 * `run_test()`, which has to be defined elsewhere in the same script.
 */
#include "code_gen_framework/python/playwright/export_mixin.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace code_gen_framework::python::playwright {

namespace {

// The records are written as JSON text that the script reads as a Python
// expression: only texts, numbers, lists and maps read back the same.
void check_python_readable(const base::pytext::Json& value) {
  // JSON writes `true`, `false` and `null`, which Python would look up as undefined names. For
  // example {"name": "a", "ok": true} is refused because of its second value.
  if (value.is_boolean() || value.is_null() || value.is_binary()) {
    throw std::invalid_argument("uploaded file records may hold only texts and numbers: " + base::pytext::dumps(value));
  }
  // Iterating a JSON object yields its values, so nested lists and maps are checked to any depth,
  // and the exception quotes only the innermost value at fault.
  if (value.is_structured()) {
    for (const auto& item : value) check_python_readable(item);
  }
}

}  // namespace

// The script's arguments are positional, with a default for each missing one: run with only
// `Firefox`, it asks for version latest, 1920x1080 and linux. `sys.argv` is cut down to the script
// name only after all four have been read, so later code no longer sees them. These lines use
// `sys` without importing it.
std::vector<std::string> ExportGeneratorMixin::_generate_env_configuration() const {
  return {
      "from capability import get_capabilities, get_cx_cdp_url, load_config, get_custom_headers",
      "from relay_proxy import PlaywrightRelayProxy",
      "",
      "browser = sys.argv[1] if len(sys.argv) > 1 else 'Chrome'",
      "browser_version = sys.argv[2] if len(sys.argv) > 2 else 'latest'",
      "resolution = sys.argv[3] if len(sys.argv) > 3 else '1920x1080'",
      "platform = sys.argv[4] if len(sys.argv) > 4 else 'linux'",
      "",
      "# Load test instance config (contains test_params with dataset values)",
      "_test_instance = load_config()",
      "",
      "capabilities = get_capabilities(browser, browser_version, resolution, platform)",
      "sys.argv = [sys.argv[0]]",
      "",
      "page_sessions = {\"default\": None}",
      "context_sessions = {\"default\": None}",
      "browser_sessions = {\"default\": None}",
      "playwright_instance = None",
      "",
      "",
      "async def set_test_status(page, status, remark):",
      "    \"\"\"Set test status on Corvenna.\"\"\"",
      "    import json",
      "    payload = json.dumps({\"action\": \"setTestStatus\", \"arguments\": {\"status\": status, \"remark\": remark}})",
      "    await page.evaluate(\"_ => {}\", f\"corvenna_action: {payload}\")",
  };
}

// `test_params` must already exist as a dictionary when these lines run, because they update it in
// place. Dataset values win over equal keys and `_id` is dropped: {'u': 'a'} with dataset {'_id':
// 7, 'u': 'b'} ends as {'u': 'b'}.
std::vector<std::string> ExportGeneratorMixin::_generate_parameter_override() const {
  return {
      "",
      "# Override test_params with dataset parameters from test config",
      "if _test_instance and _test_instance.get('test_params'):",
      "    test_params.update({k: v for k, v in _test_instance['test_params'].items() if k != '_id'})",
  };
}

std::vector<std::string> ExportGeneratorMixin::_generate_file_download_function(
    const std::optional<abstract_syntax_tree::node::ValueList>& uploaded_files) const {
  if (!uploaded_files || uploaded_files->empty()) return {};
  const base::pytext::Json files = abstract_syntax_tree::node::to_dict(abstract_syntax_tree::node::Value(*uploaded_files));
  // Must run before the records are dumped, so that a bad record stops the export instead of
  // yielding a script that fails when it starts.
  check_python_readable(files);
  base::pytext::DumpOptions indented;
  indented.indent = 4;
  std::string text = "_UPLOADED_FILES = " + base::pytext::dumps(files, indented) + "\n";
  // The Python function treats each file on its own: a record without a URL or a name is skipped,
  // and a failed download is printed while the loop goes on. A URL that does not begin with http
  // gets an https scheme in front. Only the base name is used for the target, so `docs/a.csv` is
  // stored as `a.csv` in Downloads, and two records with the same base name overwrite each other.
  text +=
      "\n"
      "def download_uploaded_files():\n"
      "    \"\"\"Download uploaded test files to ~/Downloads/ before test execution.\"\"\"\n"
      "    import base64 as _b64\n"
      "    import requests as _req\n"
      "    if not _UPLOADED_FILES:\n"
      "        return\n"
      "    _dl = os.path.join(os.path.expanduser('~'), 'Downloads')\n"
      "    os.makedirs(_dl, exist_ok=True)\n"
      "    _u = os.getenv('CX_USERNAME', '')\n"
      "    _k = os.getenv('CX_ACCESS_KEY', '')\n"
      "    _auth = _b64.b64encode(f'{_u}:{_k}'.encode()).decode()\n"
      "    _h = {'Authorization': f'Basic {_auth}'}\n"
      "    for _file in _UPLOADED_FILES:\n"
      "        _url = _file.get('media_url', '')\n"
      "        _name = _file.get('name', '')\n"
      "        if not _url or not _name:\n"
      "            continue\n"
      "        if not _url.startswith('http'):\n"
      "            _url = f'https://{_url}'\n"
      "        try:\n"
      // The grid credentials travel only over TLS: a plain-http media URL
      // is fetched without them.
      "            _resp = _req.get(_url, headers=_h if _url.lower().startswith('https://') else {}, stream=True)\n"
      "            _resp.raise_for_status()\n"
      "            _dest = os.path.join(_dl, os.path.basename(_name))\n"
      "            with open(_dest, 'wb') as _out:\n"
      "                for _chunk in _resp.iter_content(8192):\n"
      "                    _out.write(_chunk)\n"
      "            print(f'Downloaded: {_name} -> {_dest}')\n"
      "        except Exception as _e:\n"
      "            print(f'Failed to download {_name}: {_e}')\n";
  return {text, ""};
}

// The lines contain `await` and `global`, so they belong at the start of an async function body;
// the caller adds the indentation. The relay's port is read only after `wait_ready()`, and every
// browser connects to that local address.
std::vector<std::string> ExportGeneratorMixin::_generate_export_setup(const std::vector<std::string>& profile_ids) const {
  // A resolution of `1280x720` gives a viewport of 1280 by 720; text that does not split into
  // exactly two parts at `x` falls back to 1920 by 1080.
  std::vector<std::string> lines{
      "global page_sessions, context_sessions, browser_sessions, playwright_instance, _relay_proxy_url, _relay_proxy",
      "",
      "res_parts = resolution.split('x')",
      "viewport_width = int(res_parts[0]) if len(res_parts) == 2 else 1920",
      "viewport_height = int(res_parts[1]) if len(res_parts) == 2 else 1080",
      "",
      "cx_cdp_url = get_cx_cdp_url(capabilities)",
      "",
      "# Start Playwright Relay Proxy (persistent upstream, state replay)",
      "import logging as _logging",
      "_logging.basicConfig(level=_logging.INFO, format='%(asctime)s [%(name)s] %(levelname)s: %(message)s')",
      "_relay_proxy = PlaywrightRelayProxy(cx_cdp_url, local_port=0)",
      "_relay_proxy_task = asyncio.create_task(_relay_proxy.start())",
      "await _relay_proxy.wait_ready()",
      "_relay_proxy_url = f'ws://127.0.0.1:{_relay_proxy.local_port}'",
      "log.info(f'[Proxy] Started on {_relay_proxy_url}')",
      "",
      "playwright_instance = await async_playwright().start()",
      "",
      "# Connect to Corvenna via relay proxy (first client)",
  };
  // Each profile gets its own browser, context and page, created in that order because each is
  // made from the one before.
  for (const std::string& id : profile_ids) {
    // The id becomes a quoted Python literal once and serves as the key in all three dictionaries.
    const std::string key = py_quoted(id, '"');
    lines.push_back("browser_sessions[" + key + "] = await playwright_instance.chromium.connect(_relay_proxy_url, timeout=120000)");
    lines.push_back("context_sessions[" + key + "] = await browser_sessions[" + key +
                    "].new_context(viewport={\"width\": viewport_width, \"height\": viewport_height}, "
                    "extra_http_headers=get_custom_headers())");
    lines.push_back("page_sessions[" + key + "] = await context_sessions[" + key + "].new_page()");
    lines.emplace_back();
  }
  return lines;
}

// The status is reported before `cleanup()`, while the page is still open, and only if a default
// page exists. A failure is raised again after reporting, so the script still ends with an error.
// `cleanup()` skips entries that are still None, such as a default profile that was never
// connected.
std::vector<std::string> ExportGeneratorMixin::_generate_export_teardown() const {
  return {
      "",
      "async def cleanup():",
      "    for profile_id in browser_sessions:",
      "        if browser_sessions[profile_id] is not None:",
      "            print(f\"Closing browser for profile {profile_id}\")",
      "            await browser_sessions[profile_id].close()",
      "    if playwright_instance is not None:",
      "        await playwright_instance.stop()",
      "    try:",
      "        _relay_proxy.shutdown()",
      "    except Exception:",
      "        pass",
      "",
      "async def main():",
      "    try:",
      "        await run_test()",
      "        # Set test status to passed if no exceptions",
      "        if page_sessions.get(\"default\"):",
      "            await set_test_status(page_sessions[\"default\"], \"passed\", \"Test completed successfully\")",
      "    except Exception as e:",
      "        print(f\"Error: {e}\")",
      "        # Set test status to failed on exception",
      "        if page_sessions.get(\"default\"):",
      "            await set_test_status(page_sessions[\"default\"], \"failed\", str(e))",
      "        raise",
      "    finally:",
      "        await cleanup()",
      "",
      "if __name__ == \"__main__\":",
      "    import asyncio",
      "    asyncio.run(main())",
  };
}

}  // namespace code_gen_framework::python::playwright
