// The single-instance channel over a named pipe. The pipe's name carries the user's security
// identifier and its security descriptor admits only that user; each end also checks that the
// process at the other end runs as the user. The listener waits on every connection's read
// beside the stop event, so one that sends nothing holds up nobody.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ipc.hpp"
#include "core/ipc_system.hpp"
#include "core/logging.hpp"
#include "engine/log.hpp"
#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::ipc {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

std::string error_text(const std::string& what, DWORD error = ::GetLastError()) {
    return what + ": " + std::system_category().message(static_cast<int>(error));
}

// The user that `process` runs as, in its text form ("S-1-5-21-..."); empty when it can't be
// told.
std::wstring user_of(HANDLE process) {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token_handle)) return {};
    const OwnedHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    const std::unique_ptr<void, LocalFreer> owned(text);
    return text;
}

const std::wstring& this_user() {
    static const std::wstring user = user_of(::GetCurrentProcess());
    return user;
}

// Whether the process `id` runs as this process's user.
bool process_is_this_user(ULONG id) {
    const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return false;
    const std::wstring user = user_of(process.get());
    return !user.empty() && user == this_user();
}

}  // namespace

struct PrimaryListener::Channel {
    std::wstring name;
    // Admits only this user; kept for every further instance of the pipe.
    std::unique_ptr<void, LocalFreer> security;
    // Held while the process serves the channel, and let go by the system when it dies: tells
    // a running instance apart whatever the pipe's first-instance check does.
    OwnedHandle claim;
    OwnedHandle waiting;  // the instance that waits for the next client
};

void PrimaryListener::CloseChannel::operator()(Channel* channel) const noexcept {
    delete channel;
}

namespace {

// A new instance of the channel's pipe; the first one fails while any instance exists.
HANDLE make_instance(const PrimaryListener::Channel& channel, bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, channel.security.get(), FALSE};
    const DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                       (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return ::CreateNamedPipeW(channel.name.c_str(), mode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                  PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, kLargestMessage, kLargestMessage, 0,
                              &attributes);
}

// A manual-reset event for an overlapped operation.
OwnedHandle make_event() {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                        "cannot make an event");
    return OwnedHandle(event);
}

// One pipe instance with its pending overlapped operation: a wait for a client, or the read of a
// connected client's message.
struct Instance {
    OwnedHandle pipe;
    OwnedHandle event = make_event();
    OVERLAPPED overlapped{};
    char message[kLargestMessage];
    Clock::time_point deadline;
    bool connected_at_once = false;  // the client came before the wait for it began

    explicit Instance(HANDLE handle) : pipe(handle) { overlapped.hEvent = event.get(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {
        DWORD done = 0;
        if (::CancelIoEx(pipe.get(), &overlapped)) {
            ::GetOverlappedResult(pipe.get(), &overlapped, &done, TRUE);
        }
        ::DisconnectNamedPipe(pipe.get());
    }

    // Starts waiting for a client; false when the pipe failed.
    bool start_connect() {
        if (::ConnectNamedPipe(pipe.get(), &overlapped)) return true;
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            connected_at_once = true;
            ::SetEvent(event.get());
        }
        return error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED;
    }
    // Starts reading the message; a client that has gone already ends it at once.
    void start_read() {
        ::ResetEvent(event.get());
        if (!::ReadFile(pipe.get(), message, sizeof message, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            ::SetEvent(event.get());
        }
    }
    // What the finished read gave.
    std::string_view received() {
        DWORD size = 0;
        if (!::GetOverlappedResult(pipe.get(), &overlapped, &size, FALSE)) return {};
        return {message, size};
    }
    bool client_is_this_user() const {
        ULONG client = 0;
        return ::GetNamedPipeClientProcessId(pipe.get(), &client) && process_is_this_user(client);
    }
};

}  // namespace

Endpoint user_endpoint(std::string_view name) {
    return {"\\\\.\\pipe\\" + std::string(name) + "-" + platform::utf8_text(this_user())};
}

ChannelClaim claim_channel(const Endpoint& endpoint) {
    if (this_user().empty()) return Unavailable{error_text("cannot tell who runs Tarvel")};
    auto channel = PrimaryListener::ChannelHandle(new PrimaryListener::Channel{});
    channel->name = platform::wide_text(endpoint.name);
    // Protected from inherited entries: full access for this user, nobody else.
    const std::wstring descriptor = L"D:P(A;;GA;;;" + this_user() + L")";
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            descriptor.c_str(), SDDL_REVISION_1, &security, nullptr)) {
        return Unavailable{error_text("cannot describe who may use " + endpoint.name)};
    }
    channel->security.reset(security);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    const std::wstring claim_name =
        L"Local\\" + channel->name.substr(channel->name.find_last_of(L'\\') + 1);
    const HANDLE claim = ::CreateMutexW(&attributes, FALSE, claim_name.c_str());
    const DWORD claim_error = ::GetLastError();
    if (claim && claim_error == ERROR_ALREADY_EXISTS) ::CloseHandle(claim);
    if (!claim || claim_error == ERROR_ALREADY_EXISTS) {
        if (claim || claim_error == ERROR_ACCESS_DENIED) return HeldElsewhere{};
        return Unavailable{error_text("cannot claim " + endpoint.name, claim_error)};
    }
    channel->claim.reset(claim);
    const HANDLE first = make_instance(*channel, true);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return Unavailable{error_text("cannot make " + endpoint.name, error)};
    }
    channel->waiting.reset(first);
    return channel;
}

