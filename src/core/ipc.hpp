// The single-instance channel of one user: the first start of the background application
// listens on it, and a later start by the same user sends "show" to bring the first one's
// window forward. On Linux a Unix-domain socket in the user's runtime folder, on Windows a named
// pipe named after the user's security identifier; nobody else can reach or block either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/stop_pipe.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel::ipc {

inline constexpr std::string_view DEFAULT_NAME = "tarvel-pro";

// Where a channel lives: a socket path on Linux, a pipe name on Windows (UTF-8).
struct Endpoint {
    std::string name;
};

// The user's channel called `name`. On Linux "<runtime folder>/<name>.sock", where the
// runtime folder is $XDG_RUNTIME_DIR when that is a folder of the user's own that nobody else
// may write, else the application folder; on Windows "\\.\pipe\<name>-<SID>".
Endpoint user_endpoint(std::string_view name = DEFAULT_NAME);

#ifdef _WIN32
using Connection = void*;  // a pipe HANDLE
#else
using Connection = int;
#endif

class PrimaryListener;

// What a start found on the channel.
struct Claim {
    enum class Outcome {
        primary,           // this process serves the channel now
        another_instance,  // the user's running Tarvel holds it and has been asked to show
        unavailable,       // the channel can't be had or its holder did not answer (logged
                           // what was found): run without it
    };
    Outcome outcome = Outcome::unavailable;
    std::unique_ptr<PrimaryListener> listener;  // with `primary`: serves until destroyed
};

// Claims the channel and serves it on a background thread that calls `on_show` once for every
// "show" received; or, when the user's running Tarvel holds it, asks that one to show its window.
Claim become_primary(std::function<void()> on_show, const Endpoint& endpoint = user_endpoint());

// Whether the user's running Tarvel serves the channel; asks it nothing.
bool channel_held(const Endpoint& endpoint = user_endpoint());

// Sends "show" to the user's running Tarvel; false on any failure to connect or send within 2
// seconds, and when whatever listens there is not the user's own.
bool notify_primary(const Endpoint& endpoint = user_endpoint());

// The channel and its thread. Connections are served side by side: each one gets 2 seconds to
// send its message, and a silent one never holds up the others.
class PrimaryListener {
  public:
    struct Channel;  // what the system holds for the channel; closed with the listener
    struct CloseChannel {
        void operator()(Channel* channel) const noexcept;
    };
    using ChannelHandle = std::unique_ptr<Channel, CloseChannel>;

    ~PrimaryListener();
    PrimaryListener(const PrimaryListener&) = delete;
    PrimaryListener& operator=(const PrimaryListener&) = delete;

  private:
    friend Claim become_primary(std::function<void()>, const Endpoint&);
    PrimaryListener(ChannelHandle channel, std::function<void()> on_show);

    void serve();
    // Shows the window when `message` is "show" with any ASCII white space around it.
    void handle_message(std::string_view message);

    ChannelHandle channel_;
    std::function<void()> on_show_;
    StopPipe stop_;
    std::thread thread_;
};

}  // namespace tarvel::ipc
