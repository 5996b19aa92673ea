// Connections for tests of the single-instance channel: a channel of the test's own and a client
// that sends a message and waits for the listener to close the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/ipc.hpp"
#include "engine/paths.hpp"

namespace tarvel::testing {

// A channel that belongs to the test with the folder `folder`, so tests never meet the real
// instance or each other: a socket in the folder, or a pipe named after it on Windows. Inline, so
// that the test programs without the channel need none of it.
inline ipc::Endpoint test_endpoint(const std::filesystem::path& folder) {
#ifdef _WIN32
    return ipc::user_endpoint("tarvel-test-" + path_text(folder.filename()));
#else
    return {path_text(folder / "tarvel-test.sock")};
#endif
}

class ChannelClient {
  public:
    enum class Ending { closed, timed_out, got_bytes };

    // Connects to `endpoint` without checking who listens; each read waits at most
    // `read_limit`.
    explicit ChannelClient(const ipc::Endpoint& endpoint,
                           std::chrono::milliseconds read_limit = std::chrono::seconds(5));
    ~ChannelClient();
    ChannelClient(const ChannelClient&) = delete;
    ChannelClient& operator=(const ChannelClient&) = delete;

    bool connected() const { return connected_; }

    // Sends `bytes` (nothing when empty) and, where the system can, hangs up the sending side;
    // false when not all of them could be sent.
    bool send_and_finish(std::string_view bytes);

    // Reads once. The listener closes a connection once it has handled its message; a close
    // with bytes left unread counts as closed too.
    Ending await_end();

  private:
    std::uintptr_t handle_;
    bool connected_ = false;
    std::chrono::milliseconds read_limit_;
};

// Connects, sends `bytes` and waits for the listener to close; true once it has.
bool served(const ipc::Endpoint& endpoint, std::string_view bytes);

}  // namespace tarvel::testing
