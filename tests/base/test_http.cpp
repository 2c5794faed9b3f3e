/*
 * Runs an HTTP client against local servers, a listener that never accepts, OpenSSL's test server
 * and a scripted transport. In most tests a handler lambda plays the server on a connection while
 * the test calls send, get or open, then compares the answer with what the server recorded.
 * outcome() turns the exception of a call into a word that case tables can name, and elapsed()
 * measures how long the call took. The fixture clears proxy and CA variables first and puts them
 * back at the end, so the surrounding shell cannot decide a result.
 */
#include "base/http.hpp"

#include "tests/support/http_test_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using base::CancelToken;
using base::Cancelled;
using base::TimeoutError;
using base::http::Client;
using base::http::ClientOptions;
using base::http::HttpError;
using base::http::Request;
using test_support::HttpTestServer;
using test_support::ReceivedRequest;
using test_support::ServerConnection;
using Clock = std::chrono::steady_clock;

namespace {

// Writes one piece of a chunked body.
bool write_chunk(ServerConnection& c, std::string_view data) {
  // The size line is hexadecimal, so ten bytes are announced as "a". An empty piece would come out
  // as "0" with two line ends, which is the end marker of the body; callers pass data that is not
  // empty.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return c.write(std::string(size) + std::string(data) + "\r\n");
}

// Sends only the head. The handler then writes the chunks and has to close the body itself with a
// zero-sized chunk, or the client keeps waiting.
bool start_chunked(ServerConnection& c, int status = 200) {
  return c.write("HTTP/1.1 " + std::to_string(status) +
                 " OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
}

// Drains the stream. An empty line is still a present optional and keeps the loop going; only
// nullopt, the end of the body, stops it.
std::vector<std::string> all_lines(base::http::Stream& s) {
  std::vector<std::string> out;
  while (auto line = s.next_line()) out.push_back(*line);
  return out;
}

// Uses the steady clock, so a change of the wall clock cannot distort the result. An exception
// from the call passes through and no duration is returned, which is why callers wrap throwing
// calls in outcome().
template <class F>
Clock::duration elapsed(F&& f) {
  auto start = Clock::now();
  f();
  return Clock::now() - start;
}

template <class F>
std::string outcome(F&& f) {
  // The first matching handler wins, so if one of these types derives from another, the derived
  // one has to stay above its base. The last handler turns an unexpected exception into a readable
  // mismatch.
  try {
    f();
  } catch (const TimeoutError&) {
    return "timeout";
  } catch (const HttpError&) {
    return "http_error";
  } catch (const Cancelled&) {
    return "cancelled";
  } catch (...) {
    return "other";
  }
  return "none";
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A copy would restore the same variables a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Goes backwards because a name may be saved more than once and its oldest value has to be
    // written last. If the fixture clears a variable holding "x" and the test then sets it, the
    // records are "x" and unset; backwards, it is unset first and then gets "x" again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    // The old value has to be saved before it is overwritten.
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // The value is copied at once, since a later setenv may invalidate the pointer from getenv.
    // Null becomes nullopt, so a variable that was unset is removed again and not restored as an
    // empty one.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Both spellings are listed because environment names are case-sensitive and the proxy tests set
// either one.
const char* const kProxyAndCaVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY",
                                            "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE",
                                            "CURL_CA_BUNDLE"};

// Every test starts from an environment without proxy or CA settings.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing through env_ records the old values, so they return when the fixture is destroyed,
    // after any changes the test itself made have been undone.
    for (const char* name : kProxyAndCaVariables) env_.unset(name);
  }
  ScopedEnv env_;
};

Request make_request(std::string method, std::string url, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

Client quick_client(ClientOptions options = {}) {
  // Only a read time-out still equal to the default is shortened, so that a hanging test ends
  // after 5 s. A caller's different value is kept.
  if (options.read_timeout == ClientOptions{}.read_timeout) options.read_timeout = 5s;
  return Client(std::move(options));
}

}  // namespace

// --- plain requests --------------------------------------------------------------

