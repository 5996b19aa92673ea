/*
 * Puts the choices a sync cannot make alone to the user as keyed options, and blocks the asking
 * thread until an answer arrives or time runs out. UiDecider builds a Decision and hands it to
 * DecisionServer::ask(), which registers its id, posts it on the bus and waits. resolve(), called
 * from another thread, stores the chosen key and text under the same mutex and wakes the waiter.
 * The decision's own decoder then turns the key into a typed answer, so the server needs no
 * knowledge of the question. PreviewDecider asks nobody: it notes a warning and gives the answer
 * the default would give.
 */
#include "core/decisions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>

#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/sync/plan.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

// Four 32-bit words, each padded to eight hex digits, give 32 characters; 255 becomes "000000ff".
// The buffer of nine holds the eight digits and the terminator.
std::string random_id() {
    std::random_device source;
    std::string id;
    for (int word = 0; word < 4; ++word) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(source()));
        id += hex;
    }
    return id;
}

std::string tracks_text(std::int64_t tracks) {
    return "(" + std::to_string(tracks) + " tracks)";
}

// Decodes to a bool: the given key means yes, and any other key, even one the question never
// offered, means no.
DecisionDecoder key_is(std::string yes_key) {
    return [yes_key = std::move(yes_key)](const std::string& key,
                                          const std::optional<std::string>&) -> DecisionAnswer {
        return key == yes_key;
    };
}

// The answer of each option key; a key it does not know gives `fallback`.
template <typename Answer>
DecisionDecoder answer_of_key(std::vector<std::pair<std::string, Answer>> answers,
                              Answer fallback) {
    return [answers = std::move(answers), fallback = std::move(fallback)](
               const std::string& key, const std::optional<std::string>&) -> DecisionAnswer {
        for (const auto& [known, answer] : answers) {
            if (known == key) return answer;
        }
        return fallback;
    };
}

// A name as the question shows it: on one line, whatever it holds.
std::string shown(const std::string& name) {
    return escaped_for_display(name);
}

// A rename needs a new name that can be a crate's (or, on disk, the folder's last segment).
std::optional<std::string> rename_problem(const std::string& key, const std::string& text) {
    // The loser's name follows the prefix in these keys, hence the prefix match. Keys for keeping
    // or skipping fall through to no problem, so whatever stands in the text field cannot hold
    // them up.
    if (key.starts_with("rename_crate_")) {
        if (const auto problem = typed_name_problem(text)) {
            return "The new crate name " + *problem + ".";
        }
    } else if (key.starts_with("rename_disk_")) {
        if (const auto problem = typed_name_problem(split_crate_name(text).back())) {
            return "The new folder name " + *problem + ".";
        }
    }
    return std::nullopt;
}

// Options and answers are built side by side under the same keys. The loser's name is part of its
// key, so with losers A and B the choices are "keep", "skip_A" and "skip_B", and the decoder can
// tell which one was meant.
Decision collision_decision(const CollisionConflict& conflict) {
    std::vector<DecisionOption> options{
        {"keep", "Keep " + shown(conflict.winner) + " " + tracks_text(conflict.winner_tracks)}};
    // An empty CollisionAnswer stands for keeping the winner; resolve_collision() returns the same
    // value when it does not ask.
    std::vector<std::pair<std::string, CollisionAnswer>> answers{{"keep", {}}};
    std::string message = "Two folders produce crate names that differ only by case:\n\n  " +
                          shown(conflict.winner) + "  " + tracks_text(conflict.winner_tracks) +
                          "\n";
    for (const CollisionLoser& loser : conflict.losers) {
        options.push_back(
            {"skip_" + loser.name, "Skip " + shown(loser.name) + " " + tracks_text(loser.tracks)});
        answers.push_back({options.back().key, {CollisionAction::skip, loser.name}});
        message += "  " + shown(loser.name) + "  " + tracks_text(loser.tracks);
        if (loser.folder_path) message += "  ->  " + shown(*loser.folder_path);
        message += "\n";
    }
    message += "\nOnly one .crate file can exist on this drive, so one must go or be renamed.";

    std::optional<DecisionEntry> entry;
    // The question has room for one typed text, which could not say which of several losers it
    // renames, so renames are offered for a single loser only.
    if (conflict.losers.size() == 1) {
        const CollisionLoser& loser = conflict.losers.front();
        if (loser.folder_path) {
            entry = DecisionEntry{"Rename folder to", entry_initial(loser.name)};
            options.push_back({"rename_disk_" + loser.name, "Rename folder on disk"});
            answers.push_back({options.back().key, {CollisionAction::rename_disk, loser.name}});
        }
        options.push_back({"rename_crate_" + loser.name, "Rename crate only"});
        answers.push_back({options.back().key, {CollisionAction::rename_crate, loser.name}});
    }
    // A rename takes its new name from the entry; without one the winner keeps its name.
    auto decode = [answers = std::move(answers)](const std::string& key,
                                                 const std::optional<std::string>& text) {
        // Starts as the "keep" answer, so a key missing from the list leaves the winner in place.
        CollisionAnswer chosen;
        for (const auto& [known, answer] : answers) {
            if (known == key) chosen = answer;
        }
        if (chosen.action == CollisionAction::rename_crate ||
            chosen.action == CollisionAction::rename_disk) {
            chosen.new_name = text.value_or("");
        }
        return DecisionAnswer{chosen};
    };
    return Decision(DecisionKind::collision, "Crate name collision", message, std::move(options),
                    "keep", std::move(entry), conflict, std::move(decode), rename_problem);
}

