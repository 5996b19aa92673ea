#include "ui/platform/display.hpp"

#include <windows.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tarvel::platform {

// A service, or a task run without the user logged on, has a window station without a desktop.
std::optional<std::string> missing_display() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return std::nullopt;
    USEROBJECTFLAGS station{};
    const bool known = ::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &station,
                                                   sizeof station, nullptr);
    if (known && (station.dwFlags & WSF_VISIBLE) == 0) return "no desktop session";
    return std::nullopt;
}

}  // namespace tarvel::platform
