// The embedded interpreter without a browser: how it is set up, the JSON
// converter, Python errors, standard output and the environment helper.
// CPython itself tells the right answers (repr, json.dumps, bytes.decode).

#include "ruvo_runner/browser/pw/python.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace pw = ruvo_runner::browser::pw;
using Json = pw::Json;

namespace {

// The expression must give a Python str: get<std::string>() throws for other JSON types, so a
// wrong type fails the test instead of being converted. The entries of `names` are visible to the
// expression as variables.
std::string eval_text(const std::string& expression, const Json& names = Json::object()) {
  return pw::python_eval(expression, names).json().get<std::string>();
}

// Runs statements and returns the value they leave in `result`.
Json exec_result(const std::string& code) {
  // eval takes only expressions, so the tuple runs exec first and then reads `result` from the
  // same dict. Code that never sets `result` gives null. The statements travel as the variable
  // `code`, so they need no quoting.
  return pw::python_eval("(lambda g: (exec(code, g), g.get('result'))[1])({})", {{"code", code}}).json();
}

// Bytes travel as plain numbers, so checking them does not depend on the string conversion under
// test. The unsigned loop variable matters: 0xFF must become 255, since Python's bytes() refuses
// -1.
Json bytes_json(const std::string& s) {
  Json out = Json::array();
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Equal including int versus float, the sign of zero and NaN.
bool same(const Json& a, const Json& b) {
  // Signed and unsigned integers are different types in nlohmann, so they are compared before the
  // type check, which would reject two equal numbers.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    // NaN compares unequal even to itself, so two NaNs are matched explicitly.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // 0.0 == -0.0 holds, so only the sign bit tells them apart.
    return x == y && std::signbit(x) == std::signbit(y);
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked in step, so the keys must also come in the same iteration order.
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    }
    return true;
  }
  return a == b;
}

// ------------------------------------------------------------ set-up

TEST(EmbeddedPython, RunsOnTheProjectVenvWithItsOwnSettings) {
  const std::string venv_python = RUVO_TEST_PYTHON;
  // Cuts the path before "/bin/": "/x/venv/bin/python" gives "/x/venv", which is what sys.prefix
  // must report.
  const std::string venv = venv_python.substr(0, venv_python.rfind("/bin/"));
  EXPECT_EQ(eval_text("__import__('sys').prefix"), venv);
  EXPECT_EQ(eval_text("__import__('sys').version[:4]"), "3.11");
  EXPECT_EQ(eval_text("__import__('importlib.metadata', fromlist=['x']).version('playwright')"), "1.66.1");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(eval_text("__import__('playwright').__file__").rfind(venv + "/lib/python3.11/site-packages/", 0), 0u);
  // Debian's own packages stay out; the project's sources are importable.
  EXPECT_FALSE(pw::python_eval("any('dist-packages' in p for p in __import__('sys').path)").json().get<bool>());
  EXPECT_TRUE(pw::python_eval("src in __import__('sys').path", {{"src", RUVO_SOURCE_DIR}}).json().get<bool>());
  // multiprocessing starts spawned children from this path. fsdecode accepts both str and bytes,
  // so the check holds for either form.
  EXPECT_EQ(eval_text("__import__('os').fsdecode(__import__('multiprocessing.spawn', fromlist=['x']).get_executable())"), venv_python);
  // Python reads and writes UTF-8 whatever the locale, and leaves the
  // process's own locale alone.
  EXPECT_EQ(eval_text("__import__('locale').getpreferredencoding(False)"), "utf-8");
  EXPECT_EQ(eval_text("__import__('sys').getfilesystemencoding()"), "utf-8");
  // The backslashes are halved twice, by C++ and by Python, so printf receives \303\251 and writes
  // the bytes C3 A9. text=True then decodes them with the preferred encoding.
  EXPECT_EQ(eval_text("__import__('subprocess').run(['printf', '\\\\303\\\\251'], capture_output=True, text=True).stdout"),
            "\xC3\xA9");
  // A null second argument only queries the locale and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  // The runner keeps its own signal handling: Ctrl-C still ends the process
  // and a dead pipe raises instead of killing it.
  struct sigaction sigint {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &sigint), 0);
  // Python's usual start-up installs its own SIGINT handler, which would show here in place of
  // SIG_DFL.
  EXPECT_EQ(sigint.sa_handler, SIG_DFL);
  struct sigaction sigpipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &sigpipe), 0);
  // With SIGPIPE ignored, a write to a closed pipe returns EPIPE, which Python raises as
  // BrokenPipeError.
  EXPECT_EQ(sigpipe.sa_handler, SIG_IGN);
}