struct RequestCase {
  const char* name;
  const char* method;
  std::string body;
  base::http::Headers headers;
  std::optional<std::string> expected_content_type;  // as the server received it
};
// GoogleTest finds this function through the parameter's type and prints the case name in
// failures; otherwise it would dump the bytes of the struct. The other case types below do the
// same.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with the parameter, so each case also starts with cleared proxy and CA
// variables.
class Requests : public HttpTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, ReachTheServerIntactAndReturnTheWholeAnswer) {
  const auto& c = GetParam();
  HttpTestServer server([](const ReceivedRequest& r, ServerConnection& conn) {
    // The answer repeats what the server understood, so one comparison of the body covers method,
    // target and request body. The cookie is sent twice in different case to test repeated fields.
    conn.respond(201, r.method + " " + r.target + " [" + r.body + "]",
                 {{"X-Echo", r.header("X-Token").value_or("-")}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}});
  });
  Request req;
  req.method = c.method;
  req.url = server.url("/items?q=1");
  req.body = c.body;
  req.headers = c.headers;
  req.headers.add("X-Token", "t0k3n");
  auto resp = quick_client().send(req, CancelToken());

  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.reason, "Created");
  EXPECT_EQ(resp.http_version, "HTTP/1.1");
  EXPECT_EQ(resp.body, std::string(c.method) + " /items?q=1 [" + c.body + "]");
  EXPECT_EQ(resp.headers.get("x-echo"), "t0k3n");
  // For a repeated field get() returns the first value, while get_all() returns them in order of
  // arrival, both ignoring case.
  EXPECT_EQ(resp.headers.get("SET-COOKIE"), "a=1");
  EXPECT_THAT(resp.headers.get_all("Set-Cookie"), ::testing::ElementsAre("a=1", "b=2"));
  EXPECT_EQ(resp.headers.get("content-length"), std::to_string(resp.body.size()));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_EQ(seen[0].body, c.body);
  // Both sides are optional, so nullopt demands that no such header was sent. This matters for the
  // raw POST, because libcurl by default labels such a body as a form.
  EXPECT_EQ(seen[0].header("Content-Type"), c.expected_content_type);
  // libcurl may ask for a 100-continue reply before it sends a large body, so the 3 MiB PUT is the
  // case that puts this check to work.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, Requests,
    ::testing::Values(
        RequestCase{"Get", "GET", "", {}, std::nullopt},
        RequestCase{"PostJson", "POST", R"({"a": 1})", {{"Content-Type", "application/json"}}, "application/json"},
        RequestCase{"PostRawBodyGetsNoInventedType", "POST", "raw", {}, std::nullopt},
        RequestCase{"PostEmpty", "POST", "", {}, std::nullopt},
        RequestCase{"PutLargeBody", "PUT", std::string(3 << 20, 'p'), {{"Content-Type", "text/plain"}}, "text/plain"},
        RequestCase{"Delete", "DELETE", "", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, ServerErrorIsAResultWithItsBody) {
  const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
  HttpTestServer server([&](const ReceivedRequest&, ServerConnection& c) {
    c.respond(500, html, {{"Content-Type", "text/html"}});
  });
  base::http::Response resp;
  // An error status is not an exception: the call must end with "none" and deliver status, headers
  // and body as usual.
  ASSERT_EQ(outcome([&] { resp = quick_client().get(server.url(), CancelToken()); }), "none");
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, html);
  EXPECT_EQ(resp.headers.get("Content-Type"), "text/html");
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
  HttpTestServer server([](const ReceivedRequest& r, ServerConnection& c) {
    if (r.target == "/old") c.respond(302, "moved", {{"Location", "/new"}});
    else c.respond(200, "arrived at " + r.target);
  });
  // Without the option the 302 itself is the result, and the single recorded request shows that
  // the target was not fetched.
  Client plain = quick_client();
  auto resp = plain.get(server.url("/old"), CancelToken());
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.headers.get("location"), "/new");
  EXPECT_EQ(resp.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);

  ClientOptions follow;
  follow.follow_redirects = true;
  resp = quick_client(follow).get(server.url("/old"), CancelToken());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "arrived at /new");
  // The response carries the address it finally came from, not the one asked for.
  EXPECT_EQ(resp.url, server.url("/new"));
  EXPECT_EQ(resp.headers.get("Location"), std::nullopt);  // the final response's head only

  Request one_off;
  one_off.url = server.url("/old");
  // The request's own setting overrides the client, which was built without following.
  one_off.follow_redirects = true;
  EXPECT_EQ(plain.send(one_off, CancelToken()).status, 200);
}

TEST_F(HttpTest, ConsecutiveRequestsReuseTheConnection) {
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) { c.respond(200, "ok"); });
  // The three requests must go through the same client, since it is that client's open connection
  // they are meant to share.
  Client client = quick_client();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get(server.url(), CancelToken()).body, "ok");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpTest, DefaultHeadersGiveWayToTheRequestsOwn) {
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) { c.respond(200, ""); });
  ClientOptions options;
  options.default_headers = {{"Authorization", "Bearer default"}, {"X-Client", "ruvo"}};
  // The name differs from the default only in case, so the request's value must replace the
  // default and not be sent beside it.
  quick_client(options).get(server.url(), CancelToken(), {{"authorization", "Bearer mine"}});
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer mine");
  EXPECT_EQ(seen.header("X-Client"), "ruvo");
}

