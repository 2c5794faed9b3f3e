// The bridge against real headless Chromium, on fixture pages served from
// loopback.

#include "base/concurrency.hpp"
#include "ruvo_runner/browser/pw/playwright.hpp"
#include "ruvo_runner/browser/pw/python.hpp"
#include "tests/support/static_server.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pw = ruvo_runner::browser::pw;
using Json = pw::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// RUVO_SOURCE_DIR must expand to a quoted string, since the compiler joins the two adjacent
// literals into one path.
const char* const kPages = RUVO_SOURCE_DIR "/tests/pages";

// One driver, one browser and one page server per test process, as in a run.
struct BrowserEnv {
  // Members are built in the order they are declared, and each later one uses an earlier one:
  // playwright takes the token, chromium comes from playwright, browser from chromium. Moving a
  // line up would use an object that does not exist yet.
  base::CancelToken token;
  test_support::StaticServer server{kPages};
  pw::Playwright playwright = pw::Playwright::start(token);
  pw::BrowserType chromium = playwright.chromium(token);
  pw::Browser browser = chromium.launch({{"headless", true}}, token);
};

// Everything is started at the first call, so tests that never call this, such as the
// ChromiumLaunchOptions ones, start no browser. A death test child running in "threadsafe" style
// is a new process and builds its own set on its first call.
BrowserEnv& env() {
  static BrowserEnv* e = new BrowserEnv;  // lives until the process ends, like the runner's
  return *e;
}

// Tests share the browser but each gets a fresh context and page, so cookies, storage and open
// pages do not carry over from one test to the next. The fixture never cancels token_; tests that
// need a firing token make their own.
class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    context_.emplace(env().browser.new_context(nullptr, token_));
    page_.emplace(context_->new_page(token_));
  }
  void TearDown() override {
    // context_ is still empty when new_context threw in SetUp, and TearDown runs even then.
    // Closing the context also closes its pages, so page_ needs no close of its own.
    if (context_) context_->close(token_);
  }
  std::string url(const std::string& path) const { return env().server.url(path); }
  pw::Page& page() { return *page_; }
  pw::Context& context() { return *context_; }

  base::CancelToken token_;
  std::optional<pw::Context> context_;
  std::optional<pw::Page> page_;
};

