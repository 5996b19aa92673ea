// Texts and colours the window's tabs share.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QString>

#include "core/events.hpp"

namespace tarvel {

// Text colours of the tables' rows.
namespace colours {
inline constexpr const char* PENDING = "#666666";  // planned, or a duplicate to remove
inline constexpr const char* DONE = "#1e7a34";     // written, or a duplicate kept
inline constexpr const char* SKIPPED = "#2471a3";
inline constexpr const char* DELETED = "#b9770e";
inline constexpr const char* FAILED = "#b22222";
}  // namespace colours

struct LogStyle {
    std::string_view level;
    std::string_view colour;
    bool bold = false;
};

// The highlighted log levels.
inline constexpr std::array<LogStyle, 3> LOG_TAG{{
    {"WARNING", "#b8860b", false},
    {"ERROR", "#b22222", false},
    {"CRITICAL", "#8b0000", true},
}};

// A tooltip that shows `text` as it is. Tooltips take text whose first line holds a tag as
// rich text, so a crate named "<b>x</b>" would show in bold and "<img src=...>" as a picture.
QString plain_tooltip(const QString& text);

// The Status text of a crate that a preview or a sync about to start will handle.
QString pending_text(CrateAction action);

// The Status text of a crate that a sync handled.
QString action_text(CrateAction action);

// A name or path as the window shows it: one printable line, whatever bytes it holds
// (escaped_for_display).
QString shown_text(std::string_view text);

// A crate as the user knows it, shown_text's way: "House%%Deep.crate" is "House ▸ Deep".
QString crate_title(const std::string& crate);

// The Status text of a duplicate: kept, or to be removed from its crate.
QString keep_text(bool keep);

// A duplicate group's heading: its size, first file name and what links its members.
QString duplicate_group_heading(const DuplicateGroup& group);

// The style of a highlighted level, none for the others.
std::optional<LogStyle> log_style(std::string_view level);

}  // namespace tarvel