// --- transport failures ------------------------------------------------------------

TEST_F(HttpTest, RefusedConnectionIsAnHttpErrorWithAClearMessage) {
  int port = test_support::unused_port();
  // Stays empty if nothing is thrown, and then the checks below fail.
  std::string message;
  try {
    quick_client().get("http://127.0.0.1:" + std::to_string(port) + "/", CancelToken());
  } catch (const HttpError& e) {
    message = e.what();
  }
  EXPECT_THAT(message, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_THAT(message, ::testing::HasSubstr(std::to_string(port)));
  EXPECT_THAT(message, ::testing::ContainsRegex("[Cc]onnect"));
}

TEST_F(HttpTest, ConnectionDroppedMidBodyIsAnHttpError) {
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) {
    // Announces 100 bytes but sends 10 before closing, so the body is visibly incomplete.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    c.close_after();
  });
  auto stream = quick_client().open(make_request("GET", server.url()), CancelToken());
  // The bytes that did arrive are handed over first. The next read must then report the shortfall
  // as an error and not as a normal end of the body.
  EXPECT_EQ(stream.next_chunk(), "only ten b");
  EXPECT_EQ(outcome([&] { stream.next_chunk(); }), "http_error");
}

// --- streaming -----------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::vector<std::string> pieces;  // written one by one, with a pause between
  std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StreamedLines : public HttpTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StreamedLines, SplitAtCrLfAndCrlfWhereverThePiecesBreak) {
  const auto& c = GetParam();
  HttpTestServer server([&](const ReceivedRequest&, ServerConnection& conn) {
    start_chunked(conn);
    for (const auto& piece : c.pieces) {
      write_chunk(conn, piece);
      // The pause lets each piece arrive by itself. Written back to back, pieces could be merged
      // on the way, and a CR and LF meant to be split would arrive together.
      conn.pause(15ms);
    }
    conn.write("0\r\n\r\n");
  });
  auto stream = quick_client().open(make_request("POST", server.url("/turn"), "{}"), CancelToken());
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.head().headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(all_lines(stream), c.lines);
}

