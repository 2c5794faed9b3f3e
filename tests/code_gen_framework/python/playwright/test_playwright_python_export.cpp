// Export bundles for the cloud grid: their fixed blocks, where they land in
// the script, and whole export scripts under CPython's parser.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// The comparison covers blank lines and order too. Order matters in the emitted code: the four
// arguments are read before sys.argv is cut, and _test_instance must exist before the parameter
// override looks at it.
TEST(Export, EnvironmentConfiguration) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_env_configuration(),
            (std::vector<std::string>{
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
            }));
}

// The emitted command line under CPython: the four arguments and their
// defaults reach the capabilities, the argument list is cut to the program
// name, and the viewport comes from the resolution (1920 by 1080 when it
// does not split in two).
TEST(Export, CommandLineDefaultsAndTheViewportFromTheResolution) {
  PlaywrightPythonGenerator g;
  // No profiles are needed here, because the viewport lines belong to the fixed head of the setup.
  const auto setup = g._generate_export_setup({});
  // Stub modules are put in sys.modules first, so the emitted imports succeed without the real
  // packages. The fake get_capabilities records its arguments; append returns None, so the "or {}"
  // supplies the dictionary it hands back. Setup entries 2 to 4, the resolution split and the two
  // viewport lines, are then appended, the end iterator being exclusive.
  std::string src =
      "import json, sys, types\nseen = []\n"
      "sys.modules['capability'] = types.SimpleNamespace(get_capabilities=lambda *a: seen.append(list(a)) or {},\n"
      "    get_cx_cdp_url=None, load_config=lambda: None, get_custom_headers=None)\n"
      "sys.modules['relay_proxy'] = types.SimpleNamespace(PlaywrightRelayProxy=None)\n" +
      join_lines(g._generate_env_configuration()) + "\n" + join_lines({setup.begin() + 2, setup.begin() + 5}) +
      "\nprint(json.dumps([seen, sys.argv, viewport_width, viewport_height]))\n";
  // In the last case "1280" splits into one part, so the viewport falls back to 1920 by 1080 while
  // the capabilities still receive "1280" unchanged. Its missing fourth argument becomes "linux".
  const struct {
    std::vector<std::string> argv;
    const char* expected;
  } cases[] = {
      {{"t.py"}, R"([[["Chrome", "latest", "1920x1080", "linux"]], ["t.py"], 1920, 1080])"},
      {{"t.py", "Edge", "120", "1280x720", "win10"}, R"([[["Edge", "120", "1280x720", "win10"]], ["t.py"], 1280, 720])"},
      {{"t.py", "Edge", "120", "1280"}, R"([[["Edge", "120", "1280", "linux"]], ["t.py"], 1920, 1080])"},
  };
  for (const auto& c : cases) {
    // The driver's own sys.argv holds the path of the JSON file, so it is replaced with the case's
    // arguments after loading and before the emitted code reads it.
    const std::string out = codegen_test::run_python(
        "import sys, json\nd = json.load(open(sys.argv[1]))\nsys.argv = d['argv']\nexec(d['s'])\n",
        nlohmann::ordered_json{{"s", src}, {"argv", c.argv}}.dump());
    // Both sides are parsed, so spacing in the JSON text does not count. The argument count
    // identifies the failing case.
    EXPECT_EQ(nlohmann::ordered_json::parse(out), nlohmann::ordered_json::parse(c.expected)) << c.argv.size();
  }
}

TEST(Export, ParameterOverrideLeavesOutTheRecordId) {
  PlaywrightPythonGenerator g;
  // The emitted condition tests _test_instance itself first, so a config loader that returns None
  // skips the update and does not raise.
  const auto lines = g._generate_parameter_override();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "",
                       "# Override test_params with dataset parameters from test config",
                       "if _test_instance and _test_instance.get('test_params'):",
                       "    test_params.update({k: v for k, v in _test_instance['test_params'].items() if k != '_id'})",
                   }));
  // The existing parameter a=1 must survive, b=2 must be added and _id must be dropped, which
  // gives {"a": 1, "b": 2}.
  std::string src = "import json\ntest_params = {'a': 1}\n_test_instance = {'test_params': {'_id': 'x', 'b': 2}}\n";
  for (const auto& l : lines) src += l + "\n";
  src += "print(json.dumps(test_params))\n";
  EXPECT_EQ(codegen_test::run_python("import sys, json\nexec(json.load(open(sys.argv[1]))['s'])\n",
                                     nlohmann::ordered_json{{"s", src}}.dump()),
            "{\"a\": 1, \"b\": 2}\n");
}