// Far beyond any sensible setting, and small enough that the deadline can't overflow the clock.
constexpr double LONGEST_WAIT_SECONDS = 1e9;

}  // namespace

// The id is drawn here, so two questions with identical text still get separate entries in the
// server's table.
Decision::Decision(DecisionKind kind, std::string title, std::string message,
                   std::vector<DecisionOption> options, std::string default_key,
                   std::optional<DecisionEntry> entry, DecisionData data, DecisionDecoder decoder,
                   EntryCheck check)
    : id(random_id()),
      kind(kind),
      title(std::move(title)),
      message(std::move(message)),
      options(std::move(options)),
      default_key(std::move(default_key)),
      entry(std::move(entry)),
      data(std::move(data)),
      decoder_(std::move(decoder)),
      check_(std::move(check)) {}

// Without a decoder the key itself is the answer, as a string.
DecisionAnswer Decision::decode(const std::string& key,
                                const std::optional<std::string>& entry_text) const {
    if (!decoder_) return key;
    return decoder_(key, entry_text);
}

// Gives the message to show when the text does not suit the key, or nothing when it does. Neither
// ask() nor resolve() runs this check, so it belongs before the call to resolve().
std::optional<std::string> Decision::entry_problem(const std::string& key,
                                                   const std::string& entry_text) const {
    if (!check_) return std::nullopt;
    return check_(key, entry_text);
}

DecisionServer::DecisionServer(EventBus& bus, double timeout_seconds, SettingsSource settings)
    : bus_(bus), timeout_seconds_(timeout_seconds), settings_(std::move(settings)) {}

namespace {

// Says what a default answer applied to: the question's text names the crates or the drive.
void log_default_answer(const Decision& decision, std::string_view why) {
    // The questions span several lines; joining them with spaces keeps the log entry on one.
    std::string about = decision.message;
    std::replace(about.begin(), about.end(), '\n', ' ');
    logger("tarvel")->info("{}; answered \"{}\" to \"{}\": {}", why, decision.default_key,
                           decision.title, about);
}

}  // namespace

// Blocks its caller, so it must not run on the thread that is to call resolve(): with a timeout of
// 0 that thread would wait for itself forever.
DecisionAnswer DecisionServer::ask(const std::shared_ptr<const Decision>& decision) {
    if (answer_with_defaults_) {
        log_default_answer(*decision, "no window to ask");
        return decision->decode(decision->default_key, std::nullopt);
    }

    std::unique_lock lock(mutex_);
    // Registered before anything is posted: resolve() ignores ids it does not find, so an answer
    // given at once would otherwise be lost.
    open_.emplace(decision->id, std::nullopt);
    // The settings source and the bus run code of their own. Were the mutex still held, a listener
    // calling resolve() from within the post would deadlock.
    lock.unlock();

    // Whether a question brings the window up follows auto_open_window alone, read now.
    if (settings_ && settings_().auto_open_window) bus_.post(ShowWindow{});
    bus_.post(DecisionRequested{decision});

    lock.lock();
    const bool answered = wait_for_answer(lock, decision->id);
    // The lock has been held since the wait ended, so the result still matches the table. Erasing
    // the entry before unlocking makes a later resolve() for this id do nothing.
    auto open = open_.find(decision->id);
    const Answer answer = answered ? *open->second : Answer{decision->default_key, std::nullopt};
    open_.erase(open);
    lock.unlock();

    if (!answered) {
        log_default_answer(*decision, "no answer in time");
        bus_.post(DecisionTimedOut{decision->id});
    }
    DecisionAnswer decoded = decision->decode(answer.key, answer.entry);
    // Tells a user who picked "keep" from a question that ran out of time, which decodes to the
    // same action.
    if (auto* collision = std::get_if<CollisionAnswer>(&decoded)) collision->chosen = answered;
    return decoded;
}