// A CR ends a line at once and an LF right after it belongs to the same end, even in the next
// piece: "a\r", "\nb\r", "\n" gives a and b. In "a\r", "\r\n" the second CR starts a new line end,
// which adds an empty line. Text without a terminator still counts as a last line, but a final
// terminator adds none.
INSTANTIATE_TEST_SUITE_P(
    Terminators, StreamedLines,
    ::testing::Values(
        LineCase{"AllKindsInOnePiece", {"a\nb\r\nc\rd\n"}, {"a", "b", "c", "d"}},
        LineCase{"CrlfSplitAcrossPieces", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
        LineCase{"CrThenCrlfIsTwoLineEnds", {"a\r", "\r\n"}, {"a", ""}},
        LineCase{"LoneCrAtTheEnd", {"a\r"}, {"a"}},
        LineCase{"EmptyLinesKept", {"\n\n", "data: x\n\n"}, {"", "", "data: x", ""}},
        LineCase{"LastLineWithoutTerminator", {"first\nsec", "ond"}, {"first", "second"}},
        LineCase{"LineBuiltFromManyPieces", {"d", "a", "t", "a", ": 1", "\r\n"}, {"data: 1"}},
        LineCase{"EmptyBody", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, OpenReturnsAtTheHeadAndLinesArriveAsTheyAreSent) {
  // Written by the server's thread and read by the test, hence atomic. It is set just before the
  // second write.
  std::atomic<bool> second_sent{false};
  HttpTestServer server([&](const ReceivedRequest&, ServerConnection& c) {
    start_chunked(c);
    c.pause(300ms);
    write_chunk(c, "event: one\n");
    c.pause(300ms);
    second_sent = true;
    write_chunk(c, "event: two\n");
    c.write("0\r\n\r\n");
  });
  // A named client that outlives the stream opened from it.
  Client client = quick_client();
  std::optional<base::http::Stream> stream;
  auto to_head = elapsed([&] { stream.emplace(client.open(make_request("GET", server.url()), CancelToken())); });
  // The server sends the head at once and then waits 300 ms, so 250 ms separates returning at the
  // head from waiting for the first chunk.
  EXPECT_LT(to_head, 250ms) << "open() waited for the body";
  EXPECT_EQ(stream->next_line(), "event: one");
  // The first line is due about 300 ms before the second is sent, so the flag must still be false
  // when it is handed over.
  EXPECT_FALSE(second_sent.load()) << "the first line was held back until later data came";
  EXPECT_EQ(stream->next_line(), "event: two");
  EXPECT_EQ(stream->next_line(), std::nullopt);
}

TEST_F(HttpTest, LinesOfSeveralMebibytes) {
  const std::string big(2 << 20, 'x');
  HttpTestServer server([&](const ReceivedRequest&, ServerConnection& c) {
    // With neither a length nor chunking, the body ends when the connection closes, so
    // close_after() below is what completes it.
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    c.write("data: " + big + "\r\n");
    c.write("data: " + big.substr(0, 1000) + "\n" + "tail");
    c.close_after();
  });
  auto stream = quick_client().open(make_request("GET", server.url()), CancelToken());
  auto lines = all_lines(stream);
  // One line ends in CRLF, one in LF, and the last is ended by the close alone.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "data: " + big);
  EXPECT_EQ(lines[1], "data: " + big.substr(0, 1000));
  EXPECT_EQ(lines[2], "tail");
}

// --- time-outs and cancellation -----------------------------------------------------------

TEST_F(HttpTest, ReadTimeoutIsAboutStallsNotTheTotal) {
  // A server that trickles a byte every 100 ms for about a second stays within
  // a 400 ms read time-out; one that then goes quiet does not.
  auto trickle = [](bool then_stall) {
    // The flag is captured by copy because the handler outlives the call of trickle().
    return [then_stall](const ReceivedRequest&, ServerConnection& c) {
      start_chunked(c);
      for (int i = 0; i < 10; ++i) {
        write_chunk(c, "x");
        if (!c.pause(100ms)) return;
      }
      write_chunk(c, "\n");
      // Much longer than the 400 ms limit, so the client gives up before the end marker is sent.
      if (then_stall) c.pause(5s);
      c.write("0\r\n\r\n");
    };
  };
  ClientOptions options;
  options.read_timeout = 400ms;

  HttpTestServer steady(trickle(false));
  base::http::Response resp;
  EXPECT_EQ(outcome([&] { resp = Client(options).get(steady.url(), CancelToken()); }), "none");
  EXPECT_EQ(resp.body, "xxxxxxxxxx\n");

  HttpTestServer stalling(trickle(true));
  auto stream = Client(options).open(make_request("GET", stalling.url()), CancelToken());
  // The full line was sent before the stall, so it must still be delivered.
  EXPECT_EQ(stream.next_line(), "xxxxxxxxxx");
  std::string what;
  auto took = elapsed([&] { what = outcome([&] { stream.next_line(); }); });
  EXPECT_EQ(what, "timeout");
  // The lower bound sits a little under 400 ms because the wait may have begun shortly before the
  // measurement. The upper one is far below the 5 s stall, so the time-out and not the server
  // ended the call.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(HttpTest, UnansweredConnectHitsTheConnectTimeout) {
  // A listener with a full accept queue lets further handshakes hang.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The smallest backlog, and nobody calls accept(), so a few connections are enough to fill the
  // queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  // The port was left at zero, so bind() picked a free one. getsockname() writes it into addr,
  // where the fillers and the URL take it from.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so a filler whose handshake hangs does not hold up the test itself.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Gives the fillers time to occupy the queue before the client tries.
  std::this_thread::sleep_for(50ms);
  ClientOptions options;
  // Only this limit can end the call within the 2 s checked below, since the read time-out is 30
  // s.
  options.connect_timeout = 300ms;
  options.read_timeout = 30s;
  std::string what;
  auto took = elapsed([&] {
    what = outcome([&] {
      Client(options).get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", CancelToken());
    });
  });
  // The sockets stay open until the call has ended. Closing the listener earlier would turn the
  // hanging connect into a refused one.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_EQ(what, "timeout");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST_F(HttpTest, SilentServerHitsTheReadTimeoutBeforeTheHead) {
  // The connection is accepted and the request read, but no byte comes back, so the read time-out
  // has to cover the wait for the head as well.
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) { c.pause(10s); });
  ClientOptions options;
  options.read_timeout = 200ms;
  auto took = elapsed([&] { EXPECT_EQ(outcome([&] { Client(options).get(server.url(), CancelToken()); }), "timeout"); });
  EXPECT_LT(took, 1s);
}

struct CancelCase {
  const char* name;
  bool after_head;  // the server sends the head, then nothing
  bool by_deadline;  // the token's own deadline rather than a cancel from another thread
  const char* expected;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelInFlight : public HttpTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelInFlight, EndsTheCallPromptlyAndClosesTheSocket) {
  const auto& c = GetParam();
  // Starts at -1 for undecided; the handler turns it into 1 if the client closed within 5 s and
  // into 0 if not.
  std::atomic<int> peer_closed{-1};
  HttpTestServer server([&](const ReceivedRequest&, ServerConnection& conn) {
    if (c.after_head) start_chunked(conn);
    peer_closed = conn.wait_for_peer_close(5s) ? 1 : 0;
  });
  CancelToken root;
  // Later than libcurl's own early timers, so only a wake-up by the token ends the wait in time.
  CancelToken token = c.by_deadline ? root.child_with_timeout(400ms) : root.child();
  // The moment from which the reaction is measured, kept as a raw tick count so that it fits an
  // atomic. It starts as the token's deadline if there is one; otherwise the cancelling thread
  // stores the time just before it cancels.
  std::atomic<Clock::rep> fired_at{token.deadline() ? token.deadline()->time_since_epoch().count() : 0};
  std::thread canceller;
  if (!c.by_deadline) {
    canceller = std::thread([&] {
      std::this_thread::sleep_for(400ms);
      fired_at = Clock::now().time_since_epoch().count();
      token.cancel("user stop");
    });
  }
  ClientOptions options;
  // Kept far away so that it cannot be the reason the call ends.
  options.read_timeout = 30s;
  Client client(options);
  // Covers both phases: without a head open() is the call that waits, with one it is next_line().
  // The expected word is the same wherever the exception comes from.
  std::string what = outcome([&] {
    auto stream = client.open(make_request("GET", server.url()), token);
    stream.next_line();
  });
  // Taken before the join, so that waiting for the thread does not count.
  auto ended = Clock::now();
  if (canceller.joinable()) canceller.join();
  EXPECT_EQ(what, c.expected);
  EXPECT_LT(ended - Clock::time_point(Clock::duration(fired_at.load())), 100ms);
  // The handler notices the close on its own thread, so the result is polled for up to 100 times
  // 10 ms, about one second. The client object still exists here, so the socket must have been
  // closed by abandoning the call and not by destroying the client.
  for (int i = 0; i < 100 && peer_closed.load() < 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(peer_closed.load(), 1) << "the server never saw the connection close";
}

// Cancelling from outside and running into the token's deadline end in different exceptions, each
// tried before the head and during the body.
INSTANTIATE_TEST_SUITE_P(Cases, CancelInFlight,
                         ::testing::Values(CancelCase{"CancelBeforeHead", false, false, "cancelled"},
                                           CancelCase{"CancelDuringBody", true, false, "cancelled"},
                                           CancelCase{"DeadlineBeforeHead", false, true, "timeout"},
                                           CancelCase{"DeadlineDuringBody", true, true, "timeout"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, CancelFromAnotherThreadEndsAWaitingCallWithin100ms) {
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) { c.pause(10s); });
  CancelToken token;
  Client client = quick_client();
  std::atomic<Clock::rep> fired_at{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(400ms);
    fired_at = Clock::now().time_since_epoch().count();
    token.cancel("stop");
  });
  // Remains empty unless Cancelled is thrown, so the comparison checks both the exception and that
  // the text given to cancel() reaches the caller.
  std::string reason;
  try {
    client.get(server.url(), token);
  } catch (const Cancelled& c) {
    reason = c.reason();
  }
  auto ended = Clock::now();
  canceller.join();
  EXPECT_EQ(reason, "stop");
  EXPECT_LT(ended - Clock::time_point(Clock::duration(fired_at.load())), 100ms);
}

TEST_F(HttpTest, AlreadyCancelledTokenSendsNothing) {
  HttpTestServer server([](const ReceivedRequest&, ServerConnection& c) { c.respond(200, ""); });
  CancelToken token;
  token.cancel();
  // The server would answer at once, so "cancelled" together with no recorded request shows that
  // the token is looked at before anything is sent.
  EXPECT_EQ(outcome([&] { quick_client().get(server.url(), token); }), "cancelled");
  EXPECT_EQ(server.requests().size(), 0u);
}

// --- proxies ----------------------------------------------------------------------------

struct ProxyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;  // "{proxy}" stands for the proxy's URL
  std::optional<std::string> option;                     // the explicit proxy option, same placeholder
  std::optional<std::string> no_proxy_option;
  bool via_proxy;
};
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class Proxies : public HttpTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(Proxies, SettingsDecideWhetherTheRequestGoesThroughTheProxy) {
  const auto& c = GetParam();
  // The two servers differ only in their body, which tells where the request ended up.
  HttpTestServer origin([](const ReceivedRequest&, ServerConnection& conn) { conn.respond(200, "origin"); });
  HttpTestServer proxy([](const ReceivedRequest&, ServerConnection& conn) { conn.respond(200, "proxy"); });
  auto fill = [&](std::string v) {
    auto at = v.find("{proxy}");
    // Seven is the length of the placeholder. A value without it, such as a host list or an empty
    // string, passes unchanged.
    if (at != std::string::npos) v.replace(at, 7, proxy.url(""));
    return v;
  };
  // Set before the client is built, so the values are in place whether it reads them on
  // construction or on sending.
  for (const auto& [k, v] : c.env) env_.set(k, fill(v));
  ClientOptions options;
  // An absent option leaves the decision to the environment. An empty string counts as set and
  // turns the proxy off, even with HTTP_PROXY present.
  if (c.option) options.curl.proxy = fill(*c.option);
  options.curl.no_proxy = c.no_proxy_option;
  auto resp = quick_client(options).get(origin.url("/through"), CancelToken());
  EXPECT_EQ(resp.body, c.via_proxy ? "proxy" : "origin");
  if (c.via_proxy) {
    // Stops the test if nothing was recorded, since the next line reads the first entry.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, origin.url("/through"));  // absolute form, as a proxy receives it
  } else {
    EXPECT_EQ(proxy.requests().size(), 0u);
  }
}