// Waits until pred() holds, for at most `limit`.
template <class Pred>
bool eventually(Pred pred, Clock::duration limit = 5s) {
  // The predicate is tried before the deadline is looked at, so it runs at least once and gets one
  // more try after the last sleep. It runs on the calling thread with no lock held, so a predicate
  // reading data that a listener fills must take the lock itself.
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Asks the kernel for a port by binding loopback with port 0 (addr is zero-initialised) and
// reading back the number chosen. The socket is closed before returning, so nothing of ours
// listens there: the refused-connection case relies on that, and the attach test hands the number
// to Chromium.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ------------------------------------------------------------ pages and clicks

TEST_F(BrowserTest, ClickingTheButtonChangesTheTitle) {
  EXPECT_EQ(page().goto_url(url("button.html"), nullptr, token_), 200);
  EXPECT_EQ(page().title(token_), "Button");
  page().click("#go", nullptr, token_);
  EXPECT_EQ(page().title(token_), "Clicked 1");

  // The page counts its clicks, so reaching "Clicked 2" shows that the locator acts on the same
  // live page as the selector click before it. count() gives 0 for a selector without a match
  // instead of waiting for one to appear.
  pw::Locator button = page().locator("button", token_);
  EXPECT_EQ(button.count(token_), 1);
  button.click(nullptr, token_);
  EXPECT_EQ(page().title(token_), "Clicked 2");
  EXPECT_EQ(page().locator("#heading", token_).text_content(token_), "Button");
  EXPECT_EQ(page().locator("#absent", token_).count(token_), 0);
  EXPECT_EQ(page().url(token_), url("button.html"));
}

TEST_F(BrowserTest, FixturePagesLoad) {
  struct Case {
    const char* path;
    int status;
    const char* title;
    const char* probe;  // JavaScript whose value shows the page works
    Json expected;
  };
  // All rows run on one page, each navigation replacing the last. A 404 is an ordinary result
  // here: goto_url returns the status and the error page can still be probed. Probes that give a
  // promise are awaited, and the frames probe reads the inner document at once if it has loaded,
  // or on its load event otherwise.
  for (const Case& c : std::vector<Case>{
           {"button.html", 200, "Button", "document.querySelectorAll('button').length", 1},
           {"form.html", 200, "Form",
            "(() => { document.getElementById('name').value = 'Ada'; document.getElementById('submit').click();"
            " return document.getElementById('result').textContent; })()",
            "Thanks Ada (free)"},
           {"hang.html", 200, "Hang", "later(10, 'settled')", "settled"},
           {"frames.html", 200, "Frames",
            "new Promise((resolve) => { const f = document.getElementById('inner');"
            " const read = () => resolve(f.contentDocument.getElementById('message').textContent);"
            " if (f.contentDocument && f.contentDocument.readyState === 'complete'"
            " && f.contentDocument.getElementById('message')) read(); else f.addEventListener('load', read); })",
            "Inside the frame"},
           {"missing.html", 404, "", "document.body.textContent", "Not found"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(page().goto_url(url(c.path), nullptr, token_), c.status);
    EXPECT_EQ(page().title(token_), c.title);
    EXPECT_EQ(page().evaluate(c.probe, nullptr, token_), c.expected);
  }
}

TEST_F(BrowserTest, EvaluatePassesItsArgumentAndReturnsJson) {
  page().goto_url(url("hang.html"), nullptr, token_);
  // The escapes are UTF-8: a two-byte letter and a four-byte emoji, which JavaScript holds as two
  // code units, so both conversions are exercised on the way in and out. The value of n comes back
  // as 41 + 1 = 42, and the undefined member must arrive as null.
  Json arg = {{"name", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"n", 41}, {"list", {1, 2.5, nullptr, true}}};
  Json out = page().evaluate("(a) => ({greeting: 'hi ' + a.name, next: a.n + 1, list: a.list, nothing: undefined})",
                             arg, token_);
  EXPECT_EQ(out, Json::parse("{\"greeting\": \"hi caf\xC3\xA9 \xF0\x9F\x98\x80\", \"next\": 42, "
                             "\"list\": [1, 2.5, null, true], \"nothing\": null}"));
  // NaN and Infinity have no JSON text, so these values are checked as doubles and not against a
  // parsed string. NaN equals nothing, itself included, and -0 compares equal to 0, hence isnan
  // and signbit.
  Json special = page().evaluate("() => [NaN, Infinity, -0, 2 ** 53]", nullptr, token_);
  ASSERT_EQ(special.size(), 4u);
  EXPECT_TRUE(std::isnan(special[0].get<double>()));
  EXPECT_TRUE(std::isinf(special[1].get<double>()));
  EXPECT_TRUE(std::signbit(special[2].get<double>()));
  EXPECT_EQ(special[3].get<double>(), 9007199254740992.0);
}

// Calls from several threads at once each get their own answer.
TEST_F(BrowserTest, ConcurrentCallsFromManyThreads) {
  page().goto_url(url("hang.html"), nullptr, token_);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // No number is used twice: thread 0 sends 0 to 24, thread 1 sends 1000 to 1024, and so on
        // up to 3024. The doubled answers are distinct too, so an answer delivered to the wrong
        // call cannot pass as the right one.
        const int n = t * 1000 + i;
        if (page().evaluate("(n) => later(1, n * 2)", n, token_) != n * 2) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// ------------------------------------------------------------ cancellation

int pending_bridge_calls() {
  // Looks inside the interpreter for tasks on the bridge's event loop that are unfinished and
  // whose coroutine is named _call. The match is by name, so the module name, its loop attribute
  // and _call must stay in step with the Python side for the count to mean anything.
  return pw::python_eval(
             "len([t for t in __import__('asyncio').all_tasks(__import__('sys').modules['ruvo_pw_bridge'].loop)"
             " if not t.done() and t.get_coro().__qualname__ == '_call'])")
      .json()
      .get<int>();
}

TEST_F(BrowserTest, HangingEvaluateIsCancelledPromptlyAndThePageStaysUsable) {
  page().goto_url(url("hang.html"), nullptr, token_);
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "cancel");
    base::CancelToken root;
    // The call gets a child token in both rounds. In the deadline round the child fires by itself
    // after 300 ms; in the other the canceller thread cancels the root, and both the firing and
    // its reason have to reach the child.
    base::CancelToken token = by_deadline ? root.child_with_timeout(300ms) : root.child();
    std::thread canceller;
    if (!by_deadline) {
      canceller = std::thread([root] {
        std::this_thread::sleep_for(300ms);
        root.cancel("stopped by the user");
      });
    }
    const auto start = Clock::now();
    std::string outcome;
    try {
      page().evaluate("() => never()", nullptr, token);
      outcome = "returned";
    } catch (const base::TimeoutError&) {
      outcome = "timeout";
    } catch (const base::Cancelled& c) {
      outcome = "cancelled: " + c.reason();
    }
    const auto elapsed = Clock::now() - start;
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(outcome, by_deadline ? "timeout" : "cancelled: stopped by the user");
    // The lower bound shows that the call really waited for the token and did not fail early, with
    // 50 ms of slack on the 300 ms timer. The upper bound of 1300 ms allows one second for the
    // cancellation to reach the waiting thread.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 300ms + 1s);
    // The task on the loop is gone too, not just the wait for it.
    EXPECT_TRUE(eventually([] { return pending_bridge_calls() == 0; }, 1s));

    EXPECT_EQ(page().evaluate("() => later(20, 'still here')", nullptr, token_), "still here");
  }
  page().goto_url(url("button.html"), nullptr, token_);
  page().click("#go", nullptr, token_);
  EXPECT_EQ(page().title(token_), "Clicked 1");
}

TEST_F(BrowserTest, AFiredTokenStopsTheCallBeforeItStarts) {
  base::CancelToken token;
  token.cancel("already over");
  EXPECT_THROW(page().goto_url(url("button.html"), nullptr, token), base::Cancelled);
  // The page has not left its initial blank address, so the navigation was never begun. This
  // question uses token_ because the fired token would stop it as well.
  EXPECT_EQ(page().url(token_), "about:blank");
}

// ------------------------------------------------------------ Python errors

TEST_F(BrowserTest, PlaywrightErrorsArriveWithTheirPythonType) {
  page().goto_url(url("button.html"), nullptr, token_);
  pw::CdpSession cdp = context().new_cdp_session(page(), token_);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* type;
    const char* message_part;
  };
  // The rows raise errors in different places: a time-out in Playwright, a throw in page script, a
  // failed navigation, a DevTools refusal, and a bad keyword that Python itself rejects with
  // TypeError. The lambdas capture by reference, so the page and cdp must outlive the table.
  for (const Case& c : std::vector<Case>{
           {"click times out", [&] { page().click("#missing", {{"timeout", 200}}, token_); }, "TimeoutError",
            "Timeout 200ms exceeded"},
           {"script throws", [&] { page().evaluate("() => { throw new Error('boom here') }", nullptr, token_); },
            "Error", "boom here"},
           {"connection refused",
            [&] { page().goto_url("http://127.0.0.1:" + std::to_string(free_port()) + "/", nullptr, token_); },
            "Error", "ERR_CONNECTION_REFUSED"},
           {"unknown DevTools method", [&] { cdp.send("No.suchMethod", nullptr, token_); }, "Error",
            "No.suchMethod"},
           {"bad keyword", [&] { page().click("#go", {{"no_such_option", 1}}, token_); }, "TypeError",
            "no_such_option"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // FAIL returns from the whole test, so the rows after a call that wrongly succeeds are not
      // run. An exception of another type is not caught here and fails the test as well.
      FAIL() << "no error";
    } catch (const pw::PythonError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
      EXPECT_NE(e.traceback().find(c.type), std::string::npos) << e.traceback();
      // Binding to the base class shows that a handler knowing only std::runtime_error still gets
      // the Python type. rfind with position 0 is a prefix test: what() has to begin with, for
      // example, "TimeoutError: ".
      const std::runtime_error& as_runtime = e;
      EXPECT_EQ(std::string(as_runtime.what()).rfind(std::string(c.type) + ": ", 0), 0u);
    }
  }
  // None of that hurt the page.
  page().goto_url(url("button.html"), nullptr, token_);
  page().click("#go", nullptr, token_);
  EXPECT_EQ(page().title(token_), "Clicked 1");
}

// ------------------------------------------------------------ listeners

struct Collected {
  // The listener runs on the Python loop thread while the test reads from its own, so the mutex
  // guards both vectors. The listener keeps a plain pointer to this object, so a Collected must be
  // declared before the Subscription that uses it and thereby outlive it.
  std::mutex m;
  std::vector<std::string> texts;
  std::vector<bool> on_loop;

  pw::Listener listener() {
    return [this](const pw::PyHandle& message) {
      std::lock_guard<std::mutex> lock(m);
      texts.push_back(message.attr("text").json().get<std::string>());
      on_loop.push_back(pw::on_loop_thread());
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(m);
    return texts;
  }
};

TEST_F(BrowserTest, ConsoleListenersReceiveMessagesUntilRemoved) {
  page().goto_url(url("button.html"), nullptr, token_);
  Collected first, second;
  pw::Subscription a = page().on("console", first.listener(), token_);
  pw::Subscription b = page().on("console", second.listener(), token_);

  page().click("#go", nullptr, token_);
  page().evaluate("() => console.log('caf\xC3\xA9 \xE2\x98\x83')", nullptr, token_);
  const std::vector<std::string> expected = {"clicked 1", "caf\xC3\xA9 \xE2\x98\x83"};
  ASSERT_TRUE(eventually([&] { return first.snapshot().size() >= 2; })) << first.snapshot().size();
  EXPECT_EQ(first.snapshot(), expected);
  EXPECT_EQ(first.on_loop, (std::vector<bool>{true, true}));

  a.remove();
  EXPECT_FALSE(a);
  page().evaluate("() => console.log('after removal')", nullptr, token_);
  // The second listener is the witness: once it has its third message, that message has been
  // through delivery, and the first listener's unchanged list means something. Checking the first
  // list straight away could pass merely because the message was still on its way.
  ASSERT_TRUE(eventually([&] { return second.snapshot().size() >= 3; }));
  EXPECT_EQ(second.snapshot().back(), "after removal");
  EXPECT_EQ(first.snapshot(), expected);
}

TEST_F(BrowserTest, AThrowingListenerDoesNotBreakThePage) {
  page().goto_url(url("button.html"), nullptr, token_);
  Collected seen;
  // The throwing listener is attached ahead of the good one, so both messages reaching the good
  // one show that an exception ends neither the delivery to other listeners nor later events.
  pw::Subscription bad = page().on(
      "console", [](const pw::PyHandle&) { throw std::runtime_error("listener bug"); }, token_);
  pw::Subscription good = page().on("console", seen.listener(), token_);
  page().click("#go", nullptr, token_);
  page().click("#go", nullptr, token_);
  ASSERT_TRUE(eventually([&] { return seen.snapshot().size() >= 2; }));
  EXPECT_EQ(page().title(token_), "Clicked 2");
}

// Listeners attach and detach further listeners from the loop thread itself,
// as an adapter following popups does.
TEST_F(BrowserTest, ListenersManageListenersFromTheLoop) {
  page().goto_url(url("button.html"), nullptr, token_);
  struct State {
    std::mutex m;
    std::optional<pw::Page> popup;
    std::optional<pw::Subscription> popup_console;
    std::vector<std::string> texts;
  };
  // Shared ownership, because listeners on the loop thread hold this state too; a copy in each
  // closure keeps it alive for as long as a listener can still run.
  auto state = std::make_shared<State>();
  pw::Subscription on_popup = page().on(
      "popup",
      [state, token = token_](const pw::PyHandle& payload) {
        pw::Page popup(payload);
        // Detaches itself after the first message, still on the loop thread.
        pw::Subscription console = popup.on(
            "console",
            [state](const pw::PyHandle& message) {
              std::lock_guard<std::mutex> lock(state->m);
              state->texts.push_back(message.attr("text").json().get<std::string>());
              state->popup_console.reset();
            },
            token);
        // The new console listener cannot run before its Subscription is stored: both listeners
        // run on the loop thread, which this call occupies until it returns. Otherwise the reset
        // in the inner listener could find nothing to drop and the subscription would be stored
        // afterwards and stay.
        std::lock_guard<std::mutex> lock(state->m);
        state->popup = popup;
        state->popup_console = std::move(console);
      },
      token_);
  page().evaluate("(u) => { window.open(u); }", url("button.html"), token_);
  // popup and popup_console are set under one lock, so once the popup is visible here its console
  // listener is already attached and the first click's message cannot be missed.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(state->m);
    return state->popup.has_value();
  }));
  pw::Page popup = *state->popup;
  popup.click("#go", nullptr, token_);
  popup.click("#go", nullptr, token_);
  EXPECT_EQ(popup.title(token_), "Clicked 2");
  // The second message would have arrived before the title's answer.
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> lock(state->m);
  EXPECT_EQ(state->texts, std::vector<std::string>{"clicked 1"});
  EXPECT_FALSE(state->popup_console.has_value());
}

