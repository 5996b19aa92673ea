/*
 * Starts a child with posix_spawn and keeps its pid until the process has been reaped. Reaping
 * happens once, either in wait_for_exit or in the destructor, and reaped_ records the first case.
 * After that the system may give the pid to another process, so no signal is sent to it any more.
 */
#include "support/background_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvel::testing {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, since a value may hold more of them: A=b=c gives the
        // name A and the value b=c.
        const auto eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged) texts.push_back(name + "=" + value);
    return texts;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
    // The pointers in envp and argv point into these strings, so both text vectors must be
    // complete before the pointers are taken and must live until posix_spawn returns.
    std::vector<std::string> env_texts = environment_with(env);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The program is taken as a path, with no search through PATH. posix_spawn returns the error
    // number itself, which is why strerror gets this value and not errno.
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Throwing here means the destructor never runs, so it cannot signal a pid that was never set.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
}

BackgroundProcess::~BackgroundProcess() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void BackgroundProcess::send_signal(int signal) const {
    if (!reaped_) ::kill(pid_, signal);
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (reaped_) throw std::logic_error("the process was already waited for");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // WNOHANG makes this return 0 at once while the child still runs.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Checked after the look at the child, so even a limit of zero notices a process that has
        // already ended. The sleep can carry the wait about 20 ms past the limit.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tarvel::testing
