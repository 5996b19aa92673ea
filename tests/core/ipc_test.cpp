#include "core/ipc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "support/channel_client.hpp"
#include "support/files.hpp"

#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;
using testing::ChannelClient;
using testing::TempDir;

struct ShowCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int shows = 0;

    std::function<void()> on_show() {
        return [this] {
            const std::lock_guard lock(mutex);
            ++shows;
            changed.notify_all();
        };
    }
    int count() {
        const std::lock_guard lock(mutex);
        return shows;
    }
    bool wait_for(int expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return shows >= expected; });
    }
};

class SingleInstance : public ::testing::Test {
  protected:
    TempDir dir;
    Endpoint endpoint = testing::test_endpoint(dir.path());
    ShowCounter counter;
};

TEST_F(SingleInstance, AcceptsExactlyShowWithSurroundingWhiteSpace) {
    const struct {
        std::string message;
        bool shows;
    } cases[] = {
        {"show", true},       {" show\n", true},
        {"\tshow\r\n", true}, {"\v show \f", true},
        {"SHOW", false},      {"shows", false},
        {"show now", false},  {"", false},
        {"sh", false},        {std::string(70, ' ') + "show", false},
    };
    const Claim claim = become_primary(counter.on_show(), endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);

    int expected = 0;
    for (const auto& [message, shows] : cases) {
        ChannelClient client(endpoint);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send_and_finish(message));
        EXPECT_EQ(client.await_end(), ChannelClient::Ending::closed) << '"' << message << '"';
        expected += shows ? 1 : 0;
        EXPECT_EQ(counter.count(), expected) << '"' << message << '"';
    }
}

// A connection that sends nothing is dropped after its own time-out and holds up nobody: the
// next start's show is served while it still waits.
TEST_F(SingleInstance, SilentClientNeitherDelaysTheNextShowNorStaysForever) {
    const Claim claim = become_primary(counter.on_show(), endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);

    ChannelClient silent(endpoint, 0ms);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(notify_primary(endpoint));
    EXPECT_TRUE(counter.wait_for(1));
    EXPECT_EQ(silent.await_end(), ChannelClient::Ending::timed_out);

    ChannelClient waiting(endpoint);
    ASSERT_TRUE(waiting.connected());
    EXPECT_EQ(waiting.await_end(), ChannelClient::Ending::closed);
}

TEST_F(SingleInstance, SecondStartAsksTheFirstToShowEveryTime) {
    ShowCounter second;
    const Claim claim = become_primary(counter.on_show(), endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);
    EXPECT_TRUE(channel_held(endpoint));

    for (int start = 1; start <= 2; ++start) {
        const Claim later = become_primary(second.on_show(), endpoint);
        EXPECT_EQ(later.outcome, Claim::Outcome::another_instance);
        EXPECT_FALSE(later.listener);
        EXPECT_TRUE(counter.wait_for(start));
    }
    EXPECT_EQ(second.count(), 0);
}

TEST_F(SingleInstance, StoppedListenerFreesTheChannelAtOnce) {
    Claim claim = become_primary(counter.on_show(), endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);
    ChannelClient silent(endpoint);
    ASSERT_TRUE(silent.connected());

    claim.listener.reset();  // must not wait for the silent client
    EXPECT_FALSE(channel_held(endpoint));
    EXPECT_FALSE(notify_primary(endpoint));
    EXPECT_EQ(become_primary(counter.on_show(), endpoint).outcome, Claim::Outcome::primary);
}

#ifndef _WIN32
// Something other than a socket where the channel's socket belongs: the start says what it found
// and runs without the channel instead of taking it for a running instance.
TEST_F(SingleInstance, FileInThePlaceOfTheSocketIsReportedAndNotTakenForAnInstance) {
    testing::write_file(endpoint.name, "not a socket");
    const Claim claim = become_primary(counter.on_show(), endpoint);
    EXPECT_EQ(claim.outcome, Claim::Outcome::unavailable);
    EXPECT_FALSE(channel_held(endpoint));
    EXPECT_EQ(testing::read_file(endpoint.name), "not a socket");
}

// Runs `client` in a child process under another user; its exit status.
template <typename Client>
int as_another_user(Client client) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        ::_exit(client());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to the socket at `path` and sends "show"; 0 when the listener hung up (before the
// message could be sent, or after it), 1 when the connection was refused.
int send_show_raw(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    if (::send(fd, "show", 4, MSG_NOSIGNAL) != 4) return 0;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 3;  // a hang-up on unread bytes is a reset
}

// Another user of the computer can't reach the channel through its owner-only socket, and even
// where the socket's permissions let it connect, the listener hangs up on it unheard.
TEST_F(SingleInstance, RefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    const Claim claim = become_primary(counter.on_show(), endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);
    struct stat socket_file{};
    ASSERT_EQ(::stat(endpoint.name.c_str(), &socket_file), 0);
    EXPECT_EQ(socket_file.st_mode & 0777, 0600u);

    EXPECT_EQ(as_another_user([&] { return notify_primary(endpoint) ? 0 : 1; }), 1);
    EXPECT_EQ(as_another_user([&] { return send_show_raw(endpoint.name); }), 1);

    ASSERT_EQ(::chmod(endpoint.name.c_str(), 0666), 0);
    EXPECT_EQ(as_another_user([&] { return send_show_raw(endpoint.name); }), 0);

    // The listener hangs up once it has handled a message: only the owner's show counted.
    EXPECT_TRUE(testing::served(endpoint, "show"));
    EXPECT_EQ(counter.count(), 1);
}
#endif

}  // namespace
}  // namespace tarvel::ipc
