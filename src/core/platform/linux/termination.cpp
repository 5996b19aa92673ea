#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "core/termination.hpp"

namespace tarvel {

namespace {

// A pipe the signal handler writes a byte into: writing is all a handler may safely do.
int read_end = -1;
int write_end = -1;

void note_request(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(write_end, &byte, 1);
    errno = saved;
}

void handle_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) end the program as cleanly as SIGTERM.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationRequests::TerminationRequests() {
    if (read_end >= 0) throw std::logic_error("termination requests are already handled");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    read_end = fds[0];
    write_end = fds[1];
    handle_signals(note_request);
}

TerminationRequests::~TerminationRequests() {
    handle_signals(SIG_DFL);
    ::close(read_end);
    ::close(write_end);
    read_end = write_end = -1;
}

bool TerminationRequests::wait(std::chrono::milliseconds timeout) const {
    pollfd ready{read_end, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char bytes[16];
    while (::read(read_end, bytes, sizeof bytes) > 0) {
    }
    return true;
}

}  // namespace tarvel