// title() waits for an answer that the loop thread must produce, so calling it on that thread
// would wait for itself for ever; the bridge aborts with a message naming the call. The long sleep
// keeps the child alive until the listener has run, since a statement that finishes fails the
// death test.
TEST(BrowserDeath, BlockingCallInsideAListenerAborts) {
  // The default style forks, which copies only the calling thread and would leave the child
  // without the loop thread. This style starts the test binary anew for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        base::CancelToken token;
        pw::Page page = env().browser.new_context(nullptr, token).new_page(token);
        pw::Subscription s =
            page.on("console", [&](const pw::PyHandle&) { page.title(token); }, token);
        page.evaluate("() => console.log('trigger')", nullptr, token);
        std::this_thread::sleep_for(5s);
      },
      "blocking browser call 'title' made on the Python loop thread");
}

// ------------------------------------------------------------ DevTools, screenshots

TEST_F(BrowserTest, CdpSessionSendsCommandsAndDeliversEvents) {
  page().goto_url(url("button.html"), nullptr, token_);
  pw::CdpSession cdp = context().new_cdp_session(page(), token_);
  Json result = cdp.send("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}}, token_);
  EXPECT_EQ(result["result"]["value"], 42);

  std::mutex m;
  std::vector<std::string> seen;
  pw::Subscription s = cdp.on(
      "Runtime.consoleAPICalled",
      [&](const pw::PyHandle& params) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(params.json()["args"][0]["value"].get<std::string>());
      },
      token_);
  // Chromium reports Runtime events only after this command, and the listener is attached first so
  // that none slips past between the two.
  cdp.send("Runtime.enable", nullptr, token_);
  page().click("#go", nullptr, token_);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(m);
    return !seen.empty();
  }));
  // Declared after s, so it is released before s is destroyed and a listener waiting for the mutex
  // cannot hold up the detaching.
  std::lock_guard<std::mutex> lock(m);
  // The event carries the arguments of console.log one by one, so the first is just "clicked",
  // while the text Playwright gives for the same call is "clicked 1".
  EXPECT_EQ(seen.front(), "clicked");
}