TEST(EmbeddedPython, SpawnedWorkersRunTheVenvInterpreter) {
  // A spawned worker is a fresh process, not a copy of this one, so it needs a real interpreter to
  // run. The builtin eval is sent by name, which spares the worker from importing test code.
  Json out = exec_result(
      "import multiprocessing, sys\n"
      "with multiprocessing.get_context('spawn').Pool(1) as pool:\n"
      "    result = pool.apply(eval, ('__import__(\"sys\").executable',))\n");
  EXPECT_EQ(out, RUVO_TEST_PYTHON);
}

// Runs in the child of a death test and tells the outcome by exit status: 0 when start-up was
// refused and nothing runs, 2 when it was refused but started() is true, 1 when no error came.
[[noreturn]] void start_on_venv(const std::string& venv) {
  ::setenv("RUVO_VENV", venv.c_str(), 1);
  try {
    pw::ensure_started();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(pw::started() ? 2 : 0);
  }
  std::exit(1);
}

TEST(EmbeddedPython, MissingVenvIsReportedAndNothingStarts) {
  // The threadsafe style runs the test binary again for each child, so the child does not inherit
  // an interpreter or threads that earlier tests started in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_on_venv("/nonexistent/venv"), testing::ExitedWithCode(0),
              "no Python virtual environment at '/nonexistent/venv'");
  // A folder with an interpreter but no pyvenv.cfg is not a venv either.
  const std::string fake = std::string(RUVO_BINARY_DIR) + "/pw_fake_venv";
  ::mkdir(fake.c_str(), 0755);
  ::mkdir((fake + "/bin").c_str(), 0755);
  ::symlink("/usr/bin/python3", (fake + "/bin/python").c_str());
  // The child repeats the test body up to this statement, so mkdir and symlink meet paths that
  // already exist. Their results are ignored for that reason, and a folder left by an earlier run
  // does no harm.
  EXPECT_EXIT(start_on_venv(fake), testing::ExitedWithCode(0), "no Python virtual environment at '" + fake + "'");
}

// ------------------------------------------------------------ converter

struct RoundTrip {
  const char* name;
  Json json;
  const char* python;  // the same value as a Python literal
};

// Each row holds one value in two spellings, so both directions can be checked against Python's
// own reading of the literal.
std::vector<RoundTrip> round_trips() {
  const double inf = std::numeric_limits<double>::infinity();
  // The "unicode" row passes its length, 14 bytes, because the text holds a NUL where a plain C
  // string would end. The "int_limits" row goes up to the unsigned 64-bit maximum, which a signed
  // integer cannot hold.
  return {
      {"nested", Json::parse(R"({"b": {"y": [1, 2, {"z": null}]}, "a": true, "e": [], "o": {}})"),
       "{'b': {'y': [1, 2, {'z': None}]}, 'a': True, 'e': [], 'o': {}}"},
      {"key_order", Json::parse(R"({"z": 1, "a": 2, "m": 3})"), "{'z': 1, 'a': 2, 'm': 3}"},
      {"unicode", Json(std::string("\xC3\xA9\xF0\x9F\x98\x80\x00\t\"'\\\xE2\x80\xA8", 14)),
       R"('\u00e9\U0001f600\x00\t"\'\\\u2028')"},
      {"unicode_keys", Json::parse("{\"\xC3\xA9t\xC3\xA9\": \"\xE2\x98\x83\"}"), R"({'\u00e9t\u00e9': '\u2603'})"},
      {"lone_surrogates", Json(std::string("\xED\xA0\x80x\xED\xBF\xBF")), R"('\ud800x\udfff')"},
      {"int_limits",
       Json::array({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max(), 0, -1}),
       "[9223372036854775807, -9223372036854775808, 18446744073709551615, 0, -1]"},
      {"floats", Json::array({0.1, -0.0, 1e308, 5e-324, 1.0, 1e16, inf, -inf}),
       "[0.1, -0.0, 1e308, 5e-324, 1.0, 1e16, float('inf'), float('-inf')]"},
      {"nan", Json(std::nan("")), "float('nan')"},
      {"bool_is_not_int", Json::array({true, 1, 1.0, false, 0}), "[True, 1, 1.0, False, 0]"},
  };
}

