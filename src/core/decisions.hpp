// Questions for the user: the question record, the server that hands questions to the window
// and waits for the answer, and the deciders that ask (UiDecider) or answer alone
// (PreviewDecider).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/events.hpp"
#include "engine/config.hpp"
#include "engine/sync/decider.hpp"

namespace tarvel {

struct DecisionOption {
    std::string key;
    std::string label;
    friend bool operator==(const DecisionOption&, const DecisionOption&) = default;
};

// A one-line text field shown with the question.
struct DecisionEntry {
    std::string label;
    std::string initial;
    friend bool operator==(const DecisionEntry&, const DecisionEntry&) = default;
};

struct MergeDropDetails {
    std::string sets_crate;
    std::string target;
    friend bool operator==(const MergeDropDetails&, const MergeDropDetails&) = default;
};

struct DeleteDetails {
    std::vector<std::string> fnames;
    friend bool operator==(const DeleteDetails&, const DeleteDetails&) = default;
};

struct CleanDetails {
    std::int64_t crate_count = 0;
    friend bool operator==(const CleanDetails&, const CleanDetails&) = default;
};

struct DriveDetails {
    std::string drive;
    friend bool operator==(const DriveDetails&, const DriveDetails&) = default;
};

// What a question is about, by kind; nothing for "serato".
using DecisionData = std::variant<std::monostate, CollisionConflict, MergeDropDetails,
                                  DeleteDetails, CleanDetails, DriveDetails>;

// A decoded answer: a confirmation, one of the typed answers, or the option key as it is.
using DecisionAnswer = std::variant<std::string, bool, CollisionAnswer, SeratoAnswer, DriveAnswer>;

enum class DecisionKind { collision, merge, delete_crates, clean, serato, drive };

// From the chosen key and the entry text (nothing on a time-out) to the decider's answer.
using DecisionDecoder =
    std::function<DecisionAnswer(const std::string& key, const std::optional<std::string>& entry)>;

// Why the entry text can't go with the chosen key (a new name that is no plain name), or
// nothing when it can.
using EntryCheck =
    std::function<std::optional<std::string>(const std::string& key, const std::string& entry)>;

// One question. It never changes after it is made, so the asking thread, the server and the
// window share it freely; its answer lives in the server.
class Decision {
  public:
    // The decoder defaults to answering with the key itself; without a check every entry
    // text goes with every key. The texts are shown as they are: names in them are written as
    // escaped_for_display gives them.
    Decision(DecisionKind kind, std::string title, std::string message,
             std::vector<DecisionOption> options, std::string default_key,
             std::optional<DecisionEntry> entry = std::nullopt, DecisionData data = {},
             DecisionDecoder decoder = {}, EntryCheck check = {});

    const std::string id;  // 32 lower-case hexadecimal digits from 128 random bits
    const DecisionKind kind;
    const std::string title;
    const std::string message;  // may hold line breaks
    const std::vector<DecisionOption> options;
    const std::string default_key;  // the answer on a time-out, and the choice offered first
    const std::optional<DecisionEntry> entry;
    const DecisionData data;

    DecisionAnswer decode(const std::string& key, const std::optional<std::string>& entry) const;
    // What the check says of answering `key` with the entry text `entry`.
    std::optional<std::string> entry_problem(const std::string& key,
                                             const std::string& entry) const;

  private:
    const DecisionDecoder decoder_;
    const EntryCheck check_;
};

// The live settings, read at the moment a question is asked.
using SettingsSource = std::function<Config()>;

// Hands questions to the window through the bus and blocks the asker until the answer comes
// or the time-out passes. Several questions may be open at once, each from its own thread.
class DecisionServer {
  public:
    // `timeout_seconds`: 0 waits without limit, a negative value does not wait at all.
    // `settings`: when given and its `auto_open_window` is on, ShowWindow goes ahead of each
    // question; without it questions never ask for the window themselves.
    explicit DecisionServer(EventBus& bus, double timeout_seconds = 0,
                            SettingsSource settings = {});

    // Posts the question and waits for its answer, decoded. On a time-out the default key
    // answers and DecisionTimedOut is posted. Never call it on the window's thread.
    DecisionAnswer ask(const std::shared_ptr<const Decision>& decision);

    // The window's answer: the chosen key and the entry text ("" without an entry). Dropped
    // unless the question is open and still unanswered, so the first answer wins.
    void resolve(const std::string& decision_id, const std::string& key, const std::string& value);

    // For a process with nothing to show questions: from now on every question is answered
    // at once with its default key, and nothing is posted for it.
    void set_answer_with_defaults(bool on) { answer_with_defaults_ = on; }

  private:
    struct Answer {
        std::string key;
        std::optional<std::string> entry;
    };

    // Blocks until the question has an answer or its time is up; gives whether it has one.
    bool wait_for_answer(std::unique_lock<std::mutex>& lock, const std::string& id);

    EventBus& bus_;
    const double timeout_seconds_;
    const SettingsSource settings_;
    std::atomic<bool> answer_with_defaults_ = false;

    std::mutex mutex_;
    std::condition_variable answered_;
    // Open questions by id, each with its answer once given.
    std::unordered_map<std::string, std::optional<Answer>> open_;
};

// The name with its trailing decimal digits replaced by "_1": House2 -> House_1.
std::string entry_initial(const std::string& name);

// Asks the user through the server. With `collision_default` "keep_larger" collisions keep the
// winner and Sets merges go ahead without asking; the setting is read at every question.
class UiDecider : public BaseDecider {
  public:
    UiDecider(DecisionServer& server, SettingsSource settings);

    CollisionAnswer resolve_collision(const CollisionConflict& conflict) override;
    bool confirm_merge_drop(const std::string& sets_crate_name,
                            const std::string& target_name) override;
    bool confirm_delete(const std::vector<std::string>& fnames) override;
    bool confirm_clean(std::int64_t crate_count) override;
    SeratoAnswer serato_running() override;
    DriveAnswer allow_drive(const std::string& drive_letter) override;

  private:
    bool keeps_larger_without_asking() const;
    template <typename Answer>
    Answer ask(Decision&& decision);

    DecisionServer& server_;
    SettingsSource settings_;
};

// Answers without asking, for plans that are only shown, and notes in `warnings` what it
// settled about names; the other questions get the headless answers.
class PreviewDecider : public BaseDecider {
  public:
    explicit PreviewDecider(std::vector<std::string>& warnings) : warnings_(warnings) {}

    CollisionAnswer resolve_collision(const CollisionConflict& conflict) override;
    bool confirm_merge_drop(const std::string& sets_crate_name,
                            const std::string& target_name) override;

  private:
    std::vector<std::string>& warnings_;
};

}  // namespace tarvel