TEST(Export, DownloadFunction) {
  PlaywrightPythonGenerator g;
  // An unset list and an empty list both give no lines at all, so neither a table nor a function
  // is emitted.
  EXPECT_TRUE(g._generate_file_download_function(std::nullopt).empty());
  EXPECT_TRUE(g._generate_file_download_function(ast::ValueList{}).empty());
  const ast::ValueList files{ast::ValueMap{{"name", "docs/r\xc3\xa9sum\xc3\xa9.pdf"}, {"media_url", "m.test/1"}, {"media_id", 7}}};
  const auto out = g._generate_file_download_function(files);
  // The table and the function arrive as a single multi-line string, followed by an empty entry
  // that acts as a separator. ASSERT stops the test here because the indexing below needs both
  // entries.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "");
  // The closing empty entry is there because the block ends with a newline and lines_of() keeps
  // what follows it.
  const std::vector<std::string> expected{
      "_UPLOADED_FILES = [",
      "    {",
      "        \"name\": \"docs/r\\u00e9sum\\u00e9.pdf\",",
      "        \"media_url\": \"m.test/1\",",
      "        \"media_id\": 7",
      "    }",
      "]",
      "",
      "def download_uploaded_files():",
      "    \"\"\"Download uploaded test files to ~/Downloads/ before test execution.\"\"\"",
      "    import base64 as _b64",
      "    import requests as _req",
      "    if not _UPLOADED_FILES:",
      "        return",
      "    _dl = os.path.join(os.path.expanduser('~'), 'Downloads')",
      "    os.makedirs(_dl, exist_ok=True)",
      "    _u = os.getenv('CX_USERNAME', '')",
      "    _k = os.getenv('CX_ACCESS_KEY', '')",
      "    _auth = _b64.b64encode(f'{_u}:{_k}'.encode()).decode()",
      "    _h = {'Authorization': f'Basic {_auth}'}",
      "    for _file in _UPLOADED_FILES:",
      "        _url = _file.get('media_url', '')",
      "        _name = _file.get('name', '')",
      "        if not _url or not _name:",
      "            continue",
      "        if not _url.startswith('http'):",
      "            _url = f'https://{_url}'",
      "        try:",
      "            _resp = _req.get(_url, headers=_h if _url.lower().startswith('https://') else {}, stream=True)",
      "            _resp.raise_for_status()",
      "            _dest = os.path.join(_dl, os.path.basename(_name))",
      "            with open(_dest, 'wb') as _out:",
      "                for _chunk in _resp.iter_content(8192):",
      "                    _out.write(_chunk)",
      "            print(f'Downloaded: {_name} -> {_dest}')",
      "        except Exception as _e:",
      "            print(f'Failed to download {_name}: {_e}')",
      "",
  };
  EXPECT_EQ(lines_of(out[0]), expected);
  // A boolean is refused with an exception. Written the JSON way it would be the bare word true,
  // which is not a Python name.
  EXPECT_THROW(g._generate_file_download_function(ast::ValueList{ast::ValueMap{{"name", true}}}), std::invalid_argument);
}