// GoogleTest finds this overload through the argument's type and shows the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class JsonRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, PythonSeesTheSameValueAndGivesItBack) {
  const RoundTrip& c = GetParam();
  pw::PyHandle converted = pw::PyHandle::from_json(c.json);
  // repr is compared because Python's == would accept 1 for True, 1.0 for 1 and 0.0 for -0.0.
  EXPECT_EQ(converted.repr(), pw::python_eval(c.python).repr());
  Json back = pw::python_eval(c.python).json();
  EXPECT_TRUE(same(back, c.json)) << back.dump() << " vs " << c.json.dump();
  // The handle built from JSON is converted back too, so both directions are also tested on one
  // and the same object.
  EXPECT_TRUE(same(converted.json(), c.json));
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Converter, JsonRoundTrip, testing::ValuesIn(round_trips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Python values that JSON has no own form for come out as json.dumps writes them.
TEST(JsonFromPython, MatchesJsonDumps) {
  for (const char* literal : {
           "(1, (2, 3), [])",
           "2**70",
           "-(10**30)",
           "{2: 'a', True: 'b', None: 'c', 1.5: 'd', False: 'e', -7: 'f', 1e100: 'g'}",
           "{float('inf'): 1, float('-inf'): 2}",
           "__import__('collections').OrderedDict([('b', 1), ('a', 2)])",
       }) {
    SCOPED_TRACE(literal);
    // 2**70 does not fit 64 bits, so Json::parse reads its digits as a double and the converter
    // must give that same double. Keys turn into text as json.dumps does it: True becomes "true",
    // None "null" and 1.5 "1.5".
    Json expected = Json::parse(eval_text(std::string("__import__('json').dumps(") + literal + ")"));
    EXPECT_TRUE(same(pw::python_eval(literal).json(), expected))
        << pw::python_eval(literal).json().dump() << " vs " << expected.dump();
  }
}

TEST(JsonFromPython, ValuesWithoutJsonFormFailAsJsonDumpsDoes) {
  // The two lambdas build a list that contains itself and a dict that reaches itself through a
  // list, so a cycle must end in an error rather than in endless recursion.
  for (const char* literal : {
           "b'x'",
           "object()",
           "(lambda l: (l.append(l), l)[1])([])",
           "(lambda d: (d.__setitem__('self', [d]), d)[1])({})",
           "{(1, 2): 'tuple key'}",
           "{'when': __import__('datetime').date(2020, 1, 2)}",
       }) {
    SCOPED_TRACE(literal);
    std::string type, message;
    try {
      pw::python_eval(std::string("__import__('json').dumps(") + literal + ")");
      // FAIL leaves the test at once, so the second half never runs with an empty expected type
      // and message.
      FAIL() << "json.dumps accepted it";
    } catch (const pw::PythonError& e) {
      type = e.type_name();
      message = e.message();
    }
    try {
      pw::python_eval(literal).json();
      FAIL() << "the converter accepted it";
    } catch (const pw::PythonError& e) {
      // The expected type and message come from json.dumps a moment earlier, so no wording of
      // Python's is written down here.
      EXPECT_EQ(e.type_name(), type);
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(JsonFromPython, NestingBeyondTheLimitAndHugeIntsFail) {
  try {
    // Each step of reduce wraps the list once more, which gives 5001 nested lists.
    pw::python_eval("__import__('functools').reduce(lambda a, _: [a], range(5000), [])").json();
    FAIL();
  } catch (const pw::PythonError& e) {
    EXPECT_EQ(e.type_name(), "RecursionError");
  }
  try {
    // Large integers fall back to a double, as 2**70 does above, but 10**400 is beyond the largest
    // double, about 1.8e308.
    pw::python_eval("10**400").json();
    FAIL();
  } catch (const pw::PythonError& e) {
    EXPECT_EQ(e.type_name(), "OverflowError");
  }
}

// Bytes that are not UTF-8 reach Python as 'surrogateescape' decodes them and
// come back in the generalised three-byte form of those surrogates.
TEST(JsonToPython, StrayBytesDecodeAsSurrogateEscape) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\xffb" would
  // be a single escape. A complete ED A0 80 is not in the list, since from_json reads it as one
  // surrogate, as the lone_surrogates row shows, while surrogateescape would escape its three
  // bytes singly.
  for (const std::string& bytes : {
           std::string("\x80"), std::string("a\xff" "b"), std::string("\xe2\x82" "A"),
           std::string("\xe0\x80\x80"), std::string("\xc0\xaf"), std::string("\xf4\x90\x80\x80"),
           std::string("\xf0\x9f\x98"), std::string("\xed\xa0"), std::string("\xc3\xa9\x80\xf0\x9f\x98\x80"),
           std::string("\xf8\x88\x80\x80\x80"),
       }) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // The bytes go to Python as a list of numbers, so the expected value does not pass through the
    // string conversion being tested.
    Json names = {{"b", bytes_json(bytes)}};
    EXPECT_EQ(pw::PyHandle::from_json(bytes).repr(),
              eval_text("repr(bytes(b).decode('utf-8', 'surrogateescape'))", names));
    Json back = pw::PyHandle::from_json(bytes).json();
    // For example, the byte 80 becomes U+DC80 in Python and comes back as ED B2 80.
    EXPECT_EQ(bytes_json(back.get<std::string>()),
              pw::python_eval("list(bytes(b).decode('utf-8', 'surrogateescape').encode('utf-8', 'surrogatepass'))",
                              names)
                  .json());
  }
}

// ------------------------------------------------------------ errors

TEST(PythonErrors, CarryTypeMessageAndTraceback) {
  struct Case {
    const char* expression;
    const char* type;
    const char* message;
  };
  // str() of a KeyError is the repr of the key, hence the inner quotes. Boom shows that a class
  // defined by the executed code is reported by its bare name.
  for (const Case& c : std::vector<Case>{
           {"1/0", "ZeroDivisionError", "division by zero"},
           {"{}['missing']", "KeyError", "'missing'"},
           {"exec('class Boom(Exception):\\n    pass\\nraise Boom(\"bad thing\")')", "Boom", "bad thing"},
           {"1 +", "SyntaxError", "invalid syntax (<eval>, line 1)"},
       }) {
    SCOPED_TRACE(c.expression);
    try {
      pw::python_eval(c.expression);
      FAIL() << "no exception";
    } catch (const pw::PythonError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(std::string(e.what()), std::string(c.type) + ": " + c.message);
      EXPECT_NE(e.traceback().find(std::string(c.type)), std::string::npos) << e.traceback();
    }
  }
}

// ------------------------------------------------------------ standard output

class CapturedFd {
 public:
  // Redirects at descriptor level, so output from C and from Python is caught alike. Buffered C
  // output is flushed first; otherwise text written before the capture would end up in it.
  explicit CapturedFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char name[] = "/tmp/pw_capture_XXXXXX";
    tmp_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(fd_);
    ::dup2(tmp_, fd_);
  }
  // Must be called exactly once, as only this puts the descriptor back and removes the file. The
  // flush comes before the switch, so pending C output still lands in the capture.
  std::string finish() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(tmp_);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    ::unlink(path_.c_str());
    return s.str();
  }

 private:
  int fd_;
  int tmp_ = -1;
  // A duplicate of the original descriptor, held until finish() restores it.
  int saved_ = -1;
  std::string path_;
};

