// Any bytes sent to the single-instance listener, through a real listener on a socket in a
// folder of its own (the message check is private to it): only a message that is "show" once ASCII white
// space is stripped from both ends shows the window, and the listener keeps serving.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <unistd.h>

#include "core/ipc.hpp"
#include "support/channel_client.hpp"

namespace {

using tarvel::testing::ChannelClient;

constexpr std::size_t kLargestMessage = 64;

std::atomic<int> g_shows = 0;
tarvel::ipc::Endpoint g_endpoint;

bool is_show(std::string_view message) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = message.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return false;
    return message.substr(first, message.find_last_not_of(kWhiteSpace) - first + 1) == "show";
}

// Sends the bytes in one write, hangs up its side and waits until the listener has closed the
// connection, which it does once it has handled the message.
void send_and_wait(std::string_view bytes) {
    ChannelClient client(g_endpoint, std::chrono::seconds(10));
    if (!client.connected()) std::abort();  // the listener stopped serving
    client.send_and_finish(bytes);
    // Only a time-out or an answer means the listener misbehaved.
    if (client.await_end() != ChannelClient::Ending::closed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/fuzz-ipc-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::filesystem::path(name);
    }();
    g_endpoint = tarvel::testing::test_endpoint(folder);
    static const auto claim = tarvel::ipc::become_primary([] { ++g_shows; }, g_endpoint);
    if (claim.outcome != tarvel::ipc::Claim::Outcome::primary) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int before = g_shows;
    send_and_wait(bytes);
    // One write of up to 64 bytes arrives whole on a local socket, and the listener reads once.
    if (size <= kLargestMessage && g_shows - before != (is_show(bytes) ? 1 : 0)) std::abort();
    if (g_shows - before > 1) std::abort();
    return 0;
}