// The download function against a fake requests module: credentials go to
// https media URLs only, files land under their base name.
TEST(Export, DownloadsSendCredentialsOnlyOverTls) {
  PlaywrightPythonGenerator g;
  const ast::ValueList files{ast::ValueMap{{"name", "a/b/one.txt"}, {"media_url", "m.test/1"}},
                             ast::ValueMap{{"name", "two.txt"}, {"media_url", "http://plain.test/2"}},
                             ast::ValueMap{{"name", ""}, {"media_url", "https://skip.test"}}};
  const std::string fn = g._generate_file_download_function(files)[0];
  // HOME is redirected before the call, since the function expands ~ when it runs and would
  // otherwise write to the real Downloads folder. The function also imports requests in its body,
  // so the stub placed in sys.modules is the one it finds. The fake records header names without
  // their values, and the function's progress messages are swallowed so that the final JSON is the
  // sole output.
  const std::string src = R"PY(
import json, os, sys, tempfile, types
home = tempfile.mkdtemp()
os.environ['HOME'] = home
os.environ['CX_USERNAME'] = 'u'
os.environ['CX_ACCESS_KEY'] = 'k'
seen = []
class _Resp:
    def raise_for_status(self):
        pass
    def iter_content(self, n):
        yield b'data'
def _get(url, headers=None, stream=False):
    seen.append([url, sorted(headers or {})])
    return _Resp()
sys.modules['requests'] = types.SimpleNamespace(get=_get)
)PY" + fn + R"PY(
import contextlib, io
with contextlib.redirect_stdout(io.StringIO()):
    download_uploaded_files()
print(json.dumps([seen, sorted(os.listdir(os.path.join(home, 'Downloads')))]))
)PY";
  const auto got = nlohmann::ordered_json::parse(codegen_test::run_python(
      "import sys, json\nexec(json.load(open(sys.argv[1]))['s'])\n", nlohmann::ordered_json{{"s", src}}.dump()));
  // Two requests are expected for three entries. The name "a/b/one.txt" lands as one.txt, without
  // its directories.
  EXPECT_EQ(got, nlohmann::ordered_json::parse(
                     R"([[["https://m.test/1", ["Authorization"]], ["http://plain.test/2", []]], ["one.txt", "two.txt"]])"));
}

TEST(Export, SetupConnectsEveryProfileInOrder) {
  PlaywrightPythonGenerator g;
  // The fixed head is 20 lines and each profile adds four: connect, new context, new page and a
  // blank line. Two profiles therefore give 20 + 2 * 4 = 28. Other tests here index from 20, so a
  // change to the head must be carried over to them.
  EXPECT_EQ(g._generate_export_setup({}).size(), 20u);
  const auto lines = g._generate_export_setup({"default", "p2"});
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 20),
            (std::vector<std::string>{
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
            }));
  // Entries 20 to 23 belong to "default" and 24 to 27 to "p2". The second group is compared in
  // full below.
  EXPECT_EQ(lines[20], "browser_sessions[\"default\"] = await playwright_instance.chromium.connect(_relay_proxy_url, timeout=120000)");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 24, lines.end()),
            (std::vector<std::string>{
                "browser_sessions[\"p2\"] = await playwright_instance.chromium.connect(_relay_proxy_url, timeout=120000)",
                "context_sessions[\"p2\"] = await browser_sessions[\"p2\"].new_context(viewport={\"width\": viewport_width, "
                "\"height\": viewport_height}, extra_http_headers=get_custom_headers())",
                "page_sessions[\"p2\"] = await context_sessions[\"p2\"].new_page()",
                "",
            }));
  // A profile id is data: it cannot close the subscript.
  EXPECT_EQ(g._generate_export_setup({"a\"]"})[20],
            "browser_sessions[\"a\\\"]\"] = await playwright_instance.chromium.connect(_relay_proxy_url, timeout=120000)");
}

// Every profile id of the shared hostile corpus keys its browser, context
// and page under CPython as that very text.
TEST(Export, HostileProfileIdsKeyTheirSessionsUnderCPython) {
  PlaywrightPythonGenerator g;
  const auto lines = g._generate_export_setup(hostile_texts());
  // The class R answers any attribute, call or await with another R, so the emitted connect,
  // new_context and new_page chains run without a browser. Its __await__ has an unreachable yield,
  // which makes it a generator as the protocol needs while never suspending.
  std::string src =
      "import asyncio, json\n"
      "class R:\n"
      "    def __getattr__(self, name):\n        return R()\n"
      "    def __call__(self, *args, **kwargs):\n        return R()\n"
      "    def __await__(self):\n        if False:\n            yield\n        return self\n"
      "playwright_instance = get_custom_headers = R()\n_relay_proxy_url = ''\nviewport_width = viewport_height = 1\n"
      "browser_sessions, context_sessions, page_sessions = {}, {}, {}\n"
      "async def main():\n    pass\n";
  // Skips the 20-line head, whose relay and import lines are not wanted here, and indents the rest
  // to form the body of main(). Blank lines stay blank.
  for (std::size_t i = 20; i < lines.size(); ++i) src += (lines[i].empty() ? "" : "    " + lines[i]) + "\n";
  src += "asyncio.run(main())\nprint(json.dumps([list(browser_sessions), list(context_sessions), list(page_sessions)]))\n";
  // The source goes to a file of its own and is run by path, so Python decodes it from disk as it
  // would a saved script.
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const auto got = base::pytext::loads(codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n", nlohmann::ordered_json{{"p", path}}.dump()));
  std::remove(path.c_str());
  // Python dictionaries keep insertion order, so this checks the order of the ids as well as their
  // text. Two ids that rendered to the same key would leave a shorter list and fail; for the same
  // reason the corpus must hold no duplicates.
  base::pytext::Json ids = base::pytext::Json::array();
  for (const std::string& id : hostile_texts()) ids.push_back(id);
  EXPECT_EQ(got, base::pytext::Json::array({ids, ids, ids})) << src;
}

// The emitted main() reports the status inside try or except and closes the browsers in finally,
// so the page is still open when it is needed. The failure branch raises again, which lets the
// process end with an error. The lookup with get() skips the report when there is no "default"
// page, and an error from the relay's shutdown is swallowed.
TEST(Export, TeardownReportsTheStatusThroughTheDefaultPage) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_export_teardown(),
            (std::vector<std::string>{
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
            }));
}

