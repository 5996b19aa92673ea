// Any bytes sent to the single-instance listener, through a real listener on a free loopback
// port (the message check is private to it): only a message that is "show" once ASCII white
// space is stripped from both ends shows the window, and the listener keeps serving.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/ipc.hpp"
#include "support/loopback.hpp"

namespace {

using tarvel::testing::LoopbackClient;

constexpr std::size_t kLargestMessage = 64;

std::atomic<int> g_shows = 0;
std::uint16_t g_port = 0;

bool is_show(std::string_view message) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = message.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return false;
    return message.substr(first, message.find_last_not_of(kWhiteSpace) - first + 1) == "show";
}

// Sends the bytes in one write, hangs up its side and waits until the listener has closed the
// connection, which it does once it has handled the message. False when no connection could
// be had for a reason other than the listener: at ten thousand connections a second the
// loopback runs out of address pairs while the listener's closed ones linger.
bool send_and_wait(std::string_view bytes) {
    LoopbackClient client(g_port, std::chrono::seconds(10));
    if (client.refused()) std::abort();  // the listener stopped serving
    if (!client.connected()) return false;
    client.send_and_finish(bytes);
    // Only a time-out or an answer means the listener misbehaved.
    if (client.await_end() != LoopbackClient::Ending::closed) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_port = tarvel::testing::free_port();
    static const auto listener = tarvel::ipc::become_primary([] { ++g_shows; }, g_port);
    if (!listener) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int before = g_shows;
    if (!send_and_wait(bytes)) return 0;
    // One write of up to 64 bytes arrives whole on loopback, and the listener reads once.
    if (size <= kLargestMessage && g_shows - before != (is_show(bytes) ? 1 : 0)) std::abort();
    if (g_shows - before > 1) std::abort();
    return 0;
}