TEST(PythonOutput, PrintGoesToStandardErrorNeverStandardOutput) {
  // Start-up comes before the capture, so whatever it prints is not counted.
  pw::ensure_started();
  CapturedFd out(1);
  CapturedFd err(2);
  pw::python_eval("print('plain print')");
  // sys.__stdout__ is the stream that code goes back to when it undoes a redirection of
  // sys.stdout, so it must lead to standard error as well.
  pw::python_eval("__import__('sys').__stdout__.write('restored stdout\\n')");
  // The same from the loop thread, where generated code runs.
  exec_result(
      "import sys, threading\n"
      "loop = sys.modules['ruvo_pw_bridge'].loop\n"
      "done = threading.Event()\n"
      "loop.call_soon_threadsafe(lambda: (print('from the loop'), sys.stdout.flush(), done.set()))\n"
      "result = done.wait(10)\n");
  // finish() flushes only C streams, so Python's own buffer has to be emptied here.
  pw::python_eval("__import__('sys').stderr.flush()");
  // Both descriptors are restored before the first expectation, so failure messages reach the real
  // output.
  std::string err_text = err.finish();
  std::string out_text = out.finish();
  EXPECT_EQ(out_text, "");
  EXPECT_NE(err_text.find("plain print\n"), std::string::npos) << err_text;
  EXPECT_NE(err_text.find("restored stdout\n"), std::string::npos) << err_text;
  EXPECT_NE(err_text.find("from the loop\n"), std::string::npos) << err_text;
}

