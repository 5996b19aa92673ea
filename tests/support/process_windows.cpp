// Child processes through CreateProcessW; process.cpp has the POSIX version.
#ifdef _WIN32

#include <windows.h>

#include <cwctype>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel::testing {

namespace {

using platform::wide_text;

// Variable names ignore case on Windows.
struct IgnoringCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// One argument as the C runtime's parser reads it back: quoted, with the backslashes before
// a quote (or before the closing quote) doubled.
std::wstring quoted_argument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// The test's environment with `env` applied, as a block of NUL-ended entries.
std::wstring environment_block(const EnvironmentChanges& env) {
    std::map<std::wstring, std::wstring, IgnoringCase> merged;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring text = entry;
            // Entries such as "=C:=C:\" name the current folder of a drive; keep them as they are.
            const auto eq = text.find(L'=', 1);
            if (eq != std::wstring::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            merged.erase(wide_text(name));
        } else {
            merged[wide_text(name)] = wide_text(value);
        }
    }
    std::wstring block;
    for (const auto& [name, value] : merged) block += name + L"=" + value + L'\0';
    return block + L'\0';
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return file;
}

// The desktop a child starts on: the test's own when it is given a Qt platform (the window
// tests' offscreen one), else none at all, in a window station of its own as a service has,
// so that no test opens a real window (tests/windows/tray-test shows the real ones) and Tarvel
// runs headless as it does there.
wchar_t* desktop_for(const EnvironmentChanges& env) {
    const auto given = env.find("QT_QPA_PLATFORM");
    const bool platform = given != env.end() ? !given->second.empty()
                                             : !platform::env_var("QT_QPA_PLATFORM").empty();
    if (platform) return nullptr;
    static std::wstring none = [] {
        // Kept open for the test program's lifetime: the station lasts while a handle does.
        const HWINSTA station = ::CreateWindowStationW(L"tarvel-tests", 0, GENERIC_ALL, nullptr);
        if (!station) throw std::runtime_error("cannot make a window station without desktop");
        return std::wstring(L"tarvel-tests\\Default");
    }();
    return none.data();
}

// Starts `program` with standard input from NUL and the outputs into the named files; returns
// the process handle.
HANDLE spawn(const std::string& program, const std::vector<std::string>& args,
             const EnvironmentChanges& env, const std::filesystem::path& out_path = "NUL",
             const std::filesystem::path& err_path = "NUL") {
    const std::wstring application = std::filesystem::absolute(to_fs_path(program)).wstring();
    std::wstring command_line = quoted_argument(application);
    for (const std::string& arg : args) command_line += L" " + quoted_argument(wide_text(arg));
    std::wstring environment = environment_block(env);
    wchar_t* const desktop = desktop_for(env);

    const HANDLE in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION process{};
    const bool started =
        ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                         &startup, &process);
    const DWORD start_error = ::GetLastError();
    for (const HANDLE file : {in, out, err}) ::CloseHandle(file);
    if (!started) {
        throw std::runtime_error("cannot start " + program + ": error " +
                                 std::to_string(start_error));
    }
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

int exit_status(HANDLE process) {
    DWORD exit_code = 0;
    return ::GetExitCodeProcess(process, &exit_code) ? static_cast<int>(exit_code) : -1;
}

HANDLE handle_of(std::intptr_t process) {
    return reinterpret_cast<HANDLE>(process);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& env) {
    TempDir capture;
    const HANDLE process = spawn(program, args, env, capture / "out", capture / "err");
    ::WaitForSingleObject(process, INFINITE);
    ProcessResult result;
    result.status = exit_status(process);
    ::CloseHandle(process);
    // The program's standard streams are in text mode; the tests compare plain new lines.
    result.out = without_carriage_returns(read_file(capture / "out"));
    result.err = without_carriage_returns(read_file(capture / "err"));
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const EnvironmentChanges& env)
    : process_(reinterpret_cast<std::intptr_t>(spawn(program, args, env))) {}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : process_(std::exchange(other.process_, 0)) {}

long BackgroundProcess::id() const {
    return static_cast<long>(::GetProcessId(handle_of(process_)));
}

void BackgroundProcess::request_termination() const {
    if (process_ != 0) send_console_control(handle_of(process_), CTRL_BREAK_EVENT);
}

void BackgroundProcess::kill() {
    if (process_ == 0) return;
    ::TerminateProcess(handle_of(process_), 1);
    ::WaitForSingleObject(handle_of(process_), INFINITE);
    ::CloseHandle(handle_of(process_));
    process_ = 0;
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (process_ == 0) throw std::logic_error("the process was already waited for");
    if (::WaitForSingleObject(handle_of(process_), static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0)
        return std::nullopt;
    const int status = exit_status(handle_of(process_));
    ::CloseHandle(handle_of(process_));
    process_ = 0;
    return status;
}

void send_console_control(void* process, unsigned long event) {
    const FARPROC routine = ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (!routine) throw std::runtime_error("the system has no console control routine");
    const HANDLE thread = ::CreateRemoteThread(
        process, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
        reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (!thread) throw std::runtime_error("cannot signal the process");
    ::WaitForSingleObject(thread, 10000);
    ::CloseHandle(thread);
}

IdleProgram::IdleProgram(const std::filesystem::path& program) {
    std::filesystem::path copy = program;
    copy += ".exe";
    std::filesystem::copy_file(to_fs_path(TARVEL_IDLE_PROGRAM), copy);
    process_.emplace(path_text(copy), std::vector<std::string>{});
}

}  // namespace tarvel::testing

#endif  // _WIN32
