#include "ui/platform/display.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tarvel::platform {

namespace {

// Whether a compositor accepts a connection on the socket WAYLAND_DISPLAY names: a name in
// XDG_RUNTIME_DIR, or a whole path.
bool wayland_reachable(const std::string& display) {
    const std::string path =
        display.starts_with('/')
            ? display
            : qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!path.starts_with('/') || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reached =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

}  // namespace

// A reachable Wayland compositor, else a reachable X display.
std::optional<std::string> missing_display() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return std::nullopt;
    const std::string wayland = qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
    if (!wayland.empty() && wayland_reachable(wayland)) return std::nullopt;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return wayland.empty() ? "no display" : "cannot reach the Wayland display " + wayland;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (reached) {
        // The toolkit would try the silent compositor first.
        if (!wayland.empty()) qputenv("QT_QPA_PLATFORM", "xcb");
        return std::nullopt;
    }
    return "cannot reach the display " + qEnvironmentVariable("DISPLAY").toStdString();
}

}  // namespace tarvel::platform
