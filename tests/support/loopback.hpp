// Loopback connections for tests of the single-instance channel: a port to listen on and a
// client that sends a message and waits for the listener to close the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tarvel::testing {

// A loopback port that nothing listened on a moment ago, so tests never meet the real
// instance's port or each other. Fails with std::runtime_error.
std::uint16_t free_port();

class LoopbackClient {
  public:
    enum class Ending { closed, timed_out, got_bytes };

    // Connects to 127.0.0.1:`port`; each read waits at most `read_limit`.
    explicit LoopbackClient(std::uint16_t port,
                            std::chrono::seconds read_limit = std::chrono::seconds(5));
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    // Whether the connection failed because nothing listens on the port.
    bool refused() const { return refused_; }

    // Sends `bytes` (nothing when empty) and hangs up the sending side; false when not all of
    // them could be sent.
    bool send_and_finish(std::string_view bytes);

    // Reads once. The listener closes a connection once it has handled its message; a close
    // with bytes left unread resets the connection, which counts as closed too.
    Ending await_end();

  private:
    std::uintptr_t socket_;
    bool connected_ = false;
    bool refused_ = false;
};

// Connects, sends `bytes` and waits for the listener to close; true once it has.
bool served(std::uint16_t port, std::string_view bytes);

}  // namespace tarvel::testing