TEST_F(BrowserTest, ScreenshotIsAPngOfTheViewport) {
  pw::Context small = env().browser.new_context({{"viewport", {{"width", 640}, {"height", 360}}}}, token_);
  pw::Page p = small.new_page(token_);
  p.goto_url(url("button.html"), nullptr, token_);
  std::vector<std::uint8_t> png = p.screenshot(nullptr, token_);
  ASSERT_GT(png.size(), 24u);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8), signature);
  // PNG stores numbers with the high byte first. After the 8-byte signature come the header
  // chunk's length and type, 4 bytes each, so the width is at offset 16 and the height at 20. The
  // width bytes 00 00 02 80 give 2 * 256 + 128 = 640.
  auto be32 = [&](size_t at) {
    return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  };
  EXPECT_EQ(be32(16), 640);
  EXPECT_EQ(be32(20), 360);
  EXPECT_EQ(small.pages(token_).size(), 1u);
  EXPECT_TRUE(small.pages(token_)[0].handle().is(p.handle()));
  // TearDown closes only the fixture's own context, so this extra one is closed here.
  small.close(token_);
}

// ------------------------------------------------------------ attaching over CDP

TEST(BrowserAttach, ConnectOverCdpReachesALaunchedBrowser) {
  base::CancelToken token;
  // The port has to be known before the launch, because the same number goes into the browser's
  // command line and into the address to attach to.
  const int port = free_port();
  pw::Browser served = env().chromium.launch(
      {{"headless", true}, {"args", {"--remote-debugging-port=" + std::to_string(port)}}}, token);
  pw::Browser attached =
      env().chromium.connect_over_cdp("http://127.0.0.1:" + std::to_string(port), nullptr, token);
  std::vector<pw::Context> contexts = attached.contexts(token);
  // Attaching over CDP shows the browser's default context, which is there without any new_context
  // call. New pages are opened in it.
  ASSERT_EQ(contexts.size(), 1u);
  pw::Page page = contexts[0].new_page(token);
  page.goto_url(env().server.url("button.html"), nullptr, token);
  page.click("#go", nullptr, token);
  EXPECT_EQ(page.title(token), "Clicked 1");
  EXPECT_EQ(attached.version(token), served.version(token));
  attached.close(token);
  served.close(token);
}

