#include "core/termination.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "support/process.hpp"
#else
#include <csignal>
#endif

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// Delivers a request to this process the way the system does: a signal, or a console's
// control event.
void request(int kind) {
#ifdef _WIN32
    testing::send_console_control(::GetCurrentProcess(), static_cast<unsigned long>(kind));
#else
    ASSERT_EQ(::raise(kind), 0);
#endif
}

#ifdef _WIN32
const int REQUEST_KINDS[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT};
#else
const int REQUEST_KINDS[] = {SIGTERM, SIGINT};
#endif

TEST(TerminationRequests, EachRequestIsSeenOnceByTheWaiter) {
    const TerminationRequests requests;
    EXPECT_FALSE(requests.wait(0ms));
    for (const int kind : REQUEST_KINDS) {
        request(kind);
        EXPECT_TRUE(requests.wait(1s)) << kind;
        EXPECT_FALSE(requests.wait(0ms)) << kind;
    }
    // Requests that came before the wait are all taken by one wait.
    request(REQUEST_KINDS[0]);
    request(REQUEST_KINDS[0]);
    EXPECT_TRUE(requests.wait(0ms));
    EXPECT_FALSE(requests.wait(0ms));
}

TEST(TerminationRequests, OnlyOneTakesTheHandlersAtATime) {
    {
        const TerminationRequests first;
        EXPECT_THROW(TerminationRequests second, std::logic_error);
    }
    const TerminationRequests again;  // free once the first is gone
    request(REQUEST_KINDS[0]);
    EXPECT_TRUE(again.wait(1s));
}

}  // namespace
}  // namespace tarvel