// Some rows differ from libcurl's own habits: by itself it ignores an upper-case HTTP_PROXY and
// does read ALL_PROXY, while here the first must work and the second must not. An empty lower-case
// variable does not hide the upper-case one. In the last row an empty no_proxy option overrides
// the variable, so the proxy is used although NO_PROXY lists the host.
INSTANTIATE_TEST_SUITE_P(
    Settings, Proxies,
    ::testing::Values(
        ProxyCase{"NoneSet", {}, std::nullopt, std::nullopt, false},
        ProxyCase{"UpperCaseEnv", {{"HTTP_PROXY", "{proxy}"}}, std::nullopt, std::nullopt, true},
        ProxyCase{"LowerCaseEnv", {{"http_proxy", "{proxy}"}}, std::nullopt, std::nullopt, true},
        ProxyCase{"EmptyLowerFallsBackToUpper", {{"http_proxy", ""}, {"HTTP_PROXY", "{proxy}"}}, std::nullopt,
                  std::nullopt, true},
        ProxyCase{"HttpsProxyIsNotForHttp", {{"HTTPS_PROXY", "{proxy}"}}, std::nullopt, std::nullopt, false},
        ProxyCase{"AllProxyIsNotRead", {{"ALL_PROXY", "{proxy}"}, {"all_proxy", "{proxy}"}}, std::nullopt,
                  std::nullopt, false},
        ProxyCase{"NoProxyEnvBypasses", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "localhost,127.0.0.1"}},
                  std::nullopt, std::nullopt, false},
        ProxyCase{"LowerNoProxyBypasses", {{"HTTP_PROXY", "{proxy}"}, {"no_proxy", "127.0.0.1"}}, std::nullopt,
                  std::nullopt, false},
        ProxyCase{"ExplicitOption", {}, "{proxy}", std::nullopt, true},
        ProxyCase{"ExplicitEmptyOptionBeatsEnv", {{"HTTP_PROXY", "{proxy}"}}, "", std::nullopt, false},
        ProxyCase{"ExplicitNoProxyOption", {}, "{proxy}", "127.0.0.1", false},
        ProxyCase{"ExplicitNoProxyOptionBeatsEnv", {{"NO_PROXY", "127.0.0.1"}}, "{proxy}", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the injectable transport ------------------------------------------------------------

namespace {

// A transport without sockets: it records each request it is given and answers with status 200 and
// the chunks set by the test. The public members are the test's controls and may be changed
// between requests.
class ScriptedTransport : public base::http::Transport {
 public:
  std::vector<std::string> chunks;
  std::vector<Request> sent;

  std::unique_ptr<base::http::TransportStream> open(const Request& request, const CancelToken&) override {
    sent.push_back(request);
    struct S : base::http::TransportStream {
      base::http::ResponseHead h;
      std::vector<std::string> rest;
      const base::http::ResponseHead& head() const override { return h; }
      std::optional<std::string> read_chunk() override {
        // nullopt marks the end of the body; until then chunks leave from the front in the order
        // they were set.
        if (rest.empty()) return std::nullopt;
        std::string c = rest.front();
        rest.erase(rest.begin());
        return c;
      }
    };
    auto s = std::make_unique<S>();
    s->h.status = 200;
    s->h.headers.add("X-Request-Id", "req-1");
    // The stream gets its own copy, so reading does not use up the transport's chunks and new ones
    // do not affect a stream already open.
    s->rest = chunks;
    return s;
  }
};

}  // namespace

TEST_F(HttpTest, ClientSendsThroughAnInjectedTransportWithItsSettingsFilledIn) {
  // Shared ownership lets the test keep access to the recorded requests after handing the
  // transport to the client.
  auto transport = std::make_shared<ScriptedTransport>();
  // The first CRLF is split over two chunks and must still count as one line end. The last chunk
  // ends "data: b" and then adds one empty line, which makes three lines in total.
  transport->chunks = {"data: a\r", "\ndata: b", "\n\n"};
  ClientOptions options;
  options.transport = transport;
  options.connect_timeout = 30s;
  options.read_timeout = 7s;
  Client client(options);

  // Names under .invalid never resolve, so a request that went past the scripted transport could
  // not succeed.
  Request req = make_request("POST", "http://controller.invalid/turn", "{}");
  req.read_timeout = 2s;
  auto stream = client.open(req, CancelToken());
  EXPECT_EQ(stream.head().headers.get("x-request-id"), "req-1");
  EXPECT_EQ(all_lines(stream), (std::vector<std::string>{"data: a", "data: b", ""}));

  ASSERT_EQ(transport->sent.size(), 1u);
  // The request did not set this, so the client has to fill in its own value before passing it on.
  EXPECT_EQ(transport->sent[0].connect_timeout, 30s);
  EXPECT_EQ(transport->sent[0].read_timeout, 2s);  // the request's own setting wins
  EXPECT_EQ(transport->sent[0].follow_redirects, false);

  transport->chunks = {"a", "b"};
  // get() joins the chunks into one body. Its request sets no read time-out, so the client's 7 s
  // must arrive at the transport.
  EXPECT_EQ(client.get("http://controller.invalid/", CancelToken()).body, "ab");
  EXPECT_EQ(transport->sent[1].read_timeout, 7s);
}

TEST(HttpHeaders, LookupIgnoresCaseAndSetReplacesEveryField) {
  base::http::Headers h{{"Accept", "a"}, {"X-Multi", "1"}, {"x-multi", "2"}};
  EXPECT_EQ(h.get("ACCEPT"), "a");
  EXPECT_FALSE(h.contains("Accept-Encoding"));
  // Both X-Multi fields give way to a single one, which brings the count from three to two.
  h.set("X-MULTI", "3");
  EXPECT_EQ(h.get_all("x-multi"), std::vector<std::string>{"3"});
  EXPECT_EQ(h.size(), 2u);
  h.remove("accept");
  EXPECT_EQ(h.size(), 1u);
}

// --- CA settings -------------------------------------------------------------------------

namespace {

std::string temp_dir() {
  // mkdtemp writes the final name into its argument, so this has to be a writable array. The
  // result points into that array and is copied into the returned string before the array goes
  // away.
  char pattern[] = "/tmp/http-ca-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  return dir;
}

void run_quietly(const std::string& command) {
  // A non-zero status from the shell becomes an exception, so a missing tool stops the setup
  // instead of causing odd failures later.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A self-signed certificate for 127.0.0.1.
void make_certificate(const std::string& cert, const std::string& key) {
  // The address must be in subjectAltName, because that is where a client looks when it connects
  // by IP. The key is stored without a passphrase so that the server starts without a prompt.
  // Being self-signed, the certificate can itself serve as the CA file.
  run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert);
}

// OpenSSL's own TLS test server, answering every request with a small page.
class TlsServer {
 public:
  // The port is chosen before the fork, so parent and child both know it.
  TlsServer(const std::string& cert, const std::string& key) : port_(test_support::unused_port()) {
    pid_ = ::fork();
    // The child sends its standard streams to /dev/null and then becomes openssl. _exit is reached
    // only if that fails, and it skips the exit handlers and buffers inherited from the test
    // process.
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 500; ++i) {
      // Each attempt uses a new socket, since one whose connect failed should not be used again.
      // With 10 ms between attempts, 500 of them allow about 5 s for the start.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("openssl s_server did not start");
  }
  // Waiting after the signal collects the child, so no zombie remains and the server has ended
  // when the destructor returns.
  ~TlsServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Generated once for the run and removed at exit.
struct CaFiles {
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of their declaration.
  std::string dir = temp_dir();
  std::string good_cert = dir + "/good.pem", good_key = dir + "/good.key";
  std::string bogus_cert = dir + "/bogus.pem", good_dir = dir + "/certs";
  CaFiles() {
    make_certificate(good_cert, good_key);
    // A valid certificate for the same address but with another key, so trusting it must not make
    // the server acceptable.
    make_certificate(bogus_cert, dir + "/bogus.key");
    // OpenSSL finds certificates in a directory by names derived from a hash of the subject;
    // rehash creates those links, without which the copied file would not be found.
    run_quietly("mkdir " + good_dir + " && cp " + good_cert + " " + good_dir + "/ && openssl rehash " + good_dir);
  }
  ~CaFiles() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which matters inside a
    // destructor.
    std::filesystem::remove_all(dir, ignored);
  }
};

const CaFiles& ca_files() {
  // Built on first use, so runs without a CA test create no certificates, and shared by the cases
  // after that.
  static const CaFiles files;
  return files;
}

}  // namespace

struct CaCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;  // values "good", "bogus", "dir" or literal
  std::optional<std::string> ca_file_option;
  const char* expected;
};
void PrintTo(const CaCase& c, std::ostream* os) { *os << c.name; }