// ------------------------------------------------------------ environment

TEST(BridgeEnvironment, SetAndUnsetReachCAndPython) {
  const std::string value = "caf\xC3\xA9 \xFF raw";  // not valid UTF-8 on purpose
  pw::set_env("RUVO_PW_TEST_SETTING", value);
  pw::ensure_started();
  ASSERT_NE(std::getenv("RUVO_PW_TEST_SETTING"), nullptr);
  EXPECT_EQ(std::getenv("RUVO_PW_TEST_SETTING"), value);
  // environb gives the raw bytes, so the stray FF is compared as it is, without any decoding.
  EXPECT_EQ(bytes_json(value),
            pw::python_eval("list(__import__('os').environb[b'RUVO_PW_TEST_SETTING'])").json());

  pw::set_env("RUVO_PW_TEST_SETTING", "second");
  // Python fills os.environ once, when os is loaded, so a change made only in the C environment
  // after start-up would not show here.
  EXPECT_EQ(eval_text("__import__('os').environ['RUVO_PW_TEST_SETTING']"), "second");
  // A child process started by Python sees it too.
  EXPECT_EQ(eval_text("__import__('subprocess').run(['/bin/sh', '-c', 'printf %s \"$RUVO_PW_TEST_SETTING\"'],"
                      " capture_output=True, text=True).stdout"),
            "second");

  pw::unset_env("RUVO_PW_TEST_SETTING");
  EXPECT_EQ(std::getenv("RUVO_PW_TEST_SETTING"), nullptr);
  EXPECT_FALSE(pw::python_eval("'RUVO_PW_TEST_SETTING' in __import__('os').environ").json().get<bool>());
  // The equals sign separates name and value in the environment, so a name cannot contain one.
  EXPECT_THROW(pw::set_env("BAD=NAME", "x"), std::invalid_argument);
}

// ------------------------------------------------------------ handles

TEST(PyHandles, KeepIdentityAndDropFromAnyThread) {
  // setdefault stores the list in builtins and returns that same object, so later expressions can
  // reach it by name while the handle refers to it.
  pw::PyHandle list = pw::python_eval("__import__('builtins').__dict__.setdefault('_pw_probe', [])");
  pw::PyHandle copy = list;
  EXPECT_TRUE(copy.is(list));
  // A new empty list is equal to the probe but is another object.
  EXPECT_FALSE(pw::python_eval("[]").is(list));
  auto refcount = [] {
    // getrefcount also counts references made by the call itself, so only differences between two
    // results mean anything.
    return pw::python_eval("__import__('sys').getrefcount(__import__('builtins')._pw_probe)").json().get<int>();
  };
  const int before = refcount();
  {
    std::vector<pw::PyHandle> held(10, list);
    // Ten copies must add exactly ten references, and the end of the block must give them all
    // back.
    EXPECT_EQ(refcount(), before + 10);
  }
  // Copies made and dropped on other threads, without the caller holding the GIL.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each round copies, moves and then assigns to the moved-from handle. A reference lost or
    // dropped twice in any of the 4000 rounds would shift the final count.
    threads.emplace_back([&list] {
      for (int j = 0; j < 1000; ++j) {
        pw::PyHandle c = list;
        pw::PyHandle m = std::move(c);
        c = m;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refcount(), before);
  EXPECT_EQ(list.type_name(), "list");
  // A default handle stands for None, in its type name as well as in is_none().
  EXPECT_EQ(pw::PyHandle().type_name(), "NoneType");
  EXPECT_TRUE(pw::PyHandle().is_none());
  EXPECT_TRUE(pw::python_eval("None").is_none());
  EXPECT_EQ(pw::python_eval("__import__('types').SimpleNamespace(text='hi')").attr("text").json(), "hi");
}

}  // namespace
