// The single-instance channel: the first tray-mode start listens on a loopback port, a later
// one finds the port taken and sends "show" to ask the first to show its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "core/stop_pipe.hpp"

namespace tarvel::ipc {

extern const char* const HOST;  // "127.0.0.1"

// The channel's port, 48764.
std::uint16_t port();

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
#else
using Socket = int;
#endif

class PrimaryListener;

// Claims `port` on HOST and serves it on a background thread that calls `on_show` once for
// every "show" received. When the port can't be claimed (another instance, or any other
// program, holds it) asks the holder to show its window and returns nothing. The listener
// runs until the returned object is destroyed.
std::unique_ptr<PrimaryListener> become_primary(std::function<void()> on_show,
                                                std::uint16_t port = ipc::port());

// Whether something (normally the running background application) holds `port`; asks it
// nothing.
bool port_held(std::uint16_t port = ipc::port());

// Sends "show" to `port`; false on any failure to connect or send within 2 seconds.
bool notify_primary(std::uint16_t port = ipc::port());

// The listening socket and its thread. Connections are served one after another; each gets
// 2 seconds to send its message.
class PrimaryListener {
  public:
    ~PrimaryListener();
    PrimaryListener(const PrimaryListener&) = delete;
    PrimaryListener& operator=(const PrimaryListener&) = delete;

  private:
    friend std::unique_ptr<PrimaryListener> become_primary(std::function<void()>, std::uint16_t);
    // A listener on `port`, or nothing when the port can't be claimed for any reason.
    static std::unique_ptr<PrimaryListener> listen_on(std::uint16_t port,
                                                      std::function<void()> on_show);
    PrimaryListener(Socket socket, std::function<void()> on_show);

    void serve();
    void serve_connection(Socket connection);
    // Shows the window when `message` is "show" with any ASCII white space around it.
    void handle_message(std::string_view message);

    Socket socket_;
    std::function<void()> on_show_;
    StopPipe stop_;
    std::thread thread_;
};

}  // namespace tarvel::ipc