class CaSettings : public HttpTest, public ::testing::WithParamInterface<CaCase> {};

TEST_P(CaSettings, DecideWhichCertificatesAreTrusted) {
  const auto& c = GetParam();
  const auto& files = ca_files();
  // Turns the short words of the table into real paths. Anything else passes as it is, which lets
  // a case set a variable to an empty string.
  auto path = [&](const std::string& v) {
    if (v == "good") return files.good_cert;
    if (v == "bogus") return files.bogus_cert;
    if (v == "dir") return files.good_dir;
    return v;
  };
  for (const auto& [k, v] : c.env) env_.set(k, path(v));
  ClientOptions options;
  if (c.ca_file_option) options.curl.ca_file = path(*c.ca_file_option);
  // The server shows the same certificate in every case; only what the client trusts changes.
  TlsServer server(files.good_cert, files.good_key);
  base::http::Response resp;
  std::string message;
  std::string what = outcome([&] {
    // Keeps the message for the checks below and throws on, so that outcome() can still name the
    // kind of error.
    try {
      resp = quick_client(options).get(server.url(), CancelToken());
    } catch (const HttpError& e) {
      message = e.what();
      throw;
    }
  });
  EXPECT_EQ(what, c.expected) << message;
  // A failure must mention the certificate or SSL. Otherwise a refused connection, which is an
  // http_error too, would pass for a rejected certificate.
  if (what == "none") EXPECT_EQ(resp.status, 200);
  else EXPECT_THAT(message, ::testing::ContainsRegex("[Cc]ertificate|SSL"));
}

