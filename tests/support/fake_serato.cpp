/*
 * Copies the system's sleep program under the chosen name and runs it, so that a process with that
 * name exists until close kills and reaps it.
 */
#include "support/fake_serato.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

namespace tarvel::testing {

FakeSerato::FakeSerato(const std::filesystem::path& program) {
    std::filesystem::copy_file("/bin/sleep", program);
    std::string path = program.string();
    // The process ends by itself after a minute, even if the test dies before closing it.
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, nullptr) != 0) {
        throw std::runtime_error("cannot start " + path);
    }
}

FakeSerato::~FakeSerato() {
    close();
}

void FakeSerato::close() {
    // Lets the destructor follow an explicit close; kill with pid 0 would signal the test's own
    // process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace tarvel::testing
