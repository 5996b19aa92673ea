// Child processes through posix_spawn; process_windows.cpp has the Windows version.
#ifndef _WIN32

#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/files.hpp"

// POSIX leaves this declaration to the program; environment_with starts from it.
extern char** environ;

namespace tarvel::testing {

namespace {

// Texts that outlive the spawn call, and the pointer arrays into them.
struct CStrings {
    // Moving the vector keeps its strings where they are, and the pointers are taken after the
    // move. Changing `texts` later, or copying the struct, would leave pointers to the wrong or
    // freed characters. The closing null pointer marks the end of the array for posix_spawn.
    explicit CStrings(std::vector<std::string> values) : texts(std::move(values)) {
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// Merges by name, so each variable occurs once and a change wins over the inherited value. With
// HOME=/a and LANG=C inherited, the changes {LANG: "", X: "1"} give HOME=/a and X=1.
std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splits at the first sign, since a value may hold more of them: "A=b=c" is the name A
        // with the value "b=c". An entry without one is dropped.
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

// Starts `program` with standard input from /dev/null and the outputs into the named files.
// `out_fd`, when given, takes the place of the output file.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const EnvironmentChanges& env, const std::string& out_path = "/dev/null",
            const std::string& err_path = "/dev/null", int out_fd = -1) {
    // The program's own path is also its argv[0]; IdleProgram relies on that to recognise its
    // child. posix_spawn doesn't search PATH, so `program` has to be a path.
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    CStrings argv(std::move(argv_texts));
    CStrings envp(environment_with(env));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        // The copy at descriptor 1 is not close-on-exec, so the program keeps it even when
        // `out_fd` itself closes at exec.
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.pointers.data(),
                                    envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    return pid;
}

// Exit code 3 gives 3; death by a signal gives -1.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int wait_for(pid_t pid, const std::string& program) {
    int wait_status = 0;
    // A signal that arrives during the wait interrupts it without the child having ended, so the
    // wait starts again.
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
    }
    return exit_status(wait_status);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& env) {
    // Outputs go to files, not pipes, so a child that prints a lot can't block on a full pipe
    // while the parent waits. The folder has to last until both files are read in the return
    // statement.
    TempDir capture;
    const std::string out_path = (capture / "out").string();
    const std::string err_path = (capture / "err").string();
    const pid_t pid = spawn(program, args, env, out_path, err_path);
    const int status = wait_for(pid, program);
    return {status, read_file(out_path), read_file(err_path)};
}

ProcessResult run_process_into_closed_pipe(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const EnvironmentChanges& env) {
    int ends[2];
    // Close-on-exec keeps both original ends out of the child. The read end is closed before the
    // spawn, so the child's first write already finds no reader: SIGPIPE ends it (status -1), or,
    // when it ignores that signal, the write fails with EPIPE.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    ::close(ends[0]);
    TempDir capture;
    const std::string err_path = (capture / "err").string();
    const pid_t pid = spawn(program, args, env, "", err_path, ends[1]);
    ::close(ends[1]);
    const int status = wait_for(pid, program);
    return {status, "", read_file(err_path)};
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const EnvironmentChanges& env)
    : process_(spawn(program, args, env)) {}

// The source is left with 0, so its destructor doesn't kill the process that now belongs to this
// object.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : process_(std::exchange(other.process_, 0)) {}

long BackgroundProcess::id() const {
    return static_cast<long>(process_);
}

void BackgroundProcess::request_termination() const {
    send_signal(SIGTERM);
}

void BackgroundProcess::send_signal(int signal) const {
    // Without the check, a process id of 0 would send the signal to the test's whole process
    // group.
    if (process_ != 0) ::kill(static_cast<pid_t>(process_), signal);
}

// SIGKILL can't be caught, so the wait that follows ends soon; it also reaps the child. Setting 0
// makes a later call, such as the destructor's, do nothing.
void BackgroundProcess::kill() {
    if (process_ == 0) return;
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    ::waitpid(static_cast<pid_t>(process_), nullptr, 0);
    process_ = 0;
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (process_ == 0) throw std::logic_error("the process was already waited for");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Looks at the child before the clock, so even a limit of zero checks once.
    while (true) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == process_) {
            // Once reaped, the id may be given to another process; clearing it keeps the
            // destructor from killing that one.
            process_ = 0;
            return exit_status(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

IdleProgram::IdleProgram(const std::filesystem::path& program) {
    // Throws when a file already exists at `program`.
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string path = program.string();
    process_.emplace(path, std::vector<std::string>{"60"});
    // Until the child has started the program, the process table shows the test's own name.
    const std::string cmdline = "/proc/" + std::to_string(process_->id()) + "/cmdline";
    // Waits up to about 2 seconds (200 times 10 ms), then returns either way. The command line
    // begins with argv[0], which is `path` once the copy runs.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(cmdline, std::ios::binary);
        const std::string shown((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (shown.starts_with(path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarvel::testing

#endif  // _WIN32