// SSL_CERT_FILE comes before CURL_CA_BUNDLE: with "bogus" in the first and "good" in the second
// the call fails, so there is no fallback once a value is found. An empty SSL_CERT_FILE is
// skipped, and REQUESTS_CA_BUNDLE then supplies the good file. The explicit option beats them.
INSTANTIATE_TEST_SUITE_P(
    Variables, CaSettings,
    ::testing::Values(
        CaCase{"SystemStoreDoesNotKnowTheServer", {}, std::nullopt, "http_error"},
        CaCase{"SslCertFile", {{"SSL_CERT_FILE", "good"}}, std::nullopt, "none"},
        CaCase{"BogusSslCertFile", {{"SSL_CERT_FILE", "bogus"}}, std::nullopt, "http_error"},
        CaCase{"SslCertDir", {{"SSL_CERT_DIR", "dir"}}, std::nullopt, "none"},
        CaCase{"RequestsCaBundle", {{"REQUESTS_CA_BUNDLE", "good"}}, std::nullopt, "none"},
        CaCase{"CurlCaBundle", {{"CURL_CA_BUNDLE", "good"}}, std::nullopt, "none"},
        CaCase{"FirstNonEmptyWins", {{"SSL_CERT_FILE", "bogus"}, {"CURL_CA_BUNDLE", "good"}}, std::nullopt,
               "http_error"},
        CaCase{"EmptyCountsAsUnset", {{"SSL_CERT_FILE", ""}, {"REQUESTS_CA_BUNDLE", "good"}}, std::nullopt, "none"},
        CaCase{"ExplicitOptionBeatsEnv", {{"SSL_CERT_FILE", "bogus"}}, "good", "none"}),
    [](const auto& info) { return std::string(info.param.name); });
