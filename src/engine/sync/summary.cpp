/*
 * Gathers the steps of an apply as they are reported and turns them into one line of text on
 * request. SyncTally sorts each step into a list by its action, under the crate's display name,
 * and passes it on as it came. describe_changes reads only those lists, so it can be called at any
 * point and tells what was gathered so far. Names are kept raw in the lists and escaped only when
 * they are joined into text.
 */
#include "engine/sync/summary.hpp"

#include <cstddef>

#include "engine/text.hpp"

namespace tarvel {

namespace {

// Beyond this many names a list reads as noise; the rest is counted.
constexpr std::size_t HANDFUL = 3;

// Four names are still listed in full, since "and 1 more" would save nothing: four give "a, b, c
// and d", five give "a, b, c and 2 more".
std::string names_of(const std::vector<std::string>& names) {
    std::string text;
    const std::size_t shown = names.size() > HANDFUL + 1 ? HANDFUL : names.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += escaped_for_display(names[i]);  // one line, whatever a name holds
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// "2 crates could not be written: House.crate — Permission denied, Deep.crate — ...".
std::string failures_of(const std::vector<CrateFailure>& failures, CrateAction action) {
    std::vector<std::string> named;
    for (const CrateFailure& failure : failures) {
        if (failure.action == action)
            named.push_back(failure.crate + ".crate — " + failure.message);
    }
    // The empty text tells describe_changes to leave this clause out.
    if (named.empty()) return "";
    const char* verb = action == CrateAction::write_failed ? "written" : "deleted";
    return std::to_string(named.size()) + (named.size() == 1 ? " crate" : " crates") +
           " could not be " + verb + ": " + names_of(named);
}

}  // namespace

void SyncTally::on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                         std::int64_t index, std::int64_t total, const std::string& message) {
    const std::string name = crate_display_name(fname);
    switch (action) {
        case CrateAction::create:
            changes.created.push_back(name);
            break;
        case CrateAction::update:
            changes.updated.push_back(name);
            break;
        case CrateAction::remove:
            changes.deleted.push_back(name);
            break;
        case CrateAction::write_failed:
        case CrateAction::remove_failed:
            // Both kinds of failure share one list; the action kept with each lets failures_of
            // tell them apart.
            changes.failed.push_back({name, message, action});
            break;
        case CrateAction::skip:
            break;
    }
    if (next_) next_->on_crate(fname, action, tracks, index, total, message);
}

void SyncTally::before_changes(const AppState& state) {
    if (next_) next_->before_changes(state);
}

std::string crate_display_name(const std::string& fname) {
    static const std::string suffix = ".crate";
    // The size must exceed the suffix, so a file named just ".crate" keeps its name instead of
    // ending up with none.
    if (fname.size() > suffix.size() &&
        fname.compare(fname.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return fname.substr(0, fname.size() - suffix.size());
    }
    return fname;
}

std::string describe_changes(const SyncChanges& changes) {
    std::string text;
    for (const CrateAction action : {CrateAction::write_failed, CrateAction::remove_failed}) {
        const std::string failed = failures_of(changes.failed, action);
        if (!failed.empty()) text += (text.empty() ? "" : "; ") + failed;
    }
    const auto add = [&](const char* verb, const std::vector<std::string>& names,
                         const char* separator) {
        if (names.empty()) return;
        if (!text.empty()) text += separator;
        // The brackets make a std::string first, as two plain character pointers can't be added.
        text += verb + (" " + names_of(names));
    };
    add("created", changes.created, "; ");
    // A comma joins updates to the creations before them; after failures alone the semicolon
    // stays.
    add("updated", changes.updated, changes.created.empty() ? "; " : ", ");
    add("deleted", changes.deleted, "; ");
    // A text that opens with a failure count starts with a digit and is left as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace tarvel
