// Whether this session has a display the widget toolkit can start on.
#pragma once

#include <optional>
#include <string>

namespace tarvel::platform {

// Why no widget can be shown, or nothing when one can: the toolkit can't even start without
// a display, and aborts on one that is named but can't be reached. A platform chosen in
// QT_QPA_PLATFORM is taken as it is.
std::optional<std::string> missing_display();

}  // namespace tarvel::platform