bool notify_primary(const Endpoint& endpoint) {
    const std::wstring name = platform::wide_text(endpoint.name);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
    const auto open = [&] {
        return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
                                 SECURITY_IDENTIFICATION,
                             nullptr);
    };
    HANDLE pipe = open();
    // Every instance busy: the listener makes the next one as soon as it has room.
    if (pipe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY &&
        ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(timeout.count()))) {
        pipe = open();
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    const OwnedHandle owned(pipe);
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server) || !process_is_this_user(server)) {
        return false;
    }
    // Four bytes always fit the pipe's buffer, so the write never waits for the reader.
    const OwnedHandle event = make_event();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD written = 0;
    if (!::WriteFile(pipe, kShow.data(), static_cast<DWORD>(kShow.size()), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &written, TRUE) || written != kShow.size()) {
        return false;
    }
    // Held open until the listener has read the message and hung up, for a while at most:
    // closed at once, the message can be lost before it is read (seen under Wine).
    ::ResetEvent(event.get());
    char reply = 0;
    if (::ReadFile(pipe, &reply, 1, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING) {
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
        if (::WaitForSingleObject(event.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &overlapped);
            ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
        }
    }
    return true;
}

void PrimaryListener::serve() {
    const auto log = logger("tarvel.ipc");
    try {
        // Another instance of the pipe to wait on, while fewer than the most clients are served.
        const auto next_waiting = [this](std::size_t served) -> std::unique_ptr<Instance> {
            if (served >= kMostConnections) return nullptr;
            const HANDLE pipe = make_instance(*channel_, false);
            if (pipe == INVALID_HANDLE_VALUE) return nullptr;
            auto instance = std::make_unique<Instance>(pipe);
            return instance->start_connect() ? std::move(instance) : nullptr;
        };
        auto waiting = std::make_unique<Instance>(channel_->waiting.release());
        if (!waiting->start_connect()) waiting.reset();
        std::vector<std::unique_ptr<Instance>> connected;
        for (;;) {
            // The stop event, the wait for a client while there is one, and every connected
            // client's read, each until its own deadline.
            std::vector<HANDLE> events{stop_.stopped()};
            if (waiting) events.push_back(waiting->event.get());
            for (const auto& client : connected) events.push_back(client->event.get());
            DWORD timeout_ms = INFINITE;
            if (!connected.empty()) {
                const auto next = (*std::min_element(connected.begin(), connected.end(),
                                                     [](const auto& a, const auto& b) {
                                                         return a->deadline < b->deadline;
                                                     }))->deadline;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                timeout_ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(
                    0, left.count() + 1));
            }
            const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                         events.data(), FALSE, timeout_ms);
            if (woken == WAIT_FAILED) {
                log->warn("{}", error_text("the single-instance listener stopped"));
                return;
            }
            if (woken == WAIT_OBJECT_0) return;

            const auto now = Clock::now();
            std::vector<std::unique_ptr<Instance>> still;
            for (auto& client : connected) {
                if (::WaitForSingleObject(client->event.get(), 0) == WAIT_OBJECT_0) {
                    const std::string_view message = client->received();
                    if (!message.empty()) handle_message(message);
                } else if (now < client->deadline) {
                    still.push_back(std::move(client));
                }  // else silent for too long: dropped
            }
            connected = std::move(still);

            if (waiting && ::WaitForSingleObject(waiting->event.get(), 0) == WAIT_OBJECT_0) {
                std::unique_ptr<Instance> arrived = std::move(waiting);
                // The next instance first, so that the pipe's name never goes free.
                waiting = next_waiting(connected.size() + 1);
                DWORD unused = 0;
                // The descriptor keeps other users out; this also holds where it can't.
                if ((arrived->connected_at_once ||
                     ::GetOverlappedResult(arrived->pipe.get(), &arrived->overlapped, &unused,
                                           FALSE)) &&
                    arrived->client_is_this_user()) {
                    arrived->deadline = Clock::now() + kTimeout;
                    arrived->start_read();
                    connected.push_back(std::move(arrived));
                }
            }
            if (!waiting) waiting = next_waiting(connected.size());
        }
    } catch (...) {
        log_failure(*log, "the single-instance listener stopped");
    }
}

}  // namespace tarvel::ipc
