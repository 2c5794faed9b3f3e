// How fast the JSON writer turns a realistic record set into text, against
// CPython's json.dumps on the same data in the same run.
//
// Prints e.g. "json writer: 12.3 ms, python json.dumps: 61.0 ms, ratio 4.96x".
// Exits non-zero only when something fails (not when the writer is slow).

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using base::pytext::Json;

constexpr int kRuns = 7;
// The bound is compared with an estimate, not with real output: make_records adds 720 per record,
// so 10,485,760 / 720 ends the loop after 14,564 records.
constexpr std::size_t kTargetBytes = 10u << 20;

// Event records shaped like the runner's: identifiers, timestamps, durations,
// texts in several scripts (page text, selectors, user messages), nested
// bounding boxes and attribute maps, lists of candidates.
Json make_records() {
  // Escaped bytes spell out UTF-8. The literal in the second entry is split after \xab because a
  // hex escape takes every hex digit that follows, and the E of "E-Mail" would become part of it.
  static const char* texts[] = {
      "Clicked the \"Continue\" button",
      "Typed into \xc2\xab" "E-Mail-Adresse\xc2\xbb: j\xc3\xbcrgen@example.org",
      "Page title: Caf\xc3\xa9 & Cr\xc3\xa8me \xe2\x80\x93 Men\xc3\xbc",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x82\x92\xe7\xa2\xba\xe8\xaa\x8d",
      "Waiting for network idle (3 requests pending)\n\tlast: GET /api/v2/items?page=2",
      "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb5\xd1\x80\xd0\xba\xd0\xb0 \xd0\xb7\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb0",
      "Assertion passed \xe2\x9c\x85 total = 42.50 \xe2\x82\xac \xf0\x9f\x98\x80",
      "C:\\Users\\runner\\Downloads\\report (1).pdf",
  };
  static const char* selectors[] = {"#login-form > button[type='submit']", "role=button[name=\"Weiter\"]",
                                    "text=Anmelden", "//div[@class='card'][3]/a", "[data-testid=cart-total]"};
  // The fixed seed makes repeated runs of one build time the same records.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Json records = Json::array();
  std::size_t approx = 0;
  for (int i = 0; approx < kTargetBytes; ++i) {
    Json r = Json::object();
    // Five records share one step number: i = 5 opens step 1, 6 to 8 are its events and 9 closes
    // it.
    r["type"] = i % 5 == 0 ? "step_start" : (i % 5 == 4 ? "step_end" : "step_event");
    r["run_id"] = "run-7f3a9c2e-" + std::to_string(1000 + i / 50);
    r["step"] = i / 5;
    r["timestamp"] = 1718000000.0 + i * 0.3771;
    r["duration"] = unit(rng) * 12.5;
    r["message"] = texts[rng() % std::size(texts)];
    r["success"] = rng() % 7 != 0;
    Json bbox = Json::object();
    bbox["x"] = double(rng() % 1280) + 0.5;
    bbox["y"] = double(rng() % 4000) + 0.25;
    bbox["width"] = rng() % 300;
    bbox["height"] = rng() % 80;
    r["bbox"] = bbox;
    Json candidates = Json::array();
    // Counts down to and including 0, so a draw of 0 to 3 gives one to four candidates and the
    // list is never empty.
    for (int k = int(rng() % 4); k >= 0; --k) {
      Json c = Json::object();
      c["selector"] = selectors[rng() % std::size(selectors)];
      c["score"] = unit(rng);
      c["visible"] = rng() % 2 == 0;
      candidates.push_back(c);
    }
    r["candidates"] = candidates;
    Json attrs = Json::object();
    attrs["aria-label"] = texts[rng() % std::size(texts)];
    attrs["class"] = "btn btn-primary col-" + std::to_string(rng() % 12);
    // The cast comes before the subtraction because the generator's result is unsigned: a draw of
    // 0 has to become -1, not wrap to a huge number.
    attrs["tabindex"] = int(rng() % 3) - 1;
    r["attributes"] = attrs;
    r["screenshot"] = i % 10 == 0 ? Json("screenshots/step_" + std::to_string(i / 5) + ".png") : Json(nullptr);
    r["tags"] = Json::array({"ui", i % 3 == 0 ? "network" : "dom"});
    approx += 720;
    records.push_back(std::move(r));
  }
  return records;
}

// Takes its own copy, so sorting leaves the caller's order alone. The middle element is the exact
// median for an odd count (index 3 of 7); an empty vector must not be passed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// std::exit does not unwind main, so after a failure the temporary folder and whatever was written
// to it stay on disk.
[[noreturn]] void fail(const std::string& what) {
  std::cerr << "pytext_json_bench: " << what << "\n";
  std::exit(1);
}

}  // namespace

int main() {
  try {
    char dir_template[] = "/tmp/pytext_json_bench_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why the template is a
    // writable array and not a pointer to a literal.
    if (!mkdtemp(dir_template)) fail("cannot create a temporary folder");
    const std::string dir = dir_template;
    const std::string data_path = dir + "/records.json";
    const std::string python_out = dir + "/python_out.json";

    {
      // The enclosing block ends the stream's life, which flushes and closes the file before it is
      // read back below.
      const std::string text = base::pytext::dumps(make_records());
      std::ofstream out(data_path, std::ios::binary);
      out << text;
      if (!out) fail("cannot write " + data_path);
    }
    // Both sides work on what they read back from the same file.
    const Json data = base::pytext::loads(read_file(data_path));

    std::vector<double> times;
    std::string text;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = std::chrono::steady_clock::now();
      // The text of the last run is kept for the byte comparison with the Python output.
      text = base::pytext::dumps(data);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double ours = median(times);

    const std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + RUVO_SOURCE_DIR + "/bench/pytext_json_bench.py " +
                            data_path + " " + python_out + " " + std::to_string(kRuns);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) fail("cannot start " + cmd);
    char buf[256] = {};
    // One byte less than the buffer is read, so the zero-filled tail always terminates the text
    // for strtod.
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
    // pclose is evaluated first, so the child is waited for even when it printed nothing.
    if (pclose(pipe) != 0 || n == 0) fail("the Python side failed: " + cmd);
    const double python = std::strtod(buf, nullptr);
    // Written as a negation so that NaN is refused too, along with the 0 that strtod returns for
    // text that is no number.
    if (!(python > 0)) fail(std::string("unreadable Python timing: ") + buf);
    // The timings are only printed when both writers produced identical bytes; otherwise the ratio
    // would compare different work.
    if (read_file(python_out) != text) fail("json.dumps and the JSON writer disagree on the record set");

    std::remove(data_path.c_str());
    std::remove(python_out.c_str());
    // rmdir only removes an empty folder, so both files have to go first.
    rmdir(dir.c_str());

    std::printf("json writer: %.1f ms, python json.dumps: %.1f ms, ratio %.2fx (%.1f MB)\n", ours, python,
                python / ours, double(text.size()) / (1 << 20));
    return 0;
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
