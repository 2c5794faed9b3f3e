#pragma once
// Starting a test HTTP server on the loopback interface.

#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace test_support {

// Binds `server` to a free port on 127.0.0.1, runs its accept loop on
// `listener` and returns the port once the loop runs: stop() reaches only a
// running loop, so a server stopped at once would otherwise keep listening.
// Throws std::runtime_error, naming `who`, when no port can be bound or the
// loop ends before it runs (the listener is joined then).
int listen_on_loopback(httplib::Server& server, std::thread& listener, std::string_view who);

}  // namespace test_support
