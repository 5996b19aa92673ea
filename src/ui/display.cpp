#include "ui/display.hpp"

#include <algorithm>

namespace tarvel {

namespace {

QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString status_text(std::string_view key) {
    const auto* found = std::find_if(STATUS_TEXT.begin(), STATUS_TEXT.end(),
                                     [&](const auto& entry) { return entry.first == key; });
    return from_view(found == STATUS_TEXT.end() ? key : found->second);
}

QString action_text(CrateAction action) {
    switch (action) {
        case CrateAction::create:
            return QStringLiteral("Created");
        case CrateAction::update:
            return QStringLiteral("Updated");
        case CrateAction::skip:
            return QStringLiteral("Skipped");
        case CrateAction::remove:
            return QStringLiteral("Deleted");
        case CrateAction::write_failed:
        case CrateAction::remove_failed:
            break;
    }
    return QStringLiteral("Error");
}

std::optional<LogStyle> log_style(std::string_view level) {
    const auto* found = std::find_if(LOG_TAG.begin(), LOG_TAG.end(),
                                     [&](const LogStyle& style) { return style.level == level; });
    if (found == LOG_TAG.end()) return std::nullopt;
    return *found;
}

}  // namespace tarvel
