// What the single-instance channel takes from the system's sockets: ipc_linux.cpp and
// ipc_windows.cpp implement it, each with the listener's serving loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ipc.hpp"

namespace tarvel::ipc {

inline constexpr int kBacklog = 4;
inline constexpr std::chrono::seconds kTimeout{2};
inline constexpr std::size_t kLargestMessage = 64;
inline constexpr std::string_view kShow = "show";

// A listening socket on the loopback port, or nothing when it can't be had for any reason.
std::optional<Socket> claim_port(std::uint16_t port);
void close_socket(Socket socket);

}  // namespace tarvel::ipc