// The caller holds the lock and has registered the id, since at() throws for an unknown one. The
// condition is tested before sleeping, so an answer given during the posts counts, and again after
// each wake-up, as one may be meant for another question.
bool DecisionServer::wait_for_answer(std::unique_lock<std::mutex>& lock, const std::string& id) {
    auto has_answer = [&] { return open_.at(id).has_value(); };
    // Zero means no time limit.
    if (timeout_seconds_ == 0) {
        answered_.wait(lock, has_answer);
        return true;
    }
    // A negative timeout does not wait at all: only an answer that is already there counts.
    if (timeout_seconds_ < 0) return has_answer();
    // Capped before the conversion to clock ticks: with nanosecond ticks 1e9 seconds are 1e18,
    // within the roughly 9.2e18 of a signed 64-bit count. Fractions survive, so 0.25 waits a
    // quarter of a second.
    const auto wait =
        std::chrono::duration<double>(std::min(timeout_seconds_, LONGEST_WAIT_SECONDS));
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    return answered_.wait_until(lock, deadline, has_answer);
}

// The first answer wins. A second one, or one for a question that has timed out or been taken, is
// dropped silently. The text is stored even when empty, and the decoder decides whether it
// matters.
void DecisionServer::resolve(const std::string& decision_id, const std::string& key,
                             const std::string& value) {
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(decision_id);
        if (open == open_.end() || open->second) return;
        open->second = Answer{key, value};
    }
    // Several threads may be waiting on this one condition variable, each for its own id; waking
    // just one could pick the wrong thread and leave the right one asleep.
    answered_.notify_all();
}

// Suggests a new name by replacing trailing digits with "_1": "House2" gives "House_1", and "123"
// gives just "_1". Working on code points removes whole characters, never part of a multi-byte
// one.
std::string entry_initial(const std::string& name) {
    std::u32string code_points = decode_utf8(name);
    while (!code_points.empty() && is_decimal_digit(code_points.back())) code_points.pop_back();
    return encode_utf8(code_points) + "_1";
}

UiDecider::UiDecider(DecisionServer& server, SettingsSource settings)
    : server_(server), settings_(std::move(settings)) {}

// Read afresh for each question, so a changed setting applies from the next one. Unlike ask() in
// the server, this calls the source without testing it, so a UiDecider needs a real one.
bool UiDecider::keeps_larger_without_asking() const {
    return settings_().collision_default == "keep_larger";
}

// Answer must be the type the decision's decoder produces, bool for key_is() for instance;
// std::get throws std::bad_variant_access for any other.
template <typename Answer>
Answer UiDecider::ask(Decision&& decision) {
    return std::get<Answer>(server_.ask(std::make_shared<const Decision>(std::move(decision))));
}

CollisionAnswer UiDecider::resolve_collision(const CollisionConflict& conflict) {
    if (keeps_larger_without_asking()) return {};
    return ask<CollisionAnswer>(collision_decision(conflict));
}

// The collision setting governs merges too: with "keep_larger" the answer is yes without a
// question. The default key is "drop", so silence also means merging.
bool UiDecider::confirm_merge_drop(const std::string& sets_crate_name,
                                   const std::string& target_name) {
    if (keeps_larger_without_asking()) return true;
    return ask<bool>(Decision(DecisionKind::merge, "Drop matched Sets crate",
                              "The Sets crate '" + shown(sets_crate_name) + "' matches folder '" +
                                  shown(target_name) + "' on name. Merge its tracks into '" +
                                  shown(target_name) + "' and drop the Sets crate?",
                              {{"drop", "Merge and drop"}, {"keep", "Keep both"}}, "drop",
                              std::nullopt, MergeDropDetails{sets_crate_name, target_name},
                              key_is("drop")));
}