TEST(Export, ImportsPerVersion) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_export_imports(), (std::vector<std::string>{"import json", "import os", "import sys"}));
  // The version is set directly on the generator because no program is generated here to supply
  // it.
  g._pellan_version = "v3";
  EXPECT_EQ(g._generate_export_imports(), (std::vector<std::string>{"import json", "import os", "import sys", "import ondrel"}));
}

// The one-millisecond wait in setup gives a line that is easy to find in the script, marking where
// setup steps land.
ast::ProgramNode export_program(std::string version) {
  ast::ProgramNode p;
  p.pellan_version = std::move(version);
  ast::WaitNode w;
  w.timeout_ms = 1;
  p.setup = block({stmt(w)});
  p.main = block({stmt(ast::JsDialogNode{"accept", "prompt", "ok"}, "Answer the prompt")});
  // The dialog step is kept for v3 only; other versions get a labelled wait in its place, whose
  // label then shows up in the step hook line.
  if (p.pellan_version != "v3") p.main = block({stmt(w, "Wait once")});
  return p;
}

TEST(Export, WholeScriptsHaveEverySectionInPlaceAndParse) {
  // Naming std::string as the loop type converts the literals, so the comparisons with "v3" below
  // compare text.
  for (const std::string version : {"v3", "v4"}) {
    PlaywrightPythonGenerator g;
    g.set_template_dir(fixture_dir());
    GenerateOptions o;
    o.export_mode = true;
    o.build_id = "b1";
    o.test_level_variables = ast::ValueList{ast::ValueMap{{"name", "a"}, {"value", "1"}}};
    o.uploaded_files = ast::ValueList{ast::ValueMap{{"name", "f.txt"}, {"media_url", "m.test/f"}}};
    o.profile_ids = std::vector<std::string>{"default", "p2"};
    const std::string script = g.generate(export_program(version), o);
    const auto lines = lines_of(script);
    // Returns the index of the first line that matches in full, indentation included, or
    // lines.size() when there is none. An absent line thus counts as lying past the end, so
    // EXPECT_LT fails when its left-hand line is missing. The line whose presence matters belongs
    // on the left.
    auto at = [&lines](const std::string& line) {
      return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    EXPECT_LT(at("import sys"), at("from capability import get_capabilities, get_cx_cdp_url, load_config, get_custom_headers"));
    // Compares two truth values, so the test fails both when v3 lacks the configure block and when
    // v4 has one.
    EXPECT_EQ(at("ondrel.configure(") < lines.size(), version == "v3");
    // The variables passed in the options must be loaded before the dataset override, so that the
    // dataset's values win for a shared name.
    EXPECT_LT(at("user_variables = json.loads('{\"a\": \"1\"}')"), at("# Override test_params with dataset parameters from test config"));
    EXPECT_LT(at("async def corvexHook(page, step_name):"), at("def download_uploaded_files():"));
    EXPECT_LT(at("def download_uploaded_files():"), at("async def run_test():"));
    // Setup comes first, then the download call, then the connection to the grid. The v4 main
    // block has a wait of its own, but the search stops at the first one.
    EXPECT_LT(at("    await get_page('default').wait_for_timeout(1)"), at("    download_uploaded_files()"));
    EXPECT_LT(at("    download_uploaded_files()"), at("    # Connect to Corvenna via relay proxy (first client)"));
    EXPECT_LT(at("    page_sessions[\"p2\"] = await context_sessions[\"p2\"].new_page()"), at("async def main():"));
    if (version == "v3") {
      EXPECT_LT(at("    page_sessions[\"p2\"] = await context_sessions[\"p2\"].new_page()"),
                at("    await ondrel.prime_dialog(get_page('default'), action='accept', value='ok')"));
      // The dialog must be primed before the hook that carries the step's label. The search finds
      // the first priming line in the script.
      EXPECT_LT(at("    await ondrel.prime_dialog(get_page('default'), action='accept', value='ok')"),
                at("    await corvexHook(get_page('default'), 'Answer the prompt')"));
    } else {
      EXPECT_LT(at("    await corvexHook(get_page('default'), 'Wait once')"), at("async def main():"));
    }
    // compile() checks the syntax without executing anything, so the grid modules that the script
    // imports need not be installed.
    const std::string out = codegen_test::run_python(
        "import sys, json\ncompile(json.load(open(sys.argv[1]))['s'], 'x', 'exec')\nprint('ok')\n",
        nlohmann::ordered_json{{"s", script}}.dump());
    EXPECT_EQ(out, "ok\n") << version;
  }
}

TEST(Export, NoFilesMeansNoDownloadFunctionOrCall) {
  PlaywrightPythonGenerator g;
  g.set_template_dir(fixture_dir());
  GenerateOptions o;
  o.export_mode = true;
  // A list that is set but empty means that no profile is connected. It differs from an unset
  // list, which falls back to "default" further down.
  o.profile_ids = std::vector<std::string>{};
  const std::string script = g.generate(ast::ProgramNode{}, o);
  EXPECT_EQ(script.find("download_uploaded_files"), std::string::npos);
  EXPECT_EQ(script.find("browser_sessions[\"default\"] ="), std::string::npos);
  o.profile_ids.reset();
  // An empty file list must behave like an absent one: no function and no call, even with a
  // profile connected.
  o.uploaded_files = ast::ValueList{};
  const std::string default_profile = g.generate(ast::ProgramNode{}, o);
  EXPECT_NE(default_profile.find("browser_sessions[\"default\"] ="), std::string::npos);
  EXPECT_EQ(default_profile.find("download_uploaded_files"), std::string::npos);
  // Outside export mode the profiles to connect change nothing.
  GenerateOptions plain;
  const std::string alone = g.generate(ast::ProgramNode{}, plain);
  // An empty list and a list with "default" in second place must both give exactly the script made
  // with no list at all.
  for (auto ids : {std::vector<std::string>{}, std::vector<std::string>{"p2", "default"}}) {
    plain.profile_ids = ids;
    EXPECT_EQ(g.generate(ast::ProgramNode{}, plain), alone);
  }
}

// The version and dialog fields shape the program; configure and primings are what the script is
// expected to hold. The name becomes the test's suffix and must therefore be a valid identifier
// part.
struct VersionBlockCase {
  const char* name;
  std::string version;
  bool dialog;
  bool configure;
  int primings;  // the preamble's and the step's own
};

class VersionBlocks : public ::testing::TestWithParam<VersionBlockCase> {};

TEST_P(VersionBlocks, ConfigureBlockAndDialogPreamble) {
  auto g = fixture_generator();
  GenerateOptions o;
  o.export_mode = true;
  // Only the build id is set, which leaves the name and the session id to show how unset ids are
  // rendered.
  o.build_id = "b1";
  ast::ProgramNode p;
  p.pellan_version = GetParam().version;
  ast::WaitNode w;
  w.timeout_ms = 1;
  p.main = block({stmt(w)});
  // The dialog sits in teardown while main has only a wait. A priming line found ahead of that
  // wait must therefore come from the preamble and not from the step itself.
  if (GetParam().dialog) p.teardown = block({stmt(ast::JsDialogNode{"accept", "prompt", "ok"})});
  const auto lines = lines_of(g.generate(p, o));
  // As in the whole-script test, a line that is not found yields lines.size().
  auto at = [&lines](const std::string& line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  };
  EXPECT_EQ(at("ondrel.configure(") < lines.size(), GetParam().configure);
  if (GetParam().configure) {
    // Ids that were not passed still reach the block, as empty texts.
    EXPECT_EQ(at("    build=\"b1\",") - at("ondrel.configure("), 2u);
    EXPECT_EQ(at("    name=\"\",") - at("ondrel.configure("), 3u);
    EXPECT_LT(at("    session_id=\"\","), lines.size());
  }
  const std::string priming = "    await ondrel.prime_dialog(get_page('default'), action='accept', value='ok')";
  // With a v3 dialog the same line appears twice, once in the preamble and once at the teardown
  // step. Without a dialog it must not appear at all.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), priming), GetParam().primings);
  if (GetParam().primings) {
    // Both searches stop at the first match, so this places the preamble's priming before the
    // first step of main. The blank line that must follow it closes the preamble.
    EXPECT_LT(at(priming), at("    await get_page('default').wait_for_timeout(1)"));
    EXPECT_EQ(lines[at(priming) + 1], "");
  }
}

// The two v3 cases show that the configure block does not depend on a dialog, while the priming
// lines do.
INSTANTIATE_TEST_SUITE_P(Cases, VersionBlocks,
                         ::testing::Values(VersionBlockCase{"v3_with_dialog", "v3", true, true, 2},
                                           VersionBlockCase{"v3_without_dialog", "v3", false, true, 0},
                                           VersionBlockCase{"v4", "v4", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pwgen_test
