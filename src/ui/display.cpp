/*
 * Turns crates, tracks, actions and log levels into the texts and styles the tabs show. Names and
 * paths pass through shown_text first, and the crate title and group heading are built on its
 * result, so what is cut or joined afterwards is already printable. The functions keep no state,
 * so callers may use them in any order.
 */
#include "ui/display.hpp"

#include <algorithm>

#include <QStringList>
#include <QTextDocument>  // Qt::mightBeRichText

namespace tarvel {

QString plain_tooltip(const QString& text) {
    // Text that Qt would take as plain goes back untouched, because escaping it would show: "a &
    // b" would appear as "a &amp; b".
    if (!Qt::mightBeRichText(text)) return text;
    // Kept on one line, as a plain tooltip is; rich text would wrap at a narrow width.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

QString pending_text(CrateAction action) {
    switch (action) {
        case CrateAction::create:
            return QStringLiteral("Will create");
        case CrateAction::update:
            return QStringLiteral("Will update");
        case CrateAction::skip:
            return QStringLiteral("Will skip");
        case CrateAction::remove:
            return QStringLiteral("Will delete");
        // Both failures leave the switch for the shared "Error" below. With no default label, a
        // compiler that checks enum switches can point out an action added later.
        case CrateAction::write_failed:
        case CrateAction::remove_failed:
            break;
    }
    return QStringLiteral("Error");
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

QString shown_text(std::string_view text) {
    return QString::fromStdString(escaped_for_display(text));
}

QString crate_title(const std::string& crate) {
    QString name = shown_text(crate);
    // The 6 is the length of ".crate". Only an ending in exactly this case is cut, so
    // "A%%B%%C.crate" becomes "A ▸ B ▸ C", while "A.crate.bak" stays whole.
    if (name.endsWith(QStringLiteral(".crate"))) name.chop(6);
    return name.replace(QStringLiteral("%%"), QStringLiteral(" ▸ "));
}

QString keep_text(bool keep) {
    return keep ? QStringLiteral("Keep") : QStringLiteral("Remove");
}

namespace {

// What a scan's matcher found its members to share.
QString matcher_text(const std::string& matcher) {
    if (matcher == "filename") return QStringLiteral("same file name");
    if (matcher == "filename_size") return QStringLiteral("same name and size");
    if (matcher == "content") return QStringLiteral("same contents");
    if (matcher == "normalized") return QStringLiteral("similar names");
    return QString::fromStdString(matcher);
}

}  // namespace

QString duplicate_group_heading(const DuplicateGroup& group) {
    const QString first = group.tracks.empty() ? QStringLiteral("?")
                                               : shown_text(track_file_name(group.tracks.path(0)));
    QStringList shared;
    // A matcher without a text of its own is shown by its raw name. With three tracks and the
    // matchers "filename" and "content" the heading reads "3 tracks - a.mp3  (same file name, same
    // contents)".
    for (const std::string& matcher : group.matchers) shared << matcher_text(matcher);
    return QStringLiteral("%1 tracks - %2  (%3)")
        .arg(group.tracks.size())
        .arg(first, shared.join(QStringLiteral(", ")));
}

std::optional<LogStyle> log_style(std::string_view level) {
    // Levels match exactly, case included, so "warning" gets no style.
    const auto* found = std::find_if(LOG_TAG.begin(), LOG_TAG.end(),
                                     [&](const LogStyle& style) { return style.level == level; });
    if (found == LOG_TAG.end()) return std::nullopt;
    return *found;
}

}  // namespace tarvel