// One answer covers the whole list. The default is "delete", so a question nobody answers in time
// counts as consent.
bool UiDecider::confirm_delete(const std::vector<std::string>& fnames) {
    std::string title = "Delete stale crate";
    std::string message;
    if (fnames.size() == 1) {
        message = "'" + shown(fnames.front()) +
                  "' is no longer in the sync plan. Delete it from the subcrates folder?";
    } else {
        title += "s";
        message = "These " + std::to_string(fnames.size()) +
                  " crates are no longer in the sync plan:\n\n";
        for (const std::string& fname : fnames) message += "  " + shown(fname) + "\n";
        message += "\nDelete them from the subcrates folder?";
    }
    return ask<bool>(Decision(DecisionKind::delete_crates, std::move(title), std::move(message),
                              {{"delete", "Delete"}, {"keep", "Keep"}}, "delete", std::nullopt,
                              DeleteDetails{fnames}, key_is("delete")));
}

// Here the default is "cancel": without an explicit choice nothing is wiped.
bool UiDecider::confirm_clean(std::int64_t crate_count) {
    return ask<bool>(Decision(DecisionKind::clean, "Clean rebuild",
                              "This will back up " + std::to_string(crate_count) +
                                  " existing crates, delete them all, and rebuild the subcrates "
                                  "folder from scratch. Continue?",
                              {{"wipe", "Backup and rebuild"}, {"cancel", "Cancel"}}, "cancel",
                              std::nullopt, CleanDetails{crate_count}, key_is("wipe")));
}

// A timeout and an unknown key both mean waiting; writing beside a running Serato takes an
// explicit "sync".
SeratoAnswer UiDecider::serato_running() {
    return ask<SeratoAnswer>(
        Decision(DecisionKind::serato, "Serato is running",
                 "Serato DJ Pro/Lite is currently open. Writing crates while it is running can be "
                 "overwritten by Serato when it saves.",
                 {{"wait", "Wait until Serato closes"},
                  {"sync", "Sync anyway"},
                  {"cancel", "Cancel this sync"}},
                 "wait", std::nullopt, {},
                 answer_of_key<SeratoAnswer>({{"wait", SeratoAnswer::wait},
                                              {"sync", SeratoAnswer::sync_anyway},
                                              {"cancel", SeratoAnswer::cancel}},
                                             SeratoAnswer::wait)));
}

DriveAnswer UiDecider::allow_drive(const std::string& drive_letter) {
    // In the system's own form: "E:\" for a letter on Windows, the mount point elsewhere.
    const bool letter = host_path_style() == PathStyle::windows && drive_letter.size() == 1;
    // On Windows "E" becomes "E:\"; a longer name, or any name elsewhere, is used as it stands.
    const std::string drive = letter ? drive_letter + ":\\" : drive_letter;
    // Built for the question's text only; DriveDetails carries the drive as it was passed in. The
    // default "skip" leaves the drive unmirrored without choosing "never".
    const std::string subcrates = join_path(join_path(drive, "_Serato_"), "Subcrates");
    return ask<DriveAnswer>(Decision(DecisionKind::drive, "New drive detected",
                                     "Drive " + shown(drive) +
                                         " appears to contain music. Mirror its folders into " +
                                         shown(subcrates) + "?",
                                     {{"mirror", "Mirror drive " + shown(drive)},
                                      {"skip", "Skip for now"},
                                      {"skip_all", "Never mirror " + shown(drive)}},
                                     "skip", std::nullopt, DriveDetails{drive_letter},
                                     answer_of_key<DriveAnswer>({{"mirror", DriveAnswer::mirror},
                                                                 {"skip", DriveAnswer::skip},
                                                                 {"skip_all", DriveAnswer::never}},
                                                                DriveAnswer::skip)));
}

// Returns the same answer as "keep", so the previewed plan goes on as if the default had been
// chosen, and the warning records that a choice was involved.
CollisionAnswer PreviewDecider::resolve_collision(const CollisionConflict& conflict) {
    std::string losers;
    for (const CollisionLoser& loser : conflict.losers) losers += " vs " + loser.name;
    warnings_.push_back("crate name collision: " + conflict.winner + losers + " -> would keep " +
                        conflict.winner);
    return {};
}

// Yes matches both the default key of the real question and the answer under "keep_larger".
bool PreviewDecider::confirm_merge_drop(const std::string& sets_crate_name,
                                        const std::string& target_name) {
    warnings_.push_back("would merge and drop Sets crate " + sets_crate_name + " into " +
                        target_name);
    return true;
}

}  // namespace tarvel