// A Playwright browser server started for one test, in its own process group.
class BrowserServer {
 public:
  // Starts the server with its standard output on a pipe and reads the address it announces. A
  // failure to start does not throw: endpoint_ stays empty and the test's check of its prefix
  // reports it.
  BrowserServer() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // Parent and child both call setpgid, so the group exists whichever of them runs first. The
    // destructor signals the group by its number and depends on this.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string python = RUVO_TEST_PYTHON;
      // The driver is found relative to the interpreter: for "/venv/bin/python" the part before
      // "/bin/" is "/venv", and the package directory is appended to that. The Python version in
      // the path must match the environment used for the tests.
      const std::string driver =
          python.substr(0, python.rfind("/bin/")) + "/lib/python3.11/site-packages/playwright/driver";
      const std::string node = driver + "/node";
      const std::string cli = driver + "/package/cli.js";
      // --unsafe lets the client name the executable: no browser can be downloaded here.
      ::execl(node.c_str(), node.c_str(), cli.c_str(), "run-server", "--host", "127.0.0.1", "--port", "0",
              "--unsafe", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    std::string seen;
    char buf[256];
    const auto end = Clock::now() + 20s;
    // The parent has closed its copy of the write end, so if the server exits, or node cannot be
    // run, read returns 0 and the loop ends. The line may arrive in pieces, hence the collecting
    // until a newline shows up.
    while (seen.find('\n') == std::string::npos && Clock::now() < end) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "Listening on ";
    const size_t at = seen.find(prefix);
    // Cuts out what lies between the prefix and the end of the line. For "Listening on abc" with
    // the newline at 16, the prefix is 13 long and the count is 16 - 0 - 13 = 3.
    if (at != std::string::npos) endpoint_ = seen.substr(at + prefix.size(), seen.find('\n', at) - at - prefix.size());
  }
  ~BrowserServer() {
    // After a failed fork pid_ is -1, and negating it below would send the signal to process 1
    // instead of a group.
    if (pid_ <= 0) return;
    // The server does not end on SIGTERM while a browser it launched is
    // closing; the whole group (server and browser) goes after a grace period.
    ::kill(-pid_, SIGTERM);
    int status = 0;
    // Waits up to 25 * 20 ms = 500 ms. waitpid gives 0 while the server runs and its pid once it
    // is reaped; the same call afterwards gives -1, so the check after the loop sees 0 only for a
    // server that is still running.
    for (int i = 0; i < 25 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  pid_t pid_ = -1;
  std::string endpoint_;
};

TEST(BrowserAttach, ConnectReachesAPlaywrightServer) {
  base::CancelToken token;
  const Json chosen = pw::chromium_launch_options(nullptr, env().chromium.executable_path(token));
  ASSERT_TRUE(chosen.contains("executable_path"));
  BrowserServer server;
  ASSERT_EQ(server.endpoint().rfind("ws://127.0.0.1:", 0), 0u) << server.endpoint();
  // The server launches the browser, so the options travel as JSON text in a request header. They
  // use the driver's spelling executablePath, whereas the Python options taken from chosen use
  // executable_path.
  const Json launch = {{"executablePath", chosen["executable_path"]}, {"headless", true}};
  pw::Browser remote = env().chromium.connect(
      server.endpoint(), {{"headers", {{"x-playwright-launch-options", launch.dump()}}}}, token);
  pw::Page page = remote.new_context(nullptr, token).new_page(token);
  page.goto_url(env().server.url("button.html"), nullptr, token);
  page.click("#go", nullptr, token);
  EXPECT_EQ(page.title(token), "Clicked 1");
  remote.close(token);
}

// ------------------------------------------------------------ launch options

class ChromiumLaunchOptions : public testing::Test {
 protected:
  // Builds a directory with a fake bundled browser and a fake chromium, then makes its bin the
  // whole of PATH, so a browser installed on the machine cannot influence the result. Both
  // variables are saved before they are changed.
  void SetUp() override {
    char tmpl[] = "/tmp/pw_launch_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::mkdir((dir_ + "/bin").c_str(), 0755);
    bundled_ = dir_ + "/bundled-chrome";
    make_executable(bundled_);
    make_executable(dir_ + "/bin/chromium");
    save("PATH");
    save("RUVO_CHROMIUM_PATH");
    ::unsetenv("RUVO_CHROMIUM_PATH");
    ::setenv("PATH", (dir_ + "/bin").c_str(), 1);
  }
  void TearDown() override {
    // The environment is put back before the directory is deleted, because the shell finds rm
    // through PATH. A variable that was unset at the start is unset again, not left as an empty
    // string.
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::system(("rm -rf " + dir_).c_str());
  }
  // The files only need to exist with execute permission in order to be found; no test here runs
  // them.
  static void make_executable(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::string dir_, bundled_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ChromiumLaunchOptions, ChooseTheExecutableInOrder) {
  struct Case {
    const char* name;
    Json requested;
    std::string setting;  // RUVO_CHROMIUM_PATH
    bool bundled_exists;
    bool on_path;
    std::optional<std::string> executable;
  };
  const std::string path_chromium = dir_ + "/bin/chromium";
  // The rows go down the order of preference, each taking away the winner of the row before:
  // caller, setting, bundled file, PATH, nothing. In the last row every file is there, yet a
  // requested channel must keep executable_path out of the result. An empty setting means the
  // variable is unset.
  for (const Case& c : std::vector<Case>{
           {"caller's choice wins", {{"executable_path", "/opt/mine"}}, "/opt/setting", true, true, "/opt/mine"},
           {"setting before the bundled one", nullptr, "/opt/setting", true, true, "/opt/setting"},
           {"bundled one before PATH", nullptr, "", true, true, bundled_},
           {"chromium on PATH", nullptr, "", false, true, path_chromium},
           {"nothing found", nullptr, "", false, false, std::nullopt},
           {"a channel picks its own", {{"channel", "chrome"}}, "", true, true, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    if (c.setting.empty()) ::unsetenv("RUVO_CHROMIUM_PATH");
    else ::setenv("RUVO_CHROMIUM_PATH", c.setting.c_str(), 1);
    ::setenv("PATH", c.on_path ? (dir_ + "/bin").c_str() : "/nonexistent", 1);
    Json out = pw::chromium_launch_options(c.requested, c.bundled_exists ? bundled_ : dir_ + "/absent");
    if (c.executable) {
      EXPECT_EQ(out.value("executable_path", ""), *c.executable);
    } else {
      EXPECT_FALSE(out.contains("executable_path")) << out.dump();
    }
  }
}

TEST_F(ChromiumLaunchOptions, KeepTheCallersSandboxChoiceAndArguments) {
  Json out = pw::chromium_launch_options({{"headless", false}, {"args", {"--foo", "--disable-quic"}}}, bundled_);
  EXPECT_EQ(out["headless"], false);
  // The caller's arguments come first and in their order. --disable-quic, which the caller already
  // gave, appears once, and --disable-sync is added at the end.
  EXPECT_EQ(out["args"], Json({"--foo", "--disable-quic", "--disable-sync"}));
  // The sandbox stays on for ordinary users; only root cannot have it.
  EXPECT_EQ(out["chromium_sandbox"], ::geteuid() != 0);
  EXPECT_EQ(pw::chromium_launch_options({{"chromium_sandbox", false}}, bundled_)["chromium_sandbox"], false);
  // Malformed input is refused with an exception and not adjusted: options must be an object, and
  // args a list, so a single string is not taken as a list of one.
  EXPECT_THROW(pw::chromium_launch_options(Json::array({1}), bundled_), std::invalid_argument);
  EXPECT_THROW(pw::chromium_launch_options({{"args", "--one"}}, bundled_), std::invalid_argument);
}

// ------------------------------------------------------------ stopping the loop

TEST(LoopShutdown, PendingCallsEndAndLaterCallsFail) {
  // Shutting down stops the loop for the whole process, which would break every later browser
  // test, so it happens in a child. The child prints what it saw and exits with 0 only if all
  // three conditions hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::CancelToken token;
        pw::Page page = env().browser.new_context(nullptr, token).new_page(token);
        page.goto_url(env().server.url("hang.html"), nullptr, token);
        std::string outcome = "none";
        std::thread waiting([&] {
          try {
            // Nothing cancels this token; the call can end only because shutdown() ends it, and it
            // must then surface as Cancelled. The outcome is read after the join, so the string
            // needs no lock.
            page.evaluate("() => never()", nullptr, token);
            outcome = "returned";
          } catch (const base::Cancelled&) {
            outcome = "cancelled";
          } catch (const std::exception& e) {
            outcome = std::string("error: ") + e.what();
          }
        });
        std::this_thread::sleep_for(300ms);
        const auto start = Clock::now();
        pw::shutdown();
        waiting.join();
        const bool quick = Clock::now() - start < 5s;
        bool later_fails = false;
        try {
          page.title(token);
        } catch (const std::runtime_error& e) {
          later_fails = std::string(e.what()) == "the Python loop has stopped";
        }
        std::fprintf(stderr, "outcome=%s quick=%d later_fails=%d\n", outcome.c_str(), quick, later_fails);
        std::exit(outcome == "cancelled" && quick && later_fails ? 0 : 1);
      },
      testing::ExitedWithCode(0), "outcome=cancelled quick=1 later_fails=1");
}

// ------------------------------------------------------------ start-up time

double ms_between(Clock::time_point a, Clock::time_point b) {
  // Keeps fractions of a millisecond; a cast to whole milliseconds would turn a short round trip
  // into 0.
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Uses its own page server and driver instead of env(), which would have started the interpreter
// before the clock. The server is built ahead of t0, so its start is in none of the figures.
[[noreturn]] void measure_start_up(const std::string& report) {
  test_support::StaticServer server(kPages);
  base::CancelToken token;
  const auto t0 = Clock::now();
  pw::ensure_started();
  const auto t1 = Clock::now();
  pw::Playwright playwright = pw::Playwright::start(token);
  const auto t2 = Clock::now();
  pw::Browser browser = playwright.chromium(token).launch({{"headless", true}}, token);
  const auto t3 = Clock::now();
  pw::Page page = browser.new_context(nullptr, token).new_page(token);
  const auto t4 = Clock::now();
  page.goto_url(server.url("button.html"), nullptr, token);
  const auto t5a = Clock::now();
  // Twenty calls to warm up. Their time falls between t5a and t5, an interval no figure includes,
  // so the average over the next 200 calls is not raised by the first slow ones.
  for (int i = 0; i < 20; ++i) page.evaluate("1", nullptr, token);
  const auto t5 = Clock::now();
  for (int i = 0; i < 200; ++i) page.evaluate("1", nullptr, token);
  const auto t6 = Clock::now();
  for (int i = 0; i < 500; ++i) page.url(token);
  const auto t6b = Clock::now();
  browser.close(token);
  playwright.stop(token);
  const auto t7 = Clock::now();
  Json times = {{"interpreter_ms", ms_between(t0, t1)},   {"driver_ms", ms_between(t1, t2)},
                {"launch_ms", ms_between(t2, t3)},        {"first_page_ms", ms_between(t3, t4)},
                {"first_goto_ms", ms_between(t4, t5a)},    {"to_browser_ms", ms_between(t0, t3)},
                {"to_first_page_ms", ms_between(t0, t4)}, {"evaluate_round_trip_ms", ms_between(t5, t6) / 200},
                {"loop_round_trip_ms", ms_between(t6, t6b) / 500},
                {"close_and_stop_ms", ms_between(t6b, t7)}};
  // The temporary stream is destroyed at the end of this statement, which writes the file out
  // before the process exits. The file is how the numbers reach the parent, since the child's
  // memory is not shared with it.
  std::ofstream(report) << times.dump();
  std::exit(0);
}

// Measured in a fresh process, so the interpreter really starts cold.
TEST(BridgeStartUp, FromInterpreterToFirstPageIsQuick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string report = std::string(RUVO_BINARY_DIR) + "/pw_startup_times.json";
  // Removes the report of an earlier run, so that a child that wrote nothing is noticed when the
  // file is opened below.
  std::remove(report.c_str());
  EXPECT_EXIT(measure_start_up(report), testing::ExitedWithCode(0), "");
  std::ifstream in(report);
  ASSERT_TRUE(in.good());
  Json times = Json::parse(in);
  std::printf("start-up times: %s\n", times.dump().c_str());
  // Puts each figure into the test's result record as well, so the times can be followed from run
  // to run even while they stay inside the bounds.
  for (const auto& [key, value] : times.items()) RecordProperty(key, std::to_string(value.get<double>()));
  EXPECT_LT(times["interpreter_ms"].get<double>(), 1000);
  EXPECT_LT(times["to_first_page_ms"].get<double>(), 10000);
  EXPECT_LT(times["evaluate_round_trip_ms"].get<double>(), 50);
  // Bounds with room for a loaded machine, still far below what waiting in
  // polling slices would cost. A call that only visits the loop costs a
  // thread hand-over.
  EXPECT_LT(times["loop_round_trip_ms"].get<double>(), 10);
}

}  // namespace
