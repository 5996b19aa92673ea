// What the single-instance channel takes from the system: platform/linux/ipc.cpp and
// platform/windows/ipc.cpp implement it, each with the listener's serving loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/ipc.hpp"

namespace tarvel::ipc {

inline constexpr int kBacklog = 16;
inline constexpr std::chrono::seconds kTimeout{2};
inline constexpr std::size_t kLargestMessage = 64;
inline constexpr std::size_t kMostConnections = 32;  // served at once; more wait their turn
inline constexpr std::string_view kShow = "show";

// The outcome of claiming the channel: the channel to serve, another instance holding it, or
// the reason it can't be had.
struct HeldElsewhere {};
struct Unavailable {
    std::string reason;
};
using ChannelClaim =
    std::variant<PrimaryListener::ChannelHandle, HeldElsewhere, Unavailable>;

ChannelClaim claim_channel(const Endpoint& endpoint);

}  // namespace tarvel::ipc
